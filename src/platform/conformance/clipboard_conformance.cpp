// The clipboard as both back-ends must give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/clipboard.hpp"
#include "platform/conformance/conformance.hpp"

namespace tarvex::platform::conformance {
namespace {

// Holds the back-end's clipboard for each test. Sessions are locals of the test body and are
// closed before TearDown, whose write has to open the clipboard itself.
class ClipboardConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    board_ = backend_.services.clipboard();
    ASSERT_TRUE(board_);
  }
  void TearDown() override {
    // Writing empty content empties the clipboard, so a test's data does not stay on a real
    // system.
    if (board_) (void)board_->write({});
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failed open is recorded
  // and gives null; the callers assert the pointer before using it.
  std::unique_ptr<ClipboardSession> open() {
    auto session = board_->open(0);
    EXPECT_TRUE(session) << session.error();
    return session ? std::move(*session) : nullptr;
  }

  Backend backend_;
  std::shared_ptr<Clipboard> board_;
};

TEST_F(ClipboardConformance, RegisteredNamesKeepTheirNumberWhateverTheirCase) {
  const ClipFormatId first = board_->register_format("Tarvex Conformance Format");
  ASSERT_GE(first, kFirstRegisteredFormat);
  EXPECT_LE(first, 0xFFFFu);
  EXPECT_EQ(board_->register_format("Tarvex Conformance Format"), first);
  EXPECT_EQ(board_->register_format("TARVEX conformance format"), first);
  EXPECT_NE(board_->register_format("Tarvex Conformance Other"), first);
  // The name keeps the spelling it was first registered with, although another spelling was
  // registered in between.
  EXPECT_EQ(board_->format_name(first), "Tarvex Conformance Format");
  // The system's own formats have numbers, not names; so does an empty name.
  EXPECT_EQ(board_->format_name(kCfUnicodeText), std::nullopt);
  // 0 is the answer for a refused name, which Clipboard::write and content_of both check for.
  EXPECT_EQ(board_->register_format(""), 0u);
  const ClipFormatId html = board_->register_format(kHtmlFormat);
  EXPECT_GE(html, kFirstRegisteredFormat);
  EXPECT_EQ(board_->register_format(kRtfFormat), board_->register_format("rich text format"));
}

TEST_F(ClipboardConformance, BlocksComeBackByteForByteInTheOrderSet) {
  const ClipFormatId custom = board_->register_format("Tarvex Conformance Block");
  const Bytes text = unicode_text_block("déjà vu ✓");
  // The zeros at the start and in the middle would cut the block short in a back-end that treated
  // it as text.
  const Bytes block{0, 1, 2, 254, 255, 0, 7};
  {
    // The inner scope closes the session, so the checks after it read what a later holder finds.
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->empty());
    ASSERT_TRUE(s->set(custom, block));
    ASSERT_TRUE(s->set(kCfUnicodeText, text));
    EXPECT_TRUE(s->available(custom));
    EXPECT_EQ(s->get(custom), block);
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get(custom), block);
  EXPECT_EQ(s->get(kCfUnicodeText), text);
  EXPECT_FALSE(s->available(board_->register_format("Tarvex Conformance Never Set")));
  // Registering a name puts no data on the clipboard, so the new number has no block.
  EXPECT_EQ(s->get(board_->register_format("Tarvex Conformance Never Set")), std::nullopt);
  const auto formats = s->formats();
  auto at = [&](ClipFormatId f) { return std::find(formats.begin(), formats.end(), f); };
  ASSERT_NE(at(custom), formats.end());
  ASSERT_NE(at(kCfUnicodeText), formats.end());
  // Positions are compared instead of the whole list, because the system may add converted forms
  // of the text.
  EXPECT_LT(at(custom), at(kCfUnicodeText));
}

TEST_F(ClipboardConformance, UnicodeTextAlsoOffersTheSystemsConvertedForms) {
  {
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->empty());
    // The test sets no ANSI text; the kCfText block read below has to come from the system's
    // conversion.
    ASSERT_TRUE(s->set(kCfUnicodeText, unicode_text_block("plain")));
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->available(kCfText));
  const auto ansi = s->get(kCfText);
  ASSERT_TRUE(ansi);
  // c_str() ends the comparison at the first NUL, so the terminator and anything after it do not
  // count.
  EXPECT_EQ(std::string(ansi->begin(), ansi->end()).c_str(), std::string("plain"));
}

TEST_F(ClipboardConformance, TheSequenceMovesWithEveryChangeAndOnlyThen) {
  const std::uint64_t before = board_->sequence();
  ASSERT_TRUE(board_->write(ClipboardContent{.text = "one"}));
  const std::uint64_t after_write = board_->sequence();
  // The tests ask for a different number, not the next one, since a single write empties the
  // clipboard and then sets blocks.
  EXPECT_NE(after_write, before);
  ASSERT_TRUE(board_->read());
  ASSERT_TRUE(board_->formats());
  // Reading and listing open sessions too, but they change nothing, so the number must stand
  // still.
  EXPECT_EQ(board_->sequence(), after_write);
  ASSERT_TRUE(board_->write(ClipboardContent{.text = "two"}));
  EXPECT_NE(board_->sequence(), after_write);
}

TEST_F(ClipboardConformance, ListenersHearEachChangeUntilRemoved) {
  // The callback shares ownership of the counter, so a late call would not touch a dead local.
  auto heard = std::make_shared<std::atomic<int>>(0);
  const auto key = board_->add_listener([heard] { ++*heard; });
  ASSERT_TRUE(board_->write(ClipboardContent{.text = "heard"}));
  // At least one call is expected, not exactly one: the emptying and the setting may each be
  // reported.
  EXPECT_TRUE(eventually([&] { return heard->load() >= 1; }));
  board_->remove_listener(key);
  const int before = heard->load();
  ASSERT_TRUE(board_->write(ClipboardContent{.text = "not heard"}));
  ASSERT_TRUE(board_->read());
  // The condition never holds, so this waits out the 200 ms and gives a stray notice time to
  // arrive before the count is compared.
  eventually([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(heard->load(), before);
}

TEST_F(ClipboardConformance, OneHolderAtATime) {
  auto held = open();
  ASSERT_TRUE(held);
  Result<std::unique_ptr<ClipboardSession>> other;
  // The second open runs on a thread of its own, so that it counts as another holder and not as
  // the same one opening again.
  std::thread([&] { other = board_->open(0); }).join();
  EXPECT_FALSE(other);
  // Ending the session is what frees the clipboard; the same attempt must now succeed.
  held.reset();
  std::thread([&] { other = board_->open(0); }).join();
  EXPECT_TRUE(other) << other.error();
}

TEST_F(ClipboardConformance, TheFourFormsAndNamedFormatsRoundTrip) {
  // The accented letter takes two bytes in UTF-8, so the HTML comes back whole only if the
  // header's offsets count bytes: 11 for this fragment, not 10. The PNG is just the eight
  // signature bytes, as the clipboard does not decode images.
  const ClipboardContent content{.text = "Olá, mundo",
                                 .html = "<b>Olá</b>",
                                 .rtf = "{\\rtf1 Ol\\'e1}",
                                 .png = Bytes{0x89, 'P', 'N', 'G', 13, 10, 26, 10}};
  const Bytes marker{0, 0, 0, 0};
  ASSERT_TRUE(board_->write(content, {{std::string(kExcludeFromMonitorFormat), marker}}));
  auto read = board_->read();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, content);
  auto forms = board_->formats();
  ASSERT_TRUE(forms);
  EXPECT_EQ(*forms, (std::vector<ClipFormat>{ClipFormat::Text, ClipFormat::Html, ClipFormat::Rtf,
                                             ClipFormat::Png}));
  auto s = open();
  ASSERT_TRUE(s);
  // read() returns the four common forms, so the named block has to be fetched through a session.
  EXPECT_EQ(s->get(board_->register_format(kExcludeFromMonitorFormat)), marker);
  // The session must end before write opens its own.
  s.reset();

  ASSERT_TRUE(board_->write({}));
  read = board_->read();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

// The system may refuse a block of no bytes; whichever it does, what it says holds.
TEST_F(ClipboardConformance, AnEmptyBlockIsKeptEmptyOrRefusedAndAbsent) {
  const ClipFormatId custom = board_->register_format("Tarvex Conformance Empty");
  bool stored = false;
  {
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->empty());
    // The answer of set is kept and not asserted, because either answer is allowed; the checks
    // below hold the back-end to it.
    stored = s->set(custom, {});
  }
  auto s = open();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->available(custom), stored);
  // A stored empty block must come back as present with no bytes, which differs from nullopt for a
  // refused one.
  EXPECT_EQ(s->get(custom), stored ? std::optional<Bytes>(Bytes{}) : std::nullopt);
}

}  // namespace
}  // namespace tarvex::platform::conformance

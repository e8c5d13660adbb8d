// UI Automation as both back-ends must give it, on another application's standard text box.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/conformance/conformance.hpp"
#include "platform/ui_automation.hpp"

namespace tarvex::platform::conformance {
namespace {

// Opens an edit box in another application's place, waits until it has the focus, and reads it
// through UI Automation. The helpers split the work: one polls for the focused element, the other
// reduces its selection to a single string. Each test keeps its box in a local, so the window
// lives as long as the reading does and closes at the end of the scope.
class UiAutomationConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    uia_ = backend_.services.ui_automation();
    ASSERT_TRUE(uia_);
  }

  // The focused element once the box has the focus (the system moves it a moment later).
  std::shared_ptr<UiaElement> focused_box(const std::string& text) {
    // Stays null unless the focused element shows exactly the wanted text, so an element focused
    // earlier is not mistaken for the new box. Callers must check for null.
    std::shared_ptr<UiaElement> element;
    eventually([&] {
      auto focused = uia_->focused_element();
      if (!focused || !*focused || !(*focused)->has_text_pattern()) return false;
      auto document = (*focused)->document_text();
      if (!document || *document != text) return false;
      element = *focused;
      return true;
    });
    return element;
  }

  // The selection's one range; an empty text when it is not exactly one readable range.
  static std::string only_range(const UiaElement& element) {
    // EXPECT records a failure and goes on, so each check is followed by a return before the value
    // is used. An empty result is thus a real empty range only if no failure was recorded.
    auto ranges = element.selection_texts();
    EXPECT_TRUE(ranges) << ranges.error();
    if (!ranges) return {};
    EXPECT_EQ(ranges->size(), 1u);
    if (ranges->size() != 1) return {};
    EXPECT_TRUE((*ranges)[0]) << (*ranges)[0].error();
    return (*ranges)[0].value_or("");
  }

  Backend backend_;
  std::shared_ptr<UiAutomation> uia_;
};

TEST_F(UiAutomationConformance, TheFocusedBoxGivesItsTextAndSelection) {
  struct Case {
    std::string text;
    std::size_t anchor, caret;
    std::string selected;
  };
  // Offsets count characters, not bytes: 0 to 4 is "déjà", though that takes six bytes in UTF-8.
  // In the last case the anchor, 9, lies after the caret, 6, and the text still reads forwards,
  // "to ".
  for (const Case& c : {Case{"Hello conformance", 6, 17, "conformance"},
                        Case{"déjà vu, naïve", 0, 4, "déjà"}, Case{"right to left", 9, 6, "to "}}) {
    SCOPED_TRACE(c.text);
    auto box = open_edit(backend_, c.text, c.anchor, c.caret);
    ASSERT_TRUE(box);
    auto element = focused_box(c.text);
    ASSERT_TRUE(element);
    EXPECT_FALSE(element->is_password());
    EXPECT_EQ(only_range(*element), c.selected);
  }
}

TEST_F(UiAutomationConformance, ACaretAloneIsOneEmptyRange) {
  auto box = open_edit(backend_, "nothing selected", 3, 3);
  ASSERT_TRUE(box);
  auto element = focused_box("nothing selected");
  ASSERT_TRUE(element);
  EXPECT_EQ(only_range(*element), "");
}

TEST_F(UiAutomationConformance, TheControlViewWalkEndsAtTheTop) {
  auto box = open_edit(backend_, "walk up", 0, 0);
  ASSERT_TRUE(box);
  auto element = focused_box("walk up");
  ASSERT_TRUE(element);
  auto parent = element->parent();
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_TRUE(*parent);  // the box lies in a window
  std::shared_ptr<UiaElement> current = *parent;
  // The first parent is already counted, so at most nine more are asked for. The bound ends the
  // loop if the chain never reaches null, and the check after it then fails.
  int steps = 1;
  while (current && steps < 10) {
    auto next = current->parent();
    ASSERT_TRUE(next) << next.error();
    current = *next;
    ++steps;
  }
  EXPECT_FALSE(current) << "still walking after " << steps << " steps";
}

TEST_F(UiAutomationConformance, APasswordBoxSaysSoAndItsTextStaysUnread) {
  // The selection covers all six characters, so there is something to read and the refusal is not
  // just an empty selection.
  auto box = open_edit(backend_, "secret", 0, 6, true);
  ASSERT_TRUE(box);
  std::shared_ptr<UiaElement> element;
  // focused_box cannot be used here, since it recognises a box by text that this one must not
  // give; the password flag is waited for instead.
  ASSERT_TRUE(eventually([&] {
    auto focused = uia_->focused_element();
    if (!focused || !*focused || !(*focused)->is_password()) return false;
    element = *focused;
    return true;
  }));
  // The call itself must fail; an empty string returned as a success would not pass.
  EXPECT_FALSE(element->document_text());
  EXPECT_FALSE(element->selection_texts());
}

TEST_F(UiAutomationConformance, ThreadsMayAskAtOnce) {
  auto box = open_edit(backend_, "many readers", 0, 4);
  ASSERT_TRUE(box);
  // The focus has to settle before the threads start, as they do not retry.
  ASSERT_TRUE(focused_box("many readers"));
  std::atomic<int> right{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto focused = uia_->focused_element();
        // A skipped round is a lost count: four threads of five rounds must give 20, so one failed
        // read fails the test.
        if (!focused || !*focused) continue;
        auto ranges = (*focused)->selection_texts();
        if (ranges && ranges->size() == 1 && (*ranges)[0] && *(*ranges)[0] == "many") ++right;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(right.load(), 20);
}

}  // namespace
}  // namespace tarvex::platform::conformance

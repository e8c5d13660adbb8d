// Sign-in starts as both back-ends must keep them.
#include <gtest/gtest.h>

#include <random>

#include "platform/autostart.hpp"
#include "platform/conformance/conformance.hpp"
#include "platform/conformance/shell_hooks.hpp"

namespace tarvex::platform::conformance {
namespace {

// Never started: the program is not there.
const char* const kProgram = "C:\\Program Files\\Tarvex Conformance\\tarvex.exe";

// Gives each test a back-end and a start name of its own, and removes the names the tests may have
// enabled.
class AutostartConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    starts_ = backend_.services.autostart();
    ASSERT_TRUE(starts_);
    // The real system's starts outlive the test: a name of this run's own, removed after it.
    name_ = "TarvexConformance" + std::to_string(std::random_device{}());
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed its assertion, so the pointer may be null
    // here. Disabling a name that was not enabled is no error, so both names can be removed after
    // every test.
    if (!starts_) return;
    (void)starts_->disable(name_);
    (void)starts_->disable(name_ + "Other");
  }

  Backend backend_;
  std::shared_ptr<Autostart> starts_;
  std::string name_;
};

TEST_F(AutostartConformance, AStartKeepsItsArgumentsAsTheSystemReadsThemBack) {
  ASSERT_EQ(starts_->is_enabled(name_), false);
  EXPECT_EQ(autostart_command(backend_, name_), std::nullopt);
  // Each argument strains the quoting in its own way: an empty one vanishes without quotes, a
  // trailing backslash could escape the closing quote, backslashes before a quote need doubling,
  // and a tab separates arguments as a blank does.
  const std::vector<std::string> args{
      "--minimized", "two words", "",          "say \"hi\"",        "C:\\trailing\\",
      "a\\\\\"b",    "tab\there", "déjà vu ✓", "\\\\server\\share",
  };
  ASSERT_TRUE(starts_->enable({name_, kProgram, args}));
  EXPECT_EQ(starts_->is_enabled(name_), true);
  // The program comes back as the first element, and its path holds blanks, so it needs quoting as
  // well.
  std::vector<std::string> expected{kProgram};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(autostart_command(backend_, name_), expected);

  // Enabling again replaces the start.
  ASSERT_TRUE(starts_->enable({name_, kProgram, {"--silent"}}));
  EXPECT_EQ(autostart_command(backend_, name_), (std::vector<std::string>{kProgram, "--silent"}));

  ASSERT_TRUE(starts_->disable(name_));
  EXPECT_EQ(starts_->is_enabled(name_), false);
  EXPECT_EQ(autostart_command(backend_, name_), std::nullopt);
  EXPECT_TRUE(starts_->disable(name_)) << "nothing left to remove is no error";
}

TEST_F(AutostartConformance, NamesCompareWithoutCaseAndEachStartIsItsOwn) {
  ASSERT_TRUE(starts_->enable({name_, kProgram, {}}));
  ASSERT_TRUE(starts_->enable({name_ + "Other", kProgram, {"--other"}}));
  std::string upper = name_;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(starts_->is_enabled(upper), true);
  ASSERT_TRUE(starts_->disable(upper));
  EXPECT_EQ(starts_->is_enabled(name_), false);
  // The other name begins with the removed one, so a back-end that matched by prefix would fail
  // here.
  EXPECT_EQ(starts_->is_enabled(name_ + "Other"), true);
  EXPECT_EQ(autostart_command(backend_, name_ + "Other"),
            (std::vector<std::string>{kProgram, "--other"}));
}

TEST_F(AutostartConformance, NamesThatAreNotPlainAndProgramsNoCommandLineHoldsAreRefused) {
  // The NUL is added as a one-character string, since a literal would end at it and the name would
  // look plain.
  for (const std::string& bad :
       {std::string(), name_ + "\\Evil", "..\\" + name_, name_ + std::string(1, '\0') + "x"}) {
    SCOPED_TRACE(bad);
    auto enabled = starts_->enable({bad, kProgram, {}});
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("invalid application name"), std::string::npos)
        << enabled.error();
    EXPECT_FALSE(starts_->disable(bad));
    // This tests the Result itself: a bad name must give an error, not a success that holds false.
    // The comparisons with false elsewhere expect the opposite.
    EXPECT_FALSE(starts_->is_enabled(bad));
  }
  for (const char* bad : {"", "C:\\a\"b.exe"}) {
    SCOPED_TRACE(bad);
    auto enabled = starts_->enable({name_, bad, {}});
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("invalid executable"), std::string::npos) << enabled.error();
  }
  // The name was valid in the second loop, so this shows that a refused program leaves no start
  // behind.
  EXPECT_EQ(starts_->is_enabled(name_), false);
  EXPECT_EQ(autostart_command(backend_, name_), std::nullopt);
}

}  // namespace
}  // namespace tarvex::platform::conformance

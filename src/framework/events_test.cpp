// Event names and the hub's routing to windows and native listeners.
#include "framework/events.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tarvex::framework {
namespace {

// Pins down which event names are accepted and who receives an event. The hub tests share a
// fixture with two windows and one listener for `ping`, whose callbacks append to plain
// containers. Delivery is synchronous, so each test can compare those containers as soon as an
// emit returns.
TEST(EventNames, LettersDigitsAndFourMarks) {
  for (const char* ok :
       {"recording-status-update", "window_focus_lost", "log://log", "a/b:c_d-e", "X9"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  for (const char* bad : {"", "has space", "dot.name", "emoji🎤", "semi;colon", "tab\t"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;
}

class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda copies the `label` pointer, which stays valid because it points at a string
    // literal.
    for (const char* label : {"main", "unified"})
      hub_.attach_window(label,
                         [this, label](const EventMessage& e) { seen_[label].push_back(e.name); });
    hub_.listen("ping",
                [this](const EventMessage& e) { native_.push_back(e.name + "@" + e.target); });
  }
  EventHub hub_;
  std::map<std::string, std::vector<std::string>> seen_;
  std::vector<std::string> native_;
};

TEST_F(HubTest, EmitReachesEveryWindowEmitToOnlyOneNativeSeesBoth) {
  ASSERT_TRUE(hub_.emit("ping", 1));
  ASSERT_TRUE(hub_.emit_to("unified", "ping", 2));
  ASSERT_TRUE(hub_.emit("other", 3));
  EXPECT_EQ(seen_["main"], (std::vector<std::string>{"ping", "other"}));
  EXPECT_EQ(seen_["unified"], (std::vector<std::string>{"ping", "ping", "other"}));
  // The text after `@` is the target: empty for the broadcast, `unified` for the directed event.
  // `other` is missing because this listener asked for `ping`.
  EXPECT_EQ(native_, (std::vector<std::string>{"ping@", "ping@unified"}));
}

TEST_F(HubTest, UnknownLabelAndBadNameAreErrorsAndDeliverNothing) {
  auto unknown = hub_.emit_to("nowhere", "ping", 1);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("nowhere"), std::string::npos);
  auto bad = hub_.emit("bad name", 1);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid event name `bad name`"), std::string::npos) << bad.error();
  EXPECT_FALSE(hub_.emit_to("main", "", 1));
  // Indexing the map inserts an empty list for a missing label, so emptiness is tested first.
  EXPECT_TRUE(seen_.empty() || (seen_["main"].empty() && seen_["unified"].empty()));
  EXPECT_TRUE(native_.empty());
}

TEST_F(HubTest, DetachStopsDeliveryAndSinksMayReenter) {
  std::vector<std::string> all;
  // The handler runs inside the outer emit, so `second` is recorded before emit("first") returns.
  std::uint64_t id = hub_.listen("", [&](const EventMessage& e) {
    all.push_back(e.name);
    if (e.name == "first")
      (void)hub_.emit("second", nullptr);  // emitting from a sink must not deadlock
  });
  ASSERT_TRUE(hub_.emit("first", nullptr));
  EXPECT_EQ(all, (std::vector<std::string>{"first", "second"}));
  hub_.detach(id);
  ASSERT_TRUE(hub_.emit("third", nullptr));
  EXPECT_EQ(all.size(), 2u);
}

}  // namespace
}  // namespace tarvex::framework

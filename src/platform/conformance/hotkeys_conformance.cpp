// Global hot keys as both back-ends must give them, pressed through the input service as a
// program that synthesises keys would press them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/conformance/conformance.hpp"
#include "platform/hotkeys.hpp"
#include "platform/input.hpp"

namespace tarvex::platform::conformance {
namespace {

// Combinations nothing on a test desktop holds.
constexpr std::uint16_t kMainKey = vk::kF1 + 8;   // F9
constexpr std::uint16_t kOtherKey = vk::kF1 + 9;  // F10
constexpr std::uint32_t kMods = mod::kControl | mod::kAlt;

// Takes a service's events on a thread of its own, so a test can wait for them with a deadline.
// The thread ends once the service is gone.
class Collector {
 public:
  explicit Collector(std::shared_ptr<HotKeyEvents> events) : state_(std::make_shared<State>()) {
    std::thread([state = state_, events] {
      while (auto e = events->next()) {
        std::lock_guard lock(state->mu);
        state->seen.push_back(*e);
      }
    }).detach();
  }
  std::vector<HotKeyEvent> seen() const {
    std::lock_guard lock(state_->mu);
    return state_->seen;
  }
  bool wait_for(std::size_t count) const {
    return eventually([&] { return seen().size() >= count; });
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<HotKeyEvent> seen;
  };
  std::shared_ptr<State> state_;
};

class HotKeyConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    hotkeys_ = backend_.services.hotkeys();
    input_ = backend_.services.input();
    ASSERT_TRUE(hotkeys_ && input_);
    auto made = hotkeys_->create();
    ASSERT_TRUE(made) << made.error();
    service_ = std::move(*made);
  }
  void TearDown() override {
    // Nothing stays held for the next test.
    (void)input_->send({InputEvent(key(kMainKey, false)), InputEvent(key(vk::kLMenu, false)),
                        InputEvent(key(vk::kLControl, false))});
    service_.reset();
  }

  Result<> press(std::uint16_t main, int repeats = 1) {
    std::vector<InputEvent> events{key(vk::kLControl, true), key(vk::kLMenu, true)};
    for (int i = 0; i < repeats; ++i) events.emplace_back(key(main, true));
    events.emplace_back(key(main, false));
    events.emplace_back(key(vk::kLMenu, false));
    events.emplace_back(key(vk::kLControl, false));
    return input_->send(events);
  }

  Backend backend_;
  std::shared_ptr<HotKeys> hotkeys_;
  std::shared_ptr<Input> input_;
  std::unique_ptr<HotKeyService> service_;
};

TEST_F(HotKeyConformance, ACombinationHasOneHolderAndAnIdOneCombination) {
  ASSERT_TRUE(service_->register_hotkey(1, kMods | mod::kNoRepeat, kMainKey));
  auto again = service_->register_hotkey(2, kMods, kMainKey);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "hot key already registered (error 1409)");
  auto same_id = service_->register_hotkey(1, kMods, kOtherKey);
  ASSERT_FALSE(same_id);
  EXPECT_EQ(same_id.error(), "hot key already registered (error 1409)");

  auto other = hotkeys_->create();
  ASSERT_TRUE(other) << other.error();
  auto taken = (*other)->register_hotkey(1, kMods, kMainKey);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "hot key already registered (error 1409)");

  // Given back by unregistering, and by the service going away.
  ASSERT_TRUE(service_->unregister_hotkey(1));
  EXPECT_FALSE(service_->unregister_hotkey(1));
  EXPECT_FALSE(service_->unregister_hotkey(77));
  ASSERT_TRUE((*other)->register_hotkey(5, kMods, kMainKey));
  other->reset();
  EXPECT_TRUE(service_->register_hotkey(1, kMods, kMainKey));
}

TEST_F(HotKeyConformance, OnlyTheCreatingThreadRegisters) {
  Result<> from_elsewhere;
  std::thread([&] { from_elsewhere = service_->register_hotkey(1, kMods, kMainKey); }).join();
  EXPECT_FALSE(from_elsewhere);
  ASSERT_TRUE(service_->register_hotkey(1, kMods, kMainKey));
  std::thread([&] { from_elsewhere = service_->unregister_hotkey(1); }).join();
  EXPECT_FALSE(from_elsewhere);
  EXPECT_TRUE(service_->unregister_hotkey(1));
}

TEST_F(HotKeyConformance, APressIsReportedAndThenItsRelease) {
  Collector events(service_->events());
  ASSERT_TRUE(service_->register_hotkey(3, kMods | mod::kNoRepeat, kMainKey));
  ASSERT_TRUE(press(kMainKey, 3));
  ASSERT_TRUE(events.wait_for(2));
  // Held through three key repeats, the no-repeat combination is one press.
  eventually([&] { return events.seen().size() > 2; }, std::chrono::milliseconds(300));
  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 3u);
  EXPECT_EQ(seen[0].state, HotKeyState::Pressed);
  EXPECT_EQ(seen[1].id, 3u);
  EXPECT_EQ(seen[1].state, HotKeyState::Released);
}

TEST_F(HotKeyConformance, OtherModifiersOrAnUnregisteredKeyReportNothing) {
  Collector events(service_->events());
  ASSERT_TRUE(service_->register_hotkey(4, kMods, kMainKey));
  // The main key alone, with one more modifier, and a key nobody registered.
  ASSERT_TRUE(input_->send({key(kMainKey, true), key(kMainKey, false)}));
  ASSERT_TRUE(input_->send({key(vk::kLShift, true)}));
  ASSERT_TRUE(press(kMainKey));
  ASSERT_TRUE(input_->send({key(vk::kLShift, false)}));
  ASSERT_TRUE(press(kOtherKey));
  // Then the combination itself, which is reported: nothing came before it.
  ASSERT_TRUE(press(kMainKey));
  ASSERT_TRUE(events.wait_for(1));
  EXPECT_EQ(events.seen().front().id, 4u);
  EXPECT_EQ(events.seen().front().state, HotKeyState::Pressed);
}

TEST_F(HotKeyConformance, EventsEndWhenTheServiceGoes) {
  auto events = service_->events();
  service_.reset();
  EXPECT_FALSE(events->next().has_value());
}

}  // namespace
}  // namespace tarvex::platform::conformance

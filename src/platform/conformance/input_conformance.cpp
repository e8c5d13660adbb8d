// Synthesised input, key states, the cursor and the low-level hooks as both back-ends must give
// them.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/conformance/conformance.hpp"
#include "platform/input.hpp"

namespace tarvex::platform::conformance {
namespace {

// What one hook saw, readable from the test's thread while the hook runs on the system's.
template <class Event>
class Seen {
 public:
  // Runs inside the hook, on a thread that is not the test's, so the append takes the same lock as
  // the readers below.
  void add(const Event& e) {
    std::lock_guard lock(mu_);
    events_.push_back(e);
  }
  // Gives a copy made under the lock, so a test can walk the events while the hook goes on adding
  // more.
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Takes the lock through events(); taking it here as well would deadlock, as the mutex is not
  // recursive.
  std::size_t size() const { return events().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

class InputConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = make_backend();
    input_ = backend_.services.input();
    ASSERT_TRUE(input_);
  }
  void TearDown() override {
    // Hooks go even when a test stopped at a failed assertion. If SetUp found no input service the
    // list is empty, so the null pointer is not used.
    for (auto id : hooks_) input_->remove_hook(id);
  }
  // Installs a recording hook and keeps its id for TearDown. The hook shares ownership of the
  // record, so the record lives as long as the hook does. Its return value decides the event's
  // fate: true swallows it, false lets it go on to older hooks.
  template <class Event>
  std::shared_ptr<Seen<Event>> watch(bool swallow = false) {
    auto seen = std::make_shared<Seen<Event>>();
    auto hook = [seen, swallow](const Event& e) {
      seen->add(e);
      return swallow;
    };
    // The event type picks the hook kind at compile time: KeyInput goes to the keyboard, another
    // type to the mouse.
    if constexpr (std::is_same_v<Event, KeyInput>)
      hooks_.push_back(input_->add_keyboard_hook(hook));
    else
      hooks_.push_back(input_->add_mouse_hook(hook));
    return seen;
  }

  Backend backend_;
  std::shared_ptr<Input> input_;
  // In order of installation, so back() is the newest hook.
  std::vector<std::uint64_t> hooks_;
};

TEST_F(InputConformance, SentKeysSetTheKeyStateOnBothSidesNames) {
  ASSERT_TRUE(input_->send({key(vk::kLShift, true)}));
  // The state may lag behind send(), so it is polled. Once the left key shows as down, the
  // side-neutral name must agree and the right key must not.
  EXPECT_TRUE(eventually([&] { return input_->key_down(vk::kLShift); }));
  EXPECT_TRUE(input_->key_down(vk::kShift));
  EXPECT_FALSE(input_->key_down(vk::kRShift));
  ASSERT_TRUE(input_->send({key(vk::kLShift, false)}));
  EXPECT_TRUE(eventually([&] { return !input_->key_down(vk::kShift); }));
  EXPECT_FALSE(input_->key_down(vk::kLShift));
}

TEST_F(InputConformance, HooksSeeSentKeysInOrderMarkedInjected) {
  auto seen = watch<KeyInput>();
  ASSERT_TRUE(input_->send({key(vk::kF1 + 11, true), key(vk::kF1 + 11, false)}));
  // Waits for at least two, then asserts exactly two, so a key reported twice by then fails the
  // test.
  ASSERT_TRUE(eventually([&] { return seen->size() >= 2; }));
  const auto events = seen->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].vk, vk::kF1 + 11);
  EXPECT_TRUE(events[0].down);
  EXPECT_FALSE(events[1].down);
  EXPECT_TRUE(events[0].injected);
  EXPECT_TRUE(events[1].injected);
}

TEST_F(InputConformance, TheNewestHookRunsFirstAndCanSwallow) {
  auto older = watch<KeyInput>();
  auto newer = watch<KeyInput>(/*swallow=*/true);
  ASSERT_TRUE(input_->send({key(vk::kF1 + 10, true), key(vk::kF1 + 10, false)}));
  // The newer hook has had both events here. Had the older one run first, it would already hold
  // them, so its zero shows the order as well as the swallowing.
  ASSERT_TRUE(eventually([&] { return newer->size() >= 2; }));
  EXPECT_EQ(older->size(), 0u);
  // A removed hook sees nothing more: the older one now gets the keys.
  input_->remove_hook(hooks_.back());
  // Dropped from the list too, or TearDown would remove the same id a second time.
  hooks_.pop_back();
  ASSERT_TRUE(input_->send({key(vk::kF1 + 10, true), key(vk::kF1 + 10, false)}));
  ASSERT_TRUE(eventually([&] { return older->size() >= 2; }));
  // Still the two events of the first send; the second pair reached the older hook alone.
  EXPECT_EQ(newer->size(), 2u);
}

TEST_F(InputConformance, AUnicodeKeystrokeCarriesItsText) {
  auto seen = watch<KeyInput>();
  // Text is sent with key code 0, and the hook must see it as kPacket with the text attached,
  // first down and then up.
  ASSERT_TRUE(input_->send({KeyInput{.vk = 0, .down = true, .text = "é"},
                            KeyInput{.vk = 0, .down = false, .text = "é"}}));
  ASSERT_TRUE(eventually([&] { return seen->size() >= 2; }));
  const auto events = seen->events();
  EXPECT_EQ(events[0].vk, vk::kPacket);
  EXPECT_EQ(events[0].text, "é");
  EXPECT_TRUE(events[0].down);
  EXPECT_FALSE(events[1].down);
}

TEST_F(InputConformance, MovesPlaceTheCursorAndReachMouseHooks) {
  auto seen = watch<MouseInput>();
  const Point target{123, 234};
  ASSERT_TRUE(input_->send({MouseInput{.action = MouseAction::Move, .position = target}}));
  EXPECT_TRUE(eventually([&] { return input_->cursor_position() == target; }));
  // The position can be read in two ways, one giving a plain point and one able to report an
  // error; both must agree.
  auto queried = input_->query_cursor();
  ASSERT_TRUE(queried) << queried.error();
  EXPECT_EQ(*queried, target);
  ASSERT_TRUE(eventually([&] { return seen->size() >= 1; }));
  const auto events = seen->events();
  EXPECT_EQ(events.back().action, MouseAction::Move);
  EXPECT_EQ(events.back().position, target);
  EXPECT_TRUE(events.back().injected);
}

TEST_F(InputConformance, WheelNotchesKeepTheirSign) {
  auto seen = watch<MouseInput>();
  const Point at{50, 60};
  ASSERT_TRUE(input_->send(
      {MouseInput{.action = MouseAction::Move, .position = at},
       MouseInput{.action = MouseAction::Wheel, .position = at, .wheel_delta = -240}}));
  // The move sent first also reaches this hook, so a count of events would not show that the wheel
  // had arrived. The wait looks for the wheel event itself.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : seen->events())
      if (e.action == MouseAction::Wheel) return true;
    return false;
  }));
  for (const auto& e : seen->events()) {
    if (e.action == MouseAction::Wheel) {
      // -240 is two notches of 120 in the negative direction; a delta read as unsigned 16-bit
      // would come out as 65296.
      EXPECT_EQ(e.wheel_delta, -240);
    }
  }
}

}  // namespace
}  // namespace tarvex::platform::conformance

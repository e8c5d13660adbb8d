// The simulated system's hot keys and low-level keyboard hooks: what reaches the program, what
// reaches other programs and the focused window, and the hook thread's message loop.
#include "platform/sim/sim_hotkeys.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_keyboard_hook.hpp"
#include "platform/sim/sim_world.hpp"

namespace tarvex::platform::sim {
namespace {

// Plays scripted keys into a simulated world and checks what comes out at each stage. The hot-key
// tests share a fixture whose service is created on the test's thread, and they read its event
// queue through a sentinel hot key that marks the end. The keyboard-hook tests run a message loop
// on a second thread, while the test's thread supplies the keys. There, promises order the start,
// and joining the thread makes what the hook recorded ready to be read.
constexpr std::uint16_t kKeyS = vk::kA + 18;
// Letter codes run in alphabetical order from kA: T is the twentieth letter, so its offset is 19.
constexpr std::uint16_t kKeyT = vk::kA + 19;
constexpr std::uint16_t kQuote = 0xDE;

class HotKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = SimWorld::create(Json{{"apps", Json::array()}});
    ASSERT_TRUE(w) << w.error();
    world = *w;
    // The service belongs to the thread that runs SetUp, so the tests must register and unregister
    // from this same thread.
    auto made = world->hotkeys()->create();
    ASSERT_TRUE(made) << made.error();
    service = std::move(*made);
    events = service->events();
  }
  void key(std::uint16_t vk, bool down) {
    world->input()->user_key(KeyInput{.vk = vk, .down = down});
  }
  // Every event reported so far, as "id+" and "id-".
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    // The stage reports inside the delivery, so everything is queued by now; a closing service
    // ends the wait.
    auto pending = std::async(std::launch::async, [this] {
      std::vector<std::string> got;
      // `next` can wait for an event, so the reading happens on another thread while `marker` runs
      // on this one, which the service requires. The queue keeps its order, so whatever was
      // reported before the sentinel is collected first.
      while (auto e = events->next()) {
        if (e->id == 0) {
          // The sentinel's press is skipped and its release ends the loop, so neither event is
          // left over for the next drain.
          if (e->state == HotKeyState::Released) break;
          continue;
        }
        got.push_back(std::to_string(e->id) + (e->state == HotKeyState::Pressed ? "+" : "-"));
      }
      return got;
    });
    marker();
    return pending.get();
  }
  // A sentinel event with id 0 ends a drain.
  void marker() {
    // Registered without modifiers, so no modifier may be held when a drain starts: with Ctrl
    // still down the sentinel would not match and the reader would go on waiting. A pending
    // `lose_next_release` would swallow its release in the same way.
    ASSERT_TRUE(service->register_hotkey(0, mod::kNoRepeat, vk::kF1 + 11));
    key(vk::kF1 + 11, true);
    key(vk::kF1 + 11, false);
    // Given back at once, so that later checks of `registered` do not count it.
    ASSERT_TRUE(service->unregister_hotkey(0));
  }

  std::shared_ptr<SimWorld> world;
  std::unique_ptr<HotKeyService> service;
  std::shared_ptr<HotKeyEvents> events;
};

TEST_F(HotKeysTest, PressReleaseRepeatAndExactModifiers) {
  ASSERT_TRUE(service->register_hotkey(7, mod::kControl | mod::kShift | mod::kNoRepeat, kKeyS));
  ASSERT_TRUE(service->register_hotkey(8, mod::kControl, kKeyT));  // repeats reported
  // The cases share one service, so each lets go of all its keys before it ends. Modifiers must
  // match exactly: Ctrl+Shift+Alt+S and Ctrl+S both miss the entry for Ctrl+Shift+S. Left and
  // right keys count alike, so right Ctrl with T matches id 8. Its held T gives "8+" twice, but a
  // single "8-".
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint16_t, bool>> keys;
    std::vector<std::string> expected;
  } cases[] = {
      {"press and release",
       {{vk::kLControl, 1},
        {vk::kLShift, 1},
        {kKeyS, 1},
        {kKeyS, 0},
        {vk::kLShift, 0},
        {vk::kLControl, 0}},
       {"7+", "7-"}},
      {"held: one press",
       {{vk::kLControl, 1},
        {vk::kLShift, 1},
        {kKeyS, 1},
        {kKeyS, 1},
        {kKeyS, 1},
        {kKeyS, 0},
        {vk::kLShift, 0},
        {vk::kLControl, 0}},
       {"7+", "7-"}},
      {"modifiers up first: released with the key",
       {{vk::kLControl, 1},
        {vk::kLShift, 1},
        {kKeyS, 1},
        {vk::kLShift, 0},
        {vk::kLControl, 0},
        {kKeyS, 0}},
       {"7+", "7-"}},
      {"extra modifier: no match",
       {{vk::kLControl, 1},
        {vk::kLShift, 1},
        {vk::kLMenu, 1},
        {kKeyS, 1},
        {kKeyS, 0},
        {vk::kLMenu, 0},
        {vk::kLShift, 0},
        {vk::kLControl, 0}},
       {}},
      {"missing modifier: no match",
       {{vk::kLControl, 1}, {kKeyS, 1}, {kKeyS, 0}, {vk::kLControl, 0}},
       {}},
      {"without no-repeat: each repeat",
       {{vk::kRControl, 1}, {kKeyT, 1}, {kKeyT, 1}, {kKeyT, 0}, {vk::kRControl, 0}},
       {"8+", "8+", "8-"}},
  };
  for (const auto& c : cases) {
    for (auto [vk, down] : c.keys) key(vk, down);
    EXPECT_EQ(drain(), c.expected) << c.what;
  }
}

TEST_F(HotKeysTest, TakenCombinationsThreadsAndLostReleases) {
  // Held first, so the service's attempt collides although it adds kNoRepeat.
  world->hotkeys()->hold_for_other_program(mod::kControl | mod::kShift, kKeyS);
  auto taken = service->register_hotkey(1, mod::kControl | mod::kShift | mod::kNoRepeat, kKeyS);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "hot key already registered (error 1409)");
  // The other program gets the press; the focused window does not.
  key(vk::kLControl, true), key(vk::kLShift, true), key(kKeyS, true), key(kKeyS, false);
  key(vk::kLShift, false), key(vk::kLControl, false);
  // The press is counted and nothing is queued for our service, which is why the drain further
  // down sees only id 3.
  EXPECT_EQ(world->hotkeys()->other_program_presses(), 1u);

  // Registrations belong to the creating thread.
  auto elsewhere = std::async(std::launch::async, [&] {
                     return service->register_hotkey(2, mod::kAlt, kKeyT);
                   }).get();
  // The thread check refused the call before it reached the table, so Alt+T is still free for id 3
  // below.
  EXPECT_EQ(elsewhere.error(), "the hot-key window belongs to another thread (error 1408)");

  ASSERT_TRUE(service->register_hotkey(3, mod::kAlt | mod::kNoRepeat, kKeyT));
  world->hotkeys()->lose_next_release();
  key(vk::kLMenu, true), key(kKeyT, true), key(kKeyT, false), key(vk::kLMenu, false);
  // The key-up of T used up the lost release, so "3-" is missing while the sentinel's own release
  // still arrives and ends the drain.
  EXPECT_EQ(drain(), (std::vector<std::string>{"3+"}));
  EXPECT_FALSE(world->input()->key_down(kKeyT));  // the key state still tells the truth

  // Destroying the service gives its combinations back and ends its events.
  EXPECT_EQ(world->hotkeys()->registered().size(), 1u);
  // The test holds its own pointer to the events, so they can still be asked after the service is
  // gone. The queue was drained above and is now closed, so `next` returns empty instead of
  // waiting.
  service.reset();
  EXPECT_TRUE(world->hotkeys()->registered().empty());
  EXPECT_FALSE(events->next());
}

TEST(KeyboardHookSim, RunsOnTheHookThreadWithTheStateBeforeTheEvent) {
  auto w = SimWorld::create(Json{{"apps", Json::array()}});
  ASSERT_TRUE(w);
  auto world = *w;
  struct Seen {
    HookedKey key;
    bool ctrl_before;
    bool quote_before;
    std::thread::id thread;
  };
  // Filled on the hook thread and read here after the join, so it needs no lock.
  std::vector<Seen> seen;
  std::thread::id hook_thread;
  std::promise<void> installed;
  std::unique_ptr<KeyboardHookHandle>* handle_slot = nullptr;
  std::unique_ptr<KeyboardHookHandle> handle;
  handle_slot = &handle;
  std::thread pump([&] {
    hook_thread = std::this_thread::get_id();
    auto h = world->keyboard_hooks()->install([&](const HookedKey& k) {
      seen.push_back({k, world->input()->key_down(vk::kControl), world->input()->key_down(kQuote),
                      std::this_thread::get_id()});
    });
    ASSERT_TRUE(h);
    *handle_slot = std::move(*h);
    // Set only after the handle is stored. The wait below therefore guarantees that the hook is in
    // place before the first key and that `handle` can be used from this thread.
    installed.set_value();
    (*handle_slot)->pump();
  });
  installed.get_future().wait();
  auto& in = *world->input();
  in.user_key(KeyInput{.vk = vk::kLControl, .down = true});
  in.user_key(KeyInput{.vk = kQuote, .down = true});
  // `send` marks its events as injected, which tells this key-up, seen[2], apart from the user's
  // keys around it.
  ASSERT_TRUE(in.send({KeyInput{.vk = kQuote, .down = false}}));
  in.user_key(KeyInput{.vk = vk::kLMenu, .down = true});
  in.user_key(KeyInput{.vk = vk::kLControl, .down = false});
  in.user_key(KeyInput{.vk = kQuote, .down = true});
  // The pump has to be told to stop before the join, which would otherwise wait on a running
  // message loop.
  handle->quit();
  pump.join();

  ASSERT_EQ(seen.size(), 6u);
  for (const auto& s : seen) EXPECT_EQ(s.thread, hook_thread);
  EXPECT_EQ(seen[1].key.message, KeyMessage::KeyDown);
  EXPECT_TRUE(seen[1].ctrl_before);
  EXPECT_FALSE(seen[1].quote_before);  // the key's own state changes after the hooks
  EXPECT_EQ(seen[2].key.message, KeyMessage::KeyUp);
  EXPECT_TRUE(seen[2].key.injected);
  // The hook runs before the key state changes, so at its own key-up the quote key still reads as
  // down.
  EXPECT_TRUE(seen[2].quote_before);
  EXPECT_EQ(seen[3].key.message, KeyMessage::KeyDown);     // Alt with Ctrl down: not a system key
  EXPECT_EQ(seen[5].key.message, KeyMessage::SysKeyDown);  // Alt held, Ctrl up
  EXPECT_FALSE(seen[5].key.injected);
  EXPECT_EQ(world->keyboard_hooks()->passed_on(), 6u);
  EXPECT_TRUE(in.key_down(kQuote));  // passed on: the key state took it
}

TEST(KeyboardHookSim, ASlowProcedureIsSkippedAndRemoved) {
  auto w = SimWorld::create(Json{{"apps", Json::array()}});
  ASSERT_TRUE(w);
  auto world = *w;
  // A separate set of hooks on the same input, with a timeout of 20 ms, so the test need not wait
  // long for the procedure to be given up on.
  SimKeyboardHooks hooks(world->input(), std::chrono::milliseconds(20));
  std::atomic<int> calls = 0;
  std::promise<std::unique_ptr<KeyboardHookHandle>*> ready;
  std::unique_ptr<KeyboardHookHandle> handle;
  std::promise<void> release;
  // Shared, so the procedure could wait on it in more than one call; a plain future can be read
  // only once.
  auto released = release.get_future().share();
  std::thread pump([&] {
    auto h = hooks.install([&](const HookedKey&) {
      ++calls;
      released.wait();  // stuck far beyond the timeout
    });
    handle = std::move(*h);
    ready.set_value(&handle);
    handle->pump();
  });
  ready.get_future().wait();
  world->input()->user_key(KeyInput{.vk = kKeyT, .down = true});
  world->input()->user_key(KeyInput{.vk = kKeyT, .down = false});
  EXPECT_EQ(hooks.timeouts(), 1u);
  // The first key passes on after its timeout and the second without a call, which makes two keys
  // but one timeout.
  EXPECT_EQ(hooks.passed_on(), 2u);
  // The key-up got through to the key state, so the stuck procedure leaves no key held.
  EXPECT_FALSE(world->input()->key_down(kKeyT));
  // The pump thread is blocked inside the procedure until this is set, so it has to come before
  // `quit` and the join.
  release.set_value();
  handle->quit();
  pump.join();
  EXPECT_EQ(calls.load(), 1);  // removed: the second key never reached it

  hooks.fail_next_install("hook refused");
  auto refused = hooks.install([](const HookedKey&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "hook refused");
}

}  // namespace
}  // namespace tarvex::platform::sim

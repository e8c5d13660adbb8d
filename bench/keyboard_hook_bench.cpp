// Measures the low-level keyboard hook as every key of the system meets it: the time spent inside
// our hook procedure per key event (a key it passes straight on, a Quote key that matches no
// shortcut, and one that matches and posts its dispatch to the hook thread's queue), the whole
// delivery of a key with the hook installed beside the same key with no hook (the difference
// includes the system's hand-over to the hook thread and back, which the sim does with a real
// thread as the system does; goal: under 50 us at p99 on an idle machine), and from a key press to
// its handler starting, through the hook (Ctrl+') and through the hot keys (Ctrl+Space). Keys are
// paced: a pause before each, so every thread involved sleeps in between as it would.
//
// Usage: bench_keyboard_hook [events per run] [runs] [pause in us]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.hpp"
#include "framework/app.hpp"
#include "keyboard_hook/keyboard_hook.hpp"
#include "lib/ports.hpp"
#include "platform/sim/sim_services.hpp"
#include "platform/sim/sim_world.hpp"
#include "shortcuts/shortcuts.hpp"

namespace {

namespace fw = tarvex::framework;
namespace bench = tarvex::bench;
namespace sc = tarvex::shortcuts;
namespace kh = tarvex::keyboard_hook;
namespace vk = tarvex::platform::vk;
using tarvex::platform::HookedKey;
using tarvex::platform::KeyInput;
using tarvex::platform::KeyMessage;

constexpr double kGoalHookUs = 10;   // at p99, per key event
constexpr double kGoalAddedUs = 50;  // at p99, a key's delivery with the hook minus without
constexpr std::uint16_t kQuote = 0xDE;
constexpr std::uint16_t kKeyA = vk::kA;

std::atomic<std::int64_t> g_handler_at{0};
std::atomic<std::uint64_t> g_handled{0};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             bench::Clock::now().time_since_epoch())
      .count();
}

struct Program {
  std::shared_ptr<tarvex::platform::sim::SimWorld> world;
  std::unique_ptr<fw::App> app;
};

Program start_program(bool with_hook) {
  Program p;
  p.world = *tarvex::platform::sim::SimWorld::create(tarvex::Json{{"apps", tarvex::Json::array()}});
  fw::Context context;
  context.identifier = "com.tarvex.bench";
  fw::AppBuilder builder;
  builder.platform(tarvex::platform::sim::make_sim_services(p.world));
  builder.manage(tarvex::lib::hook_ports());
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
    std::exit(1);
  }
  p.app = std::make_unique<fw::App>(std::move(*app));
  p.app->start_in_background();
  auto handle = p.app->handle();
  if (!with_hook) return p;
  handle.run_on_main([&] {
    (void)sc::init_shortcuts_once(handle);
    sc::AppShortcuts set;
    set.action_bubble = "Ctrl+'";
    if (auto r = sc::update_shortcut_config(handle, set); !r)
      std::fprintf(stderr, "%s\n", r.error().c_str());
  });
  kh::start_keyboard_hook(handle);
  while (!kh::keyboard_hook_installed(handle)) std::this_thread::yield();
  sc::set_dispatch_observer(handle, [](std::string_view, sc::ShortcutState, sc::ShortcutSource) {
    g_handler_at.store(now_ns(), std::memory_order_release);
    g_handled.fetch_add(1, std::memory_order_acq_rel);
  });
  return p;
}

void wait_handled(std::uint64_t count) {
  const auto deadline = bench::Clock::now() + std::chrono::seconds(2);
  while (g_handled.load(std::memory_order_acquire) < count && bench::Clock::now() < deadline)
    std::this_thread::yield();
}

// One key down and up, each delivery timed on its own (both go in).
void time_key(tarvex::platform::sim::SimInput& input, std::uint16_t code, std::vector<double>& us,
              std::chrono::microseconds pause) {
  for (bool down : {true, false}) {
    bench::pause_before_call(pause);
    const auto t0 = bench::Clock::now();
    input.user_key(KeyInput{.vk = code, .down = down});
    us.push_back(bench::elapsed_us(t0));
  }
}

// From the key-down to the dispatch of its press starting, with `modifier` held throughout.
std::vector<double> press_to_handler(tarvex::platform::sim::SimInput& input, std::uint16_t modifier,
                                     std::uint16_t code, int n, std::chrono::microseconds pause) {
  std::vector<double> us;
  input.user_key(KeyInput{.vk = modifier, .down = true});
  for (int i = 0; i < n; ++i) {
    bench::pause_before_call(pause);
    const auto before = g_handled.load();
    const std::int64_t t0 = now_ns();
    input.user_key(KeyInput{.vk = code, .down = true});
    wait_handled(before + 1);
    us.push_back(double(g_handler_at.load(std::memory_order_acquire) - t0) / 1000.0);
    input.user_key(KeyInput{.vk = code, .down = false});
    wait_handled(before + 2);
  }
  input.user_key(KeyInput{.vk = modifier, .down = false});
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const auto pause = std::chrono::microseconds(argc > 3 ? std::atoi(argv[3]) : 200);
  std::printf("keyboard hook: %d events per run, %d runs, %lld us pause; load %s\n", events, runs,
              static_cast<long long>(pause.count()), bench::machine_load().c_str());

  Program bare = start_program(false);
  Program hooked = start_program(true);
  auto& bare_input = *bare.world->input();
  auto& hooked_input = *hooked.world->input();
  auto handle = hooked.app->handle();
  // A hook handle of a system no key reaches, pumped on this thread after each timed procedure,
  // as the hook thread's loop runs what the procedure posted once it returned.
  auto spare =
      *tarvex::platform::sim::SimWorld::create(tarvex::Json{{"apps", tarvex::Json::array()}});
  auto parked = spare->keyboard_hooks()->install([](const HookedKey&) {});
  if (!parked) return 1;
  tarvex::platform::KeyboardHookHandle* post_to = parked->get();

  bench::RunTable table;
  for (int run = 0; run < runs; ++run) {
    // Inside the procedure, on this thread, with the key state as the hook thread would read it.
    std::vector<double> other, quote_miss, quote_hit;
    for (int i = 0; i < events; ++i) {
      bench::pause_before_call(pause);
      other.push_back(bench::time_calls(1, {}, [&] {
        kh::keyboard_hook_proc(handle, HookedKey{KeyMessage::KeyDown, kKeyA, false}, post_to);
      })[0]);
      quote_miss.push_back(bench::time_calls(1, {}, [&] {
        kh::keyboard_hook_proc(handle, HookedKey{KeyMessage::KeyDown, kQuote, false}, post_to);
      })[0]);
    }
    hooked_input.user_key(KeyInput{.vk = vk::kLControl, .down = true});
    for (int i = 0; i < events; ++i) {
      bench::pause_before_call(pause);
      const bool down = i % 2 == 0;
      quote_hit.push_back(bench::time_calls(1, {}, [&] {
        kh::keyboard_hook_proc(
            handle, HookedKey{down ? KeyMessage::KeyDown : KeyMessage::KeyUp, kQuote, false},
            post_to);
      })[0]);
      // The hook thread's loop runs the posted dispatch once the procedure returned.
      post_to->quit();
      post_to->pump();
    }
    hooked_input.user_key(KeyInput{.vk = vk::kLControl, .down = false});
    table.add("inside the hook, other key p50", bench::quantile(other, 0.5));
    table.add("inside the hook, other key p99", bench::quantile(other, 0.99), kGoalHookUs);
    table.add("inside the hook, Quote, no match p50", bench::quantile(quote_miss, 0.5));
    table.add("inside the hook, Quote, no match p99", bench::quantile(quote_miss, 0.99),
              kGoalHookUs);
    table.add("inside the hook, Ctrl+' matched and posted p50", bench::quantile(quote_hit, 0.5));
    table.add("inside the hook, Ctrl+' matched and posted p99", bench::quantile(quote_hit, 0.99),
              kGoalHookUs);

    // The whole delivery of a key, with and without the hook installed.
    std::vector<double> no_hook, with_hook;
    for (int i = 0; i < events / 2; ++i) {
      time_key(bare_input, kKeyA, no_hook, pause);
      time_key(hooked_input, kKeyA, with_hook, pause);
    }
    const double bare50 = bench::quantile(no_hook, 0.5), bare99 = bench::quantile(no_hook, 0.99);
    const double hook50 = bench::quantile(with_hook, 0.5),
                 hook99 = bench::quantile(with_hook, 0.99);
    table.add("key delivery, no hook p50", bare50);
    table.add("key delivery, no hook p99", bare99);
    table.add("key delivery, hook thread p50", hook50);
    table.add("key delivery, hook thread p99", hook99);
    table.add("added by the hook (with minus without) p50", hook50 - bare50);
    table.add("added by the hook (with minus without) p99", hook99 - bare99, kGoalAddedUs);

    auto via_hook = press_to_handler(hooked_input, vk::kLControl, kQuote, events / 4, pause);
    auto via_hotkey = press_to_handler(hooked_input, vk::kLControl, vk::kSpace, events / 4, pause);
    table.add("press to handler, hook (Ctrl+') p50", bench::quantile(via_hook, 0.5));
    table.add("press to handler, hook (Ctrl+') p99", bench::quantile(via_hook, 0.99));
    table.add("press to handler, hot key (Ctrl+Space) p50", bench::quantile(via_hotkey, 0.5));
    table.add("press to handler, hot key (Ctrl+Space) p99", bench::quantile(via_hotkey, 0.99));
  }
  const bool met = table.print("us");
  hooked.app->stop(0);
  bare.app->stop(0);
  return met ? 0 : 1;
}

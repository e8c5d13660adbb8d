// The sim back-end's global hot keys: one table for the whole simulated system, where other
// programs can hold combinations too. It sits in the input's hot-key stage, after the low-level
// hooks and before the focused window, as the system's hot-key check does.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkeys.hpp"
#include "platform/input.hpp"
#include "platform/sim/sim_input.hpp"

namespace tarvex::platform::sim {

class SimHotKeyService;

class SimHotKeys final : public HotKeys, public std::enable_shared_from_this<SimHotKeys> {
 public:
  // Takes the input's hot-key stage.
  static std::shared_ptr<SimHotKeys> attach(const std::shared_ptr<SimInput>& input);

  Result<std::unique_ptr<HotKeyService>> create() override;

  // --- Scripting for tests ---
  // Another program registers (or gives back) a combination; `modifiers` are mod:: flags.
  void hold_for_other_program(std::uint32_t modifiers, std::uint16_t vk);
  void release_from_other_program(std::uint32_t modifiers, std::uint16_t vk);
  // Presses of combinations that other programs hold.
  std::size_t other_program_presses() const;
  // The next create, register or unregister fails with `text`.
  void fail_next_create(std::string text);
  void fail_next_register(std::string text);
  void fail_next_unregister(std::string text);
  // The next release of one of ours is never reported, as when the system misses the key-up.
  void lose_next_release();
  // Every combination a service of ours holds, as (modifiers without kNoRepeat, vk).
  std::vector<std::pair<std::uint32_t, std::uint16_t>> registered() const;

 private:
  friend class SimHotKeyService;
  struct Entry {
    SimHotKeyService* owner = nullptr;  // null: another program
    std::uint32_t id = 0;
    std::uint32_t modifiers = 0;  // without kNoRepeat
    std::uint16_t vk = 0;
    bool no_repeat = true;
  };

  explicit SimHotKeys(std::shared_ptr<SimInput> input) : input_(std::move(input)) {}
  bool stage(const KeyInput& key);
  std::uint32_t live_modifiers() const;
  Result<> add(SimHotKeyService* owner, std::uint32_t id, std::uint32_t modifiers,
               std::uint16_t vk);
  Result<> remove(SimHotKeyService* owner, std::uint32_t id);
  void forget(SimHotKeyService* owner);
  static std::optional<std::string> take(std::deque<std::string>& failures);

  std::weak_ptr<SimInput> input_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  std::set<std::uint16_t> down_;  // keys the stage saw go down and not yet up
  // Main keys whose press was reported, with whom it went to.
  std::map<std::uint16_t, Entry> active_;
  std::size_t other_presses_ = 0;
  std::deque<std::string> create_failures_, register_failures_, unregister_failures_;
  bool lose_release_ = false;
};

}  // namespace tarvex::platform::sim

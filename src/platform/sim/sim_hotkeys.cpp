// The sim back-end's global hot keys.
#include "platform/sim/sim_hotkeys.hpp"

#include <algorithm>

#include "platform/hotkey_queue.hpp"

namespace tarvex::platform::sim {

namespace {

// Simulates global hot keys with one table of combinations, shared by the program's services and
// by pretended other programs. Registrations go from a service through its thread check into the
// table. Keys come the other way: the input's stage matches the key and the modifiers held at that
// moment against the table, then queues an event at the owning service. A reported press is
// remembered until its key-up, so the release finds its owner even when the modifiers went up
// first. One mutex guards the table, the remembered presses and the scripted failures.
constexpr const char* kAlreadyRegistered = "hot key already registered (error 1409)";
// What the system answers a call made from a thread that does not own the hot-key window.
constexpr const char* kOtherThread = "the hot-key window belongs to another thread (error 1408)";

// Both the general and the sided codes count. These keys shape the modifier mask and are never
// looked up as the main key of a combination.
bool is_modifier(std::uint16_t code) {
  switch (code) {
    case vk::kShift:
    case vk::kControl:
    case vk::kMenu:
    case vk::kLShift:
    case vk::kRShift:
    case vk::kLControl:
    case vk::kRControl:
    case vk::kLMenu:
    case vk::kRMenu:
    case vk::kLWin:
    case vk::kRWin:
      return true;
    default:
      return false;
  }
}

}  // namespace

class SimHotKeyService final : public HotKeyService {
 public:
  SimHotKeyService(std::shared_ptr<SimHotKeys> system)
      : system_(std::move(system)),
        thread_(std::this_thread::get_id()),
        events_(std::make_shared<HotKeyQueue>()) {}
  ~SimHotKeyService() override {
    // The order matters: `forget` waits for the table's lock, so a report in progress finishes
    // first and no later one can find this service. Only then is the queue closed.
    system_->forget(this);
    events_->close();
  }

  Result<> register_hotkey(std::uint32_t id, std::uint32_t modifiers, std::uint16_t vk) override {
    // Checked before the table is asked, so a call from the wrong thread neither changes the table
    // nor uses up a scripted failure.
    if (std::this_thread::get_id() != thread_) return fail(kOtherThread);
    return system_->add(this, id, modifiers, vk);
  }
  Result<> unregister_hotkey(std::uint32_t id) override {
    if (std::this_thread::get_id() != thread_) return fail(kOtherThread);
    return system_->remove(this, id);
  }
  std::shared_ptr<HotKeyEvents> events() const override { return events_; }

  void report(HotKeyEvent event) { events_->push(event); }

 private:
  std::shared_ptr<SimHotKeys> system_;
  std::thread::id thread_;
  std::shared_ptr<HotKeyQueue> events_;
};

std::shared_ptr<SimHotKeys> SimHotKeys::attach(const std::shared_ptr<SimInput>& input) {
  std::shared_ptr<SimHotKeys> system(new SimHotKeys(input));
  // The input stores the stage function, so a strong pointer there would keep this object alive as
  // long as the input. Once it is gone, the stage answers false and keys pass on.
  std::weak_ptr<SimHotKeys> weak = system;
  input->set_hotkey_stage([weak](const KeyInput& key) {
    auto self = weak.lock();
    return self && self->stage(key);
  });
  return system;
}

// Failures come out in the order they were scripted, one per call. The caller must hold `mu_`.
std::optional<std::string> SimHotKeys::take(std::deque<std::string>& failures) {
  if (failures.empty()) return std::nullopt;
  std::string text = std::move(failures.front());
  failures.pop_front();
  return text;
}

Result<std::unique_ptr<HotKeyService>> SimHotKeys::create() {
  {
    std::lock_guard lock(mu_);
    if (auto text = take(create_failures_)) return fail(std::move(*text));
  }
  return std::unique_ptr<HotKeyService>(new SimHotKeyService(shared_from_this()));
}

Result<> SimHotKeys::add(SimHotKeyService* owner, std::uint32_t id, std::uint32_t modifiers,
                         std::uint16_t vk) {
  std::lock_guard lock(mu_);
  if (auto text = take(register_failures_)) return fail(std::move(*text));
  // kNoRepeat says how a held key is reported and is not part of the combination: Ctrl+S with it
  // collides with Ctrl+S without it.
  const std::uint32_t plain = modifiers & ~mod::kNoRepeat;
  for (const Entry& e : entries_) {
    // Two things collide: a combination that anyone holds, and an id this owner already uses.
    // Different services may use the same id.
    if ((e.modifiers == plain && e.vk == vk) || (owner && e.owner == owner && e.id == id))
      return fail(kAlreadyRegistered);
  }
  entries_.push_back(Entry{owner, id, plain, vk, (modifiers & mod::kNoRepeat) != 0});
  return {};
}

Result<> SimHotKeys::remove(SimHotKeyService* owner, std::uint32_t id) {
  std::lock_guard lock(mu_);
  if (auto text = take(unregister_failures_)) return fail(std::move(*text));
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.owner == owner && e.id == id; });
  if (it == entries_.end()) return fail("hot key not registered (error 1419)");
  // Only the table entry goes. A press already reported stays in `active_`, so its release is
  // still sent after the hot key is unregistered.
  entries_.erase(it);
  return {};
}

void SimHotKeys::forget(SimHotKeyService* owner) {
  std::lock_guard lock(mu_);
  // Both containers hold raw pointers to the owner, so both must be cleared before it is
  // destroyed.
  std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner; });
  std::erase_if(active_, [&](const auto& kv) { return kv.second.owner == owner; });
}

void SimHotKeys::hold_for_other_program(std::uint32_t modifiers, std::uint16_t vk) {
  std::lock_guard lock(mu_);
  // Added without a collision check. If a service already holds the combination, its earlier entry
  // is the one `stage` finds.
  entries_.push_back(Entry{nullptr, 0, modifiers & ~mod::kNoRepeat, vk, true});
}

void SimHotKeys::release_from_other_program(std::uint32_t modifiers, std::uint16_t vk) {
  std::lock_guard lock(mu_);
  const std::uint32_t plain = modifiers & ~mod::kNoRepeat;
  std::erase_if(entries_,
                [&](const Entry& e) { return !e.owner && e.modifiers == plain && e.vk == vk; });
}

std::size_t SimHotKeys::other_program_presses() const {
  std::lock_guard lock(mu_);
  return other_presses_;
}

void SimHotKeys::fail_next_create(std::string text) {
  std::lock_guard lock(mu_);
  create_failures_.push_back(std::move(text));
}
void SimHotKeys::fail_next_register(std::string text) {
  std::lock_guard lock(mu_);
  register_failures_.push_back(std::move(text));
}
void SimHotKeys::fail_next_unregister(std::string text) {
  std::lock_guard lock(mu_);
  unregister_failures_.push_back(std::move(text));
}
void SimHotKeys::lose_next_release() {
  std::lock_guard lock(mu_);
  // A flag, not a count: setting it twice before a release loses one release.
  lose_release_ = true;
}

std::vector<std::pair<std::uint32_t, std::uint16_t>> SimHotKeys::registered() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::uint32_t, std::uint16_t>> out;
  for (const Entry& e : entries_)
    if (e.owner) out.emplace_back(e.modifiers, e.vk);
  return out;
}

std::uint32_t SimHotKeys::live_modifiers() const {
  auto input = input_.lock();
  if (!input) return 0;
  std::uint32_t m = 0;
  if (input->key_down(vk::kMenu)) m |= mod::kAlt;
  if (input->key_down(vk::kControl)) m |= mod::kControl;
  if (input->key_down(vk::kShift)) m |= mod::kShift;
  // `key_down` folds left and right for the other modifiers, but the Windows keys have no general
  // code there, so both are asked.
  if (input->key_down(vk::kLWin) || input->key_down(vk::kRWin)) m |= mod::kWin;
  return m;
}

// Runs inside the delivery of each key that passed the hooks, after the key state took it.
bool SimHotKeys::stage(const KeyInput& key) {
  // Code 0 and the packet key carry text rather than a key that could be part of a combination.
  if (key.vk == 0 || key.vk == vk::kPacket || is_modifier(key.vk)) return false;
  // Read before `mu_` is taken, so this lock is not held while the input's own is acquired. A
  // key-up needs no modifiers, since it is matched by key alone.
  const std::uint32_t modifiers = key.down ? live_modifiers() : 0;
  SimHotKeyService* report_to = nullptr;
  HotKeyEvent event;
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    if (!key.down) {
      down_.erase(key.vk);
      auto it = active_.find(key.vk);
      if (it == active_.end()) return false;
      if (it->second.owner && !lose_release_) {
        report_to = it->second.owner;
        event = HotKeyEvent{it->second.id, HotKeyState::Released};
      }
      // Only the release of a service's own hot key uses up the flag; another program's leaves it
      // set.
      if (it->second.owner) lose_release_ = false;
      active_.erase(it);
    } else {
      // The key is recorded before the lookup, so one already held when its modifiers arrive
      // counts as a repeat. With T down first and then Ctrl, a repeated T on a no-repeat Ctrl+T is
      // taken but not reported, and its key-up reports nothing either.
      const bool repeat = !down_.insert(key.vk).second;
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.vk == key.vk && e.modifiers == modifiers;
      });
      if (it == entries_.end()) return false;
      taken = true;  // the combination is a hot key: the focused window never sees it
      if (!repeat || !it->no_repeat) {
        // A copy, so the release does not depend on the table entry still being there. Reported
        // repeats overwrite it, which is why several presses end in one release.
        active_[key.vk] = *it;
        if (it->owner) {
          report_to = it->owner;
          event = HotKeyEvent{it->id, HotKeyState::Pressed};
        } else {
          ++other_presses_;
        }
      }
    }
    // Reported under the lock, so a service being destroyed cannot be reached half gone.
    if (report_to) report_to->report(event);
  }
  // Stays false for a key-up, so the focused window receives the release even when the press was
  // taken.
  return taken;
}

}  // namespace tarvex::platform::sim

// The sim back-end's browser-like page and terminal.
#include "platform/sim/sim_apps.hpp"

namespace tarvex::platform::sim {
namespace {
// Models two applications in memory, driven by key presses and a clipboard that the caller passes
// in. Each keeps its whole state in one struct behind a mutex, and state() hands out a copy. The
// key handlers call the clipboard without holding that mutex: a copy works from a state()
// snapshot, and a paste reads first and locks only to type the text. Methods ending in _locked
// expect the caller to hold the mutex.
constexpr std::uint16_t kInsert = 0x2D;
}  // namespace

SimBrowser::State SimBrowser::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void SimBrowser::load(std::string html, std::string text) {
  std::lock_guard lock(mu_);
  state_ = State{std::move(html), std::move(text), {}, {}};
}

void SimBrowser::select(std::string html, std::string text) {
  std::lock_guard lock(mu_);
  state_.selected_html = std::move(html);
  state_.selected_text = std::move(text);
}

void SimBrowser::select_all() {
  std::lock_guard lock(mu_);
  state_.selected_html = state_.html;
  state_.selected_text = state_.text;
}

void SimBrowser::key(const KeyInput& key, bool ctrl, bool shift, bool alt, Clipboard& clipboard) {
  (void)shift;
  if (!key.down || !ctrl || alt) return;
  // The mutex is not recursive, so key() must not hold it here: select_all() and state() each take
  // it themselves.
  if (key.vk == vk::kA) return select_all();
  if (key.vk != vk::kC && key.vk != kInsert) return;
  State s = state();
  if (s.selected_text.empty() && s.selected_html.empty()) return;
  ClipboardContent content;
  content.text = s.selected_text;
  if (!s.selected_html.empty()) content.html = s.selected_html;
  (void)clipboard.write(content);  // a busy clipboard: nothing copied
}

SimTerminal::State SimTerminal::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void SimTerminal::set_text(std::string text) {
  std::lock_guard lock(mu_);
  state_.text = std::move(text);
}

void SimTerminal::select(std::string text) {
  std::lock_guard lock(mu_);
  state_.selected_text = std::move(text);
}

void SimTerminal::run_locked() {
  state_.text += "> " + state_.input + "\n";
  // The line goes to the screen before it is moved from; clear() then gives the moved-from string
  // a known empty value.
  state_.ran.push_back(std::move(state_.input));
  state_.input.clear();
}

void SimTerminal::type_locked(const std::string& utf8) {
  for (char c : utf8) {
    // Dropping CR makes CRLF run a line once: "a\r\nb" runs "a" and leaves "b" as input.
    if (c == '\r') continue;
    if (c == '\n') {
      run_locked();
      continue;
    }
    state_.input.push_back(c);
  }
}

void SimTerminal::key(const KeyInput& key, bool ctrl, bool shift, bool alt, Clipboard& clipboard) {
  if (!key.down || alt) return;
  // Plain Ctrl+C matches neither test and falls through to the interrupt below. With
  // Ctrl+Shift+Insert both are true, and copy wins because it is tested first.
  const bool copy = (ctrl && shift && key.vk == vk::kC) || (ctrl && key.vk == kInsert);
  const bool paste = (ctrl && key.vk == vk::kV) || (shift && key.vk == kInsert);
  if (copy) {
    std::string selected = state().selected_text;
    if (!selected.empty()) (void)clipboard.write(ClipboardContent{.text = selected});
    return;
  }
  if (paste) {
    auto content = clipboard.read();
    if (!content || !content->text) return;
    std::lock_guard lock(mu_);
    type_locked(*content->text);
    return;
  }
  std::lock_guard lock(mu_);
  if (ctrl) {
    if (key.vk == vk::kC) {  // the running program is interrupted
      ++state_.interrupts;
      state_.text += "> " + state_.input + "^C\n";
      state_.input.clear();
    }
    return;
  }
  if (key.vk == vk::kReturn) return run_locked();
  if (key.vk == vk::kBack) {
    // Drop the last code point of the line.
    while (!state_.input.empty() &&
           (static_cast<unsigned char>(state_.input.back()) & 0xC0) == 0x80)
      state_.input.pop_back();
    // Removes the lead byte or a plain ASCII character. For C3 A9 the loop drops A9 and this drops
    // C3.
    if (!state_.input.empty()) state_.input.pop_back();
    return;
  }
  if (!key.text.empty()) type_locked(key.text);
}

}  // namespace tarvex::platform::sim

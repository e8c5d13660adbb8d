// The sim back-end's clipboard.
#include "platform/sim/sim_clipboard.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tarvex::platform::sim {

namespace {

// Holds clipboard blocks in the order they were set and lets one session at a time read or change
// them. open() hands out a Session that refers back to the board, so the board must outlive it.
// The session's edits raise the sequence number and mark it as changed, and its destructor calls
// close(), which frees the clipboard and then tells the listeners. Everything but the atomic
// sequence number is read under mu_, and callbacks run after it is released.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr ClipFormatId kCfOemText = 7;

bool is_text_form(ClipFormatId id) {
  return id == kCfText || id == kCfOemText || id == kCfUnicodeText;
}

// The system converts between its text forms: whichever was set, the others are offered too,
// enumerated right after it. The sim's code page is Latin-1: other characters become '?'.
Bytes converted_text(ClipFormatId to, ClipFormatId from, const Bytes& block) {
  std::string utf8;
  if (from == kCfUnicodeText) {
    utf8 = text_of_unicode_block(block);
  } else {
    // A narrow block ends at its first zero byte or at its end. Each byte is taken as the code
    // point of the same number, so 0xE9 becomes the two UTF-8 bytes C3 A9.
    for (std::uint8_t b : block) {
      if (b == 0) break;
      base::append_utf8(utf8, b);
    }
  }
  const Bytes wide = unicode_text_block(utf8);
  if (to == kCfUnicodeText) return wide;
  Bytes out;
  for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
    // Units are stored low byte first: the bytes AC 20 give 0x20AC, which does not fit one byte
    // and becomes '?' below.
    const unsigned unit = wide[i] | (wide[i + 1] << 8);
    if (unit == 0) break;
    if (unit >= 0xDC00 && unit <= 0xDFFF) continue;  // the second half of a pair: one '?'
    out.push_back(unit < 0x100 ? static_cast<std::uint8_t>(unit) : '?');
  }
  out.push_back(0);
  return out;
}

}  // namespace

class SimClipboard::Session final : public ClipboardSession {
 public:
  Session(SimClipboard& board, WindowId owner) : board_(board), owner_(owner) {}
  // Destroying the session is what closes the clipboard, so a caller that keeps it blocks later
  // opens.
  ~Session() override { board_.close(changed_); }

  bool available(ClipFormatId format) const override {
    std::lock_guard lock(board_.mu_);
    return find(format) != board_.blocks_.end() || text_source(format) != board_.blocks_.end();
  }
  std::vector<ClipFormatId> formats() const override {
    std::lock_guard lock(board_.mu_);
    std::vector<ClipFormatId> out;
    bool converted = false;
    for (const auto& [id, block] : board_.blocks_) {
      out.push_back(id);
      // The converted forms are listed once, after the first text form met. With only Unicode text
      // set, the list is that form followed by the two narrow ones.
      if (!is_text_form(id) || converted) continue;
      converted = true;
      for (ClipFormatId other : {kCfText, kCfOemText, kCfUnicodeText})
        if (find(other) == board_.blocks_.end()) out.push_back(other);
    }
    return out;
  }
  std::optional<Bytes> get(ClipFormatId format) const override {
    std::lock_guard lock(board_.mu_);
    auto it = find(format);
    if (it != board_.blocks_.end()) return it->second;
    auto source = text_source(format);
    if (source == board_.blocks_.end()) return std::nullopt;
    return converted_text(format, source->first, source->second);
  }
  bool empty() override {
    std::lock_guard lock(board_.mu_);
    board_.blocks_.clear();
    // Emptying makes the window given to open() the owner; set() leaves the owner as it was.
    board_.owner_ = owner_;
    ++board_.sequence_;
    changed_ = true;
    return true;
  }
  bool set(ClipFormatId format, Bytes block) override {
    std::lock_guard lock(board_.mu_);
    if (format == 0 || board_.refused_sets_.contains(format)) return false;
    // A format set twice keeps its first place in the list and gets the new block, so the
    // enumeration order holds.
    if (auto it = find(format); it != board_.blocks_.end())
      it->second = std::move(block);
    else
      board_.blocks_.emplace_back(format, std::move(block));
    ++board_.sequence_;
    changed_ = true;
    return true;
  }

 private:
  using Blocks = std::vector<std::pair<ClipFormatId, Bytes>>;
  // The caller must hold mu_ and use the iterator before releasing it, since adding or clearing
  // blocks invalidates it.
  Blocks::iterator find(ClipFormatId format) const {
    return std::find_if(board_.blocks_.begin(), board_.blocks_.end(),
                        [format](const auto& b) { return b.first == format; });
  }
  // The text form set first, when `format` is a text form that was not set itself.
  Blocks::iterator text_source(ClipFormatId format) const {
    if (!is_text_form(format) || find(format) != board_.blocks_.end()) return board_.blocks_.end();
    return std::find_if(board_.blocks_.begin(), board_.blocks_.end(),
                        [](const auto& b) { return is_text_form(b.first); });
  }

  SimClipboard& board_;
  WindowId owner_;
  bool changed_ = false;
};

ClipFormatId SimClipboard::register_format(std::string_view name) {
  std::lock_guard lock(mu_);
  std::string key = lower_ascii(name);
  if (name.empty() || refused_names_.contains(key)) return 0;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  if (next_registered_ == 0) return 0;  // all 0x4000 numbers taken
  ClipFormatId id = next_registered_++;
  registered_[key] = id;
  names_[id] = std::string(name);
  return id;
}

std::optional<std::string> SimClipboard::format_name(ClipFormatId format) const {
  std::lock_guard lock(mu_);
  auto it = names_.find(format);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

Result<std::unique_ptr<ClipboardSession>> SimClipboard::open(WindowId owner) {
  std::lock_guard lock(mu_);
  ++open_attempts_;
  // A scripted failure is used up before the busy check, so it is spent even while the clipboard
  // is held. The attempt has been counted by then.
  if (!failures_.empty()) {
    std::string text = std::move(failures_.front());
    failures_.pop_front();
    return fail(std::move(text));
  }
  if (open_ || holder_) return fail("the clipboard is open in another application");
  open_ = true;
  return std::unique_ptr<ClipboardSession>(new Session(*this, owner));
}

void SimClipboard::close(bool changed) {
  std::function<void()> notify;
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    if (changed) {
      notify = on_change_;
      // The callbacks are copied so that one of them may open the clipboard or remove a listener
      // without deadlock. A listener removed meanwhile can still get this call.
      for (const auto& [key, listener] : listeners_) listeners.push_back(listener);
    }
  }
  for (const auto& listener : listeners) listener();
  if (notify) notify();
}

std::uint64_t SimClipboard::sequence() const {
  return sequence_.load();
}

std::uint64_t SimClipboard::add_listener(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  const std::uint64_t key = next_listener_++;
  listeners_.emplace(key, std::move(changed));
  return key;
}

void SimClipboard::remove_listener(std::uint64_t key) {
  std::lock_guard lock(mu_);
  listeners_.erase(key);
}

void SimClipboard::fail_next(std::string text) {
  std::lock_guard lock(mu_);
  failures_.push_back(std::move(text));
}

void SimClipboard::hold(WindowId by) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    // This leaves open_ alone: a session already open goes on working, and further opens fail
    // until both the session and the holder are gone.
    holder_ = by;
    notify = on_change_;
  }
  if (notify) notify();
}

void SimClipboard::release() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mu_);
    holder_.reset();
    notify = on_change_;
  }
  if (notify) notify();
}

std::optional<WindowId> SimClipboard::holder() const {
  std::lock_guard lock(mu_);
  return holder_;
}

void SimClipboard::refuse_set(ClipFormatId format) {
  std::lock_guard lock(mu_);
  refused_sets_.insert(format);
}

void SimClipboard::refuse_register(std::string name) {
  std::lock_guard lock(mu_);
  refused_names_.insert(lower_ascii(name));
}

ClipboardContent SimClipboard::peek() {
  // Works on a copy of the blocks and opens no session, so it neither uses up a scripted failure
  // nor counts as an attempt. Converted text forms are not in that copy.
  auto blocks = peek_formats();
  return content_of(*this, [&blocks](ClipFormatId id) -> std::optional<Bytes> {
    for (const auto& [fid, block] : blocks)
      if (fid == id) return block;
    return std::nullopt;
  });
}

std::vector<std::pair<ClipFormatId, Bytes>> SimClipboard::peek_formats() const {
  std::lock_guard lock(mu_);
  return blocks_;
}

WindowId SimClipboard::owner() const {
  std::lock_guard lock(mu_);
  return owner_;
}

std::size_t SimClipboard::open_attempts() const {
  std::lock_guard lock(mu_);
  return open_attempts_;
}

std::size_t SimClipboard::listeners() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

void SimClipboard::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

}  // namespace tarvex::platform::sim

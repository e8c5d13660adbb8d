// The sim back-end's plain text editor.
#include "platform/sim/sim_editor.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"

namespace tarvex::platform::sim {
namespace {
// Implements a small text editor driven by key events. Text is held as code points, so caret and
// anchor index whole characters, and UTF-8 is converted only on the way in and out. A key press is
// taken as a Ctrl shortcut, then as an editing key, then as typed text; changes to the text pass
// through the erase and insert helpers, which expect the mutex to be held.
constexpr std::uint16_t kKeyX = vk::kA + 23;
}  // namespace

// The lead byte gives the length and the first bits, and each following byte adds six more. E2 82
// AC is three bytes long and yields 0x2, 0x82, then 0x20AC.
std::optional<std::u32string> utf8_decode(const std::string& in) {
  std::u32string out;
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > in.size()) return std::nullopt;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc >> 6) != 0x2) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by length, the smallest value that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong; surrogates are refused as well.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string utf8_encode(const std::u32string& in) {
  return base::utf8_encode(in);
}

SimEditor::State SimEditor::state() const {
  std::lock_guard lock(mu_);
  return State{utf8_encode(text_), caret_, anchor_};
}

std::string SimEditor::selected_text() const {
  std::lock_guard lock(mu_);
  auto [lo, hi] = std::minmax(caret_, anchor_);
  return utf8_encode(text_.substr(lo, hi - lo));
}

Result<> SimEditor::set_text(const std::string& text) {
  auto decoded = utf8_decode(text);
  if (!decoded) return fail("the editor's text must be UTF-8");
  std::lock_guard lock(mu_);
  text_ = std::move(*decoded);
  caret_ = anchor_ = text_.size();
  return {};
}

Result<> SimEditor::select(std::size_t anchor, std::size_t caret) {
  std::lock_guard lock(mu_);
  // A position equal to the size is valid: it is the caret after the last character.
  if (anchor > text_.size() || caret > text_.size())
    return fail("selection " + std::to_string(anchor) + ".." + std::to_string(caret) +
                " is past the end of the text (" + std::to_string(text_.size()) + ")");
  anchor_ = anchor;
  caret_ = caret;
  return {};
}

void SimEditor::erase_selection_locked() {
  // lo and hi are references to caret_ and anchor_, so the erase must use them before either
  // member is assigned.
  auto [lo, hi] = std::minmax(caret_, anchor_);
  text_.erase(lo, hi - lo);
  caret_ = anchor_ = lo;
}

// With "abcd", anchor 1 and caret 3, inserting "X" gives "aXd" with the caret at 2.
void SimEditor::insert_locked(const std::u32string& text) {
  erase_selection_locked();
  text_.insert(caret_, text);
  caret_ = anchor_ = caret_ + text.size();
}

void SimEditor::key(const KeyInput& key, bool ctrl, bool shift, bool alt, Clipboard& clipboard) {
  if (!key.down) return;
  if (ctrl && !alt) {
    if (key.vk == vk::kA) {
      std::lock_guard lock(mu_);
      anchor_ = 0;
      caret_ = text_.size();
    } else if (key.vk == vk::kC || key.vk == kKeyX) {
      // selected_text takes the mutex itself, and the mutex is not recursive, so it must not be
      // held here.
      std::string selected = selected_text();
      if (selected.empty()) return;  // as editors do: copying nothing leaves the clipboard alone
      ClipboardContent content;
      content.text = selected;
      if (!clipboard.write(content)) return;  // the clipboard was busy: nothing copied, nothing cut
      if (key.vk == kKeyX) {
        std::lock_guard lock(mu_);
        erase_selection_locked();
      }
    } else if (key.vk == vk::kV) {
      auto content = clipboard.read();
      if (!content || !content->text) return;
      auto decoded = utf8_decode(*content->text);
      if (!decoded) return;
      // Windows line ends arrive as one break.
      std::u32string text;
      for (std::size_t i = 0; i < decoded->size(); ++i)
        if (!((*decoded)[i] == U'\r' && i + 1 < decoded->size() && (*decoded)[i + 1] == U'\n'))
          text.push_back((*decoded)[i]);
      std::lock_guard lock(mu_);
      insert_locked(text);
    }
    // Other Ctrl combinations end here too, so their text is not typed.
    return;
  }
  std::lock_guard lock(mu_);
  auto move_to = [&](std::size_t pos) {
    caret_ = pos;
    if (!shift) anchor_ = pos;
  };
  auto line_start = [&](std::size_t pos) {
    while (pos > 0 && text_[pos - 1] != U'\n') --pos;
    return pos;
  };
  auto line_end = [&](std::size_t pos) {
    while (pos < text_.size() && text_[pos] != U'\n') ++pos;
    return pos;
  };
  switch (key.vk) {
    case vk::kBack:
      // With nothing selected, the character before the caret is selected first; at position 0 the
      // erase then removes nothing.
      if (caret_ == anchor_ && caret_ > 0) anchor_ = caret_ - 1;
      erase_selection_locked();
      return;
    case vk::kDelete:
      if (caret_ == anchor_ && caret_ < text_.size()) anchor_ = caret_ + 1;
      erase_selection_locked();
      return;
    case vk::kLeft:
      // Without Shift, a selection collapses to its near edge instead of moving: from 2..5, Left
      // goes to 2 and Right to 5.
      if (!shift && caret_ != anchor_) return move_to(std::min(caret_, anchor_));
      return move_to(caret_ > 0 ? caret_ - 1 : 0);
    case vk::kRight:
      if (!shift && caret_ != anchor_) return move_to(std::max(caret_, anchor_));
      return move_to(std::min(caret_ + 1, text_.size()));
    case vk::kHome:
      return move_to(line_start(caret_));
    case vk::kEnd:
      return move_to(line_end(caret_));
    case vk::kReturn:
      return insert_locked(U"\n");
    case vk::kTab:
      return insert_locked(U"\t");
    default:
      break;
  }
  if (alt || key.text.empty()) return;
  auto decoded = utf8_decode(key.text);
  if (!decoded) return;
  std::u32string printable;
  for (char32_t c : *decoded) {
    if (c == U'\r') c = U'\n';
    if ((c >= 0x20 && c != 0x7F) || c == U'\n' || c == U'\t') printable.push_back(c);
  }
  // Inserting an empty string would still erase the selection, so a key with nothing printable
  // must stop here.
  if (!printable.empty()) insert_locked(printable);
}

}  // namespace tarvex::platform::sim

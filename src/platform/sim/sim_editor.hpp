// A plain text editor, the sim back-end's own other application: its text, caret and selection
// are what a paste, a selection read or typed text in another application meet.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/input.hpp"

namespace tarvex::platform::sim {

// Positions count Unicode code points. The selection runs between `anchor` and `caret`; it is
// empty when they are equal. Thread-safe.
class SimEditor {
 public:
  struct State {
    std::string text;  // UTF-8
    std::size_t caret = 0;
    std::size_t anchor = 0;
    bool operator==(const State&) const = default;
  };

  State state() const;
  std::string selected_text() const;
  // Replaces the text; caret and anchor go to its end. Error: the text is not UTF-8.
  Result<> set_text(const std::string& text);
  // Error: a position past the end.
  Result<> select(std::size_t anchor, std::size_t caret);

  // A key that reached the editor while it has the focus, with the modifiers held then. Typing
  // replaces the selection; Ctrl+A, C, X and V select all, copy, cut and paste plain text.
  void key(const KeyInput& key, bool ctrl, bool shift, bool alt, Clipboard& clipboard);

 private:
  void insert_locked(const std::u32string& text);
  void erase_selection_locked();

  mutable std::mutex mu_;
  std::u32string text_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
};

// UTF-8 to code points; nothing when the bytes are not UTF-8.
std::optional<std::u32string> utf8_decode(const std::string& in);
std::string utf8_encode(const std::u32string& in);

}  // namespace tarvex::platform::sim

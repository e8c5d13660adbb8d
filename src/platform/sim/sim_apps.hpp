// The sim back-end's other applications besides the editor: a browser-like page whose copies carry
// HTML beside the text, and a terminal whose Ctrl+C interrupts and whose pastes run each line.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/input.hpp"

namespace tarvex::platform::sim {

// A page of rendered HTML. The selection is a fragment of it with its text; copying puts both on
// the clipboard, as browsers do. Thread-safe.
class SimBrowser {
 public:
  struct State {
    std::string html;  // the whole page
    std::string text;  // what it shows
    std::string selected_html;
    std::string selected_text;
    bool operator==(const State&) const = default;
  };
  State state() const;
  // A new page; nothing selected.
  void load(std::string html, std::string text);
  // Selects a fragment of the page (empty texts: nothing).
  void select(std::string html, std::string text);
  void select_all();
  // Ctrl+A selects the page, Ctrl+C (and Ctrl+Insert) copies; a page takes no typing.
  void key(const KeyInput& key, bool ctrl, bool shift, bool alt, Clipboard& clipboard);

 private:
  mutable std::mutex mu_;
  State state_;
};

// A console running a shell. Keys type into the input line and Return runs it; Ctrl+C interrupts
// the running program, Ctrl+Shift+C and Ctrl+Insert copy the selection, Ctrl+V and Ctrl+Shift+V
// paste, and a pasted line end runs the line, as consoles do. Thread-safe.
class SimTerminal {
 public:
  struct State {
    std::string text;              // the screen: prompt lines and output
    std::string input;             // the line being typed
    std::string selected_text;     // what the mouse selected on the screen
    std::vector<std::string> ran;  // every line run, in order
    std::size_t interrupts = 0;    // Ctrl+C presses that reached the program
    bool operator==(const State&) const = default;
  };
  State state() const;
  void set_text(std::string text);
  void select(std::string text);
  void key(const KeyInput& key, bool ctrl, bool shift, bool alt, Clipboard& clipboard);

 private:
  void type_locked(const std::string& utf8);
  void run_locked();

  mutable std::mutex mu_;
  State state_;
};

}  // namespace tarvex::platform::sim

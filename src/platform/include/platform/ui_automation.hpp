// UI Automation as Windows gives it: the element with the keyboard focus, whether it offers the
// text pattern, its selected ranges and document text, and its parent in the element tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::platform {

// One element of another application's user interface. Thread-safe; each call is one
// cross-process query and may take a moment. Texts are UTF-8.
class UiaElement {
 public:
  virtual ~UiaElement() = default;
  // The element's IsPassword property: its text is never read (true when it cannot be read).
  virtual bool is_password() const = 0;
  // Whether the element answers the text pattern (its text and selection can be read).
  virtual bool has_text_pattern() const = 0;
  // The text of each selected range in order; a caret with nothing selected is one empty range,
  // and a range whose text cannot be read is an error in its place. Error: a password element,
  // no text pattern, or the selection cannot be read.
  virtual Result<std::vector<Result<std::string>>> selection_texts() const = 0;
  // The text of the document range. Error: a password element, no text pattern, or the range
  // cannot be read.
  virtual Result<std::string> document_text() const = 0;
  // The parent through the control-view tree walker; null at the top. Error: the walk failed.
  virtual Result<std::shared_ptr<UiaElement>> parent() const = 0;
};

// Thread-safe.
class UiAutomation {
 public:
  virtual ~UiAutomation() = default;
  // The element with the keyboard focus. Error: UI Automation cannot be initialised, or no
  // element has the focus (a secure desktop, nothing in front).
  virtual Result<std::shared_ptr<UiaElement>> focused_element() = 0;
};

}  // namespace tarvex::platform

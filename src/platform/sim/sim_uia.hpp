// The sim back-end's UI Automation: elements as plain records (a test builds a tree of its own),
// and the service that answers with the focused application's element.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui_automation.hpp"

namespace tarvex::platform::sim {

// An element whose answers were fixed when it was made.
class SimUiaElement final : public UiaElement {
 public:
  struct Spec {
    bool password = false;
    bool text_pattern = false;
    // Each selected range; none is a range whose read fails.
    std::vector<std::optional<std::string>> ranges;
    bool selection_fails = false;
    std::string document;
    bool document_fails = false;
    std::shared_ptr<UiaElement> parent;
    bool parent_fails = false;
  };
  explicit SimUiaElement(Spec spec) : spec_(std::move(spec)) {}

  bool is_password() const override { return spec_.password; }
  bool has_text_pattern() const override { return spec_.text_pattern; }
  Result<std::vector<Result<std::string>>> selection_texts() const override;
  Result<std::string> document_text() const override;
  Result<std::shared_ptr<UiaElement>> parent() const override;

 private:
  Spec spec_;
};

class SimUiAutomation final : public UiAutomation {
 public:
  // `focused` gives the element with the focus at the moment of the call.
  explicit SimUiAutomation(std::function<Result<std::shared_ptr<UiaElement>>()> focused)
      : focused_(std::move(focused)) {}
  Result<std::shared_ptr<UiaElement>> focused_element() override;
  // While set, every read fails with the text (UI Automation cannot start).
  void set_failure(std::optional<std::string> text);
  std::size_t reads() const;

 private:
  std::function<Result<std::shared_ptr<UiaElement>>()> focused_;
  mutable std::mutex mu_;
  std::optional<std::string> failure_;
  std::size_t reads_ = 0;
};

}  // namespace tarvex::platform::sim

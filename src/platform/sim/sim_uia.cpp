// The sim back-end's UI Automation elements and service.
#include "platform/sim/sim_uia.hpp"

namespace tarvex::platform::sim {

namespace {
constexpr const char* kPasswordRefused = "The element is a password field";
}  // namespace

Result<std::vector<Result<std::string>>> SimUiaElement::selection_texts() const {
  // The password refusal comes before the other checks, so a password field gives this error even
  // when other faults are set.
  if (spec_.password) return fail(kPasswordRefused);
  if (!spec_.text_pattern) return fail("The element does not support the text pattern");
  if (spec_.selection_fails) return fail("GetSelection failed");
  std::vector<Result<std::string>> out;
  // A range that cannot be read becomes a failed entry in its own place, and the others are still
  // returned. With no ranges the result is a successful empty list.
  for (const auto& range : spec_.ranges) {
    if (range)
      out.emplace_back(*range);
    else
      out.emplace_back(fail("GetText failed"));
  }
  return out;
}

Result<std::string> SimUiaElement::document_text() const {
  if (spec_.password) return fail(kPasswordRefused);
  if (!spec_.text_pattern) return fail("The element does not support the text pattern");
  if (spec_.document_fails) return fail("get_DocumentRange failed");
  return spec_.document;
}

Result<std::shared_ptr<UiaElement>> SimUiaElement::parent() const {
  if (spec_.parent_fails) return fail("GetParentElement failed");
  // A null parent is a success and marks the top of the tree.
  return spec_.parent;
}

Result<std::shared_ptr<UiaElement>> SimUiAutomation::focused_element() {
  {
    std::lock_guard lock(mu_);
    // Counted before the failure test, so failed reads count too.
    ++reads_;
    if (failure_) return fail(*failure_);
  }
  // Called after the lock is released, because the callback runs outside code that may take locks
  // of its own or call back here.
  return focused_();
}

void SimUiAutomation::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

std::size_t SimUiAutomation::reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}

}  // namespace tarvex::platform::sim

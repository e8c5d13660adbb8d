// The sim back-end's clipboard.
#include "platform/sim/sim_clipboard.hpp"

namespace tarvex::platform {

const char* clip_format_name(ClipFormat format) {
  switch (format) {
    case ClipFormat::Text:
      return "text";
    case ClipFormat::Html:
      return "html";
    case ClipFormat::Rtf:
      return "rtf";
    case ClipFormat::Png:
      return "png";
  }
  return "unknown";
}

}  // namespace tarvex::platform

namespace tarvex::platform::sim {

Result<> SimClipboard::take_failure() {
  if (failures_.empty()) return {};
  std::string text = std::move(failures_.front());
  failures_.pop_front();
  return fail(std::move(text));
}

Result<ClipboardContent> SimClipboard::read() {
  std::lock_guard lock(mu_);
  if (auto f = take_failure(); !f) return fail(f.error());
  return content_;
}

Result<std::vector<ClipFormat>> SimClipboard::formats() {
  std::lock_guard lock(mu_);
  if (auto f = take_failure(); !f) return fail(f.error());
  std::vector<ClipFormat> out;
  if (content_.text) out.push_back(ClipFormat::Text);
  if (content_.html) out.push_back(ClipFormat::Html);
  if (content_.rtf) out.push_back(ClipFormat::Rtf);
  if (content_.png) out.push_back(ClipFormat::Png);
  return out;
}

Result<> SimClipboard::write(const ClipboardContent& content) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mu_);
    if (auto f = take_failure(); !f) return f;
    content_ = content;
    ++sequence_;
    changed = on_change_;
  }
  if (changed) changed();
  return {};
}

std::uint64_t SimClipboard::sequence() const {
  return sequence_.load();
}

void SimClipboard::fail_next(std::string text) {
  std::lock_guard lock(mu_);
  failures_.push_back(std::move(text));
}

ClipboardContent SimClipboard::peek() const {
  std::lock_guard lock(mu_);
  return content_;
}

void SimClipboard::set_on_change(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(changed);
}

}  // namespace tarvex::platform::sim

// The sim back-end's clipboard: one content in the four formats, a sequence number, failures on
// demand.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/clipboard.hpp"

namespace tarvex::platform::sim {

class SimClipboard final : public Clipboard {
 public:
  Result<ClipboardContent> read() override;
  Result<std::vector<ClipFormat>> formats() override;
  Result<> write(const ClipboardContent& content) override;
  std::uint64_t sequence() const override;

  // --- Scripting, for tests ---
  // The next read, formats or write fails with `text` (one failure per call, in order), as when
  // another application holds the clipboard.
  void fail_next(std::string text);
  // What is on the clipboard, without failures.
  ClipboardContent peek() const;
  // Runs after every change of the content, with no lock held.
  void set_on_change(std::function<void()> changed);

 private:
  Result<> take_failure();

  mutable std::mutex mu_;
  ClipboardContent content_;
  std::deque<std::string> failures_;
  std::atomic<std::uint64_t> sequence_{1};
  std::function<void()> on_change_;
};

}  // namespace tarvex::platform::sim

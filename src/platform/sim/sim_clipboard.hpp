// The sim back-end's clipboard: formats with their blocks, registered names, one holder at a time,
// the owner window, a sequence number, and refusals on demand.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace tarvex::platform::sim {

class SimClipboard final : public Clipboard {
 public:
  ClipFormatId register_format(std::string_view name) override;
  std::optional<std::string> format_name(ClipFormatId format) const override;
  Result<std::unique_ptr<ClipboardSession>> open(WindowId owner) override;
  std::uint64_t sequence() const override;
  std::uint64_t add_listener(std::function<void()> changed) override;
  void remove_listener(std::uint64_t key) override;

  // --- Scripting, for tests and the desktop page ---
  // The next open fails with `text` (one failure per open, in order).
  void fail_next(std::string text);
  // Another application opens the clipboard and keeps it open (`by` its window) until `release`.
  void hold(WindowId by);
  void release();
  std::optional<WindowId> holder() const;
  // Setting that format is refused from now on; registering that name is refused.
  void refuse_set(ClipFormatId format);
  void refuse_register(std::string name);
  // What is on the clipboard, without failures: the four forms, and every format with its block.
  ClipboardContent peek();
  std::vector<std::pair<ClipFormatId, Bytes>> peek_formats() const;
  // The window that emptied the clipboard last; 0 for none.
  WindowId owner() const;
  // How many opens were tried, including failed ones.
  std::size_t open_attempts() const;
  std::size_t listeners() const;
  // Runs after every close that changed the content, with no lock held.
  void set_on_change(std::function<void()> changed);

 private:
  class Session;
  void close(bool changed);

  mutable std::mutex mu_;
  std::vector<std::pair<ClipFormatId, Bytes>> blocks_;
  std::map<std::string, ClipFormatId> registered_;  // by lower-case name
  std::map<ClipFormatId, std::string> names_;
  ClipFormatId next_registered_ = kFirstRegisteredFormat;
  std::set<ClipFormatId> refused_sets_;
  std::set<std::string> refused_names_;
  std::deque<std::string> failures_;
  bool open_ = false;  // a session of ours is open
  std::optional<WindowId> holder_;
  WindowId owner_ = 0;
  std::size_t open_attempts_ = 0;
  std::atomic<std::uint64_t> sequence_{1};
  std::function<void()> on_change_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace tarvex::platform::sim

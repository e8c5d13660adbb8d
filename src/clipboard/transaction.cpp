// The clipboard transaction lock and whole-clipboard snapshots.
#include "clipboard/transaction.hpp"

#include <algorithm>

#include "framework/blocking.hpp"

namespace tarvex::clipboard {

namespace {

Result<std::unique_ptr<platform::ClipboardSession>> open_retrying(platform::Clipboard& board,
                                                                  const Sleep& sleep) {
  for (int attempt = 1;; ++attempt) {
    auto session = board.open(0);
    if (session || attempt == kSnapshotAttempts) return session;
    if (sleep) sleep(kSnapshotRetryPause);
  }
}

bool is_text_format(platform::Clipboard& board, platform::ClipFormatId id) {
  if (id == platform::kCfUnicodeText || id == platform::kCfText) return true;
  auto name = board.format_name(id);
  return name && (*name == platform::kHtmlFormat || *name == platform::kRtfFormat);
}

// The system offers each text form converted into the others, enumerated right after the form
// that was set: those come back by themselves when the original does, and restoring them as data
// of their own would change what the clipboard holds.
constexpr platform::ClipFormatId kCfOemText = 7;
bool is_converted_text(platform::ClipFormatId id, bool& text_seen) {
  const bool text = id == platform::kCfText || id == kCfOemText || id == platform::kCfUnicodeText;
  if (!text) return false;
  if (!text_seen) {
    text_seen = true;
    return false;
  }
  return true;
}

}  // namespace

TransactionLock::Hold TransactionLock::acquire() {
  std::unique_lock lock(mu_);
  free_.wait(lock, [this] { return !held_; });
  held_ = true;
  return Hold(std::shared_ptr<void>(nullptr, [this](void*) {
    {
      std::lock_guard unlock(mu_);
      held_ = false;
    }
    free_.notify_one();
  }));
}

bool TransactionLock::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

TransactionLock& transaction_lock() {
  static TransactionLock lock;
  return lock;
}

Result<ClipboardSnapshot> save_clipboard(platform::Clipboard& board, const Sleep& sleep) {
  auto session = open_retrying(board, sleep);
  if (!session) return fail("Failed to open clipboard: " + session.error());
  ClipboardSnapshot snapshot;
  snapshot.sequence = board.sequence();
  auto formats = (*session)->formats();
  bool text_seen = false;
  std::erase_if(formats,
                [&](platform::ClipFormatId id) { return is_converted_text(id, text_seen); });
  // Text forms first, so a huge image never crowds out the user's text.
  std::stable_partition(formats.begin(), formats.end(),
                        [&](platform::ClipFormatId id) { return is_text_format(board, id); });
  std::size_t total = 0;
  for (auto id : formats) {
    auto block = (*session)->get(id);
    if (!block) continue;  // a format the system synthesises and cannot hand out
    if (total + block->size() > kSnapshotLimit) {
      ++snapshot.skipped;
      continue;
    }
    total += block->size();
    snapshot.blocks.emplace_back(id, std::move(*block));
  }
  return snapshot;
}

Result<> restore_clipboard(platform::Clipboard& board, const ClipboardSnapshot& snapshot,
                           const Sleep& sleep) {
  auto session = open_retrying(board, sleep);
  if (!session) return fail("Failed to open clipboard: " + session.error());
  if (!(*session)->empty()) return fail("Failed to empty clipboard");
  for (const auto& [id, block] : snapshot.blocks)
    if (!(*session)->set(id, block))
      return fail("Failed to restore clipboard format " + std::to_string(id));
  return {};
}

Result<bool> restore_clipboard_if_unchanged(platform::Clipboard& board,
                                            const ClipboardSnapshot& snapshot, std::uint64_t ours,
                                            const Sleep& sleep) {
  const std::uint64_t now = board.sequence();
  if (now == snapshot.sequence) return false;  // nothing was written: the clipboard is the user's
  if (now != ours) return false;               // someone copied since: theirs stays
  if (auto r = restore_clipboard(board, snapshot, sleep); !r) return fail(r.error());
  return true;
}

void sleep_on(TimeSource& time, Duration delay) {
  framework::sleep_on(time, delay);
}

}  // namespace tarvex::clipboard

// The program's own clipboard transactions: a selection capture, a paste up to its restore, an
// image copy. One runs at a time, so none saves another's text as if it were the user's; each
// saves the user's whole clipboard, every format, and puts it back only when nobody wrote since.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "platform/clipboard.hpp"

namespace tarvex::clipboard {

// A lock that may be released on another thread than the one that took it: a paste answers the
// page and restores the clipboard later, from a timer.
class TransactionLock {
 public:
  // Released when the last copy of it goes.
  class Hold {
   public:
    Hold() = default;
    bool held() const { return token_ != nullptr; }
    void release() { token_.reset(); }

   private:
    friend class TransactionLock;
    explicit Hold(std::shared_ptr<void> token) : token_(std::move(token)) {}
    std::shared_ptr<void> token_;
  };
  // Blocks until no other transaction holds the lock.
  Hold acquire();
  bool held() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable free_;
  bool held_ = false;
};

// The one lock of this process.
TransactionLock& transaction_lock();

// Every format on the clipboard with its block, and the sequence number it was read at.
struct ClipboardSnapshot {
  std::vector<std::pair<platform::ClipFormatId, platform::Bytes>> blocks;
  std::uint64_t sequence = 0;
  // Formats left out because the snapshot reached its size limit.
  std::size_t skipped = 0;
};

// Blocks larger than this in total are not kept (a huge image); the text formats come first.
inline constexpr std::size_t kSnapshotLimit = 64u << 20;
inline constexpr int kSnapshotAttempts = 5;
inline constexpr std::chrono::milliseconds kSnapshotRetryPause{10};
using Sleep = std::function<void(Duration)>;

// Reads every format, retrying a few times while another application holds the clipboard.
Result<ClipboardSnapshot> save_clipboard(platform::Clipboard& board, const Sleep& sleep);
// Replaces the clipboard with the snapshot's formats (an empty snapshot empties it). Error: the
// clipboard stayed busy or refused a format.
Result<> restore_clipboard(platform::Clipboard& board, const ClipboardSnapshot& snapshot,
                           const Sleep& sleep);
// Restores only when the sequence number is still `ours` (the program's last write, or the
// snapshot's own when the program wrote nothing): a later copy by the user is never overwritten.
// True when it restored.
Result<bool> restore_clipboard_if_unchanged(platform::Clipboard& board,
                                            const ClipboardSnapshot& snapshot, std::uint64_t ours,
                                            const Sleep& sleep);

// Blocks the calling thread until `delay` has passed on `time`: a blocking call.
void sleep_on(TimeSource& time, Duration delay);

}  // namespace tarvex::clipboard

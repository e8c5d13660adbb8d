// The loopback host's event streams apart from their sockets: the bytes a stream still has to
// write, in order and bounded, and the open streams by the key their page gave, for the event id
// a command's answer carries.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "framework/loopback_routes.hpp"

namespace tarvex::framework {

// One stream's chunks not yet written: one write at a time, the oldest first. Its connection's
// strand alone uses it.
class StreamQueue {
 public:
  explicit StreamQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  enum class Push {
    Write,     // nothing was being written: write front() now
    Queued,    // a write is under way; it goes after
    Overflow,  // the reader fell too far behind: cut the stream
  };
  Push push(std::string chunk);
  // The chunk to write; only while a write is under way.
  const std::string& front() const { return chunks_.front(); }
  // After front() was written. True when another chunk waits: write front() next.
  bool written();

 private:
  std::size_t max_bytes_;
  std::deque<std::string> chunks_;
  std::size_t bytes_ = 0;
  bool writing_ = false;
};

// The pages' open streams by "<label>\n<key the page gave>". A reconnected stream takes its key
// over from the one it replaces. Thread-safe.
class StreamRegistry {
 public:
  void open(const std::string& key, const std::shared_ptr<const StreamPage>& page);
  // Forgets the key only while it is still `page`'s.
  void close(const std::string& key, const StreamPage* page);
  // The id of the last message given to that stream; none when no such stream is open.
  std::optional<std::uint64_t> last_id(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::weak_ptr<const StreamPage>> streams_;
};

}  // namespace tarvex::framework

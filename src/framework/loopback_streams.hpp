// The loopback host's event streams apart from their sockets: the bytes a stream still has to
// write, in order and bounded, the open streams by the key their page gave, for the event id a
// command's answer carries, and a stream's life on its connection from its head to its end.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/host_routes.hpp"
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

// Where an event stream's bytes go: its connection.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Writes `bytes`, which stay put until then, and calls `then` once they are out; a write that
  // fails closes the connection instead.
  virtual void write(std::string_view bytes, std::function<void()> then) = 0;
  // Closes the connection: its reader fell too far behind.
  virtual void cut() = 0;
};

// One connection's event stream: its head, then every chunk pushed, in order, one write at a
// time. What the stream carries is subscribed before the head goes out, so a page that saw the
// stream open misses nothing. Its connection's strand alone uses it; `push`, given to the opens,
// is how a chunk from any thread comes back to push() on that strand, so one pushed while
// subscribing still comes after the head.
class EventStream {
 public:
  EventStream(const AppHandle& app, StreamRegistry& streams, StreamSink& sink,
              std::size_t max_queued_bytes)
      : app_(app), streams_(streams), sink_(sink), queue_(max_queued_bytes) {}

  // Window `label`'s events and scripts; a valid "stream" in `query` names the stream among its
  // window's, for the event id a command's answer carries.
  void open_page(const std::string& label, const std::string& query,
                 std::function<void(std::string)> push);
  // An extra route's stream, as its answer subscribes it.
  void open_extra(const HostResponse& answer, std::function<void(std::string)> push);

  // Dropped once the stream ended.
  void push(std::string chunk);

  // The connection closed: the page detached, the stream's name given up unless a reconnected
  // stream took it over, the extra route told. Safe to call again, or with no stream open.
  void end();

 private:
  void write_front();

  const AppHandle& app_;
  StreamRegistry& streams_;
  StreamSink& sink_;
  StreamQueue queue_;
  bool ended_ = false;
  std::uint64_t page_id_ = 0;
  std::string key_;                   // the key in `streams_`, if the page gave one
  const StreamPage* page_ = nullptr;  // only compared, to know our own entry
  std::function<void()> extra_closed_;
};

}  // namespace tarvex::framework

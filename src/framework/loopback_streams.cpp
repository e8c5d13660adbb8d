// The loopback host's event streams apart from their sockets.
#include "framework/loopback_streams.hpp"

#include <utility>

#include "framework/page_host.hpp"

namespace tarvex::framework {

// Counts the chunk being written too, since its bytes come off only in written(): with a limit of
// 10 and 6 in flight, 4 more fit, while 5 make 11 and overflow.
StreamQueue::Push StreamQueue::push(std::string chunk) {
  bytes_ += chunk.size();
  if (bytes_ > max_bytes_) return Push::Overflow;
  chunks_.push_back(std::move(chunk));
  if (writing_) return Push::Queued;
  writing_ = true;
  return Push::Write;
}

bool StreamQueue::written() {
  // The size is taken before the pop destroys the chunk.
  bytes_ -= chunks_.front().size();
  chunks_.pop_front();
  writing_ = !chunks_.empty();
  return writing_;
}

void StreamRegistry::open(const std::string& key, const std::shared_ptr<const StreamPage>& page) {
  std::lock_guard lock(mu_);
  streams_[key] = page;
}

void StreamRegistry::close(const std::string& key, const StreamPage* page) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(key);
  if (it == streams_.end()) return;
  auto current = it->second.lock();
  // An entry whose page is already gone is erased whoever asks; a live one only for its own page.
  if (!current || current.get() == page) streams_.erase(it);
}

std::optional<std::uint64_t> StreamRegistry::last_id(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = streams_.find(key);
  if (it == streams_.end()) return std::nullopt;
  auto page = it->second.lock();
  if (!page) return std::nullopt;
  return page->last_id();
}

void EventStream::open_page(const std::string& label, const std::string& query,
                            std::function<void(std::string)> push) {
  auto page = std::make_shared<StreamPage>(std::move(push));
  page_id_ = attach_page(app_, label, page);
  if (auto key = stream_key_of(query); valid_stream_key(key)) {
    // The label keeps equal keys of two windows apart: "a\nk" and "b\nk" are separate entries.
    key_ = label + '\n' + key;
    page_ = page.get();
    streams_.open(key_, page);
  }
  // `this->` is needed because the parameter `push` hides the method.
  this->push(event_stream_head());
}

void EventStream::open_extra(const HostResponse& answer, std::function<void(std::string)> push) {
  extra_closed_ = answer.stream(std::move(push));
  this->push(event_stream_head());
}

void EventStream::push(std::string chunk) {
  if (ended_) return;
  switch (queue_.push(std::move(chunk))) {
    case StreamQueue::Push::Write:
      return write_front();
    case StreamQueue::Push::Queued:
      return;
    case StreamQueue::Push::Overflow:
      return sink_.cut();
  }
}

void EventStream::write_front() {
  // The chunk stays at the front until written() pops it, and appending to a deque moves no
  // element, so the view holds during the write. The callback keeps a bare `this`, so this object
  // must outlive it.
  sink_.write(queue_.front(), [this] {
    if (queue_.written()) write_front();
  });
}

void EventStream::end() {
  // Set first, so a chunk pushed during the teardown below is dropped.
  ended_ = true;
  if (auto id = std::exchange(page_id_, 0)) detach_page(app_, id);
  if (!key_.empty()) {
    // Left alone when a reconnected stream took the key over meanwhile.
    streams_.close(key_, page_);
    key_.clear();
  }
  // Emptied before the call, so a repeated end() finds nothing to call.
  if (auto closed = std::exchange(extra_closed_, nullptr)) closed();
}

}  // namespace tarvex::framework

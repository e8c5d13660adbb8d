// The loopback host's event streams apart from their sockets.
#include "framework/loopback_streams.hpp"

namespace tarvex::framework {

StreamQueue::Push StreamQueue::push(std::string chunk) {
  bytes_ += chunk.size();
  if (bytes_ > max_bytes_) return Push::Overflow;
  chunks_.push_back(std::move(chunk));
  if (writing_) return Push::Queued;
  writing_ = true;
  return Push::Write;
}

bool StreamQueue::written() {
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

}  // namespace tarvex::framework

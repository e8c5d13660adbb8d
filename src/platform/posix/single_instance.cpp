// The single-instance socket on Linux: a Unix-domain socket in the user's private runtime folder,
// claimed under a lock file so two starts at once never both become the first.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/instance_wire.hpp"
#include "platform/known_folders.hpp"
#include "platform/thread_name.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

std::string errno_text() {
  return std::strerror(errno);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Serialises the claim (connect, or replace and bind) between starts of the same user.
class FileLock {
 public:
  static Result<FileLock> take(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0) return fail("cannot open " + path.string() + ": " + errno_text());
    while (::flock(fd.fd, LOCK_EX) != 0) {
      if (errno != EINTR) return fail("cannot lock " + path.string() + ": " + errno_text());
    }
    FileLock lock;
    lock.fd_ = std::move(fd);
    return lock;
  }
  // Closing the descriptor releases the lock.
 private:
  Fd fd_;
};

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void set_io_timeout(int fd, int seconds) {
  // A stuck peer must not hang a start or the listener; this bounds blocking socket calls only.
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const void* data, std::size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t n) {
  auto p = static_cast<char*>(data);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool send_message(int fd, const InstanceMessage& m) {
  auto framed = instance_wire::frame_message(m);
  if (!framed || !write_all(fd, framed->data(), framed->size())) return false;
  char ack = 0;
  return read_all(fd, &ack, 1) && ack == 1;
}

// An older first instance only confirms and closes: that is an empty answer.
std::string read_answer(int fd) {
  std::string header(4, '\0');
  if (!read_all(fd, header.data(), 4)) return {};
  const std::uint32_t size = instance_wire::size_of(header);
  if (size > kMaxInstanceAnswerBytes) return {};
  std::string text(size, '\0');
  if (!read_all(fd, text.data(), size)) return {};
  return text;
}

// A later start being heard: what it has sent so far, and until when it may take.
struct Peer {
  Fd fd;
  std::string got;
  std::chrono::steady_clock::time_point deadline;
};

// What the accept thread needs; shared so the thread can outlive a listener destroyed from inside
// its own callback.
struct ListenerCore {
  Fd listen;
  Fd wake;
  std::atomic<bool> stopping{false};
  std::chrono::milliseconds peer_deadline{2000};
  std::function<void(InstanceMessage)> on_message;
  std::function<std::string()> answer;

  // Several peers are heard at once, each within its own deadline, so a silent or trickling one
  // never holds up the next start.
  void loop() {
    constexpr std::size_t kMaxPeers = 16;
    std::vector<Peer> peers;
    while (!stopping.load()) {
      std::vector<pollfd> p = {{listen.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}};
      for (const auto& peer : peers) p.push_back({peer.fd.fd, POLLIN, 0});
      int timeout = -1;
      if (!peers.empty()) {
        auto first = peers.front().deadline;
        for (const auto& peer : peers) first = std::min(first, peer.deadline);
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      if (::poll(p.data(), p.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents || stopping.load()) return;
      if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      const auto now = std::chrono::steady_clock::now();
      std::vector<InstanceMessage> heard;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (p[i + 2].revents && !hear(peers[i], heard, answer)) peers[i].fd.reset();
        if (now >= peers[i].deadline) peers[i].fd.reset();
      }
      std::erase_if(peers, [](const Peer& peer) { return peer.fd.fd < 0; });
      if (p[0].revents & POLLIN) {
        Fd conn(::accept4(listen.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (conn.fd >= 0 && peer_is_us(conn.fd) && peers.size() < kMaxPeers)
          peers.push_back({std::move(conn), {}, now + peer_deadline});
      }
      for (auto& message : heard) {
        if (stopping.load() || !on_message) break;
        on_message(std::move(message));
      }
    }
  }

  // Reads what the peer has sent. False once it is done with: its message taken and confirmed,
  // or it broke off, sent too much or sent something that is no message.
  static bool hear(Peer& peer, std::vector<InstanceMessage>& heard,
                   const std::function<std::string()>& answer) {
    char chunk[16384];
    while (true) {
      ssize_t r = ::recv(peer.fd.fd, chunk, sizeof chunk, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (r == 0) return false;
      peer.got.append(chunk, static_cast<std::size_t>(r));
      if (peer.got.size() < 4) continue;
      const std::uint32_t size = instance_wire::size_of(peer.got);
      if (size > kMaxInstanceMessageBytes || peer.got.size() > 4 + std::size_t{size}) return false;
      if (peer.got.size() < 4 + std::size_t{size}) continue;
      auto message = instance_wire::decode(peer.got.substr(4));
      if (!message) return false;
      // A fresh socket's buffer holds the whole small reply, so this never waits.
      const std::string reply = instance_wire::frame_answer(answer ? answer() : std::string());
      write_all(peer.fd.fd, reply.data(), reply.size());
      heard.push_back(std::move(*message));
      return false;
    }
  }
};

class PosixListener final : public InstanceListener {
 public:
  PosixListener(fs::path socket_path, fs::path lock_path, Fd listen_fd, dev_t dev, ino_t ino,
                std::chrono::milliseconds peer_deadline,
                std::function<void(InstanceMessage)> on_message,
                std::function<std::string()> answer)
      : socket_path_(std::move(socket_path)),
        lock_path_(std::move(lock_path)),
        dev_(dev),
        ino_(ino) {
    core_ = std::make_shared<ListenerCore>();
    core_->listen = std::move(listen_fd);
    core_->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    core_->on_message = std::move(on_message);
    core_->answer = std::move(answer);
    core_->peer_deadline = peer_deadline;
    thread_ = std::thread([core = core_] {
      name_this_thread("instance-pipe");
      core->loop();
    });
  }

  ~PosixListener() override {
    core_->stopping.store(true);
    std::uint64_t one = 1;
    if (core_->wake.fd >= 0) {
      ssize_t ignored = ::write(core_->wake.fd, &one, sizeof one);
      (void)ignored;
    }
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // destroyed from inside a callback: the thread ends on its own
      else
        thread_.join();
    }
    // Remove the socket only while it is still ours: a newer first instance may own the name.
    auto lock = FileLock::take(lock_path_);
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
      ::unlink(socket_path_.c_str());
  }

  fs::path socket_path() const override { return socket_path_; }

 private:
  fs::path socket_path_;
  fs::path lock_path_;
  dev_t dev_;
  ino_t ino_;
  std::shared_ptr<ListenerCore> core_;
  std::thread thread_;
};

}  // namespace

Result<InstanceClaim> claim_single_instance(const SingleInstanceOptions& options,
                                            const InstanceMessage& ours,
                                            std::function<void(InstanceMessage)> on_message) {
  if (options.identifier.empty()) return fail("single instance: empty application identifier");
  fs::path folder;
  if (options.folder) {
    folder = *options.folder;
  } else {
    auto r = runtime_dir();
    if (!r) return fail("single instance: " + r.error());
    folder = *r;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("single instance: no folder " + folder.string());
  const std::string name = instance_wire::channel_name(options.identifier);
  const fs::path socket_path = folder / (name + ".sock");
  const fs::path lock_path = folder / (name + ".lock");

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.native().size() >= sizeof addr.sun_path)
    return fail("single instance: socket path too long: " + socket_path.string());
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);

  auto lock = FileLock::take(lock_path);
  if (!lock) return fail("single instance: " + lock.error());

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return fail("single instance: socket: " + errno_text());
  set_io_timeout(client.fd, 5);  // also bounds a connect to a first instance whose queue is full
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    if (!peer_is_us(client.fd))
      return fail("single instance: " + socket_path.string() + " is held by another user");
    // The first instance is there; whether or not it confirms, this start hands over and ends.
    InstanceClaim handed;
    if (send_message(client.fd, ours)) handed.answer = read_answer(client.fd);
    return handed;
  }
  if (errno != ECONNREFUSED && errno != ENOENT)
    return fail("single instance: connect " + socket_path.string() + ": " + errno_text());
  client.reset();

  // Nobody listens: a file left behind by a crashed instance is replaced.
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return fail("single instance: " + socket_path.string() + " is not a socket");
    if (::unlink(socket_path.c_str()) != 0)
      return fail("single instance: cannot remove stale " + socket_path.string() + ": " +
                  errno_text());
  }
  Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd < 0) return fail("single instance: socket: " + errno_text());
  if (::bind(server.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("single instance: bind " + socket_path.string() + ": " + errno_text());
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(server.fd, 16) != 0) return fail("single instance: listen: " + errno_text());
  if (::lstat(socket_path.c_str(), &st) != 0) return fail("single instance: stat: " + errno_text());

  InstanceClaim claim;
  claim.listener = std::make_unique<PosixListener>(socket_path, lock_path, std::move(server),
                                                   st.st_dev, st.st_ino, options.peer_deadline,
                                                   std::move(on_message), options.answer);
  return claim;
}

}  // namespace tarvex::platform

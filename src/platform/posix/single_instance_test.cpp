// The single-instance socket: handshake in one process, with real second processes, stale files,
// oversized and malformed messages.
#include "platform/single_instance.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/posix/posix_test_support.hpp"

namespace tarvex::platform {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The tests claim a single-instance socket in a scratch folder and check who becomes first, what
// the first hears and what a later start gets back. Messages reach a test through the callback
// given to the first claim, so an Inbox collects them under a mutex and wakes whoever waits for
// them. Peers made with connect_to write raw bytes, for input that a proper claim would not send.
// The last two tests start the probe program, so that a real process holds the socket.
class Inbox {
 public:
  // The callback keeps a bare pointer to this Inbox, so the Inbox must outlive the listener. The
  // tests declare it before the claim, which makes it the later of the two to be destroyed.
  std::function<void(InstanceMessage)> sink() {
    return [this](InstanceMessage m) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(m));
      cv_.notify_all();
    };
  }
  // Counts from 1: wait_for(1) returns messages_[0], and 0 is not a valid argument. The message is
  // copied out under the lock and stays in the vector, so size() still counts it.
  std::optional<InstanceMessage> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a message that came before this call is found at
    // once, and a spurious wake-up does not end the wait. When kHangGuard runs out the caller gets
    // nullopt instead of a hung test.
    if (!cv_.wait_for(lock, kHangGuard, [&] { return messages_.size() >= count; }))
      return std::nullopt;
    return messages_[count - 1];
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<InstanceMessage> messages_;
};

// Returns a connected descriptor that the caller must close, or -1 when nobody accepts connections
// at the path.
int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed above and at most size - 1 bytes are copied, so the path always ends in a zero
  // byte.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, SecondClaimHandsItsMessageToTheFirst) {
  ScratchDir dir;
  Inbox inbox;
  SingleInstanceOptions options{"com.tarvex.test", dir.path()};
  auto first = claim_single_instance(options, {{"tarvex"}, "/"}, inbox.sink());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->first());
  EXPECT_EQ(first->listener->socket_path(), dir.path() / "com.tarvex.test.sock");

  // The last argument is not valid UTF-8. It must not make the message fail: the first still has
  // to receive four arguments.
  InstanceMessage second{{"tarvex", "--silent", "two words", "\xff\xfe"}, "/some/where"};
  auto other = claim_single_instance(options, second,
                                     [](InstanceMessage) { ADD_FAILURE() << "second listens"; });
  ASSERT_TRUE(other) << other.error();
  EXPECT_FALSE(other->first());
  // The callback may run on another thread, so the test waits for the message instead of looking
  // for it straight after the claim.
  auto got = inbox.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args.size(), 4u);
  EXPECT_EQ(got->args[1], "--silent");
  EXPECT_EQ(got->args[2], "two words");
  EXPECT_EQ(got->cwd, "/some/where");
  EXPECT_EQ(other->answer, "");  // the first gave no answer

  // Another identifier is another instance.
  auto unrelated = claim_single_instance({"com.tarvex.other", dir.path()}, {}, {});
  ASSERT_TRUE(unrelated);
  EXPECT_TRUE(unrelated->first());

  // Once the first ends its socket is gone and the next start becomes first.
  first->listener.reset();
  // Checked with no wait after the listener is reset, so the file has to be gone by the time its
  // destructor returns.
  EXPECT_FALSE(fs::exists(dir.path() / "com.tarvex.test.sock"));
  auto next = claim_single_instance(options, {}, {});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->first());
}

TEST(SingleInstance, TheFirstAnswersEachLaterStart) {
  ScratchDir dir;
  // Both asked and address are captured by reference in the answer function, so they are declared
  // before the claim that keeps the listener running. The counter is atomic because the answer may
  // be asked for on another thread.
  std::atomic<int> asked{0};
  std::string address = "desktop: http://127.0.0.1:1/ Olá";
  SingleInstanceOptions options{"com.tarvex.test", dir.path()};
  options.answer = [&] {
    ++asked;
    // The first later start gets the address, the second a text 10 bytes over the limit, which
    // must arrive as exactly kMaxInstanceAnswerBytes characters.
    return asked == 1 ? address : std::string(kMaxInstanceAnswerBytes + 10, 'x');
  };
  auto first = claim_single_instance(options, {{"tarvex"}, "/"}, {});
  ASSERT_TRUE(first) << first.error();
  // These options carry no answer function, so the text the later starts receive can only come
  // from the first instance.
  SingleInstanceOptions later{"com.tarvex.test", dir.path()};
  auto second = claim_single_instance(later, {{"tarvex"}, "/"}, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->first());
  EXPECT_EQ(second->answer, address);
  auto third = claim_single_instance(later, {{"tarvex"}, "/"}, {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->answer, std::string(kMaxInstanceAnswerBytes, 'x'));  // cut to the limit
  EXPECT_EQ(asked, 2);
}

// A peer that sends its message a byte at a time, or nothing at all, is heard beside the next
// start instead of before it, and is dropped at its deadline.
TEST(SingleInstance, TricklingAndSilentPeersDoNotHoldUpTheNextStart) {
  ScratchDir dir;
  Inbox inbox;
  SingleInstanceOptions options{"com.tarvex.test", dir.path()};
  options.peer_deadline = std::chrono::milliseconds(1500);
  auto first = claim_single_instance(options, {{"tarvex"}, "/"}, inbox.sink());
  ASSERT_TRUE(first) << first.error();
  const fs::path socket_path = first->listener->socket_path();

  // A byte every 100 ms, longer than the deadline: each read would come in time, the whole never.
  std::atomic<bool> trickling = true;
  std::atomic<bool> dropped = false;
  std::promise<void> connected;
  std::atomic<bool> sent_one = false;
  std::thread trickler([&] {
    int fd = connect_to(socket_path);
    // Read as a big-endian size, these bytes announce a body of 100, so a whole message would take
    // 104 bytes. The loop sends 30 at most and the message never completes.
    const char header[4] = {0, 0, 0, 100};
    bool told = false;
    // 30 steps of 100 ms last about 3 s, twice the 1500 ms deadline, so the listener has to cut
    // the peer off before the loop runs out.
    for (int i = 0; fd >= 0 && i < 30; ++i) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
      // end the whole test process. That error is how the trickler learns it was dropped.
      if (::send(fd, &header[i % 4], 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        break;
      }
      // A promise can be fulfilled only once, and a second set_value would throw. The flag lets
      // just the first successful byte do it, with sent_one stored beforehand so that the waiting
      // test sees it.
      if (!std::exchange(told, true)) {
        sent_one = true;
        connected.set_value();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle itself
    }
    trickling = false;
    // If the connection or the very first send failed, the promise is still open here, and the
    // test would wait on it forever.
    if (!told) connected.set_value();
    if (fd >= 0) ::close(fd);
  });
  // Both peers are queued ahead of the second start, and the listener takes its connections in
  // the order they came: a listener that served one peer at a time would hear the second start
  // only after them.
  connected.get_future().wait();
  if (!sent_one) {
    // FAIL returns from the test, and destroying a thread that was not joined ends the process, so
    // the join comes first.
    trickler.join();
    FAIL() << "the trickler could not connect";
  }
  int silent = connect_to(socket_path);
  ASSERT_GE(silent, 0);

  auto second = claim_single_instance(options, {{"tarvex", "--second"}, "/"}, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->first());
  auto got = inbox.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args.at(1), "--second");
  // Still true means the trickler was in its loop when the second start's message had already
  // arrived, so the two were served side by side.
  EXPECT_TRUE(trickling.load()) << "the second start was heard only after the trickler ended";

  // The silent peer is closed at its deadline: its read ends instead of waiting.
  timeval tv{10, 0};
  ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte = 0;
  // Zero is the end of the stream, which means the listener closed the connection. Running into
  // the 10 s receive timeout would give -1 and fail the check.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  ::close(silent);
  // The trickler notices the cut only at a later send, so dropped is final only once the thread
  // has ended.
  trickler.join();
  EXPECT_TRUE(dropped.load()) << "the trickler was never cut off";
  EXPECT_EQ(inbox.size(), 1u);
}

TEST(SingleInstance, ReplacesTheSocketOfACrashedInstance) {
  ScratchDir dir;
  const fs::path stale = dir.path() / "app.sock";
  {  // bound and closed without unlinking, as a killed process leaves it
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Closing a Unix socket does not remove the file that bind created, which is what makes it
  // stale.
  ASSERT_TRUE(fs::exists(stale));
  Inbox inbox;
  auto claim = claim_single_instance({"app", dir.path()}, {}, inbox.sink());
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(claim->first());
  // A later start must get through to the new listener, which shows that the path now leads to a
  // live socket and not to the old file.
  ASSERT_TRUE(claim_single_instance({"app", dir.path()}, {{"x"}, "/"}, {}));
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, RefusesToReplaceSomethingThatIsNotASocket) {
  ScratchDir dir;
  std::ofstream(dir.path() / "app.sock") << "precious";
  auto claim = claim_single_instance({"app", dir.path()}, {}, {});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find("not a socket"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.path() / "app.sock"));
}

TEST(SingleInstance, DropsOversizedAndMalformedMessagesAndKeepsListening) {
  ScratchDir dir;
  Inbox inbox;
  auto claim = claim_single_instance({"app", dir.path()}, {}, inbox.sink());
  ASSERT_TRUE(claim && claim->first());
  const fs::path sock = claim->listener->socket_path();

  auto send_raw = [&](const std::string& frame) {
    int fd = connect_to(sock);
    ASSERT_GE(fd, 0);
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    // The read blocks until the listener acts: 0 is a plain close and -1 a reset, both accepted,
    // while a received byte would mean the message was confirmed.
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << "a refused message must not be confirmed";
    ::close(fd);
  };
  auto frame = [](std::uint32_t size, const std::string& body) {
    // The size goes first as four bytes, highest first: 10 becomes 0, 0, 0, 10.
    std::string f{static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                  static_cast<char>(size >> 8), static_cast<char>(size)};
    return f + body;
  };
  // One byte over the limit in the header with only two bytes of body, so it is the announced size
  // that must be refused.
  send_raw(frame(kMaxInstanceMessageBytes + 1, "{}"));
  // In turn: no JSON at all, arguments that are not strings, a missing cwd, and an array where an
  // object is needed.
  for (std::string body : {"not json!", R"({"args":[1,2],"cwd":"/x"})", R"({"args":["a"]})", "[]"})
    send_raw(frame(static_cast<std::uint32_t>(body.size()), body));
  send_raw(frame(10, "{}"));  // shorter than announced: the peer closes
  EXPECT_EQ(inbox.size(), 0u);

  // The same listener has turned down six frames by now and must still accept a proper message.
  ASSERT_TRUE(claim_single_instance({"app", dir.path()}, {{"ok"}, "/"}, {}));
  auto got = inbox.wait_for(1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"ok"});
}

TEST(SingleInstance, BadIdentifiersAndFolders) {
  ScratchDir dir;
  EXPECT_FALSE(claim_single_instance({"", dir.path()}, {}, {}));
  EXPECT_FALSE(claim_single_instance({"app", dir.path() / "missing"}, {}, {}));
  // With 200 characters the name alone is longer than sun_path, which holds 108 bytes on Linux.
  EXPECT_FALSE(claim_single_instance({std::string(200, 'a'), dir.path()}, {}, {}));
  // Separators in the identifier cannot move the socket out of the folder.
  auto claim = claim_single_instance({"../escape/app", dir.path()}, {}, {});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->listener->socket_path().parent_path(), dir.path());
}

TEST(SingleInstance, SecondProcessExitsZeroAndTheFirstGetsItsArguments) {
  ScratchDir dir, elsewhere;
  Collector first_out;
  SpawnOptions first;
  first.program = TARVEX_POSIX_PROBE;
  first.args = {"single-instance", "com.tarvex.probe", dir.path().string()};
  auto first_child = must_spawn(first_out.wire(first));
  ASSERT_TRUE(first_child);
  // The second process may start only after this line is seen; otherwise it could win the claim
  // and become the first itself.
  ASSERT_TRUE(first_out.line_starting("first"));

  Collector second_out;
  SpawnOptions second = first;
  second.args.push_back("--silent");
  second.args.push_back("an argument");
  second.working_dir = elsewhere.path();
  auto second_child = must_spawn(second_out.wire(second));
  ASSERT_TRUE(second_child);
  auto second_status = second_out.wait_end();
  ASSERT_TRUE(second_status);
  EXPECT_EQ(second_status->code, 0);
  EXPECT_TRUE(second_out.line_starting("second"));

  auto message = first_out.line_starting("message ");
  ASSERT_TRUE(message);
  Json j = Json::parse(*message);
  auto args = j["args"].get<std::vector<std::string>>();
  // The program, its three arguments and the two added ones make six; the check keeps the indexes
  // below in range.
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[1], "single-instance");
  EXPECT_EQ(args[args.size() - 2], "--silent");
  EXPECT_EQ(args.back(), "an argument");
  // The scratch path may contain symbolic links, while a process reports its working directory
  // with them resolved.
  EXPECT_EQ(j["cwd"], fs::canonical(elsewhere.path()).string());
  auto first_status = first_out.wait_end();
  ASSERT_TRUE(first_status);
  EXPECT_EQ(first_status->code, 0);
}

TEST(SingleInstance, AKilledFirstInstanceDoesNotBlockTheNextStart) {
  ScratchDir dir;
  Collector out;
  SpawnOptions o;
  o.program = TARVEX_POSIX_PROBE;
  o.args = {"single-instance", "app", dir.path().string()};
  auto crashed = must_spawn(out.wire(o, false));
  ASSERT_TRUE(crashed);
  ASSERT_TRUE(out.line_starting("first"));
  ASSERT_TRUE(crashed->kill());
  // Waits until the process is really gone. While it lives its socket could still take
  // connections, and the claim below might find a first instance.
  crashed->wait();
  ASSERT_TRUE(fs::exists(dir.path() / "app.sock")) << "a killed instance leaves its socket file";

  auto claim = claim_single_instance({"app", dir.path()}, {}, {});
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(claim->first());
}

}  // namespace
}  // namespace tarvex::platform

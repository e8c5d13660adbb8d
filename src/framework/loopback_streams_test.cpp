// The event streams apart from their sockets: one write at a time in order, a reader too far
// behind cut, the open streams by their pages' keys through reconnections, and a stream on its
// connection from the head, written before anything pushed, to its end.
#include "framework/loopback_streams.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::framework {
namespace {

TEST(StreamQueue, WritesOneChunkAtATimeInOrderAndCutsAReaderTooFarBehind) {
  using P = StreamQueue::Push;
  StreamQueue queue(10);
  EXPECT_EQ(queue.push("abcd"), P::Write);
  EXPECT_EQ(queue.push("ef"), P::Queued);
  EXPECT_EQ(queue.push("gh"), P::Queued);
  std::string written;
  do written += queue.front();
  while (queue.written());
  EXPECT_EQ(written, "abcdefgh");
  // Written bytes no longer count: a reader that keeps up is never cut.
  EXPECT_EQ(queue.push("0123456789"), P::Write);
  EXPECT_FALSE(queue.written());
  EXPECT_EQ(queue.push("0123456"), P::Write);
  EXPECT_EQ(queue.push("7890"), P::Overflow);
}

TEST(StreamRegistry, AReconnectedStreamTakesItsKeyAndTheOldOnesCloseLeavesIt) {
  StreamRegistry streams;
  auto first = std::make_shared<StreamPage>([](std::string) {});
  auto second = std::make_shared<StreamPage>([](std::string) {});
  const std::string key = "main\nk1";
  EXPECT_EQ(streams.last_id(key), std::nullopt);
  EXPECT_EQ(streams.last_id(""), std::nullopt);

  streams.open(key, first);
  EXPECT_EQ(streams.last_id(key), 0u);
  first->deliver(EventMessage{"a", 1, {}, {}});
  first->deliver(EventMessage{"b", 2, {}, {}});
  EXPECT_EQ(streams.last_id(key), 2u);

  streams.open(key, second);  // the page reconnected
  EXPECT_EQ(streams.last_id(key), 0u);
  streams.close(key, first.get());
  EXPECT_EQ(streams.last_id(key), 0u) << "the old stream's close took the new one's key";
  streams.close(key, second.get());
  EXPECT_EQ(streams.last_id(key), std::nullopt);

  streams.open(key, first);
  first.reset();  // gone without a close
  EXPECT_EQ(streams.last_id(key), std::nullopt);
}

// A connection whose writes go out only when the test lets them.
class HeldSink final : public StreamSink {
 public:
  void write(std::string_view bytes, std::function<void()> then) override {
    writes.emplace_back(bytes);
    pending.push_back(std::move(then));
  }
  void cut() override { ++cuts; }
  void let_out() {
    ASSERT_FALSE(pending.empty());
    auto then = std::move(pending.front());
    pending.pop_front();
    then();
  }
  std::vector<std::string> writes;
  std::deque<std::function<void()>> pending;
  int cuts = 0;
};

class EventStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Context context;
    context.identifier = "tarvex.streams.test";
    AppBuilder builder;
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_.emplace(std::move(*built));
    handle_.emplace(app_->handle());
  }

  // What a push from another thread brings back to the strand: the test hands it on.
  std::function<void(std::string)> arrivals() {
    return [this](std::string chunk) { arrived_.push_back(std::move(chunk)); };
  }

  std::optional<App> app_;
  std::optional<AppHandle> handle_;
  StreamRegistry streams_;
  HeldSink sink_;
  std::vector<std::string> arrived_;
};

TEST_F(EventStreamTest, TheHeadGoesFirstThenEachChunkInOrderOneWriteAtATime) {
  EventStream stream(*handle_, streams_, sink_, 1u << 20);
  int closed = 0;
  HostResponse answer;
  answer.stream = [&](StreamPush push) {
    push("early\n\n");  // subscribed before the head: it still goes after it
    return [&closed] { ++closed; };
  };
  stream.open_extra(answer, arrivals());
  ASSERT_EQ(sink_.writes, std::vector<std::string>{event_stream_head()});
  for (auto& chunk : arrived_) stream.push(chunk);
  stream.push("a");
  stream.push("b");
  EXPECT_EQ(sink_.writes.size(), 1u) << "a second write began before the first was out";

  while (!sink_.pending.empty()) sink_.let_out();
  EXPECT_EQ(sink_.writes, (std::vector<std::string>{event_stream_head(), "early\n\n", "a", "b"}));
  stream.push("c");  // nothing under way: written at once
  EXPECT_EQ(sink_.writes.back(), "c");
  sink_.let_out();

  stream.end();
  stream.end();
  EXPECT_EQ(closed, 1) << "the extra route is told once";
  stream.push("after");
  EXPECT_EQ(sink_.writes.back(), "c");
  EXPECT_EQ(sink_.cuts, 0);
}

TEST_F(EventStreamTest, AReaderTooFarBehindIsCut) {
  EventStream stream(*handle_, streams_, sink_, event_stream_head().size() + 4);
  HostResponse answer;
  answer.stream = [](StreamPush) { return std::function<void()>{}; };
  stream.open_extra(answer, arrivals());
  stream.push("1234");  // the head is still being written: it counts too
  EXPECT_EQ(sink_.cuts, 0);
  stream.push("5");
  EXPECT_EQ(sink_.cuts, 1);
}

TEST_F(EventStreamTest, APageStreamCarriesItsWindowsEventsUnderItsNameUntilItEnds) {
  struct Case {
    const char* query;
    const char* key;  // what it names the stream
    bool named;       // whether the host's streams know it by that
  };
  const Case cases[] = {
      {"stream=k1", "k1", true},
      {"", "", false},
      {"stream=a/b", "a/b", false},
  };
  for (const auto& c : cases) {
    arrived_.clear();
    HeldSink sink;
    EventStream stream(*handle_, streams_, sink, 1u << 20);
    stream.open_page("main", c.query, arrivals());
    EXPECT_EQ(sink.writes, std::vector<std::string>{event_stream_head()}) << c.query;
    ASSERT_TRUE(handle_->emit_to("main", "step", Json{{"n", 1}})) << c.query;
    ASSERT_EQ(arrived_.size(), 1u) << c.query;
    EXPECT_EQ(arrived_[0].rfind("data: {\"id\":1,", 0), 0u) << arrived_[0];
    const std::string name = std::string("main\n") + c.key;
    EXPECT_EQ(streams_.last_id(name), c.named ? std::optional<std::uint64_t>(1) : std::nullopt)
        << c.query;

    stream.end();
    EXPECT_EQ(streams_.last_id(name), std::nullopt) << c.query;
    EXPECT_FALSE(handle_->emit_to("main", "step", Json{{"n", 2}}))
        << c.query << ": the page stayed attached";
    EXPECT_EQ(arrived_.size(), 1u) << c.query;
  }
}

}  // namespace
}  // namespace tarvex::framework

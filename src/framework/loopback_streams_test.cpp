// The event streams apart from their sockets: one write at a time in order, a reader too far
// behind cut, and the open streams by their pages' keys through reconnections.
#include "framework/loopback_streams.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarvex::framework

// One instance per user and identifier, as both back-ends must give it.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/conformance/conformance.hpp"
#include "platform/known_folders.hpp"
#include "platform/single_instance.hpp"

namespace tarvex::platform::conformance {
namespace {

namespace fs = std::filesystem;

// Claims the same identifier several times within one process and checks who becomes first and
// what is passed between them. Each test gets its own folder, and the options built here point
// every claim at its private "run" directory, so claims meet others of the same test. The first
// claim owns a listener that holds the name; a later one delivers its message to the first one's
// handler and returns with the answer.
class SingleInstanceConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    folder_ =
        *temp / ("tarvex-instance-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers of an interrupted run go first, or an old claim's files could meet the new one.
    // This overload throws on failure, which fails the test; the one in TearDown takes an error
    // code and stays quiet.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_TRUE(ensure_private_dir(folder_ / "run"));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  SingleInstanceOptions options(std::string identifier, std::string answer = {}) {
    SingleInstanceOptions o;
    o.identifier = std::move(identifier);
    o.folder = folder_ / "run";
    // Captured by value, because the parameter is gone by the time the listener asks for the
    // answer.
    o.answer = [answer] { return answer; };
    return o;
  }

  fs::path folder_;
};

// What a first instance's handler has received. The handler may run while the test is polling, so
// both sides take the mutex; the handlers share ownership and keep it alive as long as they exist.
struct Heard {
  std::mutex mu;
  std::vector<InstanceMessage> messages;
  std::size_t size() {
    std::lock_guard lock(mu);
    return messages.size();
  }
};

TEST_F(SingleInstanceConformance, ALaterStartHandsOverAndHearsTheAnswer) {
  auto heard = std::make_shared<Heard>();
  auto first = claim_single_instance(options("tarvex.conformance", "shown"), {{"tarvex"}, "/"},
                                     [heard](InstanceMessage m) {
                                       std::lock_guard lock(heard->mu);
                                       heard->messages.push_back(std::move(m));
                                     });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->first());
  EXPECT_FALSE(first->listener->socket_path().empty());

  // A space, quotes, and a letter of two UTF-8 bytes, to show that arguments arrive unchanged and
  // not split or re-quoted.
  const InstanceMessage ours{{"tarvex", "--open", "caf\xc3\xa9 \"quoted\""}, "C:/some/where"};
  auto later = claim_single_instance(options("tarvex.conformance"), ours, [](InstanceMessage) {});
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->first());
  EXPECT_EQ(later->answer, "shown");
  ASSERT_TRUE(eventually([&] { return heard->size() == 1; }));
  // Taken after the wait, not before: size() locks the same mutex, which is not recursive.
  std::lock_guard lock(heard->mu);
  EXPECT_EQ(heard->messages[0].args, ours.args);
  EXPECT_EQ(heard->messages[0].cwd, ours.cwd);
}

TEST_F(SingleInstanceConformance, IdentifiersAreApartAndTheNameIsFreedOnExit) {
  auto one = claim_single_instance(options("tarvex.one"), {}, [](InstanceMessage) {});
  auto two = claim_single_instance(options("tarvex.two"), {}, [](InstanceMessage) {});
  ASSERT_TRUE(one && two);
  EXPECT_TRUE(one->first());
  EXPECT_TRUE(two->first());
  // Dropping the listener gives up the name while the process lives on, so the next claim of it is
  // first again.
  one->listener.reset();
  auto again = claim_single_instance(options("tarvex.one"), {}, [](InstanceMessage) {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->first());
}

TEST_F(SingleInstanceConformance, SeveralLaterStartsAreEachHeard) {
  auto heard = std::make_shared<Heard>();
  auto first = claim_single_instance(options("tarvex.many", "ok"), {}, [heard](InstanceMessage m) {
    std::lock_guard lock(heard->mu);
    heard->messages.push_back(std::move(m));
  });
  ASSERT_TRUE(first && first->first());
  std::vector<std::thread> starts;
  std::atomic<int> answered{0};
  // The index is captured by value, as the loop changes it while the threads run. All are joined
  // before the count is read.
  for (int i = 0; i < 4; ++i)
    starts.emplace_back([&, i] {
      auto later = claim_single_instance(options("tarvex.many"), {{std::to_string(i)}, "/"},
                                         [](InstanceMessage) {});
      if (later && !later->first() && later->answer == "ok") ++answered;
    });
  for (auto& t : starts) t.join();
  EXPECT_EQ(answered.load(), 4);
  EXPECT_TRUE(eventually([&] { return heard->size() == 4; }));
}

TEST_F(SingleInstanceConformance, AnEmptyIdentifierOrAMissingFolderIsRefused) {
  EXPECT_FALSE(claim_single_instance(options(""), {}, [](InstanceMessage) {}));
  auto o = options("tarvex.nowhere");
  // The folder's parent exists but the folder does not: a claim must fail and not create it.
  o.folder = folder_ / "absent";
  EXPECT_FALSE(claim_single_instance(o, {}, [](InstanceMessage) {}));
}

}  // namespace
}  // namespace tarvex::platform::conformance

// Whole-file replacement: the new bytes or the old file, and never a temporary left behind.
#include "platform/atomic_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/posix_test_support.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file reads as an empty string, so comparing against non-empty text also
// proves that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The iterator leaves out only "." and "..", so a leftover temporary shows up here even if its
// name starts with a dot. A set makes the comparison independent of listing order.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Caps how large this process may grow a file, so a write fails part way as on a full disk.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, so it has to be set before the limit drops.
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = old_;
    // Only the soft limit is lowered. The hard one stays as it was, which is what lets the
    // destructor raise the limit again without privileges.
    cap.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_{};
};

TEST(AtomicFile, ReplacesWholeAndLeavesNothingBeside) {
  testing::ScratchDir dir;
  const fs::path target = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomically(target, std::string_view("first")));
  EXPECT_EQ(slurp(target), "first");
  // A zero byte, a byte that is not valid UTF-8 and a newline would each show up text handling on
  // the way. The expected string is given its length 3 because the literal would otherwise end at
  // its first byte.
  const std::vector<std::uint8_t> bytes{0, 255, 10};
  ASSERT_TRUE(write_file_atomically(target, std::span<const std::uint8_t>(bytes)));
  EXPECT_EQ(slurp(target), std::string("\0\xff\n", 3));
  // Empty content is a valid save: the three bytes from before must give way to a file of size 0,
  // not be kept.
  ASSERT_TRUE(write_file_atomically(target, std::string_view()));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
}

// A save never widens who may read the file: a replaced file keeps its mode, a new one is 0600
// whatever the umask.
TEST(AtomicFile, ModesAreKeptOrPrivate) {
  testing::ScratchDir dir;
  // The umask belongs to the whole process, so the earlier value is kept and put back after the
  // cases.
  const mode_t umask_before = ::umask(022);
  struct Case {
    const char* name;
    int existing;  // -1: no file yet
    mode_t want;
  };
  // The 0400 case must succeed although its owner may not write to the file: a rename needs write
  // permission on the folder, not on the file it replaces.
  const Case cases[] = {
      {"new.json", -1, 0600},    {"private.json", 0600, 0600},  {"shared.txt", 0644, 0644},
      {"script.sh", 0750, 0750}, {"readonly.json", 0400, 0400},
  };
  for (const Case& c : cases) {
    const fs::path target = dir.path() / c.name;
    // The stream creates the file as 0666 less the umask, here 0644, so chmod sets the exact mode
    // the case asks for.
    if (c.existing >= 0) {
      std::ofstream(target) << "old";
      ::chmod(target.c_str(), static_cast<mode_t>(c.existing));
    }
    ASSERT_TRUE(write_file_atomically(target, std::string_view("new"))) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.name;
    EXPECT_EQ(slurp(target), "new") << c.name;
  }
  ::umask(umask_before);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  testing::ScratchDir dir;
  const fs::path target = dir.path() / "big.bin";
  ASSERT_TRUE(write_file_atomically(target, std::string_view("old contents")));
  // With a cap of 100 bytes, 4096 bytes cannot fit, so the failure comes in the write step, after
  // the temporary has been created.
  const std::string big(4096, 'x');
  std::expected<void, AtomicWriteError> done;
  {
    // The limit holds for every file the process writes, so the old contents are saved before it
    // and the checks run after this scope has lifted it.
    FileSizeCap cap(100);
    done = replace_file(target, std::as_bytes(std::span(big.data(), big.size())));
  }
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, AtomicWriteStep::Write);
  EXPECT_EQ(done.error().code, std::errc::file_too_large);
  // The message names the target the caller asked for; the temporary's path is carried apart, in
  // `temp`.
  EXPECT_EQ(done.error().text, "cannot write " + target.string() + ": File too large");
  // The temporary must share the target's folder, since a rename cannot cross file systems.
  EXPECT_EQ(done.error().temp.parent_path(), dir.path());
  EXPECT_EQ(slurp(target), "old contents");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"big.bin"});
}

TEST(AtomicFile, EachFailingStepNamesItsCause) {
  testing::ScratchDir dir;
  // No folder to put the temporary in.
  auto missing = replace_file(dir.path() / "nowhere" / "a.txt", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, AtomicWriteStep::Create);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(write_file_atomically(dir.path() / "nowhere" / "a.txt", std::string_view("x")).error(),
            "cannot write " + (dir.path() / "nowhere" / "a.txt").string() +
                ": No such file or directory");

  // The target is a folder with something in it: the rename fails, the folder stays as it was.
  const fs::path folder = dir.path() / "taken";
  fs::create_directories(folder / "inside");
  auto taken = replace_file(folder, {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().step, AtomicWriteStep::Rename);
  // The error still tells which temporary was used, though the file itself must be gone by the
  // time the call returns.
  EXPECT_FALSE(fs::exists(taken.error().temp));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});
}

TEST(AtomicFile, ConcurrentWritersEachLeaveAWholeFile) {
  testing::ScratchDir dir;
  const fs::path target = dir.path() / "shared.txt";
  std::vector<std::thread> writers;
  std::vector<std::string> texts;
  // Each text is 10000 copies of one letter, 'a' to 'h', so a cut-off or mixed file equals none of
  // the eight.
  for (int i = 0; i < 8; ++i) texts.emplace_back(10000, static_cast<char>('a' + i));
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      // Eight threads with 20 rounds each make 160 replacements of one target. `texts` is complete
      // before the first thread starts and is only read from then on.
      for (int round = 0; round < 20; ++round) EXPECT_TRUE(write_file_atomically(target, texts[i]));
    });
  for (auto& w : writers) w.join();
  const std::string last = slurp(target);
  // Which writer comes last is not fixed, so any one of the whole texts is accepted.
  EXPECT_NE(std::find(texts.begin(), texts.end(), last), texts.end());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"shared.txt"});
}

}  // namespace
}  // namespace tarvex::platform

// Known folders, whole-file replacement and file locks as both back-ends must give them.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/atomic_file.hpp"
#include "platform/conformance/conformance.hpp"
#include "platform/file_lock.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::platform::conformance {
namespace {

namespace fs = std::filesystem;

// Stands in for the environment, so overrides can be tested without touching the real one. The
// lambda owns the map. A name with an empty value gives an empty string, not nullopt, which keeps
// set-but-empty apart from unset.
EnvLookup table(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Binary mode keeps line ends as they are. A file that cannot be opened also reads as an empty
// string, so an empty result alone does not prove the file exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A scratch folder of this test's own under the system's temporary folder.
class Scratch {
 public:
  // The folder is named after the running test, so it can only be made inside one. What an earlier
  // run left under that name is removed first.
  Scratch() {
    auto temp = platform::temp_dir();
    EXPECT_TRUE(temp) << temp.error();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = *temp / ("tarvex-conformance-" + std::string(info->name()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string text() const { return path_.string(); }

 private:
  fs::path path_;
};

TEST(FoldersConformance, TheSystemsFoldersAreAbsoluteAndOverridesWin) {
  Folders system;
  for (auto dir : {system.roaming_data_dir(), system.local_data_dir(), system.config_dir(),
                   system.temp_dir(), system.documents_dir(), system.resource_dir()}) {
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute()) << *dir;
  }
  EXPECT_TRUE(fs::is_directory(*system.temp_dir()));

  Scratch scratch;
  Folders overridden(table({{"TARVEX_ROAMING_DIR", scratch.text()},
                            {"TARVEX_LOCAL_DIR", (scratch.path() / "local").string()},
                            {"TARVEX_TEMP_DIR", ""}}));
  EXPECT_EQ(*overridden.roaming_data_dir(), scratch.path());
  EXPECT_EQ(*overridden.app_data_dir("app"), scratch.path() / "app");
  // Logs go under the local folder and application data under the roaming one, so each override is
  // seen to affect its own paths.
  EXPECT_EQ(*overridden.log_dir("app"), scratch.path() / "local" / "app" / "logs");
  // Set but empty counts as unset.
  EXPECT_EQ(*overridden.temp_dir(), *system.temp_dir());
}

TEST(FoldersConformance, RelativeOverridesAndOddIdentifiersAreRefused) {
  Folders relative(table({{"TARVEX_ROAMING_DIR", "relative/folder"}}));
  auto dir = relative.roaming_data_dir();
  ASSERT_FALSE(dir);
  // The message has to name the variable, so that a user can tell which setting was refused.
  EXPECT_NE(dir.error().find("TARVEX_ROAMING_DIR"), std::string::npos);
  Folders system;
  // None of these is a plain folder name: joined to the data folder they would give that folder
  // itself, its parent, or a nested path.
  for (const char* id : {"", ".", "..", "a/b"}) EXPECT_FALSE(system.app_data_dir(id)) << id;
  EXPECT_TRUE(system.app_data_dir("tarvex"));
}

TEST(FoldersConformance, ThePrivateFolderIsMadeOnceAndKept) {
  Scratch scratch;
  const fs::path folder = scratch.path() / "private";
  ASSERT_TRUE(ensure_private_dir(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  std::ofstream(folder / "kept") << "x";
  // A folder that already exists counts as success, and its contents stay.
  ASSERT_TRUE(ensure_private_dir(folder));
  EXPECT_TRUE(fs::exists(folder / "kept"));
  std::ofstream(scratch.path() / "plain") << "x";
  EXPECT_FALSE(ensure_private_dir(scratch.path() / "plain"));
  // Only the last folder is made: a missing parent is a failure.
  EXPECT_FALSE(ensure_private_dir(scratch.path() / "missing" / "below"));
}

TEST(AtomicFileConformance, WritesNewAndReplacesWholeLeavingNoTemporary) {
  Scratch scratch;
  const fs::path file = scratch.path() / "settings.json";
  // The first text is 33 bytes and the next one 6, so a file overwritten in place without being
  // cut would show the old tail.
  ASSERT_TRUE(write_file_atomically(file, std::string_view("first, and longer than the second")));
  EXPECT_EQ(read_all(file), "first, and longer than the second");
  ASSERT_TRUE(write_file_atomically(file, std::string_view("second")));
  EXPECT_EQ(read_all(file), "second");
  ASSERT_TRUE(write_file_atomically(file, std::string_view("")));
  EXPECT_EQ(read_all(file), "");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch.path())) ++entries;
  // One entry proves two things: no temporary was left behind, and the file written empty really
  // exists.
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicFileConformance, AMissingFolderFailsAtCreationAndMakesNothing) {
  Scratch scratch;
  const fs::path file = scratch.path() / "absent" / "file.txt";
  const std::string bytes = "data";
  auto done = replace_file(file, std::as_bytes(std::span(bytes.data(), bytes.size())));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().step, AtomicWriteStep::Create);
  EXPECT_TRUE(done.error().code);
  EXPECT_NE(done.error().text.find("cannot write "), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch.path() / "absent"));
}

TEST(AtomicFileConformance, ConcurrentReplacementsEachLandWhole) {
  Scratch scratch;
  const fs::path file = scratch.path() / "shared.txt";
  std::vector<std::string> versions;
  // Each version is 4096 copies of one letter, so a mixture of two writes would match none of
  // them. Four writers replace the file ten times each, and any of the four may be last.
  for (char c = 'a'; c < 'a' + 4; ++c) versions.emplace_back(4096, c);
  std::vector<std::thread> writers;
  std::mutex mu;
  std::vector<std::string> failures;
  for (const auto& v : versions)
    writers.emplace_back([&, v] {
      for (int i = 0; i < 10; ++i) {
        if (auto done = write_file_atomically(file, std::string_view(v)); !done) {
          std::lock_guard lock(mu);
          failures.push_back(done.error());
        }
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_NE(std::find(versions.begin(), versions.end(), read_all(file)), versions.end());
}

// Each holder of the lock is alone while it holds it, though each opened the file for itself.
TEST(FileLockConformance, OneHolderAtATimeAndAMissingFolderIsNamed) {
  Scratch scratch;
  const fs::path file = scratch.path() / "f.lock";
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::thread> holders;
  for (int t = 0; t < 4; ++t)
    holders.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // The lock lives until the end of the loop body, so the count goes back down before the
        // next holder can enter.
        auto lock = lock_file_exclusive(file);
        if (!lock) {
          std::lock_guard hold(mu);
          failures.push_back(lock.error());
          return;
        }
        // fetch_add returns the value before it: 0 for a holder that is alone, 1 or more when
        // another is inside. The yield then gives the other threads a chance to run into it.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  for (auto& h : holders) h.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(overlaps.load(), 0);
  auto missing = lock_file_exclusive(scratch.path() / "none" / "f.lock");
  ASSERT_FALSE(missing);
  // rfind with start 0 can only match at the beginning, so this checks the message's prefix and
  // leaves the system's own text after the colon open.
  EXPECT_EQ(
      missing.error().rfind("lock " + (scratch.path() / "none" / "f.lock").string() + ": ", 0), 0u)
      << missing.error();
}

}  // namespace
}  // namespace tarvex::platform::conformance

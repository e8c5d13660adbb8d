// File watching as both back-ends must give it: files made, written and removed in a watched
// folder are reported with their paths, in folders below it only when the watch is recursive
// (folders made after the watch included), and nothing once the watcher is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/conformance/conformance.hpp"
#include "platform/file_watch.hpp"
#include "platform/known_folders.hpp"

namespace tarvex::platform::conformance {
namespace {

namespace fs = std::filesystem;

class Recorder {
 public:
  FsEventSink sink() {
    return [this](const Result<FsEvent>& event) {
      std::lock_guard lock(mu_);
      if (!event) {
        errors_.push_back(event.error());
        return;
      }
      for (const auto& p : event->paths) seen_.emplace_back(event->kind, p);
    };
  }
  bool saw(FsChange kind, const fs::path& path) {
    std::lock_guard lock(mu_);
    return std::find(seen_.begin(), seen_.end(), std::pair(kind, path.string())) != seen_.end();
  }
  bool saw_any(const fs::path& path) {
    std::lock_guard lock(mu_);
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const auto& e) { return e.second == path.string(); });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<FsChange, std::string>> seen_;
  std::vector<std::string> errors_;
};

fs::path scratch(const char* name) {
  auto temp = platform::temp_dir();
  EXPECT_TRUE(temp) << temp.error();
  const fs::path p = *temp / (std::string("tarvex-watch-conformance-") + name);
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

TEST(FileWatchConformance, MadeWrittenAndRemovedFilesAreReportedWithTheirPaths) {
  auto backend = make_backend();
  auto watching = backend.services.file_watching();
  ASSERT_TRUE(watching);
  const fs::path root = scratch("files");
  Recorder record;
  auto watcher = watching->create(record.sink());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(root, true));

  const fs::path file = root / "a.txt";
  write(file, "one");
  EXPECT_TRUE(eventually([&] { return record.saw(FsChange::Create, file); }));
  write(file, "two, longer");
  EXPECT_TRUE(eventually([&] { return record.saw(FsChange::Modify, file); }));
  fs::remove(file);
  EXPECT_TRUE(eventually([&] { return record.saw(FsChange::Remove, file); }));

  // A folder made after the watch, and a file in it.
  fs::create_directories(root / "later");
  const fs::path inner = root / "later" / "b.txt";
  write(inner, "b");
  EXPECT_TRUE(eventually([&] { return record.saw_any(inner); }));
  watcher->reset();
  fs::remove_all(root);
}

TEST(FileWatchConformance, APlainWatchSeesItsFolderOnlyAndADroppedWatcherNothing) {
  auto backend = make_backend();
  auto watching = backend.services.file_watching();
  ASSERT_TRUE(watching);
  const fs::path root = scratch("plain");
  fs::create_directories(root / "sub");
  Recorder record;
  auto watcher = watching->create(record.sink());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(root, false));
  write(root / "sub" / "hidden.txt", "x");
  const fs::path seen = root / "seen.txt";
  write(seen, "y");
  ASSERT_TRUE(eventually([&] { return record.saw(FsChange::Create, seen); }));
  EXPECT_FALSE(record.saw_any(root / "sub" / "hidden.txt"));

  EXPECT_FALSE((*watcher)->watch(root / "missing", true));
  watcher->reset();
  const std::size_t before = record.count();
  write(root / "after.txt", "z");
  write(seen, "changed");
  // What the system would have delivered by now: the same wait a delivery above needed.
  EXPECT_FALSE(
      eventually([&] { return record.count() != before; }, std::chrono::milliseconds(300)));
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarvex::platform::conformance

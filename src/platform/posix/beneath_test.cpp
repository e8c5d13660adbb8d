// Opening beneath a folder: a link anywhere on the way is refused, the folder's own path included,
// by openat2 and by the walk by descriptors alike; and an open file's second name for any name.
#include "platform/posix/beneath.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/dir_walk.hpp"
#include "platform/read_file.hpp"

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

class BeneathTest : public ::testing::Test {
 protected:
  BeneathTest() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("tarvex_beneath_" + std::to_string(rd()));
    // The temporary folder itself may lie behind a link; the tests' folder is resolved, as a
    // source's is.
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
    put(root_ / "docs" / "sub" / "b.txt", "inside");
    put(root_ / "docs" / "top.txt", "top");
    put(root_ / "anywhere" / "b.txt", "outside");
    put(root_ / "anywhere" / "sub" / "b.txt", "outside");
    fs::create_symlink(root_ / "anywhere" / "b.txt", root_ / "docs" / "link.txt");
  }
  ~BeneathTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path docs() const { return root_ / "docs"; }
  fs::path root_;
};

std::string read_fd(int fd) {
  char buf[64];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

using Open = std::expected<int, posix::BeneathError> (*)(const std::string&, std::string_view, int);

TEST_F(BeneathTest, ALinkAnywhereOnTheWayIsRefusedByBothWays) {
  // Swapped after the fact, as someone who may write into the folder would.
  fs::rename(docs() / "sub", docs() / "sub.away");
  fs::create_directory_symlink(root_ / "anywhere", docs() / "sub");
  const struct {
    const char* what;
    std::string relative;
    int code;  // 0: opened
  } cases[] = {
      {"a plain file", "top.txt", 0},
      {"a file in a folder moved away", "sub.away/b.txt", 0},
      {"a folder on the way swapped for a link", "sub/b.txt", ELOOP},
      {"the file itself a link", "link.txt", ELOOP},
      {"climbing out", "../anywhere/b.txt", EXDEV},
      {"absolute", (root_ / "anywhere" / "b.txt").string(), EXDEV},
      {"missing", "none.txt", ENOENT},
  };
  for (Open open : {&posix::open_beneath, &posix::open_beneath_by_walk}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (open == &posix::open_beneath ? "" : " (walk)"));
      auto fd = open(docs().string(), c.relative, O_RDONLY);
      if (c.code == 0) {
        ASSERT_TRUE(fd) << fd.error().text;
        EXPECT_NE(read_fd(*fd), "outside");
      } else {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().code, c.code) << fd.error().text;
      }
    }
    // The folder itself swapped: nothing beneath it is reached, nor it.
    const fs::path swapped = root_ / "swapped";
    fs::create_directory_symlink(root_ / "anywhere", swapped);
    for (const char* relative : {"", "b.txt", "sub/b.txt"}) {
      auto fd = open(swapped.string(), relative, O_RDONLY);
      ASSERT_FALSE(fd) << relative;
      EXPECT_EQ(fd.error().code, ELOOP) << relative;
    }
    fs::remove(swapped);
  }
}

TEST_F(BeneathTest, TheFileInterfaceNamesWhatWasRefused) {
  fs::rename(docs(), root_ / "docs.away");
  fs::create_directory_symlink(root_ / "anywhere", docs());
  auto file = ReadFile::open_beneath(docs(), docs() / "b.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, ReadFile::Failure::Refused);
  EXPECT_EQ(file.error().text,
            (docs() / "b.txt").string() +
                ": a folder on its way is a symbolic link, which is not followed");
  auto link = ReadFile::open_beneath(root_ / "docs.away", root_ / "docs.away" / "link.txt");
  ASSERT_FALSE(link);
  EXPECT_THAT(link.error().text,
              ::testing::EndsWith(": is a symbolic link, which is not followed"));
  auto outside = ReadFile::open_beneath(root_ / "docs.away", root_ / "anywhere" / "b.txt");
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().text, ::testing::EndsWith(": it lies outside its folder"));
  EXPECT_FALSE(file_metadata_beneath(docs(), docs() / "b.txt"));
  auto inside = file_metadata_beneath(root_ / "docs.away", root_ / "docs.away" / "top.txt");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(inside->size, 3u);

  // The walk lists nothing of a folder swapped for a link.
  std::vector<std::string> seen, errors;
  WalkVisitor visit;
  visit.entry = [&](const WalkEntry& e) {
    seen.push_back(e.path());
    return WalkStep::Continue;
  };
  visit.error = [&](const std::string&, const std::string& why) { errors.push_back(why); };
  walk_directory(docs(), 8, visit);
  EXPECT_TRUE(seen.empty());
  EXPECT_THAT(errors, ::testing::ElementsAre(::testing::HasSubstr("symbolic link")));
}

// A file replaced beneath a folder is written there, and never through a folder on the way that
// was swapped for a link.
TEST_F(BeneathTest, AFileIsReplacedOnlyWhereNoLinkLeads) {
  const std::string text = "saved";
  const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
  ASSERT_TRUE(replace_file_beneath(root_, docs() / "sub" / "b.txt", bytes));
  std::ifstream in(docs() / "sub" / "b.txt");
  std::string read;
  in >> read;
  EXPECT_EQ(read, "saved");
  fs::rename(docs() / "sub", docs() / "sub.away");
  fs::create_directory_symlink(root_ / "anywhere", docs() / "sub");
  auto refused = replace_file_beneath(root_, docs() / "sub" / "new.txt", bytes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::error_code(ELOOP, std::generic_category()));
  EXPECT_FALSE(fs::exists(root_ / "anywhere" / "new.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "anywhere"), fs::directory_iterator()), 2);
}

// The longest name the system allows still gets a second name, its extension kept.
TEST_F(BeneathTest, AnyLegalNameGetsASecondName) {
  const std::string stem(NAME_MAX - 4, 'n');
  for (const std::string& name : {stem + ".pdf", std::string(NAME_MAX - 2, 'x') + "é"}) {
    SCOPED_TRACE(name.size());
    put(docs() / name, "named");
    auto file = ReadFile::open_beneath(docs(), docs() / name);
    ASSERT_TRUE(file) << file.error().text;
    auto alias = file->alias_in(root_, name);
    ASSERT_TRUE(alias) << alias.error();
    const std::string given = alias->path().filename().string();
    EXPECT_LE(given.size(), static_cast<std::size_t>(NAME_MAX));
    if (name.ends_with(".pdf")) {
      EXPECT_TRUE(given.ends_with(".pdf")) << given;
    }
    std::ifstream in(alias->path());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "named");
  }
}

}  // namespace
}  // namespace tarvex::platform

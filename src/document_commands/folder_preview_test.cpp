// Tests of the folder format preview on a real fixture tree: its answer against a golden JSON,
// a single file, the size caps, the depth limit, skipped folders, links and refused paths.
#include "document_commands/folder_preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/test_folders.hpp"

namespace tarvex::document_commands {
namespace {

namespace fs = std::filesystem;
using platform::testing::slurp;

const fs::path kGolden =
    fs::path(TARVEX_SOURCE_DIR) / "tests" / "documents" / "preview_golden.json";

// `tree_` is created inside `folders_`, so `folders_` must stay declared first.
class FolderPreviewTest : public ::testing::Test {
 protected:
  // Writes exactly `size` bytes, creating missing parent folders. The temporary stream closes at
  // the end of its statement, so the full size is on disk before a preview reads it.
  fs::path put(const std::string& relative, std::size_t size) {
    const fs::path p = tree_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  platform::testing::TestFolders folders_{"tarvex_preview_test"};
  fs::path tree_ = folders_.folder("tree");
};

TEST_F(FolderPreviewTest, AFixtureTreeAnswersTheGoldenJson) {
  put("README", 10);
  put(".gitignore", 5);
  put("Photo.JPG", 300);
  put("~$lock.docx", 20);
  put("notes.md", 100);
  put("same.txt", 100);
  put("Beta/report.pdf", 1000);
  put("Beta/inner/sheet.xlsx", 50);
  put("alpha/a.md", 7);
  put("alpha/b/c/d/e/f/g/deep8.md", 1);    // level 8: counted
  put("alpha/b/c/d/e/f/g/h/deep9.md", 1);  // level 9: not
  put(".git/objects/pack.bin", 4000);
  put("node_modules/x/index.json", 4000);
  fs::create_symlink(tree_ / "notes.md", tree_ / "link.md");
  // Points back at the tree's root: if followed, it would count the same files again under
  // "alpha/loop".
  fs::create_directory_symlink(tree_, tree_ / "alpha" / "loop");

  auto preview = preview_folder(tree_.string());
  ASSERT_TRUE(preview) << preview.error();
  std::string text = to_compact_json(*preview);
  const std::string root = "\"" + tree_.string() + "\"";
  // The text starts with {"path": which is 8 characters, so the quoted root begins at offset 8. It
  // differs between runs and is replaced by a fixed mark before the comparison.
  ASSERT_EQ(text.find(root), 8u) << text;
  text.replace(8, root.size(), "\"@TREE@\"");
  // With the variable set, the golden file is rewritten from the current output, so the comparison
  // below then proves nothing about the change.
  if (std::getenv("TARVEX_WRITE_GOLDEN")) std::ofstream(kGolden, std::ios::binary) << text;
  EXPECT_EQ(text, slurp(kGolden));
  EXPECT_EQ(to_json(*preview), Json::parse(to_compact_json(*preview)));
}

TEST_F(FolderPreviewTest, ASingleFileAndTheCapsCountStrictlyLarger) {
  // 20971520 is 20 * 1024 * 1024, the soft limit itself; one byte more, below, is the first size
  // counted as oversized.
  const auto soft = put("soft.pdf", 20971520);
  auto at_cap = preview_folder(soft.string());
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_TRUE(at_cap->is_file);
  EXPECT_EQ(at_cap->total_files, 1u);
  EXPECT_EQ(at_cap->total_bytes, 20971520u);
  EXPECT_EQ(at_cap->oversized_soft, 0u);
  ASSERT_EQ(at_cap->formats.size(), 1u);
  EXPECT_EQ(at_cap->formats[0].ext, "pdf");
  EXPECT_TRUE(at_cap->folders.empty());

  const auto over = put("over.pdf", 20971521);
  auto above = preview_folder(over.string());
  ASSERT_TRUE(above);
  EXPECT_EQ(above->oversized_soft, 1u);
  EXPECT_EQ(above->oversized_hard, 0u);
}

TEST_F(FolderPreviewTest, OnlyGitFilesCountNothingAndRefusedPathsSaySo) {
  put(".git/HEAD", 10);
  put("sub/.GIT/config", 10);
  auto preview = preview_folder(tree_.string());
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->total_files, 0u);
  EXPECT_TRUE(preview->formats.empty());
  // "sub" exists but holds only a skipped folder, so it gets no record. Its ".GIT" shows that the
  // case of the name does not matter.
  EXPECT_TRUE(preview->folders.empty());

  auto missing = preview_folder((tree_ / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist");
  // The folder has to exist: `preview_folder` looks for the path before it asks the policy, and a
  // missing one would give the other message.
  auto denied = preview_folder(folders_.folder("Windows/Fonts").string());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Path is denied by ingest policy");
}

}  // namespace
}  // namespace tarvex::document_commands

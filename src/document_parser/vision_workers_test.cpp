// The quality "slow" on the parse road as the program runs it: our own program as worker
// processes, each starting the vision-model stand-in as its server. Two workers at once each get
// their server; a TIFF is read as a PNG is; a model that cannot be had is said in the parent's log
// while Tesseract reads the page.
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "document_ocr/document_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_parser/extraction_worker.hpp"
#include "framework/log.hpp"
#include "platform/services.hpp"
#include "platform/testing/ocr_fixtures.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::document_parser {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class VisionWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The workers read their folders and the server's files from the environment.
    const fs::path given = folders_.folder("given");
    write_file(given / "model.gguf",
               R"({"kind": "glm-ocr-model", "answer": "Read by the vision model"})");
    write_file(given / "projector.gguf", R"({"kind": "glm-ocr-projector"})");
    set("TARVEX_ROAMING_DIR", folders_.folder("roaming").string());
    set("TARVEX_LOCAL_DIR", folders_.folder("local").string());
    set("TARVEX_CONFIG_DIR", folders_.folder("config").string());
    set("TARVEX_TEMP_DIR", folders_.folder("tmp").string());
    set("TARVEX_GLM_OCR_SOURCES", (folders_.root() / "no-sources.json").string());
    set("TARVEX_LLAMA_SERVER", TARVEX_VISION_SERVER);
    set("TARVEX_GLM_MODEL", (given / "model.gguf").string());
    set("TARVEX_GLM_MMPROJ", (given / "projector.gguf").string());

    // As the program's set-up does: the parent has its back-ends and its vision-model state, so
    // its workers register theirs under the same folder.
    library_ = platform::make_document_extraction();
    auto glm = document_ocr::make_glm_ocr_state(
        folders_.root() / "roaming" / "com.tarvex.app" / "document-ocr", nullptr);
    ASSERT_TRUE(glm) << glm.error();
    ASSERT_TRUE(document_ocr::register_ocr_backends(
        library_->ocr_registry(), document_ocr::own_ocr_backends(platform::Services(), *glm)));
    context_.glm = *glm;
    context_.ocr.quality = document_ocr::OcrQuality::Slow;
    context_.library = library_;
    context_.processes = platform::make_system_processes();
    context_.work_dir = folders_.folder("work");
    context_.worker_executable = TARVEX_EXECUTABLE;

    const auto png = platform::testing::render_text_png({.lines = {"Printed words on paper"}});
    ASSERT_FALSE(png.empty());
    png_ = folders_.folder("docs") / "scan.png";
    write_file(png_, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    Pix* pix = pixReadMem(png.data(), png.size());
    ASSERT_NE(pix, nullptr);
    l_uint8* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(pixWriteMemTiff(&data, &size, pix, IFF_TIFF_ZIP), 0);
    tiff_ = folders_.folder("docs") / "scan.tif";
    write_file(tiff_, std::string_view(reinterpret_cast<const char*>(data), size));
    lept_free(data);
    pixDestroy(&pix);
  }
  void TearDown() override {
    if (context_.glm) document_ocr::stop_glm_ocr_server(*context_.glm);
    for (const auto& name : set_) ::unsetenv(name.c_str());
  }
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }

  Result<std::string> parse(const fs::path& path) {
    auto parsed = extract_document(context_, "f1", path.string(), 1, {1 << 24}, true, nullptr,
                                   std::make_shared<std::atomic<bool>>(false));
    if (!parsed) return fail(parsed.error().text());
    return parsed->full_content;
  }

  platform::testing::TestFolders folders_{"tarvex_vision_workers"};
  std::vector<std::string> set_;
  std::shared_ptr<platform::DocumentExtraction> library_;
  ExtractionContext context_;
  fs::path png_, tiff_;
};

TEST_F(VisionWorkers, TwoWorkersAtOnceEachReadWithTheirOwnServerAndATiffIsRead) {
  Result<std::string> a, b;
  std::thread first([&] { a = parse(png_); });
  std::thread second([&] { b = parse(tiff_); });
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->find("Read by the vision model"), 0u) << *a;
  EXPECT_EQ(b->find("Read by the vision model"), 0u)
      << *b << "\n"
      << platform::testing::slurp(folders_.root() / "roaming" / "com.tarvex.app" / "document-ocr" /
                                  "llama-server.log");
  EXPECT_TRUE(fs::is_empty(context_.work_dir));
}

TEST_F(VisionWorkers, AModelThatCannotBeHadIsSaidWhileTesseractReads) {
  ::unsetenv("TARVEX_GLM_MODEL");
  framework::LogCapture logs;
  auto text = parse(png_);
  ASSERT_TRUE(text) << text.error();
  EXPECT_GE(platform::testing::word_recall("Printed words on paper", *text), 0.75) << *text;
  EXPECT_EQ(text->find("Read by the vision model"), std::string::npos);
  // No digest is pinned for the model, so it is not downloaded, and the parent says so.
  EXPECT_TRUE(logs.contains(framework::LogLevel::Warn,
                            "[document-ocr] extraction warnings for " + png_.string() +
                                ": scan.png: " + "tarvex-glm-ocr: download "))
      << [&] {
           std::string all;
           for (const auto& r : logs.records()) all += r.message + "\n";
           return all;
         }();
  EXPECT_TRUE(
      logs.contains(framework::LogLevel::Warn, "no pinned SHA-256 for GLM-OCR.Q4_K_M.gguf"));
}

}  // namespace
}  // namespace tarvex::document_parser

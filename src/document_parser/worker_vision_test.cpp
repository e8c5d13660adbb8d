// The worker's side with the vision-model back-end, run in this process against our stand-in
// server on a free port: the quality "slow" reads images with the vision model, the OCR folder is
// the program's own whatever the request names, and the server is gone when the worker is done.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "document_ocr/glm_ocr.hpp"
#include "document_parser/extraction_worker.hpp"
#include "framework/log.hpp"
#include "platform/backend.hpp"
#include "platform/testing/ocr_fixtures.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::document_parser {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.tarvex.app";

// A port nothing listens on now: bound to 0, read, closed.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The pid in the first log line that holds `prefix` followed by a number; 0 when none.
platform::Pid logged_pid(const framework::LogCapture& logs, std::string_view prefix) {
  for (const auto& r : logs.records()) {
    if (const auto at = r.message.find(prefix); at != std::string::npos)
      return static_cast<platform::Pid>(std::stol(r.message.substr(at + prefix.size())));
  }
  return 0;
}

class WorkerVision : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path given = folders_.folder("given");
    write_file(given / "model.gguf",
               R"({"kind": "glm-ocr-model", "answer": "Read by the vision model"})");
    write_file(given / "projector.gguf", R"({"kind": "glm-ocr-projector"})");
    folders_.set("TARVEX_LLAMA_SERVER", std::string(TARVEX_VISION_SERVER));
    folders_.set("TARVEX_GLM_MODEL", (given / "model.gguf").string());
    folders_.set("TARVEX_GLM_MMPROJ", (given / "projector.gguf").string());
    page_ = folders_.folder("docs") / "scan.png";
    const auto png = platform::testing::render_text_png({.lines = {"Printed words on paper"}});
    ASSERT_FALSE(png.empty());
    write_file(page_, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  }

  WorkerEnvironment environment() {
    WorkerEnvironment e;
    e.make_services = [env = folders_.env()] { return platform::make_services(env); };
    e.app_identifier = kIdentifier;
    e.glm.port = port_;
    e.glm.env = folders_.env();
    e.glm.probe_pause = 20ms;
    e.glm.ready_timeout = 20s;
    e.glm.total_memory = [] { return 16 * document_ocr::kGiB; };
    e.glm.device_memory = [](const fs::path&) { return 8 * document_ocr::kGiB; };
    e.glm.sources = document_ocr::GlmOcrSources{};
    return e;
  }

  // Runs one request for the page image; the result's text, or the failure.
  Result<std::string> run(const std::optional<std::string>& ocr_root) {
    const fs::path work = folders_.folder("work");
    const auto request = work / "tarvex-extract-v.request.json";
    const auto result = work / "tarvex-extract-v.result.json";
    write_file(request, to_compact_json(ExtractionWorkerRequest{.file_id = "f1",
                                                                .file_path = page_.string(),
                                                                .mtime = 1,
                                                                .max_file_size_bytes = 1 << 24,
                                                                .allow_ocr = true,
                                                                .ocr_quality = "slow",
                                                                .ocr_locale = "en",
                                                                .ocr_root = ocr_root}));
    if (auto done = run_worker(request, result, environment()); !done) return fail(done.error());
    auto answer = worker_result_from_json_text(platform::testing::slurp(result));
    remove_worker_files(request, result);
    if (!answer) return fail(answer.error());
    if (!*answer) return fail((*answer).error().text());
    return (**answer).full_content;
  }

  platform::testing::TestFolders folders_{"tarvex_worker_vision"};
  std::uint16_t port_ = free_port();
  fs::path page_;
  framework::LogCapture logs_;
};

// A request without an OCR folder first (the parent had no back-ends), then one whose folder
// points elsewhere.
TEST_F(WorkerVision, SlowQualityReadsWithTheVisionModelInTheProgramsOwnFolderAndStopsIt) {
  auto text = run(std::nullopt);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find("Read by the vision model"), std::string::npos) << *text;
  EXPECT_EQ(logged_pid(logs_, "starting GLM-OCR pid="), 0);
  const fs::path own = folders_.root() / "roaming" / kIdentifier / "document-ocr";
  EXPECT_FALSE(fs::exists(own));

  const fs::path planted = folders_.root() / "planted";
  text = run(planted.string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("Read by the vision model"), std::string::npos) << *text;

  // The folder is the program's own, under its application data folder.
  EXPECT_TRUE(fs::exists(own / "llama-server.log"));
  EXPECT_FALSE(fs::exists(planted));

  // The server is gone once the worker is done.
  const auto pid = logged_pid(logs_, "starting GLM-OCR pid=");
  ASSERT_NE(pid, 0);
  EXPECT_EQ(logged_pid(logs_, "stopping GLM-OCR pid="), pid);
  EXPECT_FALSE(platform::is_process_alive(pid));
  const auto listener = platform::loopback_listener(port_);
  EXPECT_TRUE(!listener || !*listener) << "still listening: " << **listener;
}

}  // namespace
}  // namespace tarvex::document_parser

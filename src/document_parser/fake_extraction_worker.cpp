// A stand-in worker for the parent's tests: what it does is named by the document's file name
// ("sleep", "slowpages" (reports a page every 10 ms for 1.5 s), "stall" (one page, then nothing),
// "brief" (answers "Ok" after 200 ms), "crash", "exit7", "noresult", "badjson", "err", "causes" (an
// error with its causes noted beside the result), "hog", "counted" and "counting", which report 3
// pages without opening the document and then answer or sleep); anything else answers "Ok".
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "document_parser/extraction_worker.hpp"

using namespace tarvex;

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  std::ifstream in(argv[2], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto request = document_parser::worker_request_from_json_text(text);
  if (!request) return 1;
  const std::string name = std::filesystem::path(request->file_path).stem().string();
  std::ofstream out;
  const auto answer = [&](const std::string& json) {
    out.open(argv[3], std::ios::binary);
    out << json;
  };
  if (name == "counted" || name == "counting") {
    std::ofstream(document_parser::worker_progress_path(argv[3]), std::ios::binary)
        << document_parser::worker_progress_json({.page_count = 3});
    if (name == "counting") {
      for (;;) ::pause();
    }
  }
  if (name == "slowpages" || name == "stall") {
    // A page done every 10 ms for 1.5 s, or one and then nothing.
    const int pages = name == "stall" ? 1 : 150;
    for (int done = 1; done <= pages; ++done) {
      std::ofstream(document_parser::worker_progress_path(argv[3]), std::ios::binary)
          << document_parser::worker_progress_json({.done = static_cast<std::uint64_t>(done)});
      ::usleep(10'000);
    }
    if (name == "stall") {
      for (;;) ::pause();
    }
  }
  if (name == "brief") ::usleep(200'000);
  if (name == "sleep") {
    for (;;) ::pause();
  } else if (name == "crash") {
    std::abort();
  } else if (name == "exit7") {
    return 7;
  } else if (name == "noresult") {
    return 0;
  } else if (name == "badjson") {
    answer(R"({"Ok":{"file_id":"x"}})");
  } else if (name == "err") {
    answer(R"x({"Err":"File too large: 5 bytes (max: 4)"})x");
  } else if (name == "causes") {
    const document_parser::ExtractionError error{"Document extraction failed for x",
                                                 {"x.pdf: broken", "deeper"}};
    std::ofstream(document_parser::worker_progress_path(argv[3]), std::ios::binary)
        << document_parser::worker_progress_json({.error = error});
    answer(document_parser::worker_result_json(std::unexpected(error)));
  } else if (name == "hog") {
    document_parser::apply_worker_limits(*request);
    std::vector<std::vector<char>> held;
    for (;;) held.emplace_back(64u << 20, 'x');
  } else {
    document_types::ParsedFile file;
    file.file_id = request->file_id;
    file.file_path = request->file_path;
    file.full_content = "ok";
    file.created_at = "2026-01-01T00:00:00+00:00";
    answer(document_parser::worker_result_json(file));
  }
  return 0;
}

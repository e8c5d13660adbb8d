// The extraction worker: a second copy of the program that extracts one document, so that a parse
// can be cancelled at once and a hostile file can crash only the worker. The parent writes a
// request file, starts the worker in a kill-on-close job, polls it every 50 ms and reads the
// result file; both files are removed on every way out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "document_ocr/document_ocr.hpp"
#include "document_parser/extract_run.hpp"
#include "platform/services.hpp"

namespace tarvex::document_parser {

inline constexpr std::string_view kWorkerFilePrefix = "tarvex-extract-";

struct ExtractionWorkerRequest {
  std::string file_id;
  std::string file_path;
  std::uint64_t mtime = 0;
  std::uint64_t max_file_size_bytes = 0;
  bool allow_ocr = false;
  std::string ocr_quality;  // "fast", "medium", "slow"
  std::string ocr_locale;   // "en", "pt-BR"
  std::optional<std::string> ocr_root;
  // The worker's own bound; the parent always sends it.
  std::uint64_t memory_limit_bytes = 0;
};

std::string to_compact_json(const ExtractionWorkerRequest& request);
// All keys but "ocr_root" and the limit required; a repeated key or a wrong type refuses it.
Result<ExtractionWorkerRequest> worker_request_from_json_text(std::string_view text);

// {"Ok": record} or {"Err": text}.
std::string worker_result_json(const ExtractResult<document_types::ParsedFile>& result);
Result<ExtractResult<document_types::ParsedFile>> worker_result_from_json_text(
    std::string_view text);

// The worker's result file read without holding its text: the record from the rest of the file,
// and where the text's JSON string lies in it (quotes included), checked and hashed piece by piece
// as the JSON library reads them. A record written in another key order is read whole. Errors: the
// file's, or why it is no result.
Result<ExtractResult<ParsedInFile>> read_worker_result(
    std::shared_ptr<const platform::ReadFile> file);

// The parent's side, after the format and size checks.
ExtractResult<ParsedInFile> extract_in_worker(const ExtractionContext& context,
                                              const std::string& file_id,
                                              const std::string& file_path, std::uint64_t mtime,
                                              const IngestPolicy& policy, bool allow_ocr,
                                              const ProgressCallback& progress,
                                              const CancelFlag& cancel);

// The worker counts a PDF's pages itself, so that the parent never opens a document from outside,
// and reports the count before it extracts in a file beside its result: {"page_count": N}, or {}
// when the pages cannot be counted. A partly written file does not read, so it is read again.
// A failed extraction adds its error there as {"message", "causes"}, which the result's "Err"
// carries only as one text.
std::filesystem::path worker_progress_path(const std::filesystem::path& result);
// "done" counts the pages and images finished, so the parent sees the worker is alive.
// "warning" is the one the run would log, which the parent logs for it.
struct WorkerProgress {
  std::optional<std::uint32_t> page_count;
  std::uint64_t done = 0;
  std::optional<std::string> warning;
  std::optional<ExtractionError> error;
};
std::string worker_progress_json(const WorkerProgress& progress);
Result<WorkerProgress> worker_progress_from_json_text(std::string_view text);

// Removes both files and the progress file beside the result; errors (a file already gone) are
// ignored.
void remove_worker_files(const std::filesystem::path& request, const std::filesystem::path& result);

// What the worker takes from the program itself rather than from its request: its platform, and
// the identifier under whose application data folder its OCR folder lies.
struct WorkerEnvironment {
  std::function<platform::Services()> make_services;
  std::string app_identifier;
  document_ocr::GlmOcrOptions glm;  // the vision-model server's; the program's defaults
};

// The worker's side: reads the request, extracts in this process and writes the result. Success
// means the result file was written (a failed extraction is written there as "Err").
// The platform is made only once the request has been read and the limits are set. When the
// request says the parent had its OCR back-ends registered, the worker registers its own in
// "document-ocr" of its application data folder (the request's folder is never used), and stops
// the vision-model server once its extraction is done. Errors, besides reading the request:
// "app data directory: {e}" and those of register_ocr_backends.
Result<> run_worker(const std::filesystem::path& request, const std::filesystem::path& result,
                    const WorkerEnvironment& environment);

// Address space from the request, as the soft limit only: the servers the worker starts get the
// system's limits back. An allocation that fails under it ends the worker with kOutOfMemoryExit.
inline constexpr int kOutOfMemoryExit = 3;
void apply_worker_limits(const ExtractionWorkerRequest& request);

// "exit code: N" (hexadecimal 0x... when the code's top bit is set) or "signal: N".
std::string describe_exit(const platform::ExitStatus& status);

}  // namespace tarvex::document_parser

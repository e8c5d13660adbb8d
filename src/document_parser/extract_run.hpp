// One file on disk turned into its extraction record: the format and size checks, the run in a
// worker process (and the worker's own run of the library), and the image placeholders.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_types/extraction_types.hpp"
#include "platform/document_extraction.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"
#include "platform/read_file.hpp"

namespace tarvex::document_ocr {
struct GlmOcrState;
}

namespace tarvex::document_parser {

inline constexpr std::string_view kLogTarget = "tarvex_lib::document_parser";

struct IngestPolicy {
  std::uint64_t max_file_size_bytes = 0;
  std::uint64_t max_tokens_per_chunk = 500;          // for the callers
  std::uint64_t max_total_tokens_per_action = 4000;  // for the callers
};

// Stage text and the PDF page count when known. Any thread.
using ProgressCallback =
    std::shared_ptr<const std::function<void(std::string_view, std::optional<std::uint32_t>)>>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// A failure with the causes it wraps, outermost first.
struct ExtractionError {
  std::string message;
  std::vector<std::string> causes;
  std::string text() const;  // the messages joined by ": "
};
template <class T>
using ExtractResult = std::expected<T, ExtractionError>;
inline std::unexpected<ExtractionError> extraction_failure(std::string message,
                                                           std::vector<std::string> causes = {}) {
  return std::unexpected(ExtractionError{std::move(message), std::move(causes)});
}

// How a worker is bounded. A long document may take as long as it needs while it goes on; only a
// worker that shows no sign of life (no page read, no image recognised) for `stall_time` is ended,
// longer than any one step's own time-out. The defaults are the program's.
struct WorkerLimits {
  std::uint64_t memory_bytes = 2ull << 30;  // address space of the worker, not of what it starts
  std::chrono::milliseconds stall_time = std::chrono::minutes(20);
};

// The memory the extraction workers running at once may take between them, so that parses side by
// side (the blocking pool runs eight) stay within what the machine has rather than each only
// within its own cap: a worker's cap is taken before it starts and given back when it ends, and a
// parse that does not fit waits for one that does. Any thread.
class WorkerMemoryBudget {
 public:
  WorkerMemoryBudget();  // half of the machine's physical memory
  explicit WorkerMemoryBudget(std::uint64_t total_bytes);
  std::uint64_t total() const { return total_; }
  // Takes `bytes` (at most the whole budget) once they fit beside what is taken; false when
  // `cancel` was set first, which it looks at every 50 ms while it waits.
  bool take(std::uint64_t bytes, const CancelFlag& cancel);
  void give_back(std::uint64_t bytes);

 private:
  const std::uint64_t total_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t taken_ = 0;  // guarded by mu_
};

// What an extraction needs of the platform and of its owner's state. `processes` and `work_dir`
// start workers (a private folder of ours for their request and result files); in the worker,
// `library` runs the extraction, one call at a time per `library_lock` (copies share it).
struct ExtractionContext {
  std::shared_ptr<platform::DocumentExtraction> library;
  std::shared_ptr<platform::Processes> processes;
  std::filesystem::path work_dir;
  std::optional<std::filesystem::path> worker_executable;  // none: our own executable
  WorkerLimits limits;
  // Shared by the app's parses; none: each worker is bounded by its own cap only.
  std::shared_ptr<WorkerMemoryBudget> memory_budget;
  document_ocr::OcrChoice ocr;                     // the OCR settings when the run was asked for
  std::shared_ptr<document_ocr::GlmOcrState> glm;  // the vision-model server's; none: no server
  std::shared_ptr<std::mutex> library_lock = std::make_shared<std::mutex>();
  std::shared_ptr<TimeSource> time;  // the parent's polls and the stall clock; null: real time
  // For the library: called after each page read and each image recognised, from any thread.
  std::function<void()> on_progress;
  // Called with the warning a run logs, for a worker, whose log goes nowhere, to pass it on.
  std::function<void(const std::string&)> on_warning;
};

// A worker's record, whose text stays in the worker's result file until it is read or sent on: the
// file is held open, so the text outlives the file's name. `record.full_content` is empty then.
struct TextInFile {
  std::shared_ptr<const platform::ReadFile> file;
  std::uint64_t at = 0;  // the text's JSON string, quotes included
  std::uint64_t length = 0;
};
struct ParsedInFile {
  document_types::ParsedFile record;
  std::optional<TextInFile> text;  // none: the text is in `record.full_content`
  std::string content_hash;        // BLAKE3 hex of the text
};

// The private folder for worker files under the user's temporary folder, made when missing.
Result<std::filesystem::path> worker_work_dir(const platform::Folders& folders);

// Extracts in a worker process, so a hostile document can only end the worker. Blocks until the
// extraction has ended; never call it on a task worker of the async runtime. With a cancel flag,
// setting it ends the extraction early ("Document extraction cancelled"); without one only the
// worker's own limits end it early.
ExtractResult<document_types::ParsedFile> extract_document(
    const ExtractionContext& context, const std::string& file_id, const std::string& file_path,
    std::uint64_t mtime, const IngestPolicy& policy, bool allow_ocr,
    const ProgressCallback& progress, const CancelFlag& cancel);
// The same, leaving a large text where the worker wrote it, so that it can be sent on without
// this process ever holding it.
ExtractResult<ParsedInFile> extract_document_in_file(
    const ExtractionContext& context, const std::string& file_id, const std::string& file_path,
    std::uint64_t mtime, const IngestPolicy& policy, bool allow_ocr,
    const ProgressCallback& progress, const CancelFlag& cancel);
// The text of a record read into it.
ExtractResult<document_types::ParsedFile> with_text(ParsedInFile parsed);

// The worker's own extraction: the library in this process, on a "document-extraction" thread
// with a 32 MiB stack for its parsers and OCR engines. Only a worker calls it. Blocks.
ExtractResult<document_types::ParsedFile> extract_in_process(
    const ExtractionContext& context, const std::string& file_id, const std::string& file_path,
    std::uint64_t mtime, const IngestPolicy& policy, bool allow_ocr,
    const ProgressCallback& progress);

// The library call of `context` itself, on the calling thread; `context.on_progress` hears of
// each page read and image recognised, `context.on_warning` of each warning.
ExtractResult<document_types::ExtractionOutput> run_extraction(const ExtractionContext& context,
                                                               const std::string& file_path,
                                                               bool allow_ocr,
                                                               const ProgressCallback& progress);

// Through the library's reader, which keeps the document open for the extraction that follows.
std::optional<std::uint32_t> pdf_page_count(platform::DocumentExtraction& library,
                                            const std::filesystem::path& path);

// Embedded image links (empty, "data:" or "embedded:" targets) become "[{w}x{h}px image]" or
// "[image]"; the n-th such link takes the size of images[first_image + n]. Returns the text and
// how many embedded links it had, so the next page's look-up goes on after them.
std::pair<std::string, std::size_t> strip_markdown_images(
    std::string_view text, std::span<const platform::ExtractedImage> images,
    std::size_t first_image = 0);

}  // namespace tarvex::document_parser

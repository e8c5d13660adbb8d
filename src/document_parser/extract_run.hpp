// One file on disk turned into its extraction record: the format and size checks, the library run
// (in this process on a thread of its own, or in a worker process), and the image placeholders.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "document_types/extraction_types.hpp"
#include "platform/document_extraction.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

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

// How a worker is started and bounded. The defaults are the program's; tests hand in a helper.
struct WorkerLimits {
  std::uint64_t memory_bytes = 2ull << 30;  // address space of the worker
  std::chrono::milliseconds wall_time = std::chrono::minutes(10);
};

// What an extraction needs of the platform. `library` runs in-process extractions; `processes`
// and `work_dir` start workers (a private folder of ours for their request and result files).
struct ExtractionContext {
  std::shared_ptr<platform::DocumentExtraction> library;
  std::shared_ptr<platform::Processes> processes;
  std::filesystem::path work_dir;
  std::optional<std::filesystem::path> worker_executable;  // none: our own executable
  WorkerLimits limits;
};

// The private folder for worker files under the user's temporary folder, made when missing.
Result<std::filesystem::path> worker_work_dir(const platform::Folders& folders);

// Blocks until the extraction has ended; never call it on a thread of the async runtime. With a
// cancel flag the work runs in a worker process, else on a "document-extraction" thread here.
ExtractResult<document_types::ParsedFile> extract_document(
    const ExtractionContext& context, const std::string& file_id, const std::string& file_path,
    std::uint64_t mtime, const IngestPolicy& policy, bool allow_ocr,
    const ProgressCallback& progress, const CancelFlag& cancel);

// The library call itself, on the calling thread.
ExtractResult<document_types::ExtractionOutput> run_extraction(
    platform::DocumentExtraction& library, const std::string& file_path, bool allow_ocr,
    const ProgressCallback& progress);

std::optional<std::uint32_t> pdf_page_count(const std::filesystem::path& path);

// Embedded image links (empty, "data:" or "embedded:" targets) become "[{w}x{h}px image]" or
// "[image]"; the n-th such link takes the size of images[first_image + n]. Returns the text and
// how many embedded links it had, so the next page's look-up goes on after them.
std::pair<std::string, std::size_t> strip_markdown_images(
    std::string_view text, std::span<const platform::ExtractedImage> images,
    std::size_t first_image = 0);

// For the parse commands on the blocking pool: the extraction, its failure as
// "Failed to parse {path}: {reason}".
Result<document_types::ParsedFile> run_parse_blocking(
    const ExtractionContext& context, const std::string& file_id, const std::string& file_path,
    std::uint64_t mtime, const IngestPolicy& policy, bool allow_ocr,
    const ProgressCallback& progress, const CancelFlag& cancel);

}  // namespace tarvex::document_parser

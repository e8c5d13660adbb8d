// The extraction run. Calls into the library are one at a time per process (its parsers and OCR
// engines print freely, and the output of the whole process is silenced around each call).
#include "document_parser/extract_run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <poppler/cpp/poppler-document.h>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "document_ocr/glm_ocr.hpp"
#include "document_ocr/ocr_settings.hpp"
#include "document_parser/chunking.hpp"
#include "document_parser/extraction_config.hpp"
#include "document_parser/extraction_worker.hpp"
#include "document_types/document_records.hpp"
#include "framework/log.hpp"

namespace tarvex::document_parser {

namespace {

using document_types::DocumentFormat;
using document_types::ExtractionOutput;
using document_types::ParsedFile;

constexpr std::size_t kExtractionStackBytes = 32u << 20;

std::mutex extraction_lock;

bool ends_with_log(std::string_view path) {
  const auto dot = path.find_last_of("./");
  if (dot == std::string_view::npos || path[dot] != '.') return false;
  const auto ext = path.substr(dot + 1);
  return ext.size() == 3 && (ext[0] | 0x20) == 'l' && (ext[1] | 0x20) == 'o' &&
         (ext[2] | 0x20) == 'g';
}

// Standard output and error sent to the null device for as long as it lives, restored on every
// way out (exceptions included). A stream that cannot be redirected is left as it is.
class SilencedOutput {
 public:
  SilencedOutput() {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < 2; ++i) {
      const int fd = kStreams[i];
      if (null_fd < 0) break;
      std::fflush(nullptr);
      saved_[i] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (saved_[i] >= 0 && ::dup2(null_fd, fd) < 0) {
        ::close(saved_[i]);
        saved_[i] = -1;
      }
    }
    if (null_fd >= 0) ::close(null_fd);
  }
  ~SilencedOutput() {
    std::fflush(nullptr);
    for (int i = 1; i >= 0; --i) {  // error first, then output
      if (saved_[i] < 0) continue;
      (void)::dup2(saved_[i], kStreams[i]);
      ::close(saved_[i]);
    }
  }
  SilencedOutput(const SilencedOutput&) = delete;
  SilencedOutput& operator=(const SilencedOutput&) = delete;

 private:
  static constexpr int kStreams[2] = {STDOUT_FILENO, STDERR_FILENO};
  int saved_[2] = {-1, -1};
};

std::string pages_text(std::optional<std::uint32_t> pages) {
  return pages ? std::to_string(*pages) : std::string("?");
}

std::string one_decimal(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

ExtractResult<ExtractionOutput> read_log_file(const std::string& path,
                                              const ProgressCallback& progress) {
  if (progress) (*progress)("reading_file", std::nullopt);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) {
    return extraction_failure("Failed to read log file: " + path,
                              {std::error_code(errno, std::system_category()).message()});
  }
  return ExtractionOutput{document_types::utf8_lossy(bytes), std::nullopt};
}

// A thread of our own for the library: a 32 MiB stack for its parsers and OCR engines.
struct ThreadJob {
  std::function<void()> body;
};
void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), "document-extrac");  // 15 bytes is the system's limit
  job->body();
  return nullptr;
}

}  // namespace

std::string ExtractionError::text() const {
  std::string out = message;
  for (const auto& cause : causes) out += ": " + cause;
  return out;
}

Result<std::filesystem::path> worker_work_dir(const platform::Folders& folders) {
  auto runtime = platform::runtime_dir(folders.env());
  if (!runtime) return fail(std::move(runtime.error()));
  auto dir = *runtime / "document-extraction";
  if (auto made = platform::ensure_private_dir(dir); !made) return fail(std::move(made.error()));
  return dir;
}

std::optional<std::uint32_t> pdf_page_count(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) return std::nullopt;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX))));
  if (!doc || doc->is_locked()) return std::nullopt;
  const int pages = doc->pages();
  if (pages < 0) return std::nullopt;
  return static_cast<std::uint32_t>(pages);
}

std::pair<std::string, std::size_t> strip_markdown_images(
    std::string_view text, std::span<const platform::ExtractedImage> images,
    std::size_t first_image) {
  std::string out;
  out.reserve(text.size());
  std::size_t embedded = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find("![", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const auto close = text.find(']', open + 2);
    if (close == std::string_view::npos) {
      pos = open;
      break;
    }
    if (close + 1 >= text.size() || text[close + 1] != '(') {
      out.append("![");
      pos = open + 2;
      continue;
    }
    const auto end = text.find(')', close + 2);
    if (end == std::string_view::npos) {
      pos = open;
      break;
    }
    const auto target = text.substr(close + 2, end - close - 2);
    if (target.empty() || target.starts_with("data:") || target.starts_with("embedded:")) {
      const std::size_t n = first_image + embedded++;
      if (n < images.size() && images[n].width && images[n].height) {
        out += "[" + std::to_string(*images[n].width) + "x" + std::to_string(*images[n].height) +
               "px image]";
      } else {
        out += "[image]";
      }
    } else {
      out.append(text.substr(open, end + 1 - open));
    }
    pos = end + 1;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return {std::move(out), embedded};
}

ExtractResult<ExtractionOutput> run_extraction(platform::DocumentExtraction& library,
                                               const std::string& file_path, bool allow_ocr,
                                               const ProgressCallback& progress) {
  if (ends_with_log(file_path)) return read_log_file(file_path, progress);
  const auto quality = document_ocr::ocr_quality();
  // Keeps the vision-model server up for the whole run; the last run to end stops it.
  std::optional<document_ocr::GlmOcrUse> glm_use;
  if (allow_ocr && quality == document_ocr::OcrQuality::Slow) {
    if (auto glm = document_ocr::glm_ocr_state()) glm_use.emplace(std::move(glm));
  }
  document_ocr::OcrChain chain;
  if (allow_ocr) chain = document_ocr::ocr_backend_chain(quality, library.ocr_registry());
  const bool is_pdf = document_types::document_format_from_path(file_path) == DocumentFormat::Pdf;
  const auto languages = document_ocr::ocr_language_codes(document_ocr::ocr_locale());
  const auto config = build_extraction_config(allow_ocr, is_pdf, chain, languages);
  const auto pages = is_pdf ? pdf_page_count(file_path) : std::nullopt;
  if (progress) (*progress)(allow_ocr ? "extracting_with_ocr" : "extracting_text", pages);
  const std::string engine = allow_ocr ? chain.first : library.short_name();
  const std::string ocr = allow_ocr ? "scanned_pages@0.5" : "disabled";
  framework::log_info(kLogTarget, "[document-extract] operation=extract engine=" + engine +
                                      " ocr=" + ocr + " pages=" + pages_text(pages) +
                                      " status=started");
  const auto started = std::chrono::steady_clock::now();
  Result<platform::ExtractionAnswer> answer;
  {
    std::lock_guard lock(extraction_lock);
    SilencedOutput silenced;
    answer = library.extract_file(file_path, config);
  }
  if (!answer)
    return extraction_failure("Document extraction failed for " + file_path, {answer.error()});
  if (answer->documents.empty()) {
    if (!answer->warnings.empty()) {
      return extraction_failure("Document extraction gave no document for " + file_path + ": " +
                                answer->warnings.front().message);
    }
    return extraction_failure("Document extraction returned no documents for " + file_path);
  }
  if (!answer->warnings.empty()) {
    framework::log_warn(kLogTarget, "[document-ocr] extraction warnings for " + file_path + ": " +
                                        answer->warnings.front().message);
  }
  auto& doc = answer->documents.front();
  const std::uint64_t page_total = doc.page_count && *doc.page_count > 0 ? *doc.page_count
                                   : doc.pages                           ? doc.pages->size()
                                                                         : 0;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  framework::log_info(kLogTarget, "[document-extract] operation=extract engine=" + engine +
                                      " ocr=" + ocr + " pages=" + std::to_string(page_total) +
                                      " status=complete elapsed=" + one_decimal(elapsed) + "s");
  ExtractionOutput output{strip_markdown_images(doc.content, doc.images).first, std::nullopt};
  if (doc.pages) {
    // Each page's placeholders go on from the embedded links of the pages before it.
    output.pages.emplace();
    std::size_t seen = 0;
    for (const auto& page : *doc.pages) {
      auto [text, count] = strip_markdown_images(page.text, doc.images, seen);
      seen += count;
      output.pages->push_back({std::move(text), page.page_number});
    }
  }
  return output;
}

ExtractResult<ParsedFile> extract_document(const ExtractionContext& context,
                                           const std::string& file_id, const std::string& file_path,
                                           std::uint64_t mtime, const IngestPolicy& policy,
                                           bool allow_ocr, const ProgressCallback& progress,
                                           const CancelFlag& cancel) {
  if (document_types::document_format_from_path(file_path) == DocumentFormat::Unknown)
    return extraction_failure("Unsupported file format");
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_path, ec);
  if (ec) return extraction_failure(ec.message());
  if (size > policy.max_file_size_bytes) {
    return extraction_failure("File too large: " + std::to_string(size) +
                              " bytes (max: " + std::to_string(policy.max_file_size_bytes) + ")");
  }
  if (cancel)
    return extract_in_worker(context, file_id, file_path, mtime, policy, allow_ocr, progress,
                             cancel);
  if (!context.library)
    return extraction_failure("document extraction library: not available on this platform");

  std::optional<ExtractResult<ExtractionOutput>> outcome;
  ThreadJob job{[&] {
    try {
      outcome = run_extraction(*context.library, file_path, allow_ocr, progress);
    } catch (...) {
      outcome.reset();
    }
  }};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kExtractionStackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    return extraction_failure("Failed to start document extraction thread",
                              {std::error_code(started, std::system_category()).message()});
  }
  pthread_join(thread, nullptr);
  if (!outcome) return extraction_failure("Document extraction thread panicked");
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  return assemble_parsed_file(file_id, file_path, std::move(**outcome), size, mtime);
}

Result<ParsedFile> run_parse_blocking(const ExtractionContext& context, const std::string& file_id,
                                      const std::string& file_path, std::uint64_t mtime,
                                      const IngestPolicy& policy, bool allow_ocr,
                                      const ProgressCallback& progress, const CancelFlag& cancel) {
  auto parsed =
      extract_document(context, file_id, file_path, mtime, policy, allow_ocr, progress, cancel);
  if (!parsed) return fail("Failed to parse " + file_path + ": " + parsed.error().text());
  return std::move(*parsed);
}

}  // namespace tarvex::document_parser

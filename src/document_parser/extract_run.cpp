// The extraction run. Calls into the library are one at a time per context's lock. What the
// library prints goes where the worker's output goes: its parent discards it.
#include "document_parser/extract_run.hpp"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#include "document_ocr/glm_ocr.hpp"
#include "document_parser/chunking.hpp"
#include "document_parser/extraction_config.hpp"
#include "document_parser/extraction_worker.hpp"
#include "document_types/document_records.hpp"
#include "framework/log.hpp"
#include "platform/system.hpp"

namespace tarvex::document_parser {

namespace {

using document_types::DocumentFormat;
using document_types::ExtractionOutput;
using document_types::ParsedFile;

// 32 << 20 is 33,554,432 bytes, the stack that extract_in_process asks for its thread.
constexpr std::size_t kExtractionStackBytes = 32u << 20;

// Looks for the last dot or slash, so a dot in a folder name does not count: "a.log/readme" finds
// the slash and is no log. OR with 0x20 turns an ASCII capital into its small letter, so "X.LOG"
// matches.
bool ends_with_log(std::string_view path) {
  const auto dot = path.find_last_of("./");
  if (dot == std::string_view::npos || path[dot] != '.') return false;
  const auto ext = path.substr(dot + 1);
  return ext.size() == 3 && (ext[0] | 0x20) == 'l' && (ext[1] | 0x20) == 'o' &&
         (ext[2] | 0x20) == 'g';
}

std::string pages_text(std::optional<std::uint32_t> pages) {
  return pages ? std::to_string(*pages) : std::string("?");
}

std::string one_decimal(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

// Reads a log without the library. No pages are given, so assemble_parsed_file will cut the text
// into fixed windows.
ExtractResult<ExtractionOutput> read_log_file(const std::string& path,
                                              const ProgressCallback& progress) {
  if (progress) (*progress)("reading_file", std::nullopt);
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The iterators read the buffer and leave the stream's flags alone, so what is caught here is a
  // file that could not be opened: that sets the fail bit without the end-of-file bit.
  if (!in && !in.eof()) {
    return extraction_failure("Failed to read log file: " + path,
                              {std::error_code(errno, std::system_category()).message()});
  }
  // A log may hold any bytes; the conversion makes valid UTF-8 of them.
  return ExtractionOutput{document_types::utf8_lossy(bytes), std::nullopt};
}

// The checks both roads make before anything reads the file: its format, then its size.
ExtractResult<std::uint64_t> extractable_size(const std::string& file_path,
                                              const IngestPolicy& policy) {
  if (document_types::document_format_from_path(file_path) == DocumentFormat::Unknown)
    return extraction_failure("Unsupported file format");
  // With an error code file_size does not throw, so a missing file becomes an ordinary failure.
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_path, ec);
  if (ec) return extraction_failure(ec.message());
  // A file of exactly the limit still passes.
  if (size > policy.max_file_size_bytes) {
    return extraction_failure("File too large: " + std::to_string(size) +
                              " bytes (max: " + std::to_string(policy.max_file_size_bytes) + ")");
  }
  return size;
}

}  // namespace

// Joins the message and its causes from the outside in: "a" with causes "b" and "c" reads "a: b:
// c".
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

std::optional<std::uint32_t> pdf_page_count(platform::DocumentExtraction& library,
                                            const std::filesystem::path& path) {
  return library.pdf_page_count(path);
}

// Replaces embedded images by a short placeholder and copies all other text unchanged. Also
// returns how many embedded links it met, which the caller adds to first_image for the next text,
// since the n-th embedded link is paired with the n-th entry of `images`.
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
      // An unfinished link is no link: the scan stops here and the rest, from "![" on, is copied
      // as it stands after the loop.
      pos = open;
      break;
    }
    if (close + 1 >= text.size() || text[close + 1] != '(') {
      // Only the two characters are copied, so that a real image further on is still found: "![a]
      // ![b]()" becomes "![a] [image]".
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
    // An empty target, a data URI or the "embedded:" prefix marks an image inside the document.
    // Links to anything else are kept and do not count.
    if (target.empty() || target.starts_with("data:") || target.starts_with("embedded:")) {
      // Counts even when no size is known, so later links keep their place: with first_image 2,
      // the first link here takes images[2] and the second images[3].
      const std::size_t n = first_image + embedded++;
      // Past the end of the list, or with either dimension missing, the plain "[image]" is used.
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

// Runs one extraction in the calling thread: picks the OCR chain, builds the configuration, calls
// the library under the context's lock and turns the first document of the answer into text and
// pages. It does not check format or size; extract_in_process does that before it gets here.
ExtractResult<ExtractionOutput> run_extraction(const ExtractionContext& context,
                                               const std::string& file_path, bool allow_ocr,
                                               const ProgressCallback& progress) {
  // Comes before the check for the library, which a log does not need.
  if (ends_with_log(file_path)) return read_log_file(file_path, progress);
  if (!context.library)
    return extraction_failure("document extraction library: not available on this platform");
  auto& library = *context.library;
  const auto quality = context.ocr.quality;
  // Keeps the vision-model server up for the whole run; the last run to end stops it.
  std::optional<document_ocr::GlmOcrUse> glm_use;
  if (allow_ocr && quality == document_ocr::OcrQuality::Slow && context.glm)
    glm_use.emplace(context.glm);
  // Stays empty without OCR, and chain.first is read only with it.
  document_ocr::OcrChain chain;
  if (allow_ocr) chain = document_ocr::ocr_backend_chain(quality, library.ocr_registry());
  const bool is_pdf = document_types::document_format_from_path(file_path) == DocumentFormat::Pdf;
  const auto languages = document_ocr::ocr_language_codes(context.ocr.locale);
  auto config = build_extraction_config(allow_ocr, is_pdf, chain, languages);
  config.on_progress = context.on_progress;
  const auto pages = is_pdf ? pdf_page_count(library, file_path) : std::nullopt;
  if (progress) (*progress)(allow_ocr ? "extracting_with_ocr" : "extracting_text", pages);
  const std::string engine = allow_ocr ? chain.first : library.short_name();
  const std::string ocr = allow_ocr ? "scanned_pages@0.5" : "disabled";
  framework::log_info(kLogTarget, "[document-extract] operation=extract engine=" + engine +
                                      " ocr=" + ocr + " pages=" + pages_text(pages) +
                                      " status=started");
  // Taken before the lock, so the logged time includes waiting for another extraction to finish.
  const auto started = std::chrono::steady_clock::now();
  Result<platform::ExtractionAnswer> answer;
  {
    // Held only for the extraction itself; `answer` is declared outside the block so that it
    // outlives the lock. library_lock must not be null.
    std::lock_guard lock(*context.library_lock);
    answer = library.extract_file(file_path, config);
  }
  if (!answer)
    return extraction_failure("Document extraction failed for " + file_path, {answer.error()});
  // A successful answer can still hold no document. If there is a warning, the first one serves as
  // the explanation.
  if (answer->documents.empty()) {
    if (!answer->warnings.empty()) {
      return extraction_failure("Document extraction gave no document for " + file_path + ": " +
                                answer->warnings.front().message);
    }
    return extraction_failure("Document extraction returned no documents for " + file_path);
  }
  // With a document at hand warnings do not fail the run; the first is logged and passed on.
  if (!answer->warnings.empty()) {
    framework::log_warn(kLogTarget, "[document-ocr] extraction warnings for " + file_path + ": " +
                                        answer->warnings.front().message);
    if (context.on_warning) context.on_warning(answer->warnings.front().message);
  }
  auto& doc = answer->documents.front();
  // A count that is missing or zero gives way to the number of page texts, and without those to 0.
  // It is used for the log line only.
  const std::uint64_t page_total = doc.page_count && *doc.page_count > 0 ? *doc.page_count
                                   : doc.pages                           ? doc.pages->size()
                                                                         : 0;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  framework::log_info(kLogTarget, "[document-extract] operation=extract engine=" + engine +
                                      " ocr=" + ocr + " pages=" + std::to_string(page_total) +
                                      " status=complete elapsed=" + one_decimal(elapsed) + "s");
  ExtractionOutput output{strip_markdown_images(doc.content, doc.images).first, std::nullopt};
  // Without page texts output.pages stays unset, which later selects fixed windows.
  if (doc.pages) {
    // Each page's placeholders go on from the embedded links of the pages before it.
    output.pages.emplace();
    // If the first page has two embedded links, the second page starts at images[2]; starting each
    // page at 0 would give it the sizes of the first page's images.
    std::size_t seen = 0;
    for (const auto& page : *doc.pages) {
      auto [text, count] = strip_markdown_images(page.text, doc.images, seen);
      seen += count;
      output.pages->push_back({std::move(text), page.page_number});
    }
  }
  return output;
}

ExtractResult<ParsedInFile> extract_document_in_file(
    const ExtractionContext& context, const std::string& file_id, const std::string& file_path,
    std::uint64_t mtime, const IngestPolicy& policy, bool allow_ocr,
    const ProgressCallback& progress, const CancelFlag& cancel) {
  // Checked before the worker is involved, so an unsupported or oversized file costs no worker
  // run.
  if (auto size = extractable_size(file_path, policy); !size)
    return std::unexpected(std::move(size.error()));
  return extract_in_worker(context, file_id, file_path, mtime, policy, allow_ocr, progress, cancel);
}

// Brings the text of a worker's result into memory. Without a text in a file the record is already
// complete and is returned as it is.
ExtractResult<ParsedFile> with_text(ParsedInFile parsed) {
  if (!parsed.text) return std::move(parsed.record);
  // The JSON string as the worker wrote it, already checked when the result was read.
  const TextInFile& text = *parsed.text;
  // The length is that of the JSON literal, quotes and escapes included, so it is usually more
  // than the final text.
  std::string literal(static_cast<std::size_t>(text.length), '\0');
  auto got = text.file->read_at(
      text.at, std::span(reinterpret_cast<std::uint8_t*>(literal.data()), literal.size()));
  // A short read counts as a failure, since a cut literal would lose text.
  if (!got || *got != literal.size())
    return extraction_failure("Document extraction worker did not produce a result",
                              {got ? std::string("the result file was cut short") : got.error()});
  // With exceptions off, a bad literal parses to a discarded value, which is not a string, so the
  // one check below covers both cases.
  Json value = Json::parse(literal, nullptr, false);
  if (!value.is_string())
    return extraction_failure("Invalid extraction worker response", {"the text is not a string"});
  // Moves the string out of the JSON value, which spares a second copy of a large text.
  parsed.record.full_content = std::move(value.get_ref<std::string&>());
  return std::move(parsed.record);
}

// The worker road for callers that want the whole text in memory; extract_document_in_file leaves
// it in the result file.
ExtractResult<ParsedFile> extract_document(const ExtractionContext& context,
                                           const std::string& file_id, const std::string& file_path,
                                           std::uint64_t mtime, const IngestPolicy& policy,
                                           bool allow_ocr, const ProgressCallback& progress,
                                           const CancelFlag& cancel) {
  auto parsed = extract_document_in_file(context, file_id, file_path, mtime, policy, allow_ocr,
                                         progress, cancel);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return with_text(std::move(*parsed));
}

// Extracts in this process, on a thread of its own with a large stack, and returns the finished
// record.
ExtractResult<ParsedFile> extract_in_process(const ExtractionContext& context,
                                             const std::string& file_id,
                                             const std::string& file_path, std::uint64_t mtime,
                                             const IngestPolicy& policy, bool allow_ocr,
                                             const ProgressCallback& progress) {
  auto size = extractable_size(file_path, policy);
  if (!size) return std::unexpected(std::move(size.error()));
  if (!context.library)
    return extraction_failure("document extraction library: not available on this platform");
  // Empty means that no result was produced. That keeps an exception apart from an extraction that
  // ran and reported an error.
  std::optional<ExtractResult<ExtractionOutput>> outcome;
  // The body captures locals by reference and `outcome` is read right after, so this call must not
  // return before the thread has finished.
  auto ran = platform::run_on_sized_thread("document-extraction", kExtractionStackBytes, [&] {
    try {
      outcome = run_extraction(context, file_path, allow_ocr, progress);
    } catch (...) {
      outcome.reset();
    }
  });
  if (!ran) return extraction_failure("Failed to start document extraction thread", {ran.error()});
  if (!outcome) return extraction_failure("Document extraction thread panicked");
  if (!*outcome) return std::unexpected(std::move(outcome->error()));
  // The size recorded is the one measured before the extraction, and created_at takes the current
  // time by default.
  return assemble_parsed_file(file_id, file_path, std::move(**outcome), *size, mtime);
}

}  // namespace tarvex::document_parser

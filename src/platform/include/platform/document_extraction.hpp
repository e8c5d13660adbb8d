// The document text-extraction library: one call turns a file into Markdown text (per-page texts
// for paged formats, the sizes of embedded images), recognising scanned pages and embedded images
// through a process-wide registry of OCR back-ends tried as an ordered pipeline.
//
// The configuration carries the library's whole set of keys, so a caller states every choice it
// makes. Our layer reads only some of them; the others are accepted and have no effect, because
// nothing here implements what they would steer:
//   - `enable_quality_processing`,
//   `max_concurrent_extractions`
//     (one file per call), `chunking` (the program cuts chunks itself);
//   - `ocr`: `tesseract_config`, `paddle_ocr_config`, `backend_options`, `element_config`,
//     `vlm_config`, `vlm_prompt`, `vlm_fallback`, `output_format`, `auto_rotate`;
//   - `quality_thresholds`: `enable_provenance_ocr_routing`, `min_provenance_fallback_ratio`
//     (no text provenance is tracked);
//   - `images`: `classify`, `include_page_rasters`, `output_format`, `include_data_base64`
//     (images are never handed out, only their sizes), `ocr_text_only`, and the rendering keys
//     `auto_adjust_dpi`, `min_dpi`, `max_dpi` (a PDF page is rendered at `target_dpi`, lowered
//     as far as `max_image_dimension` and the pixel cap need);
//   - `pdf_options`: `extract_tables` (a PDF's text comes in reading order, without tables),
//     `extract_annotations`,
//     `allow_single_column_tables`, `extract_form_fields`, `reading_order`, `passwords`, the margin
//     fractions and `hierarchy`;
//   - `pages`: `insert_page_markers`, `marker_format`.
// `use_cache` true is accepted too: there is no cache, so every call extracts afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarvex::platform {

enum class OutputFormat { Plain, Markdown };

// auto: OCR for files that have no text of their own (images) and for embedded images;
// scanned_pages: also for the pages of a paged document whose own text is judged a scan.
enum class OcrMode { Auto, ScannedPages };
struct OcrStrategy {
  OcrMode mode = OcrMode::Auto;
  double min_confidence = 0.5;
};

// When a page's own text counts as a scan, and whether a recognised text is good enough.
struct OcrQualityThresholds {
  std::uint64_t min_total_non_whitespace = 64;
  double min_non_whitespace_per_page = 32.0;
  std::uint64_t min_meaningful_word_len = 4;
  std::uint64_t min_meaningful_words = 3;
  double min_alnum_ratio = 0.3;
  std::uint64_t min_garbage_chars = 5;
  double max_fragmented_word_ratio = 0.6;
  double critical_fragmented_word_ratio = 0.8;
  double min_avg_word_length = 2.0;
  std::uint64_t min_words_for_avg_length_check = 50;
  double min_consecutive_repeat_ratio = 0.08;
  std::uint64_t min_words_for_repeat_check = 50;
  std::uint64_t substantive_min_chars = 100;
  std::uint64_t non_text_min_chars = 20;
  double alnum_ws_ratio_threshold = 0.4;
  // A stage's text scoring below this goes on to the next stage.
  double pipeline_min_quality = 0.5;
  double min_undecodable_ratio = 0.5;
  bool enable_provenance_ocr_routing = true;
  double min_provenance_fallback_ratio = 0.5;
};

// One back-end of the pipeline, by its registry name. Stages run in list order; a stage that
// fails (or scores below `pipeline_min_quality`) hands the image to the next.
struct OcrPipelineStage {
  std::string backend;
  std::int32_t priority = 0;
};
struct OcrPipeline {
  std::vector<OcrPipelineStage> stages;
  OcrQualityThresholds quality_thresholds;
};

enum class VlmFallbackMode { Disabled, OnFailure, Always };

struct OcrConfig {
  bool enabled = true;
  // The back-end used when there is no pipeline.
  std::string backend = "tesseract";
  // Tesseract language codes, most wanted first ("por", "eng").
  std::vector<std::string> language = {"eng"};
  std::optional<OcrPipeline> pipeline;
  std::optional<OcrQualityThresholds> quality_thresholds;
  bool auto_rotate = true;
  VlmFallbackMode vlm_fallback = VlmFallbackMode::Disabled;
  std::optional<Json> tesseract_config;
  std::optional<Json> paddle_ocr_config;
  std::optional<Json> backend_options;
  std::optional<Json> element_config;
  std::optional<Json> vlm_config;
  std::optional<std::string> vlm_prompt;
  std::optional<OutputFormat> output_format;
};

enum class ImageOutputFormat { Native, Png, Jpeg };

struct ImageExtractionConfig {
  bool extract_images = true;
  std::uint32_t target_dpi = 300;
  std::uint32_t max_image_dimension = 4096;
  // Embedded images appear in the text as image links with an "embedded:" target.
  bool inject_placeholders = true;
  bool auto_adjust_dpi = true;
  std::uint32_t min_dpi = 72;
  std::uint32_t max_dpi = 600;
  std::uint32_t max_images_per_page = 40;
  bool classify = false;
  bool include_page_rasters = false;
  bool run_ocr_on_images = false;
  bool ocr_text_only = false;
  // The recognised text of an embedded image follows its link.
  bool append_ocr_text = false;
  ImageOutputFormat output_format = ImageOutputFormat::Native;
  bool include_data_base64 = false;
};

struct PdfConfig {
  bool extract_images = true;
  bool extract_tables = true;
  bool extract_metadata = true;
  bool extract_annotations = false;
  bool allow_single_column_tables = false;
  bool ocr_inline_images = false;
  bool extract_form_fields = true;
  bool reading_order = false;
  std::optional<std::vector<std::string>> passwords;
  std::optional<double> top_margin_fraction;
  std::optional<double> bottom_margin_fraction;
  std::optional<Json> hierarchy;
};

struct PageConfig {
  bool extract_pages = false;
  bool insert_page_markers = false;
  std::string marker_format = "<!-- page {n} -->";
};

struct ChunkingConfig {
  std::uint64_t max_chars = 1000;
  std::uint64_t max_overlap = 200;
};

struct ExtractionConfig {
  OutputFormat output_format = OutputFormat::Plain;
  bool use_cache = true;
  bool enable_quality_processing = true;
  bool force_ocr = false;
  bool disable_ocr = false;
  OcrStrategy ocr_strategy;
  std::optional<OcrConfig> ocr;
  std::optional<ImageExtractionConfig> images;
  std::optional<PdfConfig> pdf_options;
  std::optional<PageConfig> pages;
  // None: a call may take as long as the file needs.
  std::optional<std::uint64_t> extraction_timeout_secs = 600;
  std::optional<std::uint32_t> max_concurrent_extractions;
  std::uint64_t max_embedded_file_bytes = 52'428'800;
  std::optional<ChunkingConfig> chunking;
  // Not the library's key: called after each page read and each image recognised, from any
  // thread, for a caller that watches a long extraction for signs of life.
  std::function<void()> on_progress;
};

// What one back-end recognised in one image.
struct OcrExtraction {
  std::string content;
  std::string mime_type = "text/plain";
};

struct ExtractedPage {
  std::uint32_t page_number = 0;
  std::string text;
};
// An embedded image, in the order of its link in the text.
struct ExtractedImage {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};
struct ExtractedDocument {
  std::string content;  // Markdown when asked for
  std::string mime_type;
  std::optional<std::vector<ExtractedPage>>
      pages;  // when pages were asked for and the format has them
  std::vector<ExtractedImage> images;
  std::optional<std::uint64_t> page_count;  // from the document's metadata
};
struct ExtractionWarning {
  std::string message;
};
struct ExtractionAnswer {
  std::vector<ExtractedDocument> documents;
  std::vector<ExtractionWarning> warnings;
};

// An OCR back-end as the registry holds it. Shared by every thread that extracts: implementations
// are thread-safe.
class OcrBackend {
 public:
  // The kinds the registry tells apart; ours are Custom.
  enum class Kind : std::uint8_t { Tesseract = 0, Paddle = 1, Vlm = 2, Custom = 3 };

  virtual ~OcrBackend() = default;
  virtual std::string name() const = 0;
  virtual std::string version() const = 0;
  // Called once by the registry when the back-end is registered.
  virtual Result<> initialize() = 0;
  virtual Result<> shutdown() = 0;
  virtual std::string description() const { return {}; }
  virtual std::string author() const { return {}; }
  // One image in any container the back-end decodes (PNG, JPEG, TIFF...). Blocking.
  virtual Result<OcrExtraction> process_image(std::span<const std::uint8_t> image,
                                              const OcrConfig& config) = 0;
  virtual Result<OcrExtraction> process_image_shared(
      std::shared_ptr<const std::vector<std::uint8_t>> image, const OcrConfig& config) {
    return process_image(*image, config);
  }
  Result<OcrExtraction> process_image_file(const std::filesystem::path& path,
                                           const OcrConfig& config);
  virtual bool is_available() const { return true; }
  virtual Kind kind() const { return Kind::Custom; }
  // Empty: whatever the configuration asks for.
  virtual std::vector<std::string> supported_languages() const { return {}; }
  virtual bool detects_tables() const { return false; }
  // Whether the back-end reads whole documents itself (then `process_document` is used).
  virtual bool processes_documents() const { return false; }
  virtual bool produces_markdown() const { return false; }
  virtual Result<ExtractionAnswer> process_document(const std::filesystem::path& path,
                                                    const ExtractionConfig& config) {
    (void)path;
    (void)config;
    return fail("OCR backend " + name() + " does not process whole documents");
  }
};

// The back-ends by name. Thread-safe; its lock is held only inside these calls.
class OcrRegistry {
 public:
  virtual ~OcrRegistry() = default;
  virtual Result<std::vector<std::string>> names() const = 0;
  // Asks the back-end its name, initialises it and keeps it under that name (replacing one of the
  // same name). Errors: the back-end's initialise error, or the registry's own.
  virtual Result<> register_backend(std::shared_ptr<OcrBackend> backend) = 0;
  // None when no back-end has that name.
  virtual std::shared_ptr<OcrBackend> find(const std::string& name) const = 0;
};

// Any thread; calls may run at once. `extract_file` blocks until the answer.
class DocumentExtraction {
 public:
  virtual ~DocumentExtraction() = default;
  // The library's short name, for logs.
  virtual std::string short_name() const = 0;
  // Errors: the file cannot be read, its format is not one the library reads, or it is corrupt.
  // Problems that still leave a document (an image that could not be recognised) are warnings.
  virtual Result<ExtractionAnswer> extract_file(const std::filesystem::path& path,
                                                const ExtractionConfig& config) = 0;
  // Process-wide: every call of this library sees the same back-ends.
  virtual OcrRegistry& ocr_registry() = 0;
  // A PDF's page count as the file states it; none when it is no PDF that can be read. The
  // document may stay open for the next `extract_file` of the same unchanged file.
  virtual std::optional<std::uint32_t> pdf_page_count(const std::filesystem::path& path) {
    (void)path;
    return std::nullopt;
  }
};

// The library of this build, one for the whole process (so its back-ends are too). Only the
// builds that carry a library (the sim's) define it; the others leave the service out.
std::shared_ptr<DocumentExtraction> make_document_extraction();

inline Result<OcrExtraction> OcrBackend::process_image_file(const std::filesystem::path& path,
                                                            const OcrConfig& config) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  if (!in && !in.eof()) return fail("read OCR image " + path.string() + ": cannot read");
  return process_image(bytes, config);
}

}  // namespace tarvex::platform

// The extraction library's configuration, one pure function.
#include "document_parser/extraction_config.hpp"

namespace tarvex::document_parser {

using platform::ExtractionConfig;

// Two functions fill plain structures and touch nothing else, so equal arguments give equal
// configurations. The thresholds are built here and copied twice into the OCR block of the
// configuration below. That block exists only when OCR is allowed, and the PDF and page blocks
// only for a PDF, so a reader of the result must check each optional before using it.
platform::OcrQualityThresholds extraction_quality_thresholds() {
  platform::OcrQualityThresholds t;
  t.min_total_non_whitespace = 200;
  t.min_non_whitespace_per_page = 200.0;
  t.min_meaningful_word_len = 4;
  t.min_meaningful_words = 3;
  t.min_alnum_ratio = 0.3;
  t.min_garbage_chars = 5;
  t.max_fragmented_word_ratio = 0.6;
  t.critical_fragmented_word_ratio = 0.8;
  t.min_avg_word_length = 2.0;
  t.min_words_for_avg_length_check = 50;
  t.min_consecutive_repeat_ratio = 0.08;
  t.min_words_for_repeat_check = 50;
  t.substantive_min_chars = 100;
  t.non_text_min_chars = 20;
  t.alnum_ws_ratio_threshold = 0.4;
  // Any recognised text beats none: no stage's answer is thrown away for its score.
  t.pipeline_min_quality = 0.0;
  t.min_undecodable_ratio = 0.5;
  t.enable_provenance_ocr_routing = true;
  t.min_provenance_fallback_ratio = 0.5;
  return t;
}

// The blocks that depend on neither flag are set on every path; `allow_ocr` also switches single
// fields inside the image and PDF blocks, so a new OCR-related field should follow it too.
ExtractionConfig build_extraction_config(bool allow_ocr, bool is_pdf,
                                         const document_ocr::OcrChain& chain,
                                         std::span<const std::string> languages) {
  ExtractionConfig config;
  config.output_format = platform::OutputFormat::Markdown;
  config.use_cache = false;
  config.enable_quality_processing = true;
  config.force_ocr = false;
  config.disable_ocr = !allow_ocr;
  // Only a PDF with OCR allowed gets the per-page choice of scanned pages; the other three
  // combinations get Auto. The 0.5 is the same in both.
  config.ocr_strategy = is_pdf && allow_ocr
                            ? platform::OcrStrategy{platform::OcrMode::ScannedPages, 0.5}
                            : platform::OcrStrategy{platform::OcrMode::Auto, 0.5};
  if (allow_ocr) {
    platform::OcrConfig ocr;
    ocr.enabled = true;
    ocr.backend = chain.first;
    ocr.language.assign(languages.begin(), languages.end());
    // The pipeline and the block each carry their own copy of the thresholds. Changing one call
    // alone would let the two judge by different values.
    ocr.pipeline = platform::OcrPipeline{chain.stages, extraction_quality_thresholds()};
    ocr.quality_thresholds = extraction_quality_thresholds();
    ocr.auto_rotate = false;
    ocr.vlm_fallback = platform::VlmFallbackMode::Disabled;
    config.ocr = std::move(ocr);
  }
  // Images are extracted even without OCR; the flag decides only whether they are recognised and
  // their text appended.
  config.images = platform::ImageExtractionConfig{
      .extract_images = true,
      .target_dpi = 300,
      .max_image_dimension = 4096,
      .inject_placeholders = true,
      .auto_adjust_dpi = true,
      .min_dpi = 72,
      .max_dpi = 600,
      .max_images_per_page = 40,
      .classify = false,
      .include_page_rasters = false,
      .run_ocr_on_images = allow_ocr,
      .ocr_text_only = false,
      .append_ocr_text = allow_ocr,
      .output_format = platform::ImageOutputFormat::Native,
      .include_data_base64 = false,
  };
  if (is_pdf) {
    config.pdf_options = platform::PdfConfig{
        .extract_images = true,
        .extract_tables = true,
        .extract_metadata = true,
        .extract_annotations = false,
        .allow_single_column_tables = false,
        .ocr_inline_images = allow_ocr,
        .extract_form_fields = true,
        .reading_order = false,
    };
    config.pages = platform::PageConfig{.extract_pages = true, .insert_page_markers = false};
  }
  // The reset matters: the library's default is a limit of 600 seconds, which would cut off a long
  // document that is still making progress.
  config.extraction_timeout_secs.reset();
  config.max_concurrent_extractions.reset();
  // 50 x 1024 x 1024 bytes.
  config.max_embedded_file_bytes = 52'428'800;
  config.chunking.reset();
  return config;
}

}  // namespace tarvex::document_parser

// The extraction library's configuration, case by case: every setting that depends on OCR, on the
// format or on the chain, and the fixed values of every run.
#include "document_parser/extraction_config.hpp"

#include <gtest/gtest.h>

#include "platform/testing/fake_document_extraction.hpp"

namespace tarvex::document_parser {
namespace {

using document_ocr::OcrChain;
using platform::OcrMode;

// Chains and language lists are fixed constants here, passed straight to the builder, so most
// checks need no engine or file. The table test varies OCR, format, chain and languages and then
// checks the settings shared by every case. A second test takes the one combination that fills all
// the optional blocks and compares their fixed values. The last builds its chain from a fake
// registry, joining the chain function to the builder.
const OcrChain kMedium{"tesseract", {{"tesseract", 100}}};
// The first name matches the stage with the highest priority, 200 before 100, and the expected
// stage lists below keep that order.
const OcrChain kSlowWithVision{"tarvex-glm-ocr", {{"tarvex-glm-ocr", 200}, {"tesseract", 100}}};
const std::vector<std::string> kEn{"eng"};
const std::vector<std::string> kPtBr{"por", "eng"};

// Turns a stage into text such as "tesseract@100", so one comparison covers names, priorities and
// order. It reads the pipeline without a check, so the pipeline must be set.
std::vector<std::string> stage_names(const platform::OcrConfig& ocr) {
  std::vector<std::string> out;
  for (const auto& stage : ocr.pipeline->stages) {
    out.push_back(stage.backend + "@" + std::to_string(stage.priority));
  }
  return out;
}

TEST(ExtractionConfig, DependsOnOcrFormatChainAndLocale) {
  struct Case {
    const char* name;
    bool allow_ocr;
    bool is_pdf;
    // The chain and the languages are held by reference, which is fine because the cases point at
    // constants that live as long as the program.
    const OcrChain& chain;
    const std::vector<std::string>& languages;
    // expected
    OcrMode mode;
    std::string backend;  // empty: no OCR block
    std::vector<std::string> stages;
  };
  // The last case passes the vision chain and two languages with OCR off and expects no OCR block,
  // which shows that neither argument leaks into the result.
  const Case cases[] = {
      {"no OCR, PDF", false, true, kMedium, kEn, OcrMode::Auto, "", {}},
      {"OCR, word-processor file",
       true,
       false,
       kMedium,
       kEn,
       OcrMode::Auto,
       "tesseract",
       {"tesseract@100"}},
      {"OCR, PDF, slow with the vision model, pt-BR",
       true,
       true,
       kSlowWithVision,
       kPtBr,
       OcrMode::ScannedPages,
       "tarvex-glm-ocr",
       {"tarvex-glm-ocr@200", "tesseract@100"}},
      {"OCR, image, medium",
       true,
       false,
       kMedium,
       kPtBr,
       OcrMode::Auto,
       "tesseract",
       {"tesseract@100"}},
      {"no OCR, text file", false, false, kSlowWithVision, kPtBr, OcrMode::Auto, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = build_extraction_config(c.allow_ocr, c.is_pdf, c.chain, c.languages);
    EXPECT_EQ(config.disable_ocr, !c.allow_ocr);
    EXPECT_EQ(config.ocr_strategy.mode, c.mode);
    // The confidence is the same in both modes, so it needs no column in the table.
    EXPECT_EQ(config.ocr_strategy.min_confidence, 0.5);
    // An empty backend name stands for "no block expected". The assertion stops the test on a
    // mismatch, since the checks below compare against that name.
    ASSERT_EQ(config.ocr.has_value(), !c.backend.empty());
    if (config.ocr) {
      EXPECT_TRUE(config.ocr->enabled);
      EXPECT_EQ(config.ocr->backend, c.backend);
      EXPECT_EQ(config.ocr->language, c.languages);
      ASSERT_TRUE(config.ocr->pipeline);
      EXPECT_EQ(stage_names(*config.ocr), c.stages);
      EXPECT_FALSE(config.ocr->auto_rotate);
      EXPECT_EQ(config.ocr->vlm_fallback, platform::VlmFallbackMode::Disabled);
      // Only presence is checked here; the values are compared in the next test.
      ASSERT_TRUE(config.ocr->quality_thresholds);
      // These options are never set by the builder, so they must still be empty.
      EXPECT_FALSE(config.ocr->tesseract_config || config.ocr->vlm_config ||
                   config.ocr->backend_options || config.ocr->vlm_prompt);
    }
    // Fatal, because the following lines read through the optional whether or not OCR is on.
    ASSERT_TRUE(config.images);
    EXPECT_EQ(config.images->run_ocr_on_images, c.allow_ocr);
    EXPECT_EQ(config.images->append_ocr_text, c.allow_ocr);
    EXPECT_EQ(config.pdf_options.has_value(), c.is_pdf);
    EXPECT_EQ(config.pages.has_value(), c.is_pdf);
    if (c.is_pdf) {
      EXPECT_EQ(config.pdf_options->ocr_inline_images, c.allow_ocr);
      EXPECT_TRUE(config.pages->extract_pages);
      EXPECT_FALSE(config.pages->insert_page_markers);
      // The builder leaves the marker format alone, so it is compared with a default-made
      // PageConfig instead of a copied literal.
      EXPECT_EQ(config.pages->marker_format, platform::PageConfig{}.marker_format);
    }
    // Every run alike: no time-out, no cache, Markdown, no chunking by the library.
    EXPECT_FALSE(config.extraction_timeout_secs);
    EXPECT_FALSE(config.use_cache);
    EXPECT_EQ(config.output_format, platform::OutputFormat::Markdown);
    EXPECT_TRUE(config.enable_quality_processing);
    EXPECT_FALSE(config.force_ocr);
    EXPECT_FALSE(config.max_concurrent_extractions);
    EXPECT_EQ(config.max_embedded_file_bytes, 52'428'800u);
    EXPECT_FALSE(config.chunking);
  }
}

TEST(ExtractionConfig, ImageAndPdfBlocksAndThresholds) {
  // OCR together with a PDF is the only combination with the OCR, PDF and page blocks all present,
  // so the dereferences below are valid.
  const auto config = build_extraction_config(true, true, kMedium, kEn);
  const auto& images = *config.images;
  EXPECT_TRUE(images.extract_images);
  EXPECT_EQ(images.target_dpi, 300u);
  EXPECT_EQ(images.max_image_dimension, 4096u);
  EXPECT_TRUE(images.inject_placeholders);
  EXPECT_TRUE(images.auto_adjust_dpi);
  EXPECT_EQ(images.min_dpi, 72u);
  EXPECT_EQ(images.max_dpi, 600u);
  EXPECT_EQ(images.max_images_per_page, 40u);
  EXPECT_FALSE(images.classify);
  EXPECT_FALSE(images.include_page_rasters);
  EXPECT_FALSE(images.ocr_text_only);
  EXPECT_EQ(images.output_format, platform::ImageOutputFormat::Native);
  EXPECT_FALSE(images.include_data_base64);

  const auto& pdf = *config.pdf_options;
  EXPECT_TRUE(pdf.extract_images && pdf.extract_tables && pdf.extract_metadata &&
              pdf.extract_form_fields);
  EXPECT_FALSE(pdf.extract_annotations || pdf.allow_single_column_tables || pdf.reading_order);
  // Passwords, margins and hierarchy are optionals that the builder leaves unset.
  EXPECT_FALSE(pdf.passwords || pdf.top_margin_fraction || pdf.bottom_margin_fraction ||
               pdf.hierarchy);

  // The loop visits both copies of the thresholds through pointers, so a value changed in only one
  // of them fails. Exact comparison of the doubles works because they are stored from the same
  // literals and never computed.
  for (const auto* t :
       {&*config.ocr->quality_thresholds, &config.ocr->pipeline->quality_thresholds}) {
    EXPECT_EQ(t->min_total_non_whitespace, 200u);
    EXPECT_EQ(t->min_non_whitespace_per_page, 200.0);
    EXPECT_EQ(t->min_meaningful_word_len, 4u);
    EXPECT_EQ(t->min_meaningful_words, 3u);
    EXPECT_EQ(t->min_alnum_ratio, 0.3);
    EXPECT_EQ(t->min_garbage_chars, 5u);
    EXPECT_EQ(t->max_fragmented_word_ratio, 0.6);
    EXPECT_EQ(t->critical_fragmented_word_ratio, 0.8);
    EXPECT_EQ(t->min_avg_word_length, 2.0);
    EXPECT_EQ(t->min_words_for_avg_length_check, 50u);
    EXPECT_EQ(t->min_consecutive_repeat_ratio, 0.08);
    EXPECT_EQ(t->min_words_for_repeat_check, 50u);
    EXPECT_EQ(t->substantive_min_chars, 100u);
    EXPECT_EQ(t->non_text_min_chars, 20u);
    EXPECT_EQ(t->alnum_ws_ratio_threshold, 0.4);
    EXPECT_EQ(t->pipeline_min_quality, 0.0);
    EXPECT_EQ(t->min_undecodable_ratio, 0.5);
    EXPECT_TRUE(t->enable_provenance_ocr_routing);
    EXPECT_EQ(t->min_provenance_fallback_ratio, 0.5);
  }
  // The library's own defaults differ where the program chose otherwise.
  const platform::ExtractionConfig defaults;
  EXPECT_TRUE(defaults.use_cache);
  EXPECT_EQ(defaults.extraction_timeout_secs, 600u);
  EXPECT_EQ(platform::OcrQualityThresholds{}.pipeline_min_quality, 0.5);
}

TEST(ExtractionConfig, ChainFromTheRegistryReachesTheOcrBlock) {
  platform::testing::FakeOcrRegistry registry;
  // With the fake registry as it is first made, fast quality yields a chain of one stage, so the
  // block must name tesseract and list nothing else.
  const auto chain = document_ocr::ocr_backend_chain(document_ocr::OcrQuality::Fast, registry);
  const auto config = build_extraction_config(true, false, chain, kEn);
  EXPECT_EQ(config.ocr->backend, "tesseract");
  EXPECT_EQ(stage_names(*config.ocr), std::vector<std::string>{"tesseract@100"});
}

}  // namespace
}  // namespace tarvex::document_parser

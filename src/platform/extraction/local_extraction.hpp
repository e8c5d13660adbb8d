// Our document text-extraction library: text formats read directly (CSV as a Markdown table,
// JSON, YAML and XML as fenced code), image files decoded by Leptonica and recognised, embedded
// images of Markdown sized and recognised, with OCR through a registry whose own back-end is
// Tesseract and whose stages fall back one to the next.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/document_extraction.hpp"

namespace tarvex::platform::extraction {

class LocalOcrRegistry final : public OcrRegistry {
 public:
  Result<std::vector<std::string>> names() const override;
  Result<> register_backend(std::shared_ptr<OcrBackend> backend) override;
  std::shared_ptr<OcrBackend> find(const std::string& name) const override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<OcrBackend>> backends_;
};

// "tesseract": Tesseract in the configuration's languages.
std::shared_ptr<OcrBackend> make_tesseract_backend();

// The image through the configuration's stages in order (or its one back-end when it has no
// pipeline); a stage that fails, is not registered or scores below the pipeline's minimum quality
// hands on to the next. Errors: every stage failed, each named with its reason. When a later
// stage read the image, `fallback` (if given) names the earlier ones and why they did not.
Result<OcrExtraction> recognize_with_pipeline(const OcrRegistry& registry,
                                              std::span<const std::uint8_t> image,
                                              const OcrConfig& config,
                                              std::string* fallback = nullptr);

// OCR asked for and not switched off.
bool ocr_enabled(const ExtractionConfig& config);

// The share of a text's non-space characters that are letters or digits, 0 for an empty text.
double text_quality(std::string_view text);

struct OpenPdf;

class LocalDocumentExtraction final : public DocumentExtraction {
 public:
  // With "tesseract" registered.
  LocalDocumentExtraction();
  std::string short_name() const override { return "tarvex-extract"; }
  Result<ExtractionAnswer> extract_file(const std::filesystem::path& path,
                                        const ExtractionConfig& config) override;
  OcrRegistry& ocr_registry() override { return registry_; }
  std::optional<std::uint32_t> pdf_page_count(const std::filesystem::path& path) override;

 private:
  struct OpenedPdf {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::filesystem::file_time_type mtime;
    std::shared_ptr<OpenPdf> pdf;
  };
  // The PDF whose pages were just counted, for the extraction that follows.
  std::shared_ptr<OpenPdf> take_opened(const std::filesystem::path& path);

  LocalOcrRegistry registry_;
  std::mutex opened_mu_;
  std::optional<OpenedPdf> opened_;  // guarded by opened_mu_
};

// The CSV text (RFC 4180 quoting, any line ending) as a Markdown table, its first row the head.
// A table above kMaxTableBytes is refused with kTableTooLarge before any of it is written.
Result<std::string> csv_to_markdown(std::string_view csv);

}  // namespace tarvex::platform::extraction

// Our extraction library: routing by extension, the text formats, image files, embedded images
// of Markdown, the OCR registry, the Tesseract back-end and the stage pipeline.
#include "platform/extraction/local_extraction.hpp"

#include <fstream>
#include <iterator>

#include "base/text.hpp"
#include "platform/extraction/office_reader.hpp"
#include "platform/extraction/pdf_reader.hpp"
#include "platform/extraction/tesseract_engine.hpp"

namespace tarvex::platform {

// Turns a file into documents of text plus warnings, with the file's extension choosing the
// reader. One library object is made on the first call and shared by later ones, so a PDF opened
// for counting its pages can be handed to the extraction that follows. Text formats are cleaned to
// UTF-8 and wrapped or tabulated; images, whole files or embedded in Markdown, go through the OCR
// stages of the shared registry. Unreadable files are errors, while failed OCR leaves a warning
// beside the document. Mutexes guard the registry's map and the kept PDF.
std::shared_ptr<DocumentExtraction> make_document_extraction() {
  static const auto library = std::make_shared<extraction::LocalDocumentExtraction>();
  return library;
}

}  // namespace tarvex::platform

namespace tarvex::platform::extraction {

namespace {

namespace fs = std::filesystem;

// Holds no state of its own, so initialize and shutdown have nothing to do. An image is decoded
// first and then recognised in the configured language. Inside this class Kind means the base
// class's enum, not the file kinds declared below.
class TesseractBackend final : public OcrBackend {
 public:
  std::string name() const override { return "tesseract"; }
  std::string version() const override { return tesseract_version(); }
  Result<> initialize() override { return {}; }
  Result<> shutdown() override { return {}; }
  Kind kind() const override { return Kind::Tesseract; }
  std::vector<std::string> supported_languages() const override { return tesseract_languages(); }
  Result<OcrExtraction> process_image(std::span<const std::uint8_t> image,
                                      const OcrConfig& config) override {
    // Owns the decoded image and must stay alive through the recognition, which gets the bare
    // pointer.
    auto pix = decode_image(image);
    if (!pix) return fail("tesseract: " + pix.error());
    auto text = tesseract_recognize(pix->get(), config.language);
    if (!text) return fail(std::move(text.error()));
    // Output of nothing but white space becomes an empty content, which counts as a success here;
    // the pipeline's quality score judges it later.
    return OcrExtraction{.content = std::string(base::trim(*text))};
  }
};

enum class Kind { Text, Markdown, Json, Yaml, Xml, Csv, Image, Pdf, Docx, Xlsx, Unknown };

// The last extension decides, in any case of ASCII letters: "scan.txt.PDF" is a PDF. A name
// without an extension, or one such as ".txt" that is nothing but a leading dot and a word, is
// Unknown.
Kind kind_of(const fs::path& path) {
  const std::string ext = base::ascii_lower(path.extension().string());
  if (ext == ".txt" || ext == ".log") return Kind::Text;
  if (ext == ".md") return Kind::Markdown;
  if (ext == ".json") return Kind::Json;
  if (ext == ".yaml" || ext == ".yml") return Kind::Yaml;
  if (ext == ".xml") return Kind::Xml;
  if (ext == ".csv") return Kind::Csv;
  for (const char* image : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".tif", ".tiff", ".webp"}) {
    if (ext == image) return Kind::Image;
  }
  if (ext == ".pdf") return Kind::Pdf;
  if (ext == ".docx") return Kind::Docx;
  if (ext == ".xlsx") return Kind::Xlsx;
  return Kind::Unknown;
}

Result<std::string> read_bytes(const fs::path& path) {
  // Binary mode keeps line endings untouched on Windows. pdf_page_count compares the number of
  // bytes read with the file's size, which translation would upset.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

// UTF-8 without a byte-order mark, invalid sequences as U+FFFD.
std::string as_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t at = i;
    const char32_t c = base::next_code_point(bytes, i);
    // The decoder returns U+FFFD both for a broken sequence and for a real U+FFFD in the text, so
    // the source bytes tell them apart. "a\xFFb" becomes "a", U+FFFD, "b".
    if (c == base::kReplacementCharacter && !bytes.substr(at).starts_with("\xEF\xBF\xBD")) {
      base::append_utf8(out, c);
    } else {
      out.append(bytes.substr(at, i - at));
    }
  }
  return out;
}

std::string fenced(std::string_view language, std::string_view text) {
  std::string fence = "```";
  // A fence longer than any run of backticks inside, so the text cannot close it.
  std::size_t run = 0, longest = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // A run of four backticks inside gives a fence of five. Runs of one or two cannot close the
  // usual three, so that fence stays.
  if (longest >= 3) fence.assign(longest + 1, '`');
  std::string out = fence + std::string(language) + "\n" + std::string(text);
  // The closing fence must start a line of its own. For an empty text the opening line's break
  // already sees to that.
  if (!text.empty() && text.back() != '\n') out += '\n';
  return out + fence + "\n";
}

ExtractedDocument text_document(std::string content, const char* mime) {
  ExtractedDocument doc;
  doc.content = std::move(content);
  doc.mime_type = mime;
  return doc;
}

// Embedded images of Markdown, found by the same link grammar the program's placeholders use:
// "![", the first "]" directly followed by "(", the first ")" after it; embedded when the target
// is empty, "data:..." or "embedded:...".
struct EmbeddedImages {
  // References to the caller's objects: warnings are added straight to the answer under
  // construction, so this helper must not outlive the call that made it.
  const OcrRegistry& registry;
  const ExtractionConfig& config;
  std::vector<ExtractionWarning>& warnings;

  // The bytes of a base64 data URL, or nullopt for other targets, for a URL without a comma or the
  // ";base64" mark, and for a payload that is too large or does not decode. Of these, only the
  // size limit leaves a warning.
  std::optional<std::vector<std::uint8_t>> data_url_bytes(std::string_view target) {
    if (!target.starts_with("data:")) return std::nullopt;
    const auto comma = target.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    if (target.substr(0, comma).find(";base64") == std::string_view::npos) return std::nullopt;
    const auto payload = target.substr(comma + 1);
    // Base64 grows by a third: the decoded size is known before decoding.
    if (payload.size() / 4 * 3 > config.max_embedded_file_bytes) {
      warnings.push_back({"embedded image larger than the embedded file limit"});
      return std::nullopt;
    }
    auto bytes = base::base64_decode(payload, " \t\r\n");
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }

  // Copies the text through unchanged, lists the embedded images it meets in `images` and, if
  // configured, puts recognised text right after the image's link. `pos` is the first byte not yet
  // copied.
  std::string process(std::string_view text, std::vector<ExtractedImage>& images) {
    const bool run_ocr = ocr_enabled(config) && config.images && config.images->run_ocr_on_images;
    // True only when OCR is enabled and the images settings exist, which is what allows config.ocr
    // and config.images to be dereferenced without further checks.
    const bool append = run_ocr && config.images->append_ocr_text;
    const std::size_t max_ocr = config.images ? config.images->max_images_per_page : 0;
    std::size_t recognised = 0;
    std::string out;
    std::size_t pos = 0;
    while (true) {
      const auto open = text.find("![", pos);
      if (open == std::string_view::npos) break;
      const auto close = text.find(']', open);
      if (close == std::string_view::npos) break;
      // Not a link, so only the "![" is passed over and the search goes on right behind it. In
      // "![a] ![b](data:x)" the second image is still found.
      if (close + 1 >= text.size() || text[close + 1] != '(') {
        out.append(text.substr(pos, open + 2 - pos));
        pos = open + 2;
        continue;
      }
      const auto end = text.find(')', close + 2);
      if (end == std::string_view::npos) break;
      // The link is copied before its target is judged, so ordinary links are kept too and
      // recognised text lands behind the closing bracket.
      out.append(text.substr(pos, end + 1 - pos));
      pos = end + 1;
      // For "![a](x)" close is 3 and end is 6, so this takes 6 - 3 - 2 = 1 character from position
      // 5: "x".
      const auto target = text.substr(close + 2, end - close - 2);
      if (!(target.empty() || target.starts_with("data:") || target.starts_with("embedded:"))) {
        continue;
      }
      ExtractedImage image;
      auto bytes = data_url_bytes(target);
      if (bytes) {
        if (auto size = image_size(*bytes)) {
          image.width = size->width;
          image.height = size->height;
        }
      }
      // Listed even when its bytes or size could not be read, so the list keeps one entry per
      // embedded link. The warning below uses the list's length as the image's number, counted
      // from 1.
      images.push_back(image);
      if (!append || !bytes || recognised >= max_ocr) continue;
      // Counts attempts, not successes: a failed recognition uses up the limit as well.
      ++recognised;
      std::string fallback;
      auto ocr = recognize_with_pipeline(registry, *bytes, *config.ocr, &fallback);
      if (config.on_progress) config.on_progress();
      // Two cases share this warning: no stage gave a text, or one did after earlier stages had
      // failed. In the second the text is still appended below.
      if (!ocr || !fallback.empty()) {
        warnings.push_back({"embedded image " + std::to_string(images.size()) + ": " +
                            (ocr ? fallback : ocr.error())});
      }
      if (ocr && !ocr->content.empty()) {
        out += "\n\n" + ocr->content + "\n\n";
      }
    }
    // The rest after the last link, including an unfinished one such as "![a](b", is copied as it
    // stands.
    out.append(text.substr(pos));
    return out;
  }
};

// Whether bytes meant as text are none: more than a tenth of them NUL, or more than three tenths
// of a sample neither UTF-8 nor the control characters text uses (tab, line breaks, form feed).
bool looks_binary(std::string_view bytes) {
  // NULs are counted over the whole file, not the sample, so a long tail of them is noticed. ASCII
  // text stored as UTF-16 is about half NULs and therefore counts as binary.
  const auto nul = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
  // Whole-number form of "more than a tenth": 10 NULs in 100 bytes pass, 11 do not. An empty file
  // gives 0 > 0 and is text.
  if (nul * 10 > bytes.size()) return true;
  // For the rest a sample tells: a text's odd bytes do not cluster past its first 64 KiB.
  const std::string_view sample = bytes.substr(0, 1 << 16);
  std::size_t odd = 0;
  for (std::size_t i = 0; i < sample.size();) {
    const std::size_t at = i;
    const char32_t c = base::next_code_point(sample, i);
    // A U+FFFD really written in the file is no fault, hence the look at the source bytes.
    const bool bad_utf8 = c == base::kReplacementCharacter &&
                          !sample.substr(at).starts_with("\xEF\xBF\xBD") &&
                          i < sample.size();  // a sequence the sample cut is no fault of the file
    if (bad_utf8 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')) ++odd;
  }
  // In a sample of 100 bytes, 30 odd ones pass and 31 do not. A broken sequence counts once,
  // however many bytes the decoder steps over.
  return odd * 10 > sample.size() * 3;
}

}  // namespace

// Callers dereference config.ocr on the strength of this answer, so the check that it is set has
// to stay.
bool ocr_enabled(const ExtractionConfig& config) {
  return !config.disable_ocr && config.ocr && config.ocr->enabled;
}

// Names come out sorted, as the map keeps them, and are copied so that the list stays valid once
// the lock is released.
Result<std::vector<std::string>> LocalOcrRegistry::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(backends_.size());
  for (const auto& [name, backend] : backends_) out.push_back(name);
  return out;
}

Result<> LocalOcrRegistry::register_backend(std::shared_ptr<OcrBackend> backend) {
  if (!backend) return fail("no OCR backend given");
  const std::string name = backend->name();
  if (name.empty()) return fail("an OCR backend needs a name");
  // Runs before the lock is taken, so a slow start does not hold up lookups, and a back-end that
  // fails to start is not registered.
  if (auto ready = backend->initialize(); !ready) {
    return fail("initialize OCR backend " + name + ": " + ready.error());
  }
  std::lock_guard lock(mu_);
  // A second back-end of the same name replaces the first. Whoever already got the old one from
  // find keeps it alive through the shared pointer.
  backends_[name] = std::move(backend);
  return {};
}

std::shared_ptr<OcrBackend> LocalOcrRegistry::find(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = backends_.find(name);
  return it == backends_.end() ? nullptr : it->second;
}

std::shared_ptr<OcrBackend> make_tesseract_backend() {
  return std::make_shared<TesseractBackend>();
}

// Every non-ASCII character except U+FFFD and white space counts as meaningful, so accented or
// Chinese text is not marked down; in ASCII only letters and digits do. "a1 ?" has three visible
// characters, two of them meaningful, and scores about 0.67.
double text_quality(std::string_view text) {
  std::size_t visible = 0, meaningful = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_code_point(text, i);
    if (base::is_white_space(c)) continue;
    ++visible;
    if (c >= 0x80 ? c != base::kReplacementCharacter
                  : (std::isalnum(static_cast<unsigned char>(c)) != 0)) {
      ++meaningful;
    }
  }
  return visible == 0 ? 0.0 : static_cast<double>(meaningful) / static_cast<double>(visible);
}

Result<OcrExtraction> recognize_with_pipeline(const OcrRegistry& registry,
                                              std::span<const std::uint8_t> image,
                                              const OcrConfig& config, std::string* fallback) {
  std::vector<OcrPipelineStage> stages;
  // Without a pipeline the threshold stays 0, which even an empty text reaches, so a lone
  // back-end's result is taken as it is.
  double min_quality = 0.0;
  if (config.pipeline && !config.pipeline->stages.empty()) {
    stages = config.pipeline->stages;
    min_quality = config.pipeline->quality_thresholds.pipeline_min_quality;
  } else {
    stages.push_back({config.backend, 100});
  }
  std::string failures;
  // Builds one line of reasons in stage order, such as "a: not registered; b: text below the
  // minimum quality". It ends up in `fallback` on success and in the error on failure.
  auto note = [&failures](const std::string& stage, const std::string& why) {
    failures += (failures.empty() ? "" : "; ") + stage + ": " + why;
  };
  std::optional<OcrExtraction> weak;
  for (const auto& stage : stages) {
    auto backend = registry.find(stage.backend);
    if (!backend) {
      note(stage.backend, "not registered");
      continue;
    }
    auto result = backend->process_image(image, config);
    if (!result) {
      note(stage.backend, result.error());
      continue;
    }
    if (text_quality(result->content) >= min_quality) {
      if (fallback) *fallback = failures;
      return result;
    }
    note(stage.backend, "text below the minimum quality");
    // Keeps the first weak text; later weak ones are not compared with it, so the order of the
    // stages decides.
    if (!weak) weak = std::move(*result);
  }
  // A weak text is still better than none.
  if (weak) {
    // Here the list also names the stage whose weak text is returned.
    if (fallback) *fallback = failures;
    return *weak;
  }
  // `fallback` is left untouched on this path; the error carries the reasons instead.
  return fail("OCR failed: " + failures);
}

// The result can be ignored: registration fails on a null back-end, an empty name or a failed
// initialize, and the Tesseract back-end has none of these.
LocalDocumentExtraction::LocalDocumentExtraction() {
  (void)registry_.register_backend(make_tesseract_backend());
}

std::optional<std::uint32_t> LocalDocumentExtraction::pdf_page_count(const fs::path& path) {
  if (kind_of(path) != Kind::Pdf) return std::nullopt;
  std::error_code ec;
  // Size and time are taken before the file is read. If it changes afterwards, the recorded values
  // no longer match and take_opened drops the PDF.
  const auto size = fs::file_size(path, ec);
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto bytes = read_bytes(path);
  // A different length means the file changed while it was being read, so its bytes are not used.
  if (!bytes || bytes->size() != size) return std::nullopt;
  auto pdf = open_pdf(std::move(*bytes));
  if (!pdf) return std::nullopt;
  // Qualified, because the member function of the same name hides the free one. It must run before
  // the PDF is moved into the slot below.
  auto count = extraction::pdf_page_count(**pdf);
  std::lock_guard lock(opened_mu_);
  // There is a single slot: counting another PDF replaces the one kept before.
  opened_ = OpenedPdf{path, size, mtime, std::move(*pdf)};
  return count;
}

// Hands over the kept PDF if it is still the file at `path`, otherwise nullptr, and the caller
// reads the file anew.
std::shared_ptr<OpenPdf> LocalDocumentExtraction::take_opened(const fs::path& path) {
  std::optional<OpenedPdf> opened;
  {
    std::lock_guard lock(opened_mu_);
    // Empties the slot whether or not the path matches, so a PDF is handed out once and does not
    // stay in memory after the next PDF extraction. A rejected one is released after the lock is
    // gone.
    opened.swap(opened_);
  }
  // Paths are compared as written: "a.pdf" and "./a.pdf" differ, which costs a second read and
  // nothing more.
  if (!opened || opened->path != path) return nullptr;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  const auto mtime = fs::last_write_time(path, ec);
  if (ec || size != opened->size || mtime != opened->mtime) return nullptr;
  return opened->pdf;
}

Result<ExtractionAnswer> LocalDocumentExtraction::extract_file(const fs::path& path,
                                                               const ExtractionConfig& config) {
  const Kind kind = kind_of(path);
  if (kind == Kind::Unknown) {
    return fail("unsupported file format: " + path.filename().string());
  }
  ExtractionAnswer answer;
  if (kind == Kind::Pdf) {
    // PDFs leave the common route here, since a kept one needs no reading at all.
    auto pdf = take_opened(path);
    if (!pdf) {
      auto bytes = read_bytes(path);
      if (!bytes) return fail(std::move(bytes.error()));
      auto opened = open_pdf(std::move(*bytes));
      if (!opened) return fail(path.filename().string() + ": " + opened.error());
      pdf = std::move(*opened);
    }
    auto doc = read_pdf(*pdf, config, registry_, answer.warnings);
    if (!doc) return fail(path.filename().string() + ": " + doc.error());
    answer.documents.push_back(std::move(*doc));
    return answer;
  }
  auto bytes = read_bytes(path);
  if (!bytes) return fail(std::move(bytes.error()));
  const bool textual = kind == Kind::Text || kind == Kind::Markdown || kind == Kind::Json ||
                       kind == Kind::Yaml || kind == Kind::Xml || kind == Kind::Csv;
  // Asked of the text kinds alone; image and office files are binary by nature and their own
  // readers judge them.
  if (textual && looks_binary(*bytes)) {
    // Bytes that are no text give no text: a file of NUL bytes is not millions of characters.
    ExtractedDocument doc = text_document({}, "application/octet-stream");
    answer.documents.push_back(std::move(doc));
    answer.warnings.push_back(
        {path.filename().string() + ": the file holds binary data, not text"});
    return answer;
  }
  switch (kind) {
    case Kind::Text:
      answer.documents.push_back(text_document(as_text(*bytes), "text/plain"));
      break;
    case Kind::Markdown: {
      ExtractedDocument doc = text_document({}, "text/markdown");
      // The cleaned text is a temporary that lives until process returns, which is long enough for
      // the view into it. Images go into doc.images during the same call.
      doc.content =
          EmbeddedImages{registry_, config, answer.warnings}.process(as_text(*bytes), doc.images);
      answer.documents.push_back(std::move(doc));
      break;
    }
    case Kind::Json:
      answer.documents.push_back(
          text_document(fenced("json", as_text(*bytes)), "application/json"));
      break;
    case Kind::Yaml:
      answer.documents.push_back(
          text_document(fenced("yaml", as_text(*bytes)), "application/yaml"));
      break;
    case Kind::Xml:
      answer.documents.push_back(text_document(fenced("xml", as_text(*bytes)), "application/xml"));
      break;
    case Kind::Csv: {
      auto table = csv_to_markdown(as_text(*bytes));
      if (!table) return fail(path.filename().string() + ": " + table.error());
      answer.documents.push_back(text_document(std::move(*table), "text/csv"));
      break;
    }
    case Kind::Image: {
      const std::span<const std::uint8_t> image(
          reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      // The size is needed even without OCR. A file whose size cannot be read is an error, while
      // an image that merely cannot be recognised below still gives a document with an empty
      // content.
      auto size = image_size(image);
      if (!size) return fail(path.filename().string() + ": " + size.error());
      ExtractedDocument doc = text_document({}, "image");
      doc.page_count = 1;
      if (ocr_enabled(config)) {
        std::string fallback;
        auto text = recognize_with_pipeline(registry_, image, *config.ocr, &fallback);
        if (config.on_progress) config.on_progress();
        if (text) {
          doc.content = std::move(text->content);
          // A stage that failed before another read the image is told, not passed over.
          if (!fallback.empty())
            answer.warnings.push_back({path.filename().string() + ": " + fallback});
        } else {
          answer.warnings.push_back({text.error()});
        }
      }
      answer.documents.push_back(std::move(doc));
      break;
    }
    case Kind::Docx:
    case Kind::Xlsx: {
      const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                               bytes->size());
      auto doc = kind == Kind::Docx ? read_docx(data, config, registry_, answer.warnings)
                                    : read_xlsx(data, config, answer.warnings);
      if (!doc) return fail(path.filename().string() + ": " + doc.error());
      answer.documents.push_back(std::move(*doc));
      break;
    }
    // Both were dealt with above; they are listed to cover the whole enum.
    case Kind::Pdf:
    case Kind::Unknown:
      break;
  }
  return answer;
}

namespace {

// A CSV's records one at a time, as its quoting rules read them.
class CsvRecords {
 public:
  // Keeps a view, so the CSV text must outlive this object. The position carries over between
  // calls of next; a second pass needs a new object.
  explicit CsvRecords(std::string_view csv) : csv_(csv) {}

  // The next record into `row`; false at the end.
  bool next(std::vector<std::string>& row) {
    row.clear();
    std::string cell;
    bool quoted = false, any = false;
    for (; at_ < csv_.size(); ++at_) {
      const char c = csv_[at_];
      if (quoted) {
        // Inside quotes a doubled quote stands for one, so "a""b" in quotes reads as a"b; commas
        // and line breaks are plain text there.
        if (c == '"' && at_ + 1 < csv_.size() && csv_[at_ + 1] == '"') {
          cell += '"';
          ++at_;
        } else if (c == '"') {
          quoted = false;
        } else {
          cell += c;
        }
        continue;
      }
      // A quote opens a quoted cell only at the cell's start. In 5" pipe it is an ordinary
      // character.
      if (c == '"' && cell.empty()) {
        quoted = any = true;
      } else if (c == ',') {
        row.push_back(std::move(cell));
        // A moved-from string has no promised value, so it is cleared before the next cell is
        // gathered.
        cell.clear();
        any = true;
      } else if (c == '\r' || c == '\n') {
        // CRLF counts as one line ending. The increment after it is needed because returning skips
        // the loop's own, and the next call would otherwise see the same break again.
        if (c == '\r' && at_ + 1 < csv_.size() && csv_[at_ + 1] == '\n') ++at_;
        ++at_;
        row.push_back(std::move(cell));
        return true;
      } else {
        cell += c;
        any = true;
      }
    }
    // A line break at the end of the file starts no further record: "a,b\n" is one. A final "a,"
    // does give two cells, and an unclosed quote ends with the text.
    if (!any && cell.empty() && row.empty()) return false;
    row.push_back(std::move(cell));
    return true;
  }

 private:
  std::string_view csv_;
  std::size_t at_ = 0;
};

// An empty line reads as one empty cell. A line of "," has two and stays a row.
bool blank_record(const std::vector<std::string>& row) {
  return row.size() == 1 && row[0].empty();
}

}  // namespace

// Read twice: once to size the table, so that a ragged file (one wide row, many short ones) is
// refused before its padded rows are written, then to write it a record at a time.
Result<std::string> csv_to_markdown(std::string_view csv) {
  std::vector<std::string> row;
  std::uint64_t rows = 0, columns = 0, cell_bytes = 0;
  for (CsvRecords records(csv); records.next(row);) {
    if (blank_record(row)) continue;  // blank lines are no rows
    ++rows;
    // Rows are padded to the widest one, so a single row of 1000 cells among 1000 short ones means
    // about a million cells.
    columns = std::max<std::uint64_t>(columns, row.size());
    for (const auto& cell : row) cell_bytes += table_cell_bytes(cell);
    // Checked after each record, so an oversized table is refused as soon as the limit is passed,
    // without reading the rest.
    if (markdown_table_bytes(rows, columns, cell_bytes) > kMaxTableBytes)
      return fail(std::string(kTableTooLarge));
  }
  std::string out;
  if (rows == 0) return out;
  out.reserve(static_cast<std::size_t>(markdown_table_bytes(rows, columns, cell_bytes)));
  bool head = true;
  // A fresh reader starts again at the top. Blank records must be skipped exactly as in the first
  // pass, or the size reserved would not fit the rows written.
  for (CsvRecords records(csv); records.next(row);) {
    if (blank_record(row)) continue;
    append_table_row(out, row, columns);
    // Markdown needs the rule directly below the head, so it follows the first row written and no
    // other.
    if (head) append_table_rule(out, columns);
    head = false;
  }
  return out;
}

}  // namespace tarvex::platform::extraction

// DOCX and XLSX: every part's stated size is checked before it is inflated, and never more than
// the stated size is read, so a ZIP bomb ends in an error; XML is walked with a depth limit.
#include "platform/extraction/office_reader.hpp"

#include <map>
#include <memory>
#include <pugixml.hpp>

#include "base/text.hpp"
#include "platform/extraction/local_extraction.hpp"
#include "platform/extraction/tesseract_engine.hpp"
#include "platform/zip_library.hpp"

namespace tarvex::platform::extraction {

namespace {

// An archive read in memory, through the ZIP module.
class Archive {
 public:
  static Result<Archive> open(std::span<const std::uint8_t> bytes) {
    // libzip reads an empty file as an empty archive; it is none.
    if (bytes.empty()) return fail("not a ZIP archive: the file is empty");
    auto library = zip_library();
    if (!library) return fail(library.error());
    const ZipLibrary& zip = **library;
    zip_error_t error;
    zip.error_init(&error);
    zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) return fail("not a ZIP archive");
    zip_t* z = zip.open_from_source(source, ZIP_RDONLY, &error);
    if (z == nullptr) {
      zip.source_free(source);
      const std::string why = zip.error_strerror(&error);
      zip.error_fini(&error);
      return fail("not a ZIP archive: " + why);
    }
    zip.error_fini(&error);
    return Archive(zip, z);
  }

  bool has(const std::string& name) const {
    return lib_->name_locate(zip_.get(), name.c_str(), 0) >= 0;
  }

  // The part's bytes, refused from its stated size before inflating and cut off at that size.
  Result<std::string> read(const std::string& name, std::uint64_t limit) {
    zip_stat_t st;
    lib_->stat_init(&st);
    if (lib_->stat(zip_.get(), name.c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return fail(name + ": missing from the archive");
    }
    if (st.size > limit) {
      return fail(name + ": " + std::to_string(st.size) + " bytes inflated, over the limit of " +
                  std::to_string(limit));
    }
    if (st.size > kMaxInflatedBytes - inflated_) {
      return fail("the archive inflates to more than " + std::to_string(kMaxInflatedBytes) +
                  " bytes");
    }
    std::unique_ptr<zip_file_t, decltype(ZipLibrary::fclose)> file(
        lib_->fopen(zip_.get(), name.c_str(), 0), lib_->fclose);
    if (!file) return fail(name + ": " + lib_->strerror(zip_.get()));
    std::string out(st.size, '\0');
    std::uint64_t got = 0;
    while (got < st.size) {
      const zip_int64_t n = lib_->fread(file.get(), out.data() + got, st.size - got);
      if (n < 0) return fail(name + ": " + lib_->file_strerror(file.get()));
      if (n == 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    char extra = 0;
    if (got != st.size || lib_->fread(file.get(), &extra, 1) != 0) {
      return fail(name + ": its data does not match its stated size");
    }
    inflated_ += st.size;
    return out;
  }

  Result<pugi::xml_document> xml(const std::string& name) {
    auto text = read(name, kMaxXmlPartBytes);
    if (!text) return fail(std::move(text.error()));
    pugi::xml_document doc;
    // Whitespace-only text is kept: a run of spaces is text in these formats.
    const auto parsed =
        doc.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) return fail(name + ": " + parsed.description());
    return doc;
  }

 private:
  Archive(const ZipLibrary& lib, zip_t* z) : lib_(&lib), zip_(z, lib.discard) {}
  const ZipLibrary* lib_;
  std::unique_ptr<zip_t, decltype(ZipLibrary::discard)> zip_;
  std::uint64_t inflated_ = 0;
};

// Element names without their namespace prefix: documents may use any prefix.
std::string_view local(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const char* attr(const pugi::xml_node& node, std::string_view name) {
  for (const auto& a : node.attributes()) {
    std::string_view n = a.name();
    const auto colon = n.find(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a.value();
  }
  return "";
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (const auto& c : node.children()) {
    if (local(c) == name) return c;
  }
  return {};
}

Result<> check_depth(std::size_t depth) {
  if (depth > kMaxXmlDepth) {
    return fail("the document nests deeper than " + std::to_string(kMaxXmlDepth) + " levels");
  }
  return {};
}

// Relationship id → part name, targets resolved against the folder of the part they belong to.
std::map<std::string, std::string> relationships(Archive& zip, const std::string& rels_name,
                                                 const std::string& folder) {
  std::map<std::string, std::string> out;
  if (!zip.has(rels_name)) return out;
  auto doc = zip.xml(rels_name);
  if (!doc) return out;
  for (const auto& rel : doc->document_element().children()) {
    if (std::string_view(attr(rel, "TargetMode")) == "External") continue;
    std::string target = attr(rel, "Target");
    target = target.starts_with('/') ? target.substr(1) : folder + target;
    out[attr(rel, "Id")] = target;
  }
  return out;
}

class DocxReader {
 public:
  DocxReader(Archive& zip, const ExtractionConfig& config, const OcrRegistry& registry,
             std::vector<ExtractionWarning>& warnings)
      : zip_(zip), config_(config), registry_(registry), warnings_(warnings) {}

  Result<ExtractedDocument> read() {
    auto doc = zip_.xml("word/document.xml");
    if (!doc) return fail(std::move(doc.error()));
    rels_ = relationships(zip_, "word/_rels/document.xml.rels", "word/");
    read_styles();
    read_numbering();
    const auto body = child(doc->document_element(), "body");
    if (auto walked = blocks(body, 1); !walked) return fail(std::move(walked.error()));
    flush_list();
    if (auto noted = notes(footnotes_, "word/footnotes.xml", "footnote"); !noted)
      return fail(std::move(noted.error()));
    if (auto noted = notes(endnotes_, "word/endnotes.xml", "endnote"); !noted)
      return fail(std::move(noted.error()));
    ExtractedDocument out;
    out.content = std::move(text_);
    out.mime_type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    out.images = std::move(images_);
    return out;
  }

 private:
  void read_styles() {
    if (!zip_.has("word/styles.xml")) return;
    auto doc = zip_.xml("word/styles.xml");
    if (!doc) return;
    for (const auto& style : doc->document_element().children()) {
      if (local(style) != "style") continue;
      const std::string name = base::ascii_lower(attr(child(style, "name"), "val"));
      int level = 0;
      if (name == "title") level = 1;
      if (name.starts_with("heading ") && name.size() == 9 && name[8] >= '1' && name[8] <= '6') {
        level = name[8] - '0';
      }
      if (level > 0) heading_styles_[attr(style, "styleId")] = level;
    }
  }

  void read_numbering() {
    if (!zip_.has("word/numbering.xml")) return;
    auto doc = zip_.xml("word/numbering.xml");
    if (!doc) return;
    std::map<std::string, std::map<std::string, bool>> abstract_ordered;
    for (const auto& n : doc->document_element().children()) {
      if (local(n) == "abstractNum") {
        auto& levels = abstract_ordered[attr(n, "abstractNumId")];
        for (const auto& lvl : n.children()) {
          if (local(lvl) != "lvl") continue;
          const std::string_view fmt = attr(child(lvl, "numFmt"), "val");
          levels[attr(lvl, "ilvl")] = !fmt.empty() && fmt != "bullet" && fmt != "none";
        }
      } else if (local(n) == "num") {
        numbering_[attr(n, "numId")] = abstract_ordered[attr(child(n, "abstractNumId"), "val")];
      }
    }
  }

  Result<> blocks(const pugi::xml_node& parent, std::size_t depth) {
    if (auto ok = check_depth(depth); !ok) return ok;
    for (const auto& node : parent.children()) {
      const auto name = local(node);
      if (name == "p") {
        if (auto ok = paragraph(node, depth + 1); !ok) return ok;
      } else if (name == "tbl") {
        flush_list();
        if (auto ok = table(node, depth + 1); !ok) return ok;
      } else if (name != "sectPr" && name != "pPr" && name != "tblPr") {
        if (auto ok = blocks(node, depth + 1); !ok) return ok;
      }
    }
    return {};
  }

  // The text of the runs under `node`, images as embedded links.
  Result<> runs(const pugi::xml_node& node, std::string& out, std::size_t depth) {
    if (auto ok = check_depth(depth); !ok) return ok;
    for (const auto& c : node.children()) {
      const auto name = local(c);
      if (name == "t") {
        out += c.text().get();
      } else if (name == "tab") {
        out += '\t';
      } else if (name == "br" || name == "cr") {
        out += ' ';
      } else if (name == "blip" || name == "imagedata") {
        image(attr(c, name == "blip" ? "embed" : "id"), out);
      } else if (name == "footnoteReference" || name == "endnoteReference") {
        out += "[^" +
               note_label(name == "footnoteReference" ? footnotes_ : endnotes_, attr(c, "id")) +
               "]";
      } else if (name != "pPr" && name != "rPr" && name != "instrText" && name != "delText") {
        if (auto ok = runs(c, out, depth + 1); !ok) return ok;
      }
    }
    return {};
  }

  // The link, and with OCR on images the image's text after it.
  void image(const std::string& rel, std::string& out) {
    ExtractedImage image;
    std::string recognised;
    auto it = rels_.find(rel);
    if (it != rels_.end()) {
      auto bytes = zip_.read(it->second, config_.max_embedded_file_bytes);
      if (!bytes) {
        warnings_.push_back({bytes.error()});
      } else {
        const std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        if (auto size = image_size(data)) {
          image.width = size->width;
          image.height = size->height;
        }
        const auto& images = config_.images;
        if (ocr_enabled(config_) && images && images->run_ocr_on_images &&
            images->append_ocr_text && read_ < images->max_images_per_page) {
          ++read_;
          std::string fallback;
          auto text = recognize_with_pipeline(registry_, data, *config_.ocr, &fallback);
          if (config_.on_progress) config_.on_progress();
          if (!text || !fallback.empty())
            warnings_.push_back({it->second + ": " + (text ? fallback : text.error())});
          if (text && !text->content.empty()) {
            recognised = "\n\n" + text->content + "\n\n";
          }
        }
      }
    }
    images_.push_back(image);
    out += "![](embedded:" + (it == rels_.end() ? rel : it->second) + ")" + recognised;
  }

  Result<> paragraph(const pugi::xml_node& p, std::size_t depth) {
    std::string text;
    if (auto ok = runs(p, text, depth); !ok) return ok;
    const std::string trimmed(base::trim(text));
    const auto props = child(p, "pPr");
    const auto num = child(props, "numPr");
    if (num && !trimmed.empty()) {
      const std::string level = attr(child(num, "ilvl"), "val");
      const auto levels = numbering_.find(attr(child(num, "numId"), "val"));
      const bool ordered =
          levels != numbering_.end() && levels->second.contains(level) && levels->second.at(level);
      const int indent = std::clamp(std::atoi(level.c_str()), 0, 8);
      if (!in_list_) separate();
      in_list_ = true;
      text_ += std::string(static_cast<std::size_t>(indent) * 2, ' ') + (ordered ? "1. " : "- ") +
               trimmed + "\n";
      return {};
    }
    flush_list();
    if (trimmed.empty()) return {};
    separate();
    auto heading = heading_styles_.find(attr(child(props, "pStyle"), "val"));
    if (heading != heading_styles_.end()) {
      text_ += std::string(static_cast<std::size_t>(heading->second), '#') + " ";
    }
    text_ += trimmed + "\n";
    return {};
  }

  Result<> table(const pugi::xml_node& tbl, std::size_t depth) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& tr : tbl.children()) {
      if (local(tr) != "tr") continue;
      auto& row = rows.emplace_back();
      for (const auto& tc : tr.children()) {
        if (local(tc) != "tc") continue;
        std::string cell;
        if (auto ok = runs(tc, cell, depth + 2); !ok) return ok;
        row.emplace_back(base::trim(cell));
      }
    }
    if (rows.empty()) return {};
    separate();
    text_ += markdown_table(rows);
    return {};
  }

  // Footnotes and endnotes, in the order the text refers to them, each a Markdown note.
  struct Notes {
    const char* prefix;                         // "" for footnotes, "e" for endnotes
    std::vector<std::string> order;             // note ids as referred to
    std::map<std::string, std::string> labels;  // note id -> label
  };
  std::string note_label(Notes& notes, const std::string& id) {
    auto [it, added] = notes.labels.try_emplace(id);
    if (added) {
      notes.order.push_back(id);
      it->second = notes.prefix + std::to_string(notes.order.size());
    }
    return it->second;
  }

  // The notes of the part at the end of the text, after the body, so that their images follow the
  // body's in order too. A note never referred to is kept as well; separators are no notes.
  Result<> notes(Notes& notes, const std::string& part, std::string_view element) {
    if (!zip_.has(part)) return {};
    auto doc = zip_.xml(part);
    if (!doc) return fail(std::move(doc.error()));
    std::map<std::string, pugi::xml_node> by_id;
    std::vector<std::string> file_order;
    for (const auto& note : doc->document_element().children()) {
      if (local(note) != element) continue;
      const std::string_view type = attr(note, "type");
      if (!type.empty() && type != "normal") continue;
      by_id[attr(note, "id")] = note;
      file_order.push_back(attr(note, "id"));
    }
    for (const auto& id : file_order) (void)note_label(notes, id);
    bool first = true;
    for (const auto& id : notes.order) {
      auto it = by_id.find(id);
      if (it == by_id.end()) continue;
      std::string text;
      for (const auto& p : it->second.children()) {
        if (local(p) != "p") continue;
        std::string piece;
        if (auto ok = runs(p, piece, 3); !ok) return ok;
        const auto trimmed = base::trim(piece);
        if (trimmed.empty()) continue;
        if (!text.empty()) text += ' ';
        text += trimmed;
      }
      if (first) separate();
      first = false;
      text_ += "[^" + notes.labels[id] + "]: " + text + "\n";
    }
    return {};
  }

  void separate() {
    if (!text_.empty()) text_ += '\n';
  }
  void flush_list() { in_list_ = false; }

  Archive& zip_;
  const ExtractionConfig& config_;
  const OcrRegistry& registry_;
  std::vector<ExtractionWarning>& warnings_;
  std::uint32_t read_ = 0;  // images recognised
  std::map<std::string, std::string> rels_;
  std::map<std::string, int> heading_styles_;
  std::map<std::string, std::map<std::string, bool>> numbering_;
  Notes footnotes_{"", {}, {}};
  Notes endnotes_{"e", {}, {}};
  std::vector<ExtractedImage> images_;
  std::string text_;
  bool in_list_ = false;
};

// "BC12" → column 54 (from 1) and row 12; 0s when it is not a cell reference.
std::pair<std::uint32_t, std::uint32_t> cell_position(std::string_view ref) {
  std::uint64_t column = 0, row = 0;
  std::size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    column = column * 26 + static_cast<std::uint64_t>(std::toupper(ref[i]) - 'A' + 1);
    if (column > 16384) return {0, 0};
  }
  for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) {
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (row > 1'048'576) return {0, 0};
  }
  if (i != ref.size()) return {0, 0};
  return {static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row)};
}

// All the text below a node (a shared string's runs, an inline string).
Result<> all_text(const pugi::xml_node& node, std::string& out, std::size_t depth) {
  if (auto ok = check_depth(depth); !ok) return ok;
  for (const auto& c : node.children()) {
    if (local(c) == "t") {
      out += c.text().get();
    } else if (local(c) != "rPh") {
      if (auto ok = all_text(c, out, depth + 1); !ok) return ok;
    }
  }
  return {};
}

Result<std::string> sheet_table(Archive& zip, const std::string& part,
                                const std::vector<std::string>& shared) {
  auto doc = zip.xml(part);
  if (!doc) return fail(std::move(doc.error()));
  const auto data = child(doc->document_element(), "sheetData");
  std::map<std::uint32_t, std::map<std::uint32_t, std::string>> cells;
  std::uint32_t columns = 0, next_row = 1;
  for (const auto& row : data.children()) {
    if (local(row) != "row") continue;
    std::uint32_t r = static_cast<std::uint32_t>(std::atoll(attr(row, "r")));
    if (r == 0 || r > 1'048'576) r = next_row;
    next_row = r + 1;
    std::uint32_t next_column = 1;
    for (const auto& c : row.children()) {
      if (local(c) != "c") continue;
      auto [column, at_row] = cell_position(attr(c, "r"));
      if (column == 0) column = next_column;
      if (at_row != 0) r = at_row;
      next_column = column + 1;
      const std::string_view type = attr(c, "t");
      std::string value;
      if (type == "inlineStr") {
        if (auto ok = all_text(child(c, "is"), value, 4); !ok) return fail(std::move(ok.error()));
      } else {
        value = child(c, "v").text().get();
        if (type == "s") {
          const auto index = static_cast<std::size_t>(std::atoll(value.c_str()));
          value = index < shared.size() ? shared[index] : std::string();
        } else if (type == "b") {
          value = value == "1" ? "TRUE" : "FALSE";
        }
      }
      if (value.empty()) continue;
      columns = std::max(columns, column);
      cells[r][column] = std::move(value);
    }
  }
  if (cells.empty()) return std::string();
  // Only rows with a value are written; their width is the widest used column.
  if (static_cast<std::uint64_t>(cells.size()) * columns > kMaxSheetCells) {
    return fail(part + ": the sheet spans more than " + std::to_string(kMaxSheetCells) + " cells");
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(cells.size());
  for (auto& [r, values] : cells) {
    auto& out = rows.emplace_back(columns);
    for (auto& [column, value] : values) out[column - 1] = std::move(value);
  }
  return markdown_table(rows);
}

Result<ExtractedDocument> read_workbook(Archive& zip) {
  auto workbook = zip.xml("xl/workbook.xml");
  if (!workbook) return fail(std::move(workbook.error()));
  const auto rels = relationships(zip, "xl/_rels/workbook.xml.rels", "xl/");
  std::vector<std::string> shared;
  if (zip.has("xl/sharedStrings.xml")) {
    auto strings = zip.xml("xl/sharedStrings.xml");
    if (!strings) return fail(std::move(strings.error()));
    for (const auto& si : strings->document_element().children()) {
      if (local(si) != "si") continue;
      if (auto ok = all_text(si, shared.emplace_back(), 2); !ok) {
        return fail(std::move(ok.error()));
      }
    }
  }
  ExtractedDocument out;
  out.mime_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  for (const auto& sheet : child(workbook->document_element(), "sheets").children()) {
    if (local(sheet) != "sheet") continue;
    auto it = rels.find(attr(sheet, "id"));
    if (it == rels.end()) continue;
    auto table = sheet_table(zip, it->second, shared);
    if (!table) return fail(std::move(table.error()));
    if (!out.content.empty()) out.content += '\n';
    out.content += "## " + std::string(attr(sheet, "name")) + "\n\n" + *table;
  }
  return out;
}

std::string table_cell(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return std::string(base::trim(out));
}

}  // namespace

Result<ExtractedDocument> read_docx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config, const OcrRegistry& registry,
                                    std::vector<ExtractionWarning>& warnings) {
  auto zip = Archive::open(bytes);
  if (!zip) return fail(std::move(zip.error()));
  return DocxReader(*zip, config, registry, warnings).read();
}

Result<ExtractedDocument> read_xlsx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config,
                                    std::vector<ExtractionWarning>& warnings) {
  (void)config;
  (void)warnings;
  auto zip = Archive::open(bytes);
  if (!zip) return fail(std::move(zip.error()));
  return read_workbook(*zip);
}

std::string markdown_table(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return {};
  std::size_t columns = 0;
  for (const auto& r : rows) columns = std::max(columns, r.size());
  std::string out;
  auto line = [&](const std::vector<std::string>& r) {
    out += '|';
    for (std::size_t i = 0; i < columns; ++i) {
      out += ' ';
      if (i < r.size()) out += table_cell(r[i]);
      out += " |";
    }
    out += '\n';
  };
  line(rows[0]);
  out += '|';
  for (std::size_t i = 0; i < columns; ++i) out += " --- |";
  out += '\n';
  for (std::size_t r = 1; r < rows.size(); ++r) line(rows[r]);
  return out;
}

}  // namespace tarvex::platform::extraction

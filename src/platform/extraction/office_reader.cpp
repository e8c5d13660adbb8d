// DOCX and XLSX: every part's stated size is checked before it is inflated, and never more than
// the stated size is read, so a ZIP bomb ends in an error; XML is walked with a depth limit.
#include "platform/extraction/office_reader.hpp"

#include <expat.h>
#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <memory>

#include <pugixml.hpp>
#include <type_traits>

#include "base/text.hpp"
#include "platform/extraction/local_extraction.hpp"
#include "platform/extraction/tesseract_engine.hpp"
#include "platform/zip_library.hpp"

namespace tarvex::platform::extraction {

namespace {

// An archive read in memory, through the ZIP module.
class Archive {
 public:
  // The archive reads straight from `bytes` without copying them, so the caller's buffer must
  // outlive the returned Archive. Failures of the library, the source and the opening all come
  // back as errors.
  static Result<Archive> open(std::span<const std::uint8_t> bytes) {
    // libzip reads an empty file as an empty archive; it is none.
    if (bytes.empty()) return fail("not a ZIP archive: the file is empty");
    auto library = zip_library();
    if (!library) return fail(library.error());
    const ZipLibrary& zip = **library;
    zip_error_t error;
    zip.error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's.
    zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) return fail("not a ZIP archive");
    zip_t* z = zip.open_from_source(source, ZIP_RDONLY, &error);
    if (z == nullptr) {
      // The archive takes over the source only when opening succeeds, so after a failure it is
      // still ours to free.
      zip.source_free(source);
      // The message is copied before `error_fini`, because its storage belongs to the error
      // object.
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
    // Written as a subtraction because `inflated_ + st.size` could wrap on a huge stated size. The
    // difference cannot go below zero, since this same test keeps `inflated_` at or under the
    // maximum.
    if (st.size > kMaxInflatedBytes - inflated_) {
      return fail("the archive inflates to more than " + std::to_string(kMaxInflatedBytes) +
                  " bytes");
    }
    std::unique_ptr<zip_file_t, decltype(ZipLibrary::fclose)> file(
        lib_->fopen(zip_.get(), name.c_str(), 0), lib_->fclose);
    if (!file) return fail(name + ": " + lib_->strerror(zip_.get()));
    // The buffer is allocated after both checks, so a false size in the archive's directory cannot
    // ask for more memory than the limits allow.
    std::string out(st.size, '\0');
    std::uint64_t got = 0;
    // One call may return fewer bytes than asked, so reading goes on until the stated size is
    // reached or the data ends early.
    while (got < st.size) {
      const zip_int64_t n = lib_->fread(file.get(), out.data() + got, st.size - got);
      if (n < 0) return fail(name + ": " + lib_->file_strerror(file.get()));
      if (n == 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    // One byte more is asked for. A result of 1 means the part holds more than it states, a
    // negative one that an error showed up at its end; both fail, as does a short read.
    char extra = 0;
    if (got != st.size || lib_->fread(file.get(), &extra, 1) != 0) {
      return fail(name + ": its data does not match its stated size");
    }
    // Charged after the part has been read whole, so a refused part does not use up the archive's
    // total.
    inflated_ += st.size;
    return out;
  }

  // pugixml copies the buffer it parses, so the document stays valid after `text` is gone.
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
  // `discard` closes the archive without writing anything back, which suits one opened read-only.
  Archive(const ZipLibrary& lib, zip_t* z) : lib_(&lib), zip_(z, lib.discard) {}
  const ZipLibrary* lib_;
  std::unique_ptr<zip_t, decltype(ZipLibrary::discard)> zip_;
  std::uint64_t inflated_ = 0;
};

// Element names without their namespace prefix: documents may use any prefix.
std::string_view local(const pugi::xml_node& node) {
  // "w:p" gives "p", and a name without a colon is returned whole. The view points into the
  // document and lives no longer than it.
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Returns the first attribute whose local name matches, so "r:id" is found as "id". A missing
// attribute or a null node gives "", which lets callers chain lookups without testing each step.
const char* attr(const pugi::xml_node& node, std::string_view name) {
  for (const auto& a : node.attributes()) {
    std::string_view n = a.name();
    const auto colon = n.find(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a.value();
  }
  return "";
}

// Looks at direct children and returns the first match, or a null node. Searching a null node
// gives a null node again.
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
  // A part without relationships is normal, and one that cannot be parsed is treated alike: the
  // map is empty and lookups simply miss.
  if (!zip.has(rels_name)) return out;
  auto doc = zip.xml(rels_name);
  if (!doc) return out;
  for (const auto& rel : doc->document_element().children()) {
    // External targets lie outside the archive, so there is no part to read for them.
    if (std::string_view(attr(rel, "TargetMode")) == "External") continue;
    std::string target = attr(rel, "Target");
    // With the folder "word/", "media/a.png" becomes "word/media/a.png", while "/word/media/a.png"
    // loses its slash and ignores the folder. Archive names carry no leading slash.
    target = target.starts_with('/') ? target.substr(1) : folder + target;
    out[attr(rel, "Id")] = target;
  }
  return out;
}

// Turns one document into Markdown by appending to `text_` in reading order. Each block ends with
// a newline and `separate` puts the blank line between blocks. The reader keeps references to its
// constructor's arguments, and `read` moves the results out, so an instance serves for one call.
class DocxReader {
 public:
  DocxReader(Archive& zip, const ExtractionConfig& config, const OcrRegistry& registry,
             std::vector<ExtractionWarning>& warnings)
      : zip_(zip), config_(config), registry_(registry), warnings_(warnings) {}

  // The lookup tables must be filled before the body is walked, because paragraphs and images
  // consult them at once. The notes come last, since their labels depend on the references met in
  // the body.
  Result<ExtractedDocument> read() {
    auto doc = zip_.xml("word/document.xml");
    if (!doc) return fail(std::move(doc.error()));
    rels_ = relationships(zip_, "word/_rels/document.xml.rels", "word/");
    read_styles();
    read_numbering();
    // Without a body this is a null node, which has no children, so the text is empty rather than
    // an error.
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
  // Fills `heading_styles_` from style id to heading level. A missing or unreadable styles part
  // leaves it empty, and headings then come out as plain paragraphs.
  void read_styles() {
    if (!zip_.has("word/styles.xml")) return;
    auto doc = zip_.xml("word/styles.xml");
    if (!doc) return;
    for (const auto& style : doc->document_element().children()) {
      if (local(style) != "style") continue;
      // The level comes from the style's name, while paragraphs refer to its id, so the id is what
      // the map is keyed by.
      const std::string name = base::ascii_lower(attr(child(style, "name"), "val"));
      int level = 0;
      if (name == "title") level = 1;
      // "heading 3" has nine characters and gives level 3. "heading 10" is too long and "heading
      // 7" out of range, as Markdown has six levels. The size is tested before index 8 is read.
      if (name.starts_with("heading ") && name.size() == 9 && name[8] >= '1' && name[8] <= '6') {
        level = name[8] - '0';
      }
      if (level > 0) heading_styles_[attr(style, "styleId")] = level;
    }
  }

  // A paragraph names a `num`, which points to an `abstractNum`, which holds the format of each
  // level. This resolves the chain into `numbering_`, so that a paragraph needs one lookup by
  // number id and one by level.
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
          // Any stated format other than "bullet" and "none" counts as ordered, be it decimal,
          // roman or letters. A level without a format is unordered.
          levels[attr(lvl, "ilvl")] = !fmt.empty() && fmt != "bullet" && fmt != "none";
        }
      } else if (local(n) == "num") {
        // The levels are copied as known at this point, so the abstract definitions have to come
        // before the `num` elements. An unknown id yields an empty set of levels, and its items
        // become bullets.
        numbering_[attr(n, "numId")] = abstract_ordered[attr(child(n, "abstractNumId"), "val")];
      }
    }
  }

  // Walks block-level content, handing paragraphs and tables on and descending into anything else
  // except property elements. The depth check bounds the recursion, so deeply nested input ends in
  // an error instead of a stack overflow.
  Result<> blocks(const pugi::xml_node& parent, std::size_t depth) {
    if (auto ok = check_depth(depth); !ok) return ok;
    for (const auto& node : parent.children()) {
      const auto name = local(node);
      if (name == "p") {
        if (auto ok = paragraph(node, depth + 1); !ok) return ok;
      } else if (name == "tbl") {
        // A list before the table ends here, so that items after the table start a new list with a
        // blank line.
        flush_list();
        if (auto ok = table(node, depth + 1); !ok) return ok;
      } else if (name != "sectPr" && name != "pPr" && name != "tblPr") {
        // Wrappers such as content controls are looked through: the paragraphs inside `sdt` and
        // `sdtContent` are read as if they stood directly in the body.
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
        // A line break becomes a space, so that it does not split a heading, list item or table
        // row over several output lines.
        out += ' ';
      } else if (name == "blip" || name == "imagedata") {
        // DrawingML pictures name their relationship in `embed`, the older VML ones in `id`.
        image(attr(c, name == "blip" ? "embed" : "id"), out);
      } else if (name == "footnoteReference" || name == "endnoteReference") {
        // Asking for the label also registers the note, so the order of these calls decides the
        // numbering.
        out += "[^" +
               note_label(name == "footnoteReference" ? footnotes_ : endnotes_, attr(c, "id")) +
               "]";
      } else if (name != "pPr" && name != "rPr" && name != "instrText" && name != "delText") {
        // Properties, field instructions and deleted text are left out. Other elements, such as
        // runs, hyperlinks and text boxes, are searched for text further down.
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
        // An unreadable image costs a warning, not the document. Its link is still written and its
        // size stays unset.
        warnings_.push_back({bytes.error()});
      } else {
        const std::span<const std::uint8_t> data(
            reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        if (auto size = image_size(data)) {
          image.width = size->width;
          image.height = size->height;
        }
        const auto& images = config_.images;
        // `read_` is not reset while a document is read, so the per-page maximum acts here as a
        // maximum for the whole document, notes included.
        if (ocr_enabled(config_) && images && images->run_ocr_on_images &&
            images->append_ocr_text && read_ < images->max_images_per_page) {
          // Counted before the attempt, so a failed recognition uses up one of the allowed images
          // too.
          ++read_;
          std::string fallback;
          auto text = recognize_with_pipeline(registry_, data, *config_.ocr, &fallback);
          if (config_.on_progress) config_.on_progress();
          // A warning is due in two cases: recognition failed, or it succeeded but left a message
          // in `fallback`. In the second case the text is still used.
          if (!text || !fallback.empty())
            warnings_.push_back({it->second + ": " + (text ? fallback : text.error())});
          if (text && !text->content.empty()) {
            // Blank lines set the recognised text apart from its surroundings. Inside a table cell
            // `table_cell` later turns them into spaces.
            recognised = "\n\n" + text->content + "\n\n";
          }
        }
      }
    }
    images_.push_back(image);
    // A relationship that does not resolve leaves its bare id in the link in place of a part name.
    out += "![](embedded:" + (it == rels_.end() ? rel : it->second) + ")" + recognised;
  }

  // A paragraph becomes a list item, a heading or plain text, tested in that order, so a numbered
  // heading is written as a list item.
  Result<> paragraph(const pugi::xml_node& p, std::size_t depth) {
    std::string text;
    if (auto ok = runs(p, text, depth); !ok) return ok;
    const std::string trimmed(base::trim(text));
    const auto props = child(p, "pPr");
    const auto num = child(props, "numPr");
    // An empty numbered paragraph is no item. It falls through to the code below, where it ends
    // the list and writes nothing.
    if (num && !trimmed.empty()) {
      const std::string level = attr(child(num, "ilvl"), "val");
      const auto levels = numbering_.find(attr(child(num, "numId"), "val"));
      const bool ordered =
          levels != numbering_.end() && levels->second.contains(level) && levels->second.at(level);
      // A missing level reads as 0, and the clamp bounds the indent whatever the document states.
      // Level 2 gives four spaces. Every ordered item is written as "1. ", since Markdown
      // renderers do the counting.
      const int indent = std::clamp(std::atoi(level.c_str()), 0, 8);
      // Only the first item is set off by a blank line; the following ones must stay on adjacent
      // lines to form one list.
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
    // A style of level 2 gives "## "; a paragraph whose style is not in the map gets no prefix.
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
        // The depth grows by two for the row and the cell between the table and its content. A
        // table nested in a cell is flattened into that cell's text.
        if (auto ok = runs(tc, cell, depth + 2); !ok) return ok;
        row.emplace_back(base::trim(cell));
      }
    }
    if (rows.empty()) return {};
    auto written = markdown_table(rows);
    // A table over the size limit fails the whole document rather than being cut short.
    if (!written) return fail(std::move(written.error()));
    separate();
    text_ += *written;
    return {};
  }

  // Footnotes and endnotes, in the order the text refers to them, each a Markdown note.
  struct Notes {
    const char* prefix;                         // "" for footnotes, "e" for endnotes
    // Position in this list, counted from 1, is the number in the note's label.
    std::vector<std::string> order;             // note ids as referred to
    std::map<std::string, std::string> labels;  // note id -> label
  };
  // The first call for an id gives it the next number, later calls return the same label. If the
  // first footnote referred to has id "7", it becomes "1"; the first endnote becomes "e1".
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
    // A document without such notes is fine, but a notes part that is present and unreadable is an
    // error, unlike the styles and numbering parts.
    if (!zip_.has(part)) return {};
    auto doc = zip_.xml(part);
    if (!doc) return fail(std::move(doc.error()));
    // The nodes are handles into `doc`, which therefore has to stay alive until the notes are
    // written.
    std::map<std::string, pugi::xml_node> by_id;
    std::vector<std::string> file_order;
    for (const auto& note : doc->document_element().children()) {
      if (local(note) != element) continue;
      const std::string_view type = attr(note, "type");
      if (!type.empty() && type != "normal") continue;
      by_id[attr(note, "id")] = note;
      file_order.push_back(attr(note, "id"));
    }
    // Notes the body referred to have their labels already and keep them. The rest are numbered
    // after them, in the order of the part.
    for (const auto& id : file_order) (void)note_label(notes, id);
    bool first = true;
    for (const auto& id : notes.order) {
      auto it = by_id.find(id);
      // An id that was referred to but has no note in the part gets no definition; its number
      // stays taken.
      if (it == by_id.end()) continue;
      std::string text;
      for (const auto& p : it->second.children()) {
        if (local(p) != "p") continue;
        std::string piece;
        // The root, the note and the paragraph make three levels, so the walk starts at depth 3.
        if (auto ok = runs(p, piece, 3); !ok) return ok;
        const auto trimmed = base::trim(piece);
        if (trimmed.empty()) continue;
        if (!text.empty()) text += ' ';
        // The paragraphs of a note are joined with spaces, so that its definition holds together
        // as one Markdown note.
        text += trimmed;
      }
      if (first) separate();
      first = false;
      text_ += "[^" + notes.labels[id] + "]: " + text + "\n";
    }
    return {};
  }

  // Every block written to `text_` ends with a newline, so one more makes a blank line. At the
  // very start nothing is added.
  void separate() {
    if (!text_.empty()) text_ += '\n';
  }
  // Items are written as they are met, so ending a list means no more than clearing the flag. The
  // next item then calls `separate` first.
  void flush_list() { in_list_ = false; }

  Archive& zip_;
  const ExtractionConfig& config_;
  const OcrRegistry& registry_;
  std::vector<ExtractionWarning>& warnings_;
  std::uint32_t read_ = 0;  // images recognised
  std::map<std::string, std::string> rels_;
  std::map<std::string, int> heading_styles_;
  // Number id, then level as written in the document, to whether that level is ordered.
  std::map<std::string, std::map<std::string, bool>> numbering_;
  Notes footnotes_{"", {}, {}};
  Notes endnotes_{"e", {}, {}};
  // In the order of the links in `text_`, body first, then footnotes and endnotes.
  std::vector<ExtractedImage> images_;
  std::string text_;
  bool in_list_ = false;
};

// "BC12" → column 54 (from 1) and row 12; 0s when it is not a cell reference.
std::pair<std::uint32_t, std::uint32_t> cell_position(std::string_view ref) {
  std::uint64_t column = 0, row = 0;
  std::size_t i = 0;
  // Letters are digits in base 26 with A as 1, so "AB" is 1 * 26 + 2 = 28. "XFD" gives 16384 and
  // passes, "XFE" is refused. Testing inside the loop keeps a long run of letters from
  // overflowing.
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    column = column * 26 + static_cast<std::uint64_t>(std::toupper(ref[i]) - 'A' + 1);
    if (column > 16384) return {0, 0};
  }
  for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) {
    row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (row > 1'048'576) return {0, 0};
  }
  // Anything left after letters and digits makes the reference invalid. A partial one passes with
  // a 0 for what is lacking: "B" gives {2, 0} and "12" gives {0, 12}, and the caller fills each
  // gap by itself.
  if (i != ref.size()) return {0, 0};
  return {static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row)};
}

std::string_view local_name(const XML_Char* name) {
  std::string_view n = name;
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Expat passes names and values alternately in one array that ends with a null pointer, hence the
// steps of two. A missing attribute gives "".
const char* xml_attr(const XML_Char** attrs, std::string_view name) {
  for (; attrs && *attrs; attrs += 2) {
    if (local_name(attrs[0]) == name) return attrs[1];
  }
  return "";
}

// A workbook's XML parts read as a stream: a sheet of two million cells takes as much memory as
// its cells' texts, never a tree of them. The part is walked element by element with its depth
// bounded; `open`, `close` and `text` see local names and the path of open elements.
class XmlStream {
 public:
  virtual ~XmlStream() = default;

  // Feeds the whole part to the parser in one final call, during which the virtual handlers run.
  // An error is not cleared afterwards, so a new object is needed for each part.
  Result<> parse(const std::string& part, const std::string& bytes) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) return fail(part + ": out of memory");
    // Expat's callbacks are plain functions, and this pointer is how they find the object again.
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), &XmlStream::on_open, &XmlStream::on_close);
    XML_SetCharacterDataHandler(parser.get(), &XmlStream::on_text);
    parser_ = parser.get();
    const auto status =
        XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    parser_ = nullptr;
    // Tested before the status, because a stopped parser also reports a failure, and its general
    // message would hide the reason given to `stop`.
    if (!error_.empty()) return fail(part + ": " + error_);
    if (status != XML_STATUS_OK)
      return fail(part + ": " + XML_ErrorString(XML_GetErrorCode(parser.get())));
    return {};
  }

 protected:
  virtual void open(std::string_view name, const XML_Char** attrs) = 0;
  virtual void close(std::string_view name) = 0;
  virtual void text(std::string_view chars) = 0;
  // Ends the walk with `why`.
  void stop(std::string why) {
    // The first reason is kept, as it is the one that ended the walk.
    if (error_.empty()) error_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }
  std::size_t depth() const { return names_.size(); }
  // Level 1 is the root and `at(depth())` the current element; `level` must lie between 1 and
  // `depth()`. The view is meant for use at once, since it points into the stack of names.
  std::string_view at(std::size_t level) const { return names_[level - 1]; }  // from 1

 private:
  static void on_open(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<XmlStream*>(self);
    // Expat may still deliver some callbacks after being stopped. This test, repeated in the other
    // two handlers, keeps them from reaching the subclass.
    if (!s->error_.empty()) return;
    // The name is pushed before `open` is called, so `depth()` already counts the element being
    // opened.
    s->names_.emplace_back(local_name(name));
    if (s->names_.size() > kMaxXmlDepth) {
      s->stop("the document nests deeper than " + std::to_string(kMaxXmlDepth) + " levels");
      return;
    }
    s->open(s->names_.back(), attrs);
  }
  static void on_close(void* self, const XML_Char* name) {
    auto* s = static_cast<XmlStream*>(self);
    if (!s->error_.empty() || s->names_.empty()) return;
    // `close` runs before the name is popped, so it sees the same depth as the matching `open`.
    // Subclasses rely on this to pair the two.
    s->close(local_name(name));
    s->names_.pop_back();
  }
  // Expat may split one text into several calls, at an entity or a line end for instance, so
  // handlers append and do not assign.
  static void on_text(void* self, const XML_Char* chars, int length) {
    auto* s = static_cast<XmlStream*>(self);
    if (!s->error_.empty()) return;
    s->text(std::string_view(chars, static_cast<std::size_t>(length)));
  }

  XML_Parser parser_ = nullptr;
  std::vector<std::string> names_;
  std::string error_;
};

// The text of each shared string (<sst><si>…): every <t> below it but those of phonetic runs.
class SharedStrings final : public XmlStream {
 public:
  // Cells refer to these by position, so an empty `<si>` still takes its place.
  std::vector<std::string> strings;
  std::vector<std::uint64_t> cell_bytes;  // each string's bytes in a cell, counted once

 private:
  void open(std::string_view name, const XML_Char**) override {
    if (depth() == 2 && name == "si") {
      strings.emplace_back();
      in_si_ = true;
    } else if (in_si_ && name == "rPh" && rph_ == 0) {
      // Remembers the outermost phonetic run by its depth, and text is ignored until the element
      // at that depth closes. Such runs give the pronunciation, which would otherwise repeat the
      // string.
      rph_ = depth();
    }
  }
  void close(std::string_view) override {
    if (rph_ == depth()) rph_ = 0;
    if (depth() == 2 && in_si_) {
      in_si_ = false;
      // Measured once the string is complete. Many cells may point to one long string, and
      // counting it anew for each would take time in proportion to all of them.
      cell_bytes.push_back(table_cell_bytes(strings.back()));
    }
  }
  void text(std::string_view chars) override {
    if (in_si_ && rph_ == 0 && depth() > 2 && at(depth()) == "t") strings.back() += chars;
  }
  bool in_si_ = false;
  std::size_t rph_ = 0;  // depth of the open phonetic run, 0 when none
};

// A sheet's cells (<worksheet><sheetData><row><c>…), each referring to its text where it already
// lies (the shared strings) or kept once, and counted as it is read, so a table too large to
// write is refused before anything of it is built.
class SheetCells final : public XmlStream {
 public:
  // The cells keep views into `shared`, so it must outlive this object and its strings must not
  // change.
  explicit SheetCells(const SharedStrings& shared) : shared_(shared) {}

  // Row, then column, both from 1. The maps hold used cells alone and iterate in order, even when
  // the sheet states its cells out of order.
  std::map<std::uint32_t, std::map<std::uint32_t, std::string_view>> cells;
  std::uint32_t columns = 0;

 private:
  void open(std::string_view name, const XML_Char** attrs) override {
    const std::size_t d = depth();
    if (d == 2 && name == "sheetData" && !seen_data_) {
      seen_data_ = in_data_ = true;
    } else if (in_data_ && d == 3 && name == "row") {
      // A row without a usable number takes the one after the previous row, as the attribute is
      // optional.
      std::uint32_t r = static_cast<std::uint32_t>(std::atoll(xml_attr(attrs, "r")));
      if (r == 0 || r > 1'048'576) r = next_row_;
      row_ = r;
      next_row_ = r + 1;
      next_column_ = 1;
    } else if (in_data_ && d == 4 && name == "c" && at(3) == "row") {
      // The cell's own reference decides when it has one, and a missing part is filled from the
      // position. After a cell in column 2, one without a reference lands in column 3.
      auto [column, at_row] = cell_position(xml_attr(attrs, "r"));
      if (column == 0) column = next_column_;
      if (at_row != 0) row_ = at_row;
      next_column_ = column + 1;
      column_ = column;
      type_ = xml_attr(attrs, "t");
      in_cell_ = true;
      value_.clear();
      seen_v_ = seen_is_ = false;
    } else if (in_cell_ && d == 5 && name == "v" && !seen_v_) {
      seen_v_ = in_v_ = true;
    } else if (in_cell_ && d == 5 && name == "is" && !seen_is_) {
      seen_is_ = in_is_ = true;
    } else if (in_is_ && name == "rPh" && rph_ == 0) {
      rph_ = depth();
    }
  }

  void close(std::string_view) override {
    const std::size_t d = depth();
    if (rph_ == d) rph_ = 0;
    // Closing any child of the cell ends the value, so stray text between its elements is not
    // collected.
    if (d == 5) in_v_ = in_is_ = false;
    // The value is complete only when the cell closes, so it is stored here.
    if (d == 4 && in_cell_) {
      in_cell_ = false;
      add_cell();
    }
    if (d == 2) in_data_ = false;
  }

  void text(std::string_view chars) override {
    if (in_v_ && depth() == 5) value_ += chars;
    if (in_is_ && rph_ == 0 && depth() > 5 && at(depth()) == "t") value_ += chars;
  }

  // Finds the cell's text by its type, stores a view of it and updates the running size. Each
  // stored view points to `own_`, to the shared strings or to a literal, not to `value_`, which is
  // reused.
  void add_cell() {
    std::string_view value;
    std::uint64_t bytes = 0;
    if (type_ == "inlineStr") {
      if (!seen_is_) return;
      value = own_.emplace_back(std::move(value_));
      bytes = table_cell_bytes(value);
    } else if (type_ == "s") {
      // A negative index turns into a very large unsigned number, so the single comparison below
      // drops it along with those past the end.
      const auto index = static_cast<std::size_t>(std::atoll(value_.c_str()));
      if (index >= shared_.strings.size()) return;
      value = shared_.strings[index];
      bytes = shared_.cell_bytes[index];
    } else if (type_ == "b") {
      value = value_ == "1" ? "TRUE" : "FALSE";
      bytes = value.size();
    } else {
      // Numbers, formula results and errors are kept as the sheet stores them, with no number
      // format applied.
      value = own_.emplace_back(std::move(value_));
      bytes = table_cell_bytes(value);
    }
    value_.clear();
    // Empty cells are dropped before the width is updated, so formatted but unused columns do not
    // widen the table.
    if (value.empty()) return;
    columns = std::max(columns, column_);
    auto& slot = cells[row_][column_];
    // A cell stated twice counts once, as the table writes it once.
    if (!slot.empty()) cell_bytes_ -= std::min(cell_bytes_, table_cell_bytes(slot));
    slot = value;
    cell_bytes_ += bytes;
    // Only rows with a value are written; their width is the widest used column.
    if (static_cast<std::uint64_t>(cells.size()) * columns > kMaxSheetCells) {
      // The full rectangle counts, not the used cells: two rows, one of them using column 16384,
      // make 2 * 16384 = 32768 cells, because each row is padded to the full width.
      stop("the sheet spans more than " + std::to_string(kMaxSheetCells) + " cells");
    } else if (markdown_table_bytes(cells.size(), columns, cell_bytes_) > kMaxTableBytes) {
      // The same estimate that `markdown_table` checks, applied after each cell, so an oversized
      // sheet stops the parse early.
      stop(std::string(kTableTooLarge));
    }
  }

  const SharedStrings& shared_;
  std::deque<std::string> own_;  // texts not shared, at stable addresses for the views
  std::uint64_t cell_bytes_ = 0;
  bool seen_data_ = false, in_data_ = false;
  std::uint32_t row_ = 1, next_row_ = 1, next_column_ = 1, column_ = 1;
  bool in_cell_ = false, in_v_ = false, in_is_ = false, seen_v_ = false, seen_is_ = false;
  std::size_t rph_ = 0;
  std::string type_, value_;
};

Result<std::string> sheet_table(Archive& zip, const std::string& part,
                                const SharedStrings& shared) {
  auto bytes = zip.read(part, kMaxXmlPartBytes);
  if (!bytes) return fail(std::move(bytes.error()));
  SheetCells sheet(shared);
  if (auto read = sheet.parse(part, *bytes); !read) return fail(std::move(read.error()));
  // The XML is no longer needed, as the views do not point into it. Releasing it before the rows
  // are copied lowers the peak memory.
  bytes->clear();
  bytes->shrink_to_fit();
  if (sheet.cells.empty()) return std::string();
  std::vector<std::vector<std::string>> rows;
  rows.reserve(sheet.cells.size());
  for (auto& [r, values] : sheet.cells) {
    auto& out = rows.emplace_back(sheet.columns);
    // Columns count from 1 and the vector from 0. Cells without a value stay empty strings.
    for (auto& [column, value] : values) out[column - 1] = value;
  }
  return markdown_table(rows);
}

Result<ExtractedDocument> read_workbook(Archive& zip) {
  auto workbook = zip.xml("xl/workbook.xml");
  if (!workbook) return fail(std::move(workbook.error()));
  const auto rels = relationships(zip, "xl/_rels/workbook.xml.rels", "xl/");
  // Filled before the first sheet is read, because cells look up their strings while being parsed.
  SharedStrings shared;
  if (zip.has("xl/sharedStrings.xml")) {
    auto bytes = zip.read("xl/sharedStrings.xml", kMaxXmlPartBytes);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto read = shared.parse("xl/sharedStrings.xml", *bytes); !read)
      return fail(std::move(read.error()));
  }
  ExtractedDocument out;
  out.mime_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  for (const auto& sheet : child(workbook->document_element(), "sheets").children()) {
    if (local(sheet) != "sheet") continue;
    // Matches the prefixed relationship id, as in "r:id". The separate `sheetId` attribute has
    // another local name and is not taken for it.
    auto it = rels.find(attr(sheet, "id"));
    // A sheet whose relationship is missing or external is passed over, whereas one that resolves
    // but cannot be read fails the workbook.
    if (it == rels.end()) continue;
    auto table = sheet_table(zip, it->second, shared);
    if (!table) return fail(std::move(table.error()));
    if (!out.content.empty()) out.content += '\n';
    // A sheet without values gives an empty table, so its heading still shows that it exists.
    out.content += "## " + std::string(attr(sheet, "name")) + "\n\n" + *table;
  }
  return out;
}

}  // namespace

Result<ExtractedDocument> read_docx(std::span<const std::uint8_t> bytes,
                                    const ExtractionConfig& config, const OcrRegistry& registry,
                                    std::vector<ExtractionWarning>& warnings) {
  auto zip = Archive::open(bytes);
  if (!zip) return fail(std::move(zip.error()));
  // The reader borrows the local archive, which is fine because the result owns its text and
  // images.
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

// Gives the size of a table before it is built. Two rows of two columns with 4 bytes of text make
// 2 * 8 for the row frames, 14 for the rule and 4 for the text, 34 in all.
std::uint64_t markdown_table_bytes(std::uint64_t rows, std::uint64_t columns,
                                   std::uint64_t cell_bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Sums and products stick at the largest value instead of wrapping, so an enormous table cannot
  // come out small and pass the limit.
  const auto times = [](std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kMax / a ? kMax : a * b;
  };
  const auto plus = [](std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; };
  // "| a | b |\n" for every row, and "| --- | --- |\n" under the head.
  const std::uint64_t line = plus(2, times(3, columns));
  return plus(plus(times(rows, line), plus(2, times(6, columns))), cell_bytes);
}

// A bare pipe would end the cell and a line break the row, so the one is escaped and the other
// becomes a space: "a|b", a newline and "c" give "a\|b c".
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
  // Trimmed last, so that spaces made from line breaks at the edges go too.
  return std::string(base::trim(out));
}

// An upper bound on what `table_cell` returns: each pipe gains one byte, line breaks keep their
// length and trimming can only shorten. "a|b" counts 4.
std::uint64_t table_cell_bytes(std::string_view raw) {
  return raw.size() + static_cast<std::uint64_t>(std::count(raw.begin(), raw.end(), '|'));
}

void append_table_row(std::string& out, const std::vector<std::string>& row, std::size_t columns) {
  out += '|';
  for (std::size_t i = 0; i < columns; ++i) {
    out += ' ';
    // Rows shorter than the table get empty cells, so every line has the same number of columns.
    if (i < row.size()) out += table_cell(row[i]);
    out += " |";
  }
  out += '\n';
}

void append_table_rule(std::string& out, std::size_t columns) {
  out += '|';
  for (std::size_t i = 0; i < columns; ++i) out += " --- |";
  out += '\n';
}

// The first row serves as the head, which Markdown tables require, so a single row gives a head
// and a rule with nothing below. No rows give an empty string.
Result<std::string> markdown_table(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return std::string();
  std::size_t columns = 0;
  std::uint64_t cell_bytes = 0;
  for (const auto& r : rows) {
    columns = std::max(columns, r.size());
    for (const auto& cell : r) cell_bytes += table_cell_bytes(cell);
  }
  // Checked before any output is built, with the padding of short rows included through `columns`.
  if (markdown_table_bytes(rows.size(), columns, cell_bytes) > kMaxTableBytes)
    return fail(std::string(kTableTooLarge));
  std::string out;
  append_table_row(out, rows[0], columns);
  append_table_rule(out, columns);
  for (std::size_t r = 1; r < rows.size(); ++r) append_table_row(out, rows[r], columns);
  return out;
}

}  // namespace tarvex::platform::extraction

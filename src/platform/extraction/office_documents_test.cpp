// PDF, DOCX and XLSX files made here (cairo's PDF surface, hand-written PDFs, archives built with
// libzip), hostile ones among them, and the PDFs Debian's documentation packages install, read
// beside pdftotext.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "platform/extraction/local_extraction.hpp"
#include "platform/extraction/office_reader.hpp"
#include "platform/testing/ocr_fixtures.hpp"
#include "platform/testing/table_fixtures.hpp"
#include "platform/testing/test_folders.hpp"

namespace tarvex::platform::extraction {
namespace {

namespace fs = std::filesystem;
using platform::testing::pdf_of;
using platform::testing::word_recall;
using platform::testing::words_of;
using platform::testing::zip_of;

// One switch for both kinds of run. With `ocr` false no OCR block is set at all; with true, pages
// judged to be scans are read by Tesseract. Reading pictures on ordinary text pages is a further
// PDF option, which the test that needs it sets itself.
ExtractionConfig config_for(bool ocr) {
  ExtractionConfig config;
  config.output_format = OutputFormat::Markdown;
  config.disable_ocr = !ocr;
  config.images = ImageExtractionConfig{.run_ocr_on_images = ocr, .append_ocr_text = ocr};
  config.pdf_options = PdfConfig{};
  // Asks for the text page by page; the PDF tests compare `pages` as well as the joined content.
  config.pages = PageConfig{.extract_pages = true};
  if (ocr) {
    OcrConfig block;
    OcrQualityThresholds thresholds;
    // A page with less text of its own than this counts as a scan. The tests lie clearly on either
    // side: the ledger page holds the single word "Ledger", the harbour report 264 characters
    // without blanks.
    thresholds.min_non_whitespace_per_page = 200;
    // Accepts whatever Tesseract reads, so a result cannot be lost because its quality was judged
    // too low.
    thresholds.pipeline_min_quality = 0;
    block.pipeline = OcrPipeline{{{"tesseract", 100}}, thresholds};
    block.quality_thresholds = thresholds;
    config.ocr = block;
    config.ocr_strategy = {OcrMode::ScannedPages, 0.5};
  }
  return config;
}

class OfficeDocuments : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, std::string_view bytes) {
    const auto path = folders_.folder("docs") / name;
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the path is handed to the library.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
  }
  Result<ExtractionAnswer> extract(const fs::path& path, bool ocr = false) {
    return library_.extract_file(path, config_for(ocr));
  }
  // For tests that expect success and look at the document alone. It uses EXPECT because ASSERT
  // cannot return a value; on failure the empty document lets the caller's checks fail in their
  // turn.
  ExtractedDocument only(const fs::path& path, bool ocr = false) {
    auto answer = extract(path, ocr);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    if (!answer || answer->documents.empty()) return {};
    return answer->documents.front();
  }

  platform::testing::TestFolders folders_{"tarvex_office"};
  LocalDocumentExtraction library_;
};

// A PDF of text pages drawn by cairo, a line per entry.
void text_pdf(const fs::path& path, const std::vector<std::vector<std::string>>& pages) {
  // 595 by 842 points is an A4 page.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  for (const auto& lines : pages) {
    // Cairo measures from the top of the page downwards, so a growing y moves down. Lines stand 22
    // points apart for 14-point letters, close enough to be read as one paragraph.
    double y = 80;
    for (const auto& line : lines) {
      cairo_move_to(cr, 60, y);
      cairo_show_text(cr, line.c_str());
      y += 22;
    }
    // Ends the page; what is drawn afterwards goes onto a new one, so each entry of `pages`
    // becomes a page of its own.
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // The context holds a reference to the surface, so both must be released before cairo finishes
  // the file. Reading it earlier would find an incomplete PDF.
  cairo_surface_destroy(surface);
}

// A one-page PDF whose only content is a picture of the lines: a scan.
void scanned_pdf(const fs::path& path, const std::vector<std::string>& lines) {
  const auto png = platform::testing::render_text_png({.lines = lines, .pixel_height = 40});
  // ASSERT in a helper returns from the helper only. The test calling it goes on and fails again
  // at its own checks.
  ASSERT_FALSE(png.empty()) << "the DejaVu font is missing";
  const fs::path png_path = path.string() + ".png";
  std::ofstream(png_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
  cairo_surface_t* image = cairo_image_surface_create_from_png(png_path.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  const double w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
  // The page is made exactly as large as the scaled picture: at 0.3 points per pixel, 1000 pixels
  // become 300 points, which is a scan of 240 pixels per inch without a margin.
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), w * 0.3, h * 0.3);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, 0.3, 0.3);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_surface_destroy(image);
}

// One page of text lines, with pictures of text drawn between them: `pictures[i]` (if any) stands
// before line i, as a scanned note pasted into a report.
void text_pdf_with_pictures(const fs::path& path, const std::vector<std::string>& lines,
                            const std::map<std::size_t, std::vector<std::string>>& pictures) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  double y = 60;
  int n = 0;
  // Runs one step past the last line so that a picture can also stand after all the text; the
  // break below leaves before a line that does not exist is drawn.
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    if (auto it = pictures.find(i); it != pictures.end()) {
      const auto png = platform::testing::render_text_png({.lines = it->second});
      ASSERT_FALSE(png.empty()) << "the DejaVu font is missing";
      // Numbered names keep several pictures of one document from overwriting each other's file.
      const fs::path png_path = path.string() + std::to_string(n++) + ".png";
      std::ofstream(png_path, std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
      cairo_surface_t* image = cairo_image_surface_create_from_png(png_path.c_str());
      ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
      // Saved here and restored after painting; otherwise the shift and the scale of 0.4 would
      // also apply to the text lines and pictures that follow.
      cairo_save(cr);
      cairo_translate(cr, 60, y);
      cairo_scale(cr, 0.4, 0.4);
      cairo_set_source_surface(cr, image, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
      // Moves below the picture by its height on the page, not in pixels: 100 pixels take 40
      // points, and 20 more are left free.
      y += cairo_image_surface_get_height(image) * 0.4 + 20;
      cairo_surface_destroy(image);
    }
    if (i == lines.size()) break;
    // Moved before drawing, because text stands on its baseline and rises above y, whereas a
    // picture hangs down from y.
    y += 16;
    cairo_move_to(cr, 60, y);
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  // Moves on by one character, so overlapping matches count as well: "aa" is found twice in "aaa".
  // The test of the wide table makes use of this.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A PDF stream object. /Length covers the data alone, not the line break before "endstream".
// `data` may hold arbitrary bytes, compressed ones included.
std::string stream(std::string_view dict, std::string_view data) {
  return "<< " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

// Sets the uncompressed size of the central directory's first entry, as a lying archive does.
void state_size(std::string& zip, std::uint32_t size) {
  // Finds the signature of a central directory entry. The uncompressed size stands 24 bytes into
  // it, little-endian, lowest byte first. The archives passed here hold a single part, so the
  // first entry is word/document.xml.
  const auto at = zip.find("PK\x01\x02");
  ASSERT_NE(at, std::string::npos);
  for (int i = 0; i < 4; ++i) zip[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

// The namespaces for hand-written parts: w for the document, r for relationships, a for drawings.
// The blank at the end of the first two pieces separates the attributes once the literals are
// joined.
constexpr const char* kW =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";

// Wraps `body` as word/document.xml and zips it with the parts in `extra`. An entry of that name
// in `extra` would be overwritten. No other part is added here, so a test must supply the styles,
// numbering or relationships it refers to.
std::string docx_of(const std::string& body, std::map<std::string, std::string> extra = {}) {
  extra["word/document.xml"] = std::string("<?xml version=\"1.0\"?><w:document ") + kW +
                               "><w:body>" + body + "</w:body></w:document>";
  return zip_of(extra);
}

// One paragraph of one run. `props` is placed as XML into the paragraph's properties, and `text`
// is not escaped either, so neither may hold a stray < or &. The preserve attribute keeps blanks
// at the ends of the text.
std::string para(std::string_view text, std::string_view props = "") {
  return "<w:p><w:pPr>" + std::string(props) + "</w:pPr><w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p>";
}
// `num` names a w:num of word/numbering.xml, which leads on to the list's format; `level` counts
// from 0 for the outermost items.
std::string list_item(std::string_view text, int num, int level) {
  return para(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
                        std::to_string(num) + "\"/></w:numPr>");
}

TEST_F(OfficeDocuments, TwoPageTextPdfGivesTwoPages) {
  const auto path = folders_.folder("docs") / "two.pdf";
  text_pdf(path, {{"The first page talks about invoices.", "Payment is due in thirty days."},
                  {"The second page lists the deliveries."}});
  const auto doc = only(path);
  EXPECT_EQ(doc.page_count, 2u);
  ASSERT_TRUE(doc.pages);
  ASSERT_EQ(doc.pages->size(), 2u);
  EXPECT_EQ((*doc.pages)[0].page_number, 1u);
  // Lines of a paragraph stay separate lines inside a page, and pages are joined with a blank
  // line, with no line break at the very end. Page numbers start at 1.
  EXPECT_EQ((*doc.pages)[0].text,
            "The first page talks about invoices.\nPayment is due in thirty days.");
  EXPECT_EQ((*doc.pages)[1].page_number, 2u);
  EXPECT_EQ((*doc.pages)[1].text, "The second page lists the deliveries.");
  EXPECT_EQ(doc.content, (*doc.pages)[0].text + "\n\n" + (*doc.pages)[1].text);
  EXPECT_TRUE(doc.images.empty());
}

TEST_F(OfficeDocuments, ImageOnlyPageIsReadOnlyWhenOcrIsAllowed) {
  const std::vector<std::string> lines = {"Invoices are due within thirty days",
                                          "of delivery to the northern warehouse."};
  const auto path = folders_.folder("docs") / "scan.pdf";
  scanned_pdf(path, lines);
  const auto plain = only(path, false);
  ASSERT_TRUE(plain.pages);
  // The link's name is made of the page number, counted from 1, and the picture's index on that
  // page, counted from 0. Without OCR the link is all the text the page has.
  EXPECT_EQ((*plain.pages)[0].text, "![](embedded:page1-0)");
  ASSERT_EQ(plain.images.size(), 1u);
  // The size is that of the embedded picture in pixels, not the space it takes on the page, which
  // is 0.3 of that in points.
  EXPECT_GT(plain.images[0].width.value_or(0), 500u);
  EXPECT_GT(plain.images[0].height.value_or(0), 50u);

  const auto read = only(path, true);
  ASSERT_TRUE(read.pages);
  EXPECT_GE(word_recall(lines[0] + " " + lines[1], (*read.pages)[0].text), 0.9)
      << (*read.pages)[0].text;
  // The link stays in front of the recognised text, so a reader can still tell which picture the
  // words came from.
  EXPECT_TRUE((*read.pages)[0].text.starts_with("![](embedded:page1-0)"));
}

// A picture of text on a page with text of its own is read when OCR reads images, and its text
// stands where the picture does, between the paragraphs around it.
TEST_F(OfficeDocuments, TextInsideAPictureOnATextPageIsReadWhereItStands) {
  const std::vector<std::string> lines = {
      "The harbour report opens with the state of the northern quays.",
      "Cranes were inspected twice and the old crane was replaced in May.",
      "Tides stayed within their usual range for the whole quarter.",
      "After the note the report lists the ships that called at the port.",
      "Thirty two ships called and none of them waited more than a day."};
  const std::vector<std::string> picture = {"Invoices are due within thirty days",
                                            "of delivery to the warehouse."};
  const auto path = folders_.folder("docs") / "report.pdf";
  // The key 3 puts the picture before the fourth line, between "Tides" and "After the note".
  text_pdf_with_pictures(path, lines, {{3, picture}});

  const auto plain = only(path, false);
  ASSERT_TRUE(plain.pages);
  ASSERT_EQ(plain.images.size(), 1u);
  // Without OCR the picture splits the text into two paragraphs with its link between them, while
  // lines of the same paragraph are joined by single line breaks.
  EXPECT_EQ((*plain.pages)[0].text, lines[0] + "\n" + lines[1] + "\n" + lines[2] +
                                        "\n\n![](embedded:page1-0)\n\n" + lines[3] + "\n" +
                                        lines[4]);

  auto config = config_for(true);
  // This page is no scan, so the strategy for scanned pages alone would leave its picture unread;
  // this option asks for pictures on text pages too.
  config.pdf_options->ocr_inline_images = true;
  auto answer = library_.extract_file(path, config);
  ASSERT_TRUE(answer) << answer.error();
  const std::string& text = (*answer->documents[0].pages)[0].text;
  EXPECT_GE(word_recall(picture[0] + " " + picture[1], text), 0.9) << text;
  const auto link = text.find("![](embedded:page1-0)");
  ASSERT_NE(link, std::string::npos) << text;
  // Compares positions in the text to prove the order: the paragraph before, the link, the words
  // of the picture, the paragraph after. Recall alone would also pass if the words were appended
  // at the end.
  EXPECT_LT(text.find("Tides"), link);
  EXPECT_LT(link, text.find("warehouse"));
  EXPECT_LT(text.find("warehouse"), text.find("After the note"));
  // The page has text enough of its own: it is no scan, and its text is there once.
  EXPECT_EQ(occurrences(text, "harbour"), 1u) << text;
}

// A page with little text of its own and many pictures is judged a scan (their links are no text
// of the page), and a scanned page's text comes once, from its picture.
TEST_F(OfficeDocuments, ScannedPageIsJudgedByItsOwnTextAndReadOnce) {
  std::map<std::size_t, std::vector<std::string>> pictures;
  for (std::size_t i = 0; i < 10; ++i) pictures[i] = {"Numbered entry " + std::to_string(i + 1)};
  // Ten entries give ten places for pictures, but only the first draws anything; the empty ones
  // merely move down the page. The page's own text is thus six letters, far below the 200 that
  // config_for sets.
  std::vector<std::string> lines(10, "");
  lines[0] = "Ledger";
  const auto path = folders_.folder("docs") / "ledger.pdf";
  text_pdf_with_pictures(path, lines, pictures);
  const auto read = only(path, true);  // pictures on pages that are no scan are not read here
  ASSERT_TRUE(read.pages);
  const std::string& text = (*read.pages)[0].text;
  // Eight of ten leaves room for two entries misread. "Ledger" may appear at most once: twice
  // would mean that the page's own text and the text read from a rendering of the page were both
  // kept.
  EXPECT_GE(occurrences(text, "entry"), 8u) << text;
  EXPECT_LE(occurrences(text, "Ledger"), 1u) << text;
  EXPECT_EQ(read.images.size(), 10u);
}

// A page tree whose count lies still gives the page it holds.
TEST_F(OfficeDocuments, PagesAreReadWhateverTheTreeSaysItsCountIs) {
  const std::string content = "BT /F1 12 Tf 10 150 Td (Only page here) Tj ET";
  // Too low, too high and absent. The tree's /Kids holds one page in each case, and that is what
  // must decide. Helvetica is one of the standard PDF fonts, so no font file has to be embedded.
  for (const std::string count : {"/Count 0", "/Count 5", ""}) {
    SCOPED_TRACE(count);
    const std::string bytes = pdf_of(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] " + count + " >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
         "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
         stream("", content)});
    const auto doc = only(write("lying.pdf", bytes));
    ASSERT_TRUE(doc.pages);
    ASSERT_EQ(doc.pages->size(), 1u);
    EXPECT_EQ((*doc.pages)[0].text, "Only page here");
  }
}

// A hyphen that ends a line is kept where it belongs to the word and dropped where it only broke
// one, as the rest of the document writes them.
TEST_F(OfficeDocuments, LineEndHyphensOfCompoundsAreKept) {
  const auto path = folders_.folder("docs") / "manual.pdf";
  // Three different grounds for the decision. "command-line" is not written on one line here, but
  // both halves occur as words of their own, so the hyphen stays. "docu" and "ment" do not, while
  // "document" is written further on, so they are joined. "well-known" is written whole with its
  // hyphen in the last line.
  text_pdf(path, {{"Start the tool from a terminal or from the command-",
                   "line, where each command takes one line of options. The docu-",
                   "ment header names the author of every document.", "Long words such as well-",
                   "known stay whole: this well-known tool."}});
  const auto doc = only(path);
  EXPECT_NE(doc.content.find("from the command-line, where"), std::string::npos) << doc.content;
  EXPECT_NE(doc.content.find("The document header"), std::string::npos) << doc.content;
  EXPECT_NE(doc.content.find("such as well-known stay"), std::string::npos) << doc.content;
}

// The document's own words settle a line-end hyphen before its letters do: a word in capitals or a
// plain word broken across lines is joined where the document writes it whole, and a compound
// the document writes with its hyphen keeps it.
TEST_F(OfficeDocuments, LineEndHyphensFollowTheDocumentsOwnWords) {
  const auto path = folders_.folder("docs") / "history.pdf";
  // Each broken word has its whole form elsewhere in the text: HISTORY, defaults and command-line.
  // Taken by letters alone, "de-faults" or "HIS-TORY" could pass for compounds; remove the second
  // mention and the test no longer shows what it is meant to.
  text_pdf(path, {{"A SHORT HIS-", "TORY OF THE TOOL: its HISTORY is told here.", "Leave the de-",
                   "faults as they are; the defaults suit most users.",
                   "Pass options on the command-", "line, and see every command-line option."}});
  const auto doc = only(path);
  EXPECT_NE(doc.content.find("A SHORT HISTORY OF THE TOOL"), std::string::npos) << doc.content;
  EXPECT_NE(doc.content.find("Leave the defaults as they are"), std::string::npos) << doc.content;
  EXPECT_NE(doc.content.find("on the command-line, and"), std::string::npos) << doc.content;
}

// A table's cells come in their rows, not one per line column after column; the text around it
// stays in its place.
TEST_F(OfficeDocuments, PdfTableCellsStayInTheirRows) {
  const auto path = folders_.folder("docs") / "stock.pdf";
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  const auto at = [&](double x, double y, const char* text) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
  };
  at(60, 80, "The stock counted at the end of the quarter, by kind of goods:");
  // Cells are drawn at three fixed positions, 60, 260 and 420 points, with rows 18 points apart
  // and no ruled lines, so the columns can be found from the gaps alone. The first column starts
  // at the same x as the sentences around the table, which must still stay out of it.
  const char* rows[][3] = {{"Item", "Count", "Price"},
                           {"Boxes", "12", "3.50"},
                           {"Crates", "4", "10.00"},
                           {"Pallets", "2", "40.00"}};
  double y = 120;
  for (const auto& row : rows) {
    at(60, y, row[0]);
    at(260, y, row[1]);
    at(420, y, row[2]);
    y += 18;
  }
  // The 30 extra points set the closing sentence apart from the last row.
  at(60, y + 30, "Counted by the warehouse staff on the last day of March.");
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const auto doc = only(path);
  // Compared as a whole, since a cell slipping into another row or a sentence drawn into the table
  // would still leave all the words present.
  EXPECT_EQ(doc.content,
            "The stock counted at the end of the quarter, by kind of goods:\n\n"
            "| Item | Count | Price |\n| --- | --- | --- |\n| Boxes | 12 | 3.50 |\n"
            "| Crates | 4 | 10.00 |\n| Pallets | 2 | 40.00 |\n\n"
            "Counted by the warehouse staff on the last day of March.");
}

TEST_F(OfficeDocuments, DocxFootnotesAndEndnotesComeAtTheEnd) {
  const std::string notes_ns = std::string(kW);
  // Two of the notes are the separator lines Word keeps in the same part; they carry a type and
  // must not be listed. The real notes stand in the file as 7, then 2.
  const std::string footnotes =
      "<w:footnotes " + notes_ns +
      R"(><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:t>--</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:id="7"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> Second, by its place.</w:t></w:r></w:p></w:footnote>)"
      R"(<w:footnote w:id="2"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t>A footnote's words.</w:t></w:r></w:p></w:footnote>)"
      "</w:footnotes>";
  const std::string endnotes =
      "<w:endnotes " + notes_ns +
      R"(><w:endnote w:id="1"><w:p><w:r><w:t>An endnote's words.</w:t></w:r></w:p></w:endnote>)"
      "</w:endnotes>";
  const std::string body =
      R"(<w:p><w:r><w:t>Body text</w:t></w:r><w:r><w:footnoteReference w:id="2"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> and more</w:t></w:r><w:r><w:endnoteReference w:id="1"/></w:r>)"
      R"(<w:r><w:t>.</w:t></w:r></w:p>)" +
      para("Closing words.");
  const auto doc = only(write("notes.docx", docx_of(body, {{"word/footnotes.xml", footnotes},
                                                           {"word/endnotes.xml", endnotes}})));
  // Numbers follow the references in the body, not the ids or the order in the file: id 2 is
  // referred to first and becomes 1; id 7 is not referred to and comes after it as 2. Its leading
  // blank is dropped. Endnotes have an "e" before their number, so that [^1] and [^e1] stay
  // different labels.
  EXPECT_EQ(doc.content,
            "Body text[^1] and more[^e1].\n\nClosing words.\n\n"
            "[^1]: A footnote's words.\n[^2]: Second, by its place.\n\n"
            "[^e1]: An endnote's words.\n");
}

TEST_F(OfficeDocuments, DocxHeadingsListsTablesAndImagesAsMarkdown) {
  // The heading level is taken through the style the paragraph refers to: Title gives one #, and
  // the name "heading 2" gives two.
  const std::string styles =
      std::string("<w:styles ") + kW + ">" +
      R"(<w:style w:styleId="Title"><w:name w:val="Title"/></w:style>)"
      R"(<w:style w:styleId="Heading2"><w:name w:val="heading 2"/></w:style>)"
      R"(<w:style w:styleId="Plain"><w:name w:val="Normal"/></w:style>)"
      "</w:styles>";
  // Lists are resolved in two steps: num 5 leads to abstract list 0 with bullets on two levels,
  // num 6 to abstract list 1 with decimal numbers. The ids differ on purpose, so mixing up the
  // steps would give the wrong kind of list.
  const std::string numbering =
      std::string("<w:numbering ") + kW + ">" +
      R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>)"
      R"(<w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>)"
      R"(<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="5"><w:abstractNumId w:val="0"/></w:num>)"
      R"(<w:num w:numId="6"><w:abstractNumId w:val="1"/></w:num>)"
      "</w:numbering>";
  // The fixed width of 300 pixels is what the test later expects of the image, which proves that
  // the size was read from the embedded file.
  const auto png = platform::testing::render_text_png({.lines = {"x"}, .width = 300});
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId7" Type="image" Target="media/image1.png"/></Relationships>)";
  // The body covers one case after another: headings, a pipe in plain text, nested and numbered
  // lists, a table, a picture found through its relationship id, and a line whose text is split
  // over two runs with a tab.
  const std::string body =
      para("Quarterly report", R"(<w:pStyle w:val="Title"/>)") +
      para("Opening words with a | bar.") + para("Deliveries", R"(<w:pStyle w:val="Heading2"/>)") +
      list_item("north", 5, 0) + list_item("harbour", 5, 1) + list_item("south", 5, 0) +
      list_item("first", 6, 0) + list_item("second", 6, 0) + "<w:tbl><w:tr><w:tc>" + para("Item") +
      "</w:tc><w:tc>" + para("Count") + "</w:tc></w:tr><w:tr><w:tc>" + para("Boxes") +
      "</w:tc><w:tc>" + para("12") + "</w:tc></w:tr></w:tbl>" +
      R"(<w:p><w:r><w:drawing><a:graphic><a:blip r:embed="rId7"/></a:graphic></w:drawing></w:r></w:p>)" +
      R"(<w:p><w:r><w:t>split </w:t></w:r><w:r><w:t>runs</w:t><w:tab/><w:t>end</w:t></w:r></w:p>)";
  const auto path =
      write("report.docx",
            docx_of(body, {{"word/styles.xml", styles},
                           {"word/numbering.xml", numbering},
                           {"word/_rels/document.xml.rels", rels},
                           {"word/media/image1.png", std::string(png.begin(), png.end())}}));
  const auto doc = only(path);
  // List items follow each other without blank lines, and the inner level is indented by two
  // blanks. Numbered items are all written "1.", which Markdown counts up itself when shown. The
  // pipe in the paragraph is left as it is, since it would only matter inside a table.
  EXPECT_EQ(doc.content,
            "# Quarterly report\n\n"
            "Opening words with a | bar.\n\n"
            "## Deliveries\n\n"
            "- north\n  - harbour\n- south\n1. first\n1. second\n\n"
            "| Item | Count |\n| --- | --- |\n| Boxes | 12 |\n\n"
            "![](embedded:word/media/image1.png)\n\n"
            "split runs\tend\n");
  ASSERT_EQ(doc.images.size(), 1u);
  EXPECT_EQ(doc.images[0].width, 300u);
  // config_for asks for pages, yet a DOCX is expected to give none.
  EXPECT_FALSE(doc.pages);
}

TEST_F(OfficeDocuments, DocxImageTextIsReadOnlyWhenOcrIsAllowed) {
  const std::string sentence = "Seven wizards quietly packed their boxes with jugs.";
  const auto png = platform::testing::render_text_png({.lines = {sentence}, .pixel_height = 36});
  const std::string rels =
      R"(<Relationships><Relationship Id="rId1" Target="media/scan.png"/></Relationships>)";
  // The picture is held in the older w:pict form with v:imagedata instead of a drawing. The prefix
  // v is not declared in kW and the relationship has no type, and the reader must still find the
  // picture.
  const auto path =
      write("scan.docx",
            docx_of(para("Before.") +
                        R"(<w:p><w:r><w:pict><v:imagedata r:id="rId1"/></w:pict></w:r></w:p>)",
                    {{"word/_rels/document.xml.rels", rels},
                     {"word/media/scan.png", std::string(png.begin(), png.end())}}));
  EXPECT_EQ(only(path, false).content, "Before.\n\n![](embedded:word/media/scan.png)\n");
  const auto read = only(path, true);
  // The beginning must equal the text without OCR, so reading the picture adds words behind its
  // link and changes nothing before it.
  EXPECT_TRUE(read.content.starts_with("Before.\n\n![](embedded:word/media/scan.png)\n\n"))
      << read.content;
  EXPECT_GE(word_recall(sentence, read.content), 0.9) << read.content;
}

TEST_F(OfficeDocuments, XlsxSheetsAsHeadedTables) {
  const std::string ns =
      R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  // The second sheet's target begins with a slash and counts from the root of the archive; the
  // first is relative to xl/. The third shared string consists of two runs, which must be joined
  // to "Boxes". The cells cover shared, plain, boolean, inline and direct strings.
  const std::map<std::string, std::string> parts = {
      {"xl/workbook.xml",
       "<workbook " + ns +
           R"(><sheets><sheet name="Stock" sheetId="1" r:id="rId1"/>)"
           R"(<sheet name="Notes" sheetId="2" r:id="rId2"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/>)"
       R"(<Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/></Relationships>)"},
      {"xl/sharedStrings.xml", "<sst " + ns +
                                   R"(><si><t>Item</t></si><si><t>Count</t></si>)"
                                   R"(<si><r><t>Box</t></r><r><t>es</t></r></si></sst>)"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet " + ns +
           R"(><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
           R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="B2"><v>12</v></c><c r="D2" t="b"><v>1</v></c></row>)"
           R"(<row r="7"><c r="B7" t="inlineStr"><is><t>a|b</t></is></c></row></sheetData></worksheet>)"},
      {"xl/worksheets/sheet2.xml",
       "<worksheet " + ns +
           R"(><sheetData><row r="1"><c r="A1" t="str"><v>late</v></c></row>)"
           R"(</sheetData></worksheet>)"},
  };
  const auto doc = only(write("stock.xlsx", zip_of(parts)));
  // Cells are placed by their references, not their order: row 2 has no C2, so TRUE lands in the
  // fourth column, and this widest row gives the other rows of the sheet four columns as well.
  // Rows 3 to 6 do not exist and leave no empty lines, so row 7 follows row 2. The pipe in its
  // cell is escaped.
  EXPECT_EQ(doc.content,
            "## Stock\n\n"
            "| Item | Count |  |  |\n| --- | --- | --- | --- |\n| Boxes | 12 |  | TRUE |\n"
            "|  | a\\|b |  |  |\n"
            "\n## Notes\n\n| late |\n| --- |\n");
}

// Each hostile file ends in its error (or, for what can be read within bounds, in a document)
// without reading past the caps.
TEST_F(OfficeDocuments, HostileFilesEndInTheirErrors) {
  std::string lying_small = docx_of(para(std::string(100'000, 'a')));
  // The part really inflates to more than 100,000 bytes but states 10. Trusting the stated size
  // for the buffer would be wrong, so the reader must notice the difference while inflating.
  state_size(lying_small, 10);
  std::string stated_huge = docx_of(para("x"));
  // 0xFFFFFFF0 is 4294967280 bytes, the number expected in the message. It is refused for what it
  // states, although the part is tiny.
  state_size(stated_huge, 0xFFFF'FFF0u);
  std::string deep;
  // 5000 pairs of nested elements against a limit of 256 levels. A reader that calls itself for
  // each level would otherwise use up its stack. The runs below test the same inside a paragraph.
  for (int i = 0; i < 5000; ++i) deep += "<w:sdt><w:sdtContent>";
  for (int i = 0; i < 5000; ++i) deep += "</w:sdtContent></w:sdt>";
  std::string deep_runs = "<w:p>";
  for (int i = 0; i < 5000; ++i) deep_runs += "<w:r>";
  for (int i = 0; i < 5000; ++i) deep_runs += "</w:r>";
  deep_runs += "</w:p>";
  const std::string sheet_ns =
      R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  std::string wide;
  // One cell in column XFD of each row. XFD is column 16384 (24 x 676 + 6 x 26 + 4), so 200 rows
  // span 3,276,800 cells though only 200 are filled, which is above the limit of 2,000,000.
  for (int r = 1; r <= 200; ++r) {
    wide += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) +
            "\" t=\"str\"><v>v</v></c></row>";
  }
  const std::map<std::string, std::string> wide_sheet = {
      {"xl/workbook.xml", R"(<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="r1" Target="worksheets/s.xml"/></Relationships>)"},
      {"xl/worksheets/s.xml",
       "<worksheet " + sheet_ns + "><sheetData>" + wide + "</sheetData></worksheet>"}};
  // Object 2 has object 3 as its child and object 3 has object 2, so following /Kids would go
  // round for ever. `self_pdf` is the shortest such circle, a node that is its own child.
  const std::string loop_pdf =
      pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Pages /Kids [2 0 R] /Count 1 /Parent 2 0 R >>"});
  const std::string self_pdf = pdf_of(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 9999999 >>"});

  // `error` is a part of the message because some endings come from a library below: for the
  // broken XML just the name of the part is compared. The empty file and the one with a ZIP
  // signature but no archive behind it have different messages.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // a part of the expected error
  } cases[] = {
      {"bomb.docx", lying_small, "does not match its stated size"},
      {"huge.docx", stated_huge, "word/document.xml: 4294967280 bytes inflated, over the limit"},
      {"deep.docx", docx_of(deep), "nests deeper than 256 levels"},
      {"deepruns.docx", docx_of(deep_runs), "nests deeper than 256 levels"},
      {"notzip.docx", "PK\x03\x04 not really", "not a ZIP archive"},
      {"empty.xlsx", zip_of({{"x.txt", "x"}}), "xl/workbook.xml: missing from the archive"},
      {"wide.xlsx", zip_of(wide_sheet), "the sheet spans more than 2000000 cells"},
      {"broken.docx", zip_of({{"word/document.xml", "<w:document><w:body>"}}),
       "word/document.xml:"},
      {"loop.pdf", loop_pdf, "the PDF's page tree holds no page, though it states 1"},
      {"self.pdf", self_pdf, "the PDF's page tree holds no page, though it states 9999999"},
      {"empty.docx", "", "not a ZIP archive: the file is empty"},
      {"garbage.pdf", "%PDF-1.4\n\x01\x02 nothing", "not a PDF that can be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // OCR is switched on, so the files are refused on this longer path too.
    auto answer = extract(write(c.name, c.bytes), true);
    ASSERT_FALSE(answer) << (answer && !answer->documents.empty() ? answer->documents[0].content
                                                                  : "");
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
    // The message begins with the file's own name, so that a user who gave several files can tell
    // which one failed.
    EXPECT_TRUE(answer.error().starts_with(std::string(c.name) + ": ")) << answer.error();
  }
}

// Files of a few kilobytes whose tables would be gigabytes of Markdown (every row padded to the
// widest; one long shared string in every cell) are refused from their counts, before any of the
// table is built; a wide but honest table still reads.
TEST_F(OfficeDocuments, TablesTooLargeToWriteAreRefusedBeforeTheyAreBuilt) {
  using platform::testing::shared_string_xlsx;
  // The arguments of shared_string_xlsx are the string's length, the rows and the cells per row.
  // The first case would write 8 MiB a thousand times, over 8 GB. The second has 2000 x 1000
  // cells, which does not exceed the limit of 2,000,000 cells, so the refusal must come from the 2
  // GB of text.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ragged.csv", platform::testing::ragged_csv()},
      {"amp.xlsx", shared_string_xlsx(8u << 20, 1, 1000)},
      {"amp_small.xlsx", shared_string_xlsx(1000, 2000, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = extract(write(c.name, c.bytes));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(std::string(c.name) + ": ")) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(kTableTooLarge)) << answer.error();
  }
  // 200 rows of 500 cells, each holding a shared string of 100 bytes: 10 MB of table, read.
  const auto wide = only(write("wide.xlsx", shared_string_xlsx(100, 200, 500)));
  // Overlapping matches count, so a cell with one letter too many would add a match and a
  // shortened one would take it away. The count of 100,000 therefore holds only if the strings
  // came through whole.
  EXPECT_EQ(occurrences(wide.content, std::string(100, 'a')), 200u * 500u);
}

// A page as large as the format allows is rendered for OCR within the dimension cap; a page whose
// image claims a size beyond any memory is not rendered.
TEST_F(OfficeDocuments, HugePagesAndImagesStayWithinTheirCaps) {
  // The picture claims 100000 x 100000 pixels, ten thousand million, but brings 64 bytes of data.
  // The page measures 14400 points, or 200 inches, on each side.
  const std::string huge_page =
      pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 4 0 R "
              "/Resources << /XObject << /Im0 5 0 R >> >> >>",
              stream("", "q 14400 0 0 14400 0 0 cm /Im0 Do Q"),
              stream("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace "
                     "/DeviceGray /BitsPerComponent 8",
                     std::string(64, '\x80'))});
  auto answer = extract(write("huge.pdf", huge_page), true);
  // The picture's claimed size does not fail the document: the page is still counted and the
  // picture listed with the size it states, and a warning says why the page was not read.
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->documents.size(), 1u);
  const auto& doc = answer->documents[0];
  EXPECT_EQ(doc.page_count, 1u);
  ASSERT_EQ(doc.images.size(), 1u);
  EXPECT_EQ(doc.images[0].width, 100000u);
  ASSERT_EQ(answer->warnings.size(), 1u);
  EXPECT_EQ(answer->warnings[0].message,
            "page 1: an image of 10000000000 pixels is too large: the page is not read");

  // The same page with a small image is rendered within the dimension cap and read.
  std::string small = huge_page;
  // 28 is the length of the text replaced. Eight by eight pixels of one byte each are 64 bytes,
  // exactly what the stream holds, so the picture is now complete and the size of the page is the
  // one thing left to cap.
  small.replace(small.find("/Width 100000 /Height 100000"), 28, "/Width 8 /Height 8");
  auto rendered = extract(write("big-page.pdf", small), true);
  ASSERT_TRUE(rendered) << rendered.error();
  ASSERT_EQ(rendered->documents.size(), 1u);
  EXPECT_EQ(rendered->documents[0].images[0].width, 8u);
}

std::string deflated(std::string_view data) {
  // compressBound gives the most room the result can need. compress2 then sets `size` to what it
  // used, and the string is cut to that; without the cut, NULs would follow the data inside the
  // PDF stream.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

// Pages without image objects are not searched for images again, unless their content may draw
// one inline: plain, deflated, in a form, or behind a filter that is not read ahead.
TEST_F(OfficeDocuments, InlineImagesAreListedWhereverTheContentHoldsThem) {
  // An inline picture stands in the page's content between BI and EI and is no object of its own.
  // Two by three grey pixels of one byte need the six bytes after ID. It is drawn 20 by 30 points
  // large, but the size expected later is 2 by 3, its pixels.
  const std::string content =
      "BT /F1 12 Tf 10 150 Td (Inline picture) Tj ET\n"
      "q 20 0 0 30 10 10 cm\nBI /W 2 /H 3 /BPC 8 /CS /G ID \x80\x40\x80"
      "\x40\x80\x40\nEI Q";
  // `extra` goes into the page's resources beside the font; the form case uses it to name the form
  // object.
  const auto page = [](std::string_view extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
           "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> " +
           std::string(extra) + ">> >>";
  };
  // The position in the list is the object's number: the page is 3, its content 4, and the first
  // of `more` is 5. The references "4 0 R" and "5 0 R" written elsewhere depend on this order.
  const auto pdf = [&](std::string page_dict, std::string contents,
                       std::vector<std::string> more = {}) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        std::move(page_dict), std::move(contents)};
    objects.insert(objects.end(), more.begin(), more.end());
    return pdf_of(objects);
  };
  const std::string form_user = "q /Fm0 Do Q BT /F1 12 Tf 10 150 Td (Inline picture) Tj ET";
  // The same content in several wrappings: plain, deflated with the filter as a name or in an
  // array, inside a form that the page draws, and as hex digits. The last case has the letters BI
  // only within a piece of text, so a search for them may look there but must not report a
  // picture.
  const struct {
    const char* name;
    std::string bytes;
    std::size_t images;
  } cases[] = {
      {"plain.pdf", pdf(page(""), stream("", content)), 1},
      {"deflated.pdf", pdf(page(""), stream("/Filter /FlateDecode", deflated(content))), 1},
      {"array.pdf", pdf(page(""), stream("/Filter [/FlateDecode]", deflated(content))), 1},
      {"form.pdf",
       pdf(page("/XObject << /Fm0 5 0 R >>"), stream("", form_user),
           {stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Filter /Fl",
                   deflated(content))}),
       1},
      {"hex.pdf",
       pdf(page(""), stream("/Filter /ASCIIHexDecode",
                            [&] {
                              std::string hex;
                              for (unsigned char c : content) {
                                // Two hex digits and the NUL that snprintf adds. The ">" appended
                                // at the end marks the end of hex data in a PDF.
                                char two[3];
                                std::snprintf(two, sizeof two, "%02x", c);
                                hex += two;
                              }
                              return hex + ">";
                            }())),
       1},
      {"none.pdf",
       pdf(page(""), stream("/Filter /FlateDecode",
                            deflated("BT /F1 12 Tf 10 150 Td (Inline picture BI) Tj ET"))),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = only(write(c.name, c.bytes));
    ASSERT_EQ(doc.images.size(), c.images);
    if (c.images) {
      EXPECT_EQ(doc.images[0].width, 2u);
      EXPECT_EQ(doc.images[0].height, 3u);
      EXPECT_NE(doc.content.find("![](embedded:page1-0)"), std::string::npos) << doc.content;
    }
    // Checked for pages with and without a picture: looking for inline pictures must not cost the
    // page its text.
    EXPECT_NE(doc.content.find("Inline picture"), std::string::npos);
  }
}

// Which of these a machine has depends on its packages; the first three come with ours.
std::vector<fs::path> documentation_pdfs(const fs::path& scratch) {
  std::vector<fs::path> out;
  for (const char* name : {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                           "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
                           "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
                           "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz"}) {
    const fs::path path = name;
    // Files that are not installed are passed over here; the test itself demands a minimum number
    // and names the packages.
    if (!fs::exists(path)) continue;
    if (path.extension() != ".gz") {
      out.push_back(path);
      continue;
    }
    // stem() removes the last extension alone, so "valgrind_manual.pdf.gz" is unpacked as
    // "valgrind_manual.pdf", and the library still sees a PDF by its name.
    const fs::path plain = scratch / path.stem();
    const std::string cmd = "gzip -dc '" + path.string() + "' > '" + plain.string() + "'";
    // The file is used only if gzip ended without an error, so a half-written one is not compared.
    if (std::system(cmd.c_str()) == 0) out.push_back(plain);
  }
  return out;
}

std::string pdftotext(const fs::path& path) {
  std::string out;
  // The "-" sends the text to standard output, which the pipe reads. Messages are thrown away, so
  // a missing program gives an empty string, which the caller reports with the package to install.
  const std::string cmd = "pdftotext -enc UTF-8 '" + path.string() + "' - 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(OfficeDocuments, DocumentationPdfsGiveTheWordsOfPdftotext) {
  const auto pdfs = documentation_pdfs(folders_.folder("real"));
  ASSERT_GE(pdfs.size(), 3u) << "documentation PDFs missing (packages shared-mime-info, "
                                "libtasn1-doc, valgrind)";
  for (const auto& pdf : pdfs) {
    SCOPED_TRACE(pdf.string());
    const std::string reference = pdftotext(pdf);
    ASSERT_FALSE(reference.empty()) << "pdftotext missing (package poppler-utils)";
    const auto doc = only(pdf);
    // Compares the two texts as bags of words: each word of the reference adds one, each of ours
    // takes one away. If "page" stands ten times there and eight times here, 2 is left and counts
    // as missing; a word we alone have ends below zero and counts as extra. The order of the words
    // plays no part, since two readers may lay out columns and tables differently.
    std::map<std::string, long> counts;
    for (const auto& w : words_of(reference)) ++counts[w];
    for (const auto& w : words_of(doc.content)) --counts[w];
    long missing = 0, extra = 0, total = 0;
    for (const auto& w : words_of(reference)) (void)w, ++total;
    // The sign picks the sum to add to, and the amount goes in as a positive number; words in
    // balance add 0.
    for (const auto& [w, n] : counts) (n > 0 ? missing : extra) += n > 0 ? n : -n;
    // One word in a hundred may be missing and as many may be extra, measured against the
    // reference: with 20,000 words that is 200 each way. The two are kept apart so that a loss
    // cannot be hidden by surplus words.
    EXPECT_LE(static_cast<double>(missing), 0.01 * static_cast<double>(total));
    EXPECT_LE(static_cast<double>(extra), 0.01 * static_cast<double>(total));
    // The page count must agree with the list of pages; if there were no list, the expected count
    // would be 0.
    EXPECT_EQ(doc.page_count, doc.pages ? doc.pages->size() : 0);
  }
}

}  // namespace
}  // namespace tarvex::platform::extraction

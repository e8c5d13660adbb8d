// poppler's own classes: one document object per file, one pass over each page's content that
// yields its words (in the reading order pdftotext gives) and its images (size and place, and
// their pixels only when they are to be read), Splash to render a page judged a scan. The
// recognition itself runs on the pool's threads while the next pages are read.
#include "platform/extraction/pdf_reader.hpp"

#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <leptonica/allheaders.h>
#include <splash/SplashBitmap.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "platform/extraction/local_extraction.hpp"
#include "platform/extraction/ocr_pool.hpp"
#include "platform/extraction/office_reader.hpp"
#include "platform/extraction/tesseract_engine.hpp"

namespace tarvex::platform::extraction {

namespace {

// Images smaller than this on either side (icons, rules, bullets) hold no text worth reading.
constexpr int kMinOcrImageSide = 16;

// poppler's parameters, once for the process and never freed (its caches live in them); its notes
// about broken files would go to standard error, and a broken file is reported in our answer.
void init_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    globalParams->setTextEncoding("UTF-8");
    globalParams->setErrQuiet(true);
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
  });
}

std::size_t visible_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!base::is_white_space(base::next_code_point(text, i))) ++n;
  }
  return n;
}

double min_text_per_page(const ExtractionConfig& config) {
  if (config.ocr && config.ocr->quality_thresholds) {
    return config.ocr->quality_thresholds->min_non_whitespace_per_page;
  }
  if (config.ocr && config.ocr->pipeline) {
    return config.ocr->pipeline->quality_thresholds.min_non_whitespace_per_page;
  }
  return OcrQualityThresholds{}.min_non_whitespace_per_page;
}

Result<std::vector<std::uint8_t>> png_of(Pix* pix) {
  l_uint8* png = nullptr;
  size_t size = 0;
  if (pixWriteMemPng(&png, &size, pix, 0) != 0) return fail("the image could not be encoded");
  std::vector<std::uint8_t> out(png, png + size);
  lept_free(png);
  return out;
}

// An image the page draws: where it stands on the page (points, top-left origin, as the words'
// boxes) and its size in the file's pixels; its grey pixels when it is to be read.
struct PageImage {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::uint32_t width = 0, height = 0;
  PixHandle pix;
};

// The text device that also notes the images. poppler skips image objects for a device that
// draws only text; this one takes them, and decodes one only when asked to.
class PageReader final : public TextOutputDev {
 public:
  PageReader(bool decode, std::uint32_t limit)
      : TextOutputDev(nullptr, false, 0, false, false), decode_(decode), limit_(limit) {}

  bool needNonText() override { return true; }

  void drawImage(GfxState* state, Object*, Stream* str, int width, int height,
                 GfxImageColorMap* colorMap, bool, const int*, bool inlineImg) override {
    note(state, str, width, height, inlineImg,
         [&](PageImage& image) { decode_colour(image, str, width, height, colorMap); });
  }
  void drawImageMask(GfxState* state, Object*, Stream* str, int width, int height, bool invert,
                     bool, bool inlineImg) override {
    note(state, str, width, height, inlineImg,
         [&](PageImage& image) { decode_mask(image, str, width, height, invert); });
  }
  void drawMaskedImage(GfxState* state, Object*, Stream* str, int width, int height,
                       GfxImageColorMap* colorMap, bool, Stream*, int, int, bool, bool) override {
    note(state, str, width, height, false,
         [&](PageImage& image) { decode_colour(image, str, width, height, colorMap); });
  }
  void drawSoftMaskedImage(GfxState* state, Object*, Stream* str, int width, int height,
                           GfxImageColorMap* colorMap, bool, Stream*, int, int, GfxImageColorMap*,
                           bool) override {
    note(state, str, width, height, false,
         [&](PageImage& image) { decode_colour(image, str, width, height, colorMap); });
  }

  // The images of the page just displayed, handed over; the next page starts with none.
  std::vector<PageImage> take_images() { return std::exchange(images_, {}); }

 private:
  template <class Decode>
  void note(GfxState* state, Stream* str, int width, int height, bool inline_image,
            Decode&& decode) {
    if (width <= 0 || height <= 0) return;
    PageImage image;
    const double* m = state->getCTM();
    double xs[4], ys[4];
    const double corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      xs[i] = m[0] * corners[i][0] + m[2] * corners[i][1] + m[4];
      ys[i] = m[1] * corners[i][0] + m[3] * corners[i][1] + m[5];
    }
    image.x_min = *std::min_element(xs, xs + 4);
    image.x_max = *std::max_element(xs, xs + 4);
    image.y_min = *std::min_element(ys, ys + 4);
    image.y_max = *std::max_element(ys, ys + 4);
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const bool wanted = decode_ && images_.size() < limit_ && width >= kMinOcrImageSide &&
                        height >= kMinOcrImageSide &&
                        std::uint64_t(width) * std::uint64_t(height) <= kMaxImagePixels;
    if (wanted) {
      decode(image);
    } else if (inline_image) {
      // An inline image's data sits in the content itself and must be read past.
      str->reset();
      while (str->getChar() != EOF) {
      }
      str->close();
    }
    images_.push_back(std::move(image));
  }

  static void decode_colour(PageImage& image, Stream* str, int width, int height,
                            GfxImageColorMap* colorMap) {
    PixHandle pix(pixCreate(width, height, 8));
    if (!pix) return;
    ImageStream lines(str, width, colorMap->getNumPixelComps(), colorMap->getBits());
    lines.reset();
    const int wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    const int stride = colorMap->getNumPixelComps();
    for (int y = 0; y < height; ++y) {
      unsigned char* row = lines.getLine();
      l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
      for (int x = 0; x < width; ++x) {
        GfxGray gray = 0;
        if (row) colorMap->getGray(row + static_cast<std::ptrdiff_t>(x) * stride, &gray);
        SET_DATA_BYTE(line, x, row ? colToByte(gray) : 255);
      }
    }
    lines.close();
    image.pix = std::move(pix);
  }

  static void decode_mask(PageImage& image, Stream* str, int width, int height, bool invert) {
    PixHandle pix(pixCreate(width, height, 8));
    if (!pix) return;
    ImageStream lines(str, width, 1, 1);
    lines.reset();
    const int wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (int y = 0; y < height; ++y) {
      unsigned char* row = lines.getLine();
      l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
      for (int x = 0; x < width; ++x) {
        // A stencil paints where its bit is 0 (1 when inverted): ink on white.
        const bool ink = row && ((row[x] != 0) == invert);
        SET_DATA_BYTE(line, x, ink ? 0 : 255);
      }
    }
    lines.close();
    image.pix = std::move(pix);
  }

  bool decode_;
  std::uint32_t limit_;
  std::vector<PageImage> images_;
};

// The page in grey at the configured resolution, lowered until it fits the dimension and pixel
// caps, as PNG for the OCR back-ends. Errors: rendering failed, the page too large to render.
Result<std::vector<std::uint8_t>> render_page_png(PDFDoc& doc, Page* page,
                                                  const ExtractionConfig& config) {
  const ImageExtractionConfig images = config.images.value_or(ImageExtractionConfig{});
  const double w = page->getCropWidth(), h = page->getCropHeight();
  const double longest = std::max(w, h);
  if (!(longest > 0)) return fail("the page has no size");
  double dpi = images.target_dpi;
  dpi = std::min(dpi, images.max_image_dimension * 72.0 / longest);
  const double area = w * h / (72.0 * 72.0);
  dpi = std::min(dpi, std::sqrt(static_cast<double>(kMaxImagePixels) / area));
  if (dpi < 1) return fail("the page is too large to render");
  SplashColor paper;
  paper[0] = 255;
  SplashOutputDev out(splashModeMono8, 4, false, paper);
  out.setFontAntialias(true);
  out.setVectorAntialias(true);
  out.startDoc(&doc);
  page->display(&out, dpi, dpi, 0, false, true, false);
  SplashBitmap* bitmap = out.getBitmap();
  if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0)
    return fail("the page could not be rendered");
  const int bw = bitmap->getWidth(), bh = bitmap->getHeight();
  PixHandle pix(pixCreate(bw, bh, 8));
  if (!pix) return fail("no memory to render the page");
  pixSetResolution(pix.get(), static_cast<int>(dpi), static_cast<int>(dpi));
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < bh; ++y) {
    const auto* row = bitmap->getDataPtr() + static_cast<std::ptrdiff_t>(y) * bitmap->getRowSize();
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < bw; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return png_of(pix.get());
}

// The pages the tree holds, counted from the root, each node once (a tree that loops is read as
// poppler reads it); at most one past the cap.
std::size_t count_leaves(const Object& node, const Ref& ref, std::set<std::pair<int, int>>& seen,
                         int depth) {
  if (!node.isDict() || depth > 64) return 0;
  if (ref != Ref::INVALID() && !seen.insert({ref.num, ref.gen}).second) return 0;
  const Object kids = node.dictLookup("Kids");
  if (!kids.isArray()) return 1;
  std::size_t n = 0;
  for (int i = 0; i < kids.arrayGetLength() && n <= kMaxPdfPages; ++i) {
    const Object& kid_ref = kids.arrayGetNF(i);
    n += count_leaves(kids.arrayGet(i), kid_ref.isRef() ? kid_ref.getRef() : Ref::INVALID(), seen,
                      depth + 1);
  }
  return n;
}

// poppler believes the count the page tree states, and reads no page of a tree that says 0, or
// none at all when it gives no count. The count the tree really holds replaces it. Returns the
// pages held and the count stated.
std::pair<std::size_t, int> repair_page_count(PDFDoc& doc) {
  XRef* xref = doc.getXRef();
  Object catalog = xref->getCatalog();
  if (!catalog.isDict()) return {0, 0};
  const Object& ref = catalog.dictLookupNF("Pages");
  Object root = catalog.dictLookup("Pages");
  if (!root.isDict()) return {0, 0};
  std::set<std::pair<int, int>> seen;
  const std::size_t held = count_leaves(root, ref.isRef() ? ref.getRef() : Ref::INVALID(), seen, 0);
  const Object stated = root.dictLookup("Count");
  const int stated_count = stated.isNum() ? static_cast<int>(stated.getNum()) : 0;
  if (held > 0 && held <= kMaxPdfPages && ref.isRef() &&
      static_cast<std::size_t>(std::max(stated_count, 0)) != held) {
    Object fixed(root.getDict()->copy(xref));
    fixed.dictSet("Count", Object(static_cast<int>(held)));
    xref->setModifiedObject(&fixed, ref.getRef());
  }
  return {held, stated_count};
}

struct TextLineOut {
  std::string text;
  bool hyphenated = false;  // ends in a hyphen that a word broke at
  double baseline = 0;
  double font_size = 0;
  std::size_t words = 0;
};
struct TextBlockOut {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::size_t flow = 0;
  std::vector<TextLineOut> lines;
  std::size_t table = 0;  // 1 + the table it is a column of, 0 when none
};

struct PageOut {
  std::vector<TextBlockOut> blocks;
  std::size_t visible = 0;  // the page's own visible characters
  std::vector<PageImage> images;
  // Recognition under way: one per image (in `images` order), or one for the whole page.
  std::vector<std::optional<std::future<OcrOutcome>>> image_text;
  std::optional<std::future<OcrOutcome>> page_text;
};

std::string word_text(const TextWord* word) {
  std::unique_ptr<GooString> text(word->getText());
  return text ? std::string(text->c_str(), static_cast<std::size_t>(text->getLength()))
              : std::string();
}

void read_words(const TextFlow* flows, PageOut& page) {
  std::size_t flow_index = 0;
  for (const TextFlow* flow = flows; flow; flow = flow->getNext(), ++flow_index) {
    for (const TextBlock* block = flow->getBlocks(); block; block = block->getNext()) {
      TextBlockOut out;
      block->getBBox(&out.x_min, &out.y_min, &out.x_max, &out.y_max);
      out.flow = flow_index;
      for (const TextLine* line = block->getLines(); line; line = line->getNext()) {
        TextLineOut l;
        if (const TextWord* first = line->getWords()) {
          l.baseline = first->getBaseline();
          l.font_size = first->getFontSize();
        }
        for (const TextWord* word = line->getWords(); word; word = word->getNext()) {
          l.text += word_text(word);
          ++l.words;
          if (word->getSpaceAfter() && word->getNext()) l.text += ' ';
        }
        l.hyphenated = line->isHyphenated() && l.text.ends_with('-');
        page.visible += visible_chars(l.text);
        out.lines.push_back(std::move(l));
      }
      page.blocks.push_back(std::move(out));
    }
  }
}

// Tables: poppler's reading order gives a table's cells as blocks of their own (a cell each, or
// a column each), so they would come one per line, column after column. Short lines of blocks that
// stand side by side on one baseline make a row; two rows or more one under the other make a
// table, whose lines are put back in their rows.
constexpr std::size_t kMaxCellWords = 6;

bool short_lines(const TextBlockOut& block) {
  for (const auto& line : block.lines) {
    if (line.words > kMaxCellWords) return false;
  }
  return !block.lines.empty();
}

struct CellLine {
  std::size_t block;
  const TextLineOut* line;
};
struct TableRow {
  double baseline;
  double size;
  std::vector<CellLine> cells;  // by the left edge of their blocks
};

bool same_row(double baseline, double size, const TextLineOut& line) {
  return std::abs(baseline - line.baseline) <= 0.3 * std::max({size, line.font_size, 1.0});
}

// The lines of the given blocks in rows by baseline, top to bottom, cells left to right.
std::vector<TableRow> rows_of(const std::vector<TextBlockOut>& blocks,
                              const std::vector<std::size_t>& which) {
  std::vector<TableRow> rows;
  for (std::size_t b : which) {
    for (const auto& line : blocks[b].lines) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const TableRow& r) {
        return same_row(r.baseline, r.size, line);
      });
      if (row == rows.end()) {
        rows.push_back({line.baseline, line.font_size, {}});
        row = rows.end() - 1;
      }
      row->cells.push_back({b, &line});
    }
  }
  for (auto& row : rows) {
    std::stable_sort(row.cells.begin(), row.cells.end(), [&](const CellLine& x, const CellLine& y) {
      return blocks[x.block].x_min < blocks[y.block].x_min;
    });
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TableRow& x, const TableRow& y) { return x.baseline < y.baseline; });
  return rows;
}

void find_tables(std::vector<TextBlockOut>& blocks) {
  std::vector<std::size_t> candidates;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (short_lines(blocks[b])) candidates.push_back(b);
  }
  const auto rows = rows_of(blocks, candidates);
  // A row of two cells or more whose blocks do not overlap across.
  const auto is_row = [&](const TableRow& row) {
    if (row.cells.size() < 2) return false;
    for (std::size_t i = 1; i < row.cells.size(); ++i) {
      const auto& left = blocks[row.cells[i - 1].block];
      const auto& right = blocks[row.cells[i].block];
      if (row.cells[i - 1].block == row.cells[i].block || left.x_max > right.x_min) return false;
    }
    return true;
  };
  std::size_t table = 0;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i;
    while (end < rows.size() && is_row(rows[end]) &&
           (end == i || rows[end].baseline - rows[end - 1].baseline <= 2.5 * rows[end].size))
      ++end;
    if (end - i >= 2) {
      ++table;
      for (std::size_t r = i; r < end; ++r)
        for (const auto& cell : rows[r].cells) blocks[cell.block].table = table;
    }
    i = std::max(end, i + 1);
  }
}

std::string table_text(const std::vector<TextBlockOut>& blocks, std::size_t table) {
  std::vector<std::size_t> which;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].table == table) which.push_back(b);
  }
  std::vector<std::vector<std::string>> cells;
  for (const auto& row : rows_of(blocks, which)) {
    auto& out = cells.emplace_back();
    for (const auto& cell : row.cells) out.push_back(cell.line->text);
  }
  // A page's table too large to write keeps its text, a cell a line.
  if (auto table = markdown_table(cells)) return std::move(*table);
  std::string lines;
  for (const auto& row : cells)
    for (const auto& cell : row) lines += cell + "\n";
  return lines;
}

// A token as words are compared: lower case, without the punctuation around it.
std::string bare(std::string_view token) {
  auto is_punct = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c));
  };
  while (!token.empty() && is_punct(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_punct(token.back())) token.remove_suffix(1);
  return base::ascii_lower(std::string(token));
}

std::string_view last_token(std::string_view line) {
  const auto space = line.find_last_of(' ');
  return space == std::string_view::npos ? line : line.substr(space + 1);
}
std::string_view first_token(std::string_view line) {
  return line.substr(0, line.find(' '));
}

// Whether the hyphen that ends a line belongs to the word (a compound such as "command-line") or
// only marks where a word was broken ("docu-ment"). The document's own words decide, before any
// look at the letters: the word written whole elsewhere with its hyphen keeps it, written whole
// without one loses it, and halves that form no word the document uses are not joined into one.
class HyphenRule {
 public:
  explicit HyphenRule(const std::vector<PageOut>& pages) {
    for (const auto& page : pages) {
      for (std::size_t b = 0; b < page.blocks.size(); ++b) {
        const auto& lines = page.blocks[b].lines;
        for (std::size_t l = 0; l < lines.size(); ++l) {
          std::string_view text = lines[l].text;
          // The halves of a broken word are no words of their own.
          const bool broken_here = lines[l].hyphenated;
          const bool broken_before = l > 0 ? lines[l - 1].hyphenated
                                           : b > 0 &&
                                                 page.blocks[b - 1].flow == page.blocks[b].flow &&
                                                 !page.blocks[b - 1].lines.empty() &&
                                                 page.blocks[b - 1].lines.back().hyphenated;
          std::size_t start = 0;
          bool first = true;
          while (start <= text.size()) {
            auto end = text.find(' ', start);
            if (end == std::string_view::npos) end = text.size();
            const bool last = end == text.size();
            if (!(first && broken_before) && !(last && broken_here)) {
              if (auto w = bare(text.substr(start, end - start)); !w.empty()) words_.insert(w);
            }
            first = false;
            start = end + 1;
          }
        }
      }
    }
  }

  bool keeps(std::string_view line, std::string_view next) const {
    const std::string head = bare(last_token(line));
    const std::string tail = bare(first_token(next));
    if (head.empty() || tail.empty()) return false;
    if (words_.contains(head + "-" + tail)) return true;
    return !words_.contains(head + tail);
  }

 private:
  std::unordered_set<std::string> words_;
};

OcrOutcome recognize(const OcrRegistry& registry, const ExtractionConfig& config,
                     const Result<std::vector<std::uint8_t>>& png) {
  OcrOutcome outcome;
  if (!png) {
    outcome.text = fail(png.error());
  } else {
    outcome.text = recognize_with_pipeline(registry, *png, *config.ocr, &outcome.fallback);
  }
  if (config.on_progress) config.on_progress();
  return outcome;
}

std::string link_of(std::size_t page, std::size_t k) {
  return "![](embedded:page" + std::to_string(page) + "-" + std::to_string(k) + ")";
}

// A recognition's text, or "" with a warning; a stage that failed before another read it is
// warned about too, so a back-end that is set up wrong does not go unnoticed.
std::string settle(std::future<OcrOutcome>& future, const std::string& what,
                   std::vector<ExtractionWarning>& warnings) {
  OcrOutcome outcome = future.get();
  if (!outcome.text) {
    warnings.push_back({what + ": " + outcome.text.error()});
    return {};
  }
  if (!outcome.fallback.empty()) warnings.push_back({what + ": " + outcome.fallback});
  return std::move(outcome.text->content);
}

// The page's text: its blocks in reading order, each image where it stands (before the first
// block below its top), with its recognised text after its link.
std::string page_text(PageOut& page, std::size_t number, const HyphenRule& hyphens,
                      std::vector<ExtractionWarning>& warnings) {
  std::string out;
  auto paragraph = [&](std::string_view text) {
    if (text.empty()) return;
    if (!out.empty()) out += out.ends_with('\n') ? "\n" : "\n\n";
    out += text;
  };
  std::vector<std::size_t> order(page.images.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return page.images[a].y_min < page.images[b].y_min;
  });
  std::size_t next_image = 0;
  const bool scanned = page.page_text.has_value();
  auto image = [&](std::size_t k) {
    paragraph(link_of(number, k));
    if (scanned || k >= page.image_text.size() || !page.image_text[k]) return;
    paragraph(base::trim(settle(*page.image_text[k],
                                "page " + std::to_string(number) + " image " + std::to_string(k),
                                warnings)));
  };
  if (!scanned) {
    std::string text;
    std::size_t flow = 0;
    bool joined = false;  // the last line ended in a hyphen that joins the next
    std::set<std::size_t> tables_done;
    for (std::size_t b = 0; b < page.blocks.size(); ++b) {
      const auto& block = page.blocks[b];
      while (next_image < order.size() && page.images[order[next_image]].y_min < block.y_min) {
        paragraph(base::trim(text));
        text.clear();
        joined = false;
        image(order[next_image++]);
      }
      if (block.table) {
        // The whole table where its first column comes.
        if (tables_done.insert(block.table).second) {
          paragraph(base::trim(text));
          text.clear();
          joined = false;
          paragraph(base::trim(table_text(page.blocks, block.table)));
        }
        continue;
      }
      if (b > 0 && block.flow != flow && !joined) text += '\n';
      flow = block.flow;
      for (std::size_t l = 0; l < block.lines.size(); ++l) {
        const auto& line = block.lines[l];
        const TextLineOut* next = l + 1 < block.lines.size() ? &block.lines[l + 1]
                                  : b + 1 < page.blocks.size() &&
                                          page.blocks[b + 1].flow == block.flow &&
                                          !page.blocks[b + 1].lines.empty()
                                      ? &page.blocks[b + 1].lines.front()
                                      : nullptr;
        joined = line.hyphenated && next;
        if (!joined) {
          text += line.text + "\n";
        } else if (hyphens.keeps(line.text, next->text)) {
          text += line.text;
        } else {
          text.append(line.text, 0, line.text.size() - 1);
        }
      }
    }
    paragraph(base::trim(text));
  }
  while (next_image < order.size()) image(order[next_image++]);
  if (scanned) {
    paragraph(base::trim(settle(*page.page_text, "page " + std::to_string(number), warnings)));
  }
  return out;
}

}  // namespace

struct OpenPdf {
  std::string bytes;  // read in place by the document's stream, so it outlives the document
  std::unique_ptr<PDFDoc> doc;
  std::size_t held = 0;  // the pages its tree holds
  int stated = 0;        // the count the tree states
};

Result<std::shared_ptr<OpenPdf>> open_pdf(std::string bytes) {
  init_poppler();
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("the PDF is too large");
  }
  auto pdf = std::make_shared<OpenPdf>();
  pdf->bytes = std::move(bytes);
  pdf->doc = std::make_unique<PDFDoc>(new MemStream(
      pdf->bytes.data(), 0, static_cast<Goffset>(pdf->bytes.size()), Object(objNull)));
  if (!pdf->doc->isOk()) {
    if (pdf->doc->getErrorCode() == errEncrypted) return fail("the PDF is protected by a password");
    return fail("not a PDF that can be read");
  }
  std::tie(pdf->held, pdf->stated) = repair_page_count(*pdf->doc);
  return pdf;
}

std::optional<std::uint32_t> pdf_page_count(const OpenPdf& pdf) {
  if (pdf.held > kMaxPdfPages) return static_cast<std::uint32_t>(std::max(pdf.stated, 0));
  return static_cast<std::uint32_t>(pdf.held);
}

Result<ExtractedDocument> read_pdf(OpenPdf& pdf, const ExtractionConfig& config,
                                   const OcrRegistry& registry,
                                   std::vector<ExtractionWarning>& warnings) {
  PDFDoc& doc = *pdf.doc;
  if (pdf.held == 0) {
    return fail(pdf.stated > 0 ? "the PDF's page tree holds no page, though it states " +
                                     std::to_string(pdf.stated)
                               : "the PDF holds no page");
  }
  if (pdf.held > kMaxPdfPages) {
    return fail("the PDF has more than the " + std::to_string(kMaxPdfPages) + " pages read");
  }
  std::vector<Page*> readable_pages;
  for (int i = 1; i <= doc.getNumPages(); ++i) {
    if (Page* page = doc.getPage(i)) readable_pages.push_back(page);
  }
  if (readable_pages.empty()) return fail("the PDF holds no page that can be read");
  const int count = static_cast<int>(readable_pages.size());
  const bool ocr = ocr_enabled(config);
  const bool want_images = !config.images || config.images->extract_images;
  const bool read_images = ocr && want_images && config.images &&
                           config.images->run_ocr_on_images && config.images->append_ocr_text &&
                           (!config.pdf_options || config.pdf_options->ocr_inline_images);
  const double min_text = min_text_per_page(config);
  const std::uint32_t per_page = config.images ? config.images->max_images_per_page
                                               : ImageExtractionConfig{}.max_images_per_page;

  std::vector<PageOut> pages(static_cast<std::size_t>(count));
  // Recognitions queued and not yet taken, so the reader never runs far ahead of the pool.
  std::deque<std::future<OcrOutcome>*> pending;
  const std::size_t ahead = 2 * static_cast<std::size_t>(allowed_cores());
  auto queue = [&](std::optional<std::future<OcrOutcome>>& slot, std::function<OcrOutcome()> job) {
    while (pending.size() >= ahead) {
      pending.front()->wait();
      pending.pop_front();
    }
    slot = recognize_later(std::move(job));
    pending.push_back(&*slot);
  };
  // One device for the whole document, as poppler's own tools use it: it keeps the colour spaces
  // built from the file's ICC profiles, which cost more to build than a page's text.
  PageReader reader(read_images, per_page);
  for (int i = 0; i < count; ++i) {
    auto& page = pages[static_cast<std::size_t>(i)];
    Page* p = readable_pages[static_cast<std::size_t>(i)];
    p->display(&reader, 72, 72, 0, false, true, false);
    // The device's own page, read in place: a page taken from it would leave its marked-content
    // text feeding the taken one.
    read_words(reader.getFlows(), page);
    find_tables(page.blocks);
    if (config.on_progress) config.on_progress();
    page.images = reader.take_images();
    if (!want_images) page.images.clear();
    // A page whose images carry it and whose own text is too thin is judged a scan; its picture
    // holds its own text too, so the picture's reading replaces that text.
    const bool scanned = !page.images.empty() && static_cast<double>(page.visible) < min_text;
    std::uint64_t largest = 0;
    for (const auto& image : page.images)
      largest = std::max(largest, std::uint64_t{image.width} * image.height);
    // poppler decodes an image to its claimed size whatever data it holds, so a few bytes can
    // claim billions of pixels.
    if (ocr && (config.force_ocr || scanned) && largest > kMaxImagePixels) {
      warnings.push_back({"page " + std::to_string(i + 1) + ": an image of " +
                          std::to_string(largest) + " pixels is too large: the page is not read"});
    } else if (ocr && (config.force_ocr || scanned)) {
      auto png = render_page_png(doc, p, config);
      queue(page.page_text, [&registry, &config, png = std::move(png)] {
        return recognize(registry, config, png);
      });
      for (auto& image : page.images) image.pix = PixHandle();
      continue;
    }
    page.image_text.resize(page.images.size());
    for (std::size_t k = 0; k < page.images.size(); ++k) {
      auto& image = page.images[k];
      if (!image.pix) continue;
      auto png = png_of(image.pix.get());
      image.pix = PixHandle();
      queue(page.image_text[k], [&registry, &config, png = std::move(png)] {
        return recognize(registry, config, png);
      });
    }
  }

  const HyphenRule hyphens(pages);
  ExtractedDocument out;
  out.mime_type = "application/pdf";
  out.page_count = static_cast<std::uint64_t>(count);
  std::vector<ExtractedPage> extracted;
  extracted.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    auto& page = pages[i];
    ExtractedPage result{.page_number = static_cast<std::uint32_t>(i + 1)};
    result.text = page_text(page, i + 1, hyphens, warnings);
    // The links in the order the text holds them.
    std::vector<std::size_t> order(page.images.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return page.images[a].y_min < page.images[b].y_min;
    });
    for (auto k : order) {
      out.images.push_back({.width = page.images[k].width, .height = page.images[k].height});
    }
    if (!out.content.empty() && !result.text.empty()) out.content += "\n\n";
    out.content += result.text;
    extracted.push_back(std::move(result));
  }
  if (!config.pages || config.pages->extract_pages) out.pages = std::move(extracted);
  return out;
}

}  // namespace tarvex::platform::extraction

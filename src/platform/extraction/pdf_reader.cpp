// poppler-cpp reads the text and renders pages; poppler-glib lists a page's images, which the
// C++ interface does not. Rendering is capped in dimension and pixels, pages in number.
#include "platform/extraction/pdf_reader.hpp"

#include <cairo.h>
#include <glib.h>
#include <leptonica/allheaders.h>
#include <poppler.h>
#include <zlib.h>

#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/text.hpp"
#include "platform/extraction/local_extraction.hpp"
#include "platform/extraction/tesseract_engine.hpp"

namespace tarvex::platform::extraction {

namespace {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using GlibDocument = std::unique_ptr<PopplerDocument, GObjectUnref>;
using GlibPage = std::unique_ptr<PopplerPage, GObjectUnref>;

// poppler's own notes about broken files would go to standard error; a broken file is reported
// through our answer instead.
void quiet_poppler() {
  static const bool once = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)once;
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

// The page in grey at the configured resolution, lowered until it fits the dimension and pixel
// caps, as PNG for the OCR back-ends. Errors: rendering failed, the page too large to render.
Result<std::vector<std::uint8_t>> render_page_png(const poppler::page& page,
                                                  const ExtractionConfig& config) {
  const ImageExtractionConfig images = config.images.value_or(ImageExtractionConfig{});
  const auto rect = page.page_rect();
  const double longest = std::max(rect.width(), rect.height());
  if (!(longest > 0)) return fail("the page has no size");
  double dpi = images.target_dpi;
  dpi = std::min(dpi, images.max_image_dimension * 72.0 / longest);
  const double area = rect.width() * rect.height() / (72.0 * 72.0);
  dpi = std::min(dpi, std::sqrt(static_cast<double>(kMaxImagePixels) / area));
  if (dpi < 1) return fail("the page is too large to render");
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_gray8);
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  const poppler::image image = renderer.render_page(&page, dpi, dpi);
  if (!image.is_valid()) return fail("the page could not be rendered");
  const int w = image.width(), h = image.height();
  PixHandle pix(pixCreate(w, h, 8));
  if (!pix) return fail("no memory to render the page");
  pixSetResolution(pix.get(), static_cast<int>(dpi), static_cast<int>(dpi));
  l_uint32* data = pixGetData(pix.get());
  const int wpl = pixGetWpl(pix.get());
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(image.const_data()) +
                      static_cast<std::ptrdiff_t>(y) * image.bytes_per_row();
    l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  l_uint8* png = nullptr;
  size_t size = 0;
  if (pixWriteMemPng(&png, &size, pix.get(), 0) != 0) return fail("the page could not be encoded");
  std::vector<std::uint8_t> out(png, png + size);
  lept_free(png);
  return out;
}

// The page's images, their sizes in pixels as stored in the file (absent when poppler cannot
// give them), at most `limit` sized.
std::vector<ExtractedImage> page_images(PopplerDocument* doc, int index, std::uint32_t limit) {
  std::vector<ExtractedImage> out;
  if (doc == nullptr) return out;
  GlibPage page(poppler_document_get_page(doc, index));
  if (!page) return out;
  GList* mapping = poppler_page_get_image_mapping(page.get());
  for (GList* it = mapping; it != nullptr; it = it->next) {
    ExtractedImage image;
    if (out.size() < limit) {
      const auto* map = static_cast<PopplerImageMapping*>(it->data);
      if (cairo_surface_t* surface = poppler_page_get_image(page.get(), map->image_id)) {
        image.width = static_cast<std::uint32_t>(cairo_image_surface_get_width(surface));
        image.height = static_cast<std::uint32_t>(cairo_image_surface_get_height(surface));
        cairo_surface_destroy(surface);
      }
    }
    out.push_back(image);
  }
  poppler_page_free_image_mapping(mapping);
  return out;
}

std::uint64_t number_after(std::string_view dict, std::string_view key) {
  const auto at = dict.find(key);
  if (at == std::string_view::npos) return 0;
  std::size_t i = at + key.size();
  while (i < dict.size() && std::isspace(static_cast<unsigned char>(dict[i]))) ++i;
  std::uint64_t n = 0;
  for (; i < dict.size() && std::isdigit(static_cast<unsigned char>(dict[i])) && n < (1ull << 40);
       ++i) {
    n = n * 10 + static_cast<std::uint64_t>(dict[i] - '0');
  }
  return n;
}

// The largest width × height that an image object of the file claims. Streams are never packed
// in object streams, so every image's dictionary stands in the file's own bytes; poppler decodes
// an image to its claimed size whatever data it holds, so a few bytes can claim billions of
// pixels.
std::uint64_t largest_claimed_image(std::string_view file) {
  std::uint64_t largest = 0;
  for (std::size_t at = file.find("/Image"); at != std::string_view::npos;
       at = file.find("/Image", at + 6)) {
    const std::size_t from = at > 1024 ? at - 1024 : 0;
    const auto before = file.substr(from, at - from);
    const auto start = before.rfind("obj");
    const auto tail = file.substr(at, 1024);
    const auto dict = file.substr(start == std::string_view::npos ? from : from + start,
                                  (at - from) - (start == std::string_view::npos ? 0 : start) +
                                      tail.substr(0, tail.find("stream")).size());
    const std::uint64_t w = number_after(dict, "/Width"), h = number_after(dict, "/Height");
    largest = std::max(largest, w * h);
  }
  return largest;
}

// PDF's white-space and delimiter characters: what ends a name or an operator.
bool ends_token(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

std::string_view skip_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return text.substr(i);
}

// The name that follows `key` in `dict` ("" when the value is no plain name), and whether the
// key is there at all.
std::pair<bool, std::string_view> name_value(std::string_view dict, std::string_view key) {
  for (std::size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if (end < dict.size() && !ends_token(dict[end])) continue;  // a longer key
    const auto rest = skip_space(dict.substr(end));
    if (rest.empty() || rest[0] != '/') return {true, {}};
    std::size_t n = 1;
    while (n < rest.size() && !ends_token(rest[n])) ++n;
    return {true, rest.substr(1, n - 1)};
  }
  return {false, {}};
}

// An inline image's operator in content: "BI" standing alone, followed by its dictionary.
bool has_inline_image(std::string_view data) {
  for (std::size_t at = data.find("BI"); at != std::string_view::npos;
       at = data.find("BI", at + 1)) {
    if (at > 0 && !ends_token(data[at - 1])) continue;
    if (at + 2 < data.size() && !ends_token(data[at + 2])) continue;
    return true;
  }
  return false;
}

// Inflates a stream piece by piece, looking for an inline image; true also when the data does
// not inflate or inflates past `budget`, which the caller lowers by what was inflated.
bool inflated_has_inline_image(std::string_view data, std::uint64_t& budget) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return true;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  std::string piece(65536 + 3, '\0');
  std::size_t carried = 0;  // the last bytes of the piece before, for a token across the cut
  bool found = false;
  int status = Z_OK;
  while (!found) {
    z.next_out = reinterpret_cast<Bytef*>(piece.data() + carried);
    z.avail_out = static_cast<uInt>(piece.size() - carried);
    status = inflate(&z, Z_NO_FLUSH);
    const std::size_t filled = piece.size() - carried - z.avail_out;
    if (filled > budget) {
      found = true;
      break;
    }
    budget -= filled;
    const std::string_view got(piece.data(), carried + filled);
    found = has_inline_image(got);
    if (status != Z_OK) break;
    carried = std::min<std::size_t>(got.size(), 3);
    std::memmove(piece.data(), got.data() + got.size() - carried, carried);
  }
  inflateEnd(&z);
  // Data that stops short or is damaged may read otherwise in poppler's own decoder.
  return found || status != Z_STREAM_END;
}

// Whether poppler could find an image in the file. Listing a page's images runs the page's whole
// content again, so a document that cannot hold one is spared it. An image is either an image
// object, whose dictionary stands in the file's own bytes (streams never sit in object streams),
// or an inline image inside a content stream, which is read here when it is plain or deflated.
// Anything this cannot tell (other filters, names written with escapes, values given by
// reference, data that will not inflate) counts as a possible image.
bool may_hold_images(std::string_view file) {
  for (std::size_t at = file.find("/Subtype"); at != std::string_view::npos;
       at = file.find("/Subtype", at + 8)) {
    const auto rest = skip_space(file.substr(at + 8));
    if (rest.empty() || rest[0] != '/') {
      if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]))) return true;
      continue;
    }
    std::size_t n = 1;
    while (n < rest.size() && !ends_token(rest[n])) ++n;
    const auto name = rest.substr(1, n - 1);
    if (name == "Image" || name.find('#') != std::string_view::npos) return true;
  }
  std::uint64_t budget = std::max<std::uint64_t>(64u << 20, std::uint64_t{file.size()} * 64);
  for (std::size_t at = file.find("stream"); at != std::string_view::npos;
       at = file.find("stream", at + 6)) {
    if (at >= 3 && file.substr(at - 3, 3) == "end") continue;
    std::size_t begin = at + 6;
    if (begin < file.size() && file[begin] == '\r') ++begin;
    if (begin >= file.size() || file[begin] != '\n') continue;
    ++begin;
    const std::size_t from = at > 4096 ? at - 4096 : 0;
    const auto before = file.substr(from, at - from);
    const auto obj = before.rfind("obj");
    const auto dict = obj == std::string_view::npos ? before : before.substr(obj);
    const auto end = file.find("endstream", begin);
    const auto data =
        file.substr(begin, (end == std::string_view::npos ? file.size() : end) - begin);
    // Fonts, object and cross-reference streams and metadata are never content.
    if (dict.find("/Length1") != std::string_view::npos ||
        dict.find("/Length2") != std::string_view::npos ||
        dict.find("/Length3") != std::string_view::npos)
      continue;
    const auto type = name_value(dict, "/Type").second;
    if (type == "XRef" || type == "ObjStm" || type == "Metadata") continue;
    const auto subtype = name_value(dict, "/Subtype").second;
    if (subtype == "Type1C" || subtype == "CIDFontType0C" || subtype == "OpenType" ||
        subtype == "XML")
      continue;
    const auto [filtered, filter] = name_value(dict, "/Filter");
    if (!filtered) {
      if (has_inline_image(data)) return true;
      continue;
    }
    std::string_view only = filter;
    if (only.empty()) {  // an array: one FlateDecode alone is read
      const auto list = skip_space(dict.substr(dict.find("/Filter") + 7));
      if (list.empty() || list[0] != '[') return true;
      const auto close = list.find(']');
      if (close == std::string_view::npos) return true;
      const auto inner = skip_space(list.substr(1, close - 1));
      std::size_t n = 1;
      while (n < inner.size() && !ends_token(inner[n])) ++n;
      if (inner.empty() || inner[0] != '/' || !skip_space(inner.substr(n)).empty()) return true;
      only = inner.substr(1, n - 1);
    }
    if ((only != "FlateDecode" && only != "Fl") ||
        dict.find("/Predictor") != std::string_view::npos)
      return true;
    if (inflated_has_inline_image(data, budget)) return true;
  }
  return false;
}

std::string utf8(const poppler::ustring& text) {
  const auto bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<ExtractedDocument> read_pdf(std::span<const std::uint8_t> bytes,
                                   const ExtractionConfig& config, const OcrRegistry& registry,
                                   std::vector<ExtractionWarning>& warnings) {
  quiet_poppler();
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("the PDF is too large");
  }
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!doc) return fail("not a PDF that can be read");
  if (doc->is_locked()) return fail("the PDF is protected by a password");
  const int count = doc->pages();
  if (count <= 0) return fail("the PDF has no pages");
  if (static_cast<std::uint32_t>(count) > kMaxPdfPages) {
    return fail("the PDF has " + std::to_string(count) + " pages, more than the " +
                std::to_string(kMaxPdfPages) + " read");
  }
  const std::uint64_t claimed =
      largest_claimed_image({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  // poppler would decode such an image whole both to size it and to render its page.
  const bool decodable = claimed <= kMaxImagePixels;
  if (!decodable) {
    warnings.push_back({"an image of " + std::to_string(claimed) +
                        " pixels is too large: images are not sized and pages not rendered"});
  }
  const bool want_images = !config.images || config.images->extract_images;
  GlibDocument images_doc;
  if (want_images && may_hold_images({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    // Listing images decodes none; sizing decodes each, so only when all fit the pixel cap.
    GBytes* data = g_bytes_new_static(bytes.data(), bytes.size());
    images_doc.reset(poppler_document_new_from_bytes(data, nullptr, nullptr));
    g_bytes_unref(data);
  }
  const bool ocr = ocr_enabled(config);
  const double min_text = min_text_per_page(config);
  const std::uint32_t per_page = config.images ? config.images->max_images_per_page
                                               : ImageExtractionConfig{}.max_images_per_page;

  ExtractedDocument out;
  out.mime_type = "application/pdf";
  out.page_count = static_cast<std::uint64_t>(count);
  int readable = 0;
  std::vector<ExtractedPage> pages;
  pages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    ExtractedPage extracted{.page_number = static_cast<std::uint32_t>(i + 1)};
    if (page) {
      extracted.text = std::string(base::trim(
          utf8(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout))));
    }
    auto images = page_images(images_doc.get(), i, decodable ? per_page : 0);
    for (std::size_t k = 0; k < images.size(); ++k) {
      if (!extracted.text.empty()) extracted.text += "\n\n";
      extracted.text += "![](embedded:page" + std::to_string(i + 1) + "-" + std::to_string(k) + ")";
    }
    // A page whose images carry it and whose own text is too thin is judged a scan.
    const bool scanned = !images.empty() && visible_chars(extracted.text) < min_text;
    if (page && ocr && decodable && (config.force_ocr || scanned)) {
      auto png = render_page_png(*page, config);
      auto text = png ? recognize_with_pipeline(registry, *png, *config.ocr)
                      : Result<OcrExtraction>(fail(std::move(png.error())));
      if (!text) {
        warnings.push_back({"page " + std::to_string(i + 1) + ": " + text.error()});
      } else if (!text->content.empty()) {
        extracted.text += (extracted.text.empty() ? "" : "\n\n") + text->content;
      }
    }
    out.images.insert(out.images.end(), images.begin(), images.end());
    if (!out.content.empty() && !extracted.text.empty()) out.content += "\n\n";
    out.content += extracted.text;
    if (page) ++readable;
    pages.push_back(std::move(extracted));
  }
  // A page tree that loops gives a count but no page.
  if (readable == 0) return fail("the PDF has no pages");
  if (!config.pages || config.pages->extract_pages) out.pages = std::move(pages);
  return out;
}

}  // namespace tarvex::platform::extraction

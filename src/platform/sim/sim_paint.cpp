// The simulated desktop's pictures, drawn as the desktop page draws it: the painter module.
#include "platform/sim/sim_paint.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

namespace tarvex::platform::sim {
namespace {

// ui/desktop/desktop.css, in its own numbers (CSS pixels are the desktop's physical ones there).
constexpr Rgb kWallStops[] = {0x1F4E79, 0x2D6A8F, 0x3B7F86};
constexpr double kWallOffsets[] = {0, 0.55, 1};
constexpr double kWallAngle = 160;  // CSS degrees: 0 points up, clockwise
constexpr Rgb kWindowBack = 0xF3F3F3;
constexpr Rgb kBorder = 0x6B7280, kBorderFocused = 0x3D6FB4;
constexpr Rgb kTitleBar = 0xDFE3E8, kTitleBarFocused = 0xCFE0F5, kTitleText = 0x222222;
constexpr Rgb kTopmostRing = 0xF5C542;
constexpr Rgb kEditorBack = 0xFFFFFF, kEditorText = 0x111111;
constexpr Rgb kSelectionBack = 0x3D6FB4, kSelectionText = 0xFFFFFF;
constexpr Rgb kPageBack = 0xFFFFFF;  // laid under an opaque page of ours
constexpr Rgb kTaskbar = 0x1B1F24;
constexpr double kTaskbarAlpha = 0xEE / 255.0;
constexpr Rgb kBodyText = 0xE6E8EB, kStartText = 0x9CC9FF, kStatusText = 0xC8CCD2;
constexpr Rgb kWhite = 0xFFFFFF, kBlack = 0x000000;

// The fonts the page's generic families come to through fontconfig, as Chromium's do.
struct Font {
  const char* family;
  double px;
  PangoWeight weight = PANGO_WEIGHT_NORMAL;
};
constexpr Font kUiFont{"sans-serif", 13};
constexpr Font kSmallFont{"sans-serif", 12};
constexpr Font kStartFont{"sans-serif", 13, PANGO_WEIGHT_SEMIBOLD};
constexpr Font kButtonFont{"sans-serif", 13.333};
constexpr Font kEditorFont{"monospace", 15};

constexpr int kTitlePadLeft = 10, kTitlePadRight = 4, kTitleIcon = 16, kTitleIconGap = 6;
constexpr int kCloseWidth = 28, kCloseHeight = 22;
constexpr int kEditorPadX = 8, kEditorPadY = 6;
constexpr double kCaretEm = 1.1;
constexpr int kFactsPadX = 10, kFactsPadY = 8, kFactsLine = 18;  // 12 px at line-height 1.5
constexpr int kBarPad = 8, kBarGap = 6, kItemPad = 8, kTaskPadX = 10, kTaskPadY = 4;
constexpr int kTaskMaxText = 180, kTrayButton = 28, kTrayIcon = 20;
constexpr int kLabelRight = 12, kLabelTop = 8;
// "0 6px 20px #0006": a blur of 20 px is a Gaussian of sigma 10, drawn out to three sigmas.
constexpr double kShadowY = 6, kShadowSigma = 10, kShadowAlpha = 0x66 / 255.0;
constexpr int kShadowReach = 30;

// Pango's font map is shared by the process's desktops and is not thread-safe: painters take
// turns. It lives as long as the process.
struct Fonts {
  std::mutex mu;
  PangoFontMap* map = pango_cairo_font_map_new();
  cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    // Chromium's text on Linux: greyscale, slight hinting, advances kept fractional.
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
};
Fonts& fonts() {
  static Fonts* shared = new Fonts();
  return *shared;
}

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Layout = std::unique_ptr<PangoLayout, Unref>;

void set_colour(cairo_t* cr, Rgb c, double alpha = 1) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, alpha);
}

void fill_box(cairo_t* cr, double x, double y, double w, double h, Rgb c, double alpha = 1) {
  if (w <= 0 || h <= 0) return;
  set_colour(cr, c, alpha);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// A frame `t` pixels wide along the inside of the box.
void ring(cairo_t* cr, double x, double y, double w, double h, double t, Rgb c) {
  set_colour(cr, c);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, x, y, w, h);
  cairo_rectangle(cr, x + t, y + t, w - 2 * t, h - 2 * t);
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void rounded_box(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

double right_of(const Rect& r) {
  return r.x + double(r.width);
}
double bottom_of(const Rect& r) {
  return r.y + double(r.height);
}

std::int32_t clamp_to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

bool meets(const Rect& r, const Rect& area, int reach = 0) {
  return r.x - reach < right_of(area) && right_of(r) + reach > area.x &&
         r.y - reach < bottom_of(area) && bottom_of(r) + reach > area.y;
}

// A picture of `area` drawn into `out`, on one turn of the fonts.
PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family_static(d, font.family);
  pango_font_description_set_absolute_size(d, font.px * PANGO_SCALE);
  pango_font_description_set_weight(d, font.weight);
  return d;
}

struct Metrics {
  int ascent = 0;
  int descent = 0;
  int height() const { return ascent + descent; }
};

class Canvas {
 public:
  Canvas(Pixels& out, Rect area)
      : lock_(fonts().mu),
        out_(out),
        area_(area),
        surface_(cairo_image_surface_create_for_data(out.bgra.data(), CAIRO_FORMAT_RGB24, out.width,
                                                     out.height, out.width * 4)),
        cr_(cairo_create(surface_)),
        pango_(pango_font_map_create_context(fonts().map)) {
    cairo_translate(cr_, -double(area.x), -double(area.y));
    pango_cairo_context_set_font_options(pango_, fonts().options);
  }
  ~Canvas() {
    g_object_unref(pango_);
    cairo_destroy(cr_);
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
    // Cairo's RGB24 leaves the fourth byte to chance; the picture's is 0. Only where it drew.
    for (const Rect& r : touched_) {
      const std::int64_t x0 = std::max<std::int64_t>(r.x - std::int64_t(area_.x), 0);
      const std::int64_t x1 = std::min<std::int64_t>(right_of(r) - area_.x, out_.width);
      const std::int64_t y0 = std::max<std::int64_t>(r.y - std::int64_t(area_.y), 0);
      const std::int64_t y1 = std::min<std::int64_t>(bottom_of(r) - area_.y, out_.height);
      for (std::int64_t y = y0; y < y1; ++y) {
        std::uint8_t* row = out_.bgra.data() + (y * out_.width) * 4;
        for (std::int64_t x = x0; x < x1; ++x) {
          std::uint32_t px;
          std::memcpy(&px, row + x * 4, 4);
          px &= 0x00FFFFFFu;  // little-endian: the fourth byte is the top one
          std::memcpy(row + x * 4, &px, 4);
        }
      }
    }
  }
  // What is drawn next stays inside `r` (virtual-screen pixels).
  void touch(Rect r) { touched_.push_back(r); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() { return cr_; }
  const Rect& area() const { return area_; }

  Layout text(std::string_view utf8, const Font& font) {
    Layout layout(pango_layout_new(pango_));
    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout.get(), d);
    pango_font_description_free(d);
    // Titles come from other programs: bytes that are no UTF-8 show as replacement marks.
    gchar* valid = g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size()));
    pango_layout_set_text(layout.get(), valid, -1);
    g_free(valid);
    return layout;
  }

  // The font's ascent and descent rounded to pixels each, whose sum is Chromium's "normal" line.
  Metrics metrics(const Font& font) {
    PangoFontDescription* d = describe(font);
    PangoFontMetrics* m = pango_context_get_metrics(pango_, d, nullptr);
    const Metrics out{
        static_cast<int>(std::lround(double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE)),
        static_cast<int>(std::lround(double(pango_font_metrics_get_descent(m)) / PANGO_SCALE))};
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return out;
  }

  // The layout's lines from the top of the first one's box, `line_height` apart (0: the font's
  // normal line), each baseline where Chromium puts it: half the leading, then the ascent.
  void show(PangoLayout* layout, const Font& font, double x, double top, Rgb colour,
            double alpha = 1, int line_height = 0) {
    const Metrics m = metrics(font);
    if (line_height <= 0) line_height = m.height();
    const double lead = std::floor((line_height - m.height()) / 2.0);
    set_colour(cr_, colour, alpha);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    int n = 0;
    do {
      PangoRectangle r{};
      pango_layout_iter_get_line_extents(it, nullptr, &r);
      cairo_move_to(cr_, x + double(r.x) / PANGO_SCALE,
                    std::round(top + n * line_height + lead + m.ascent));
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(it));
      ++n;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }

  // A shadow under a box, darkening what lies around it: the blur of a rectangle is separable,
  // so each pixel's cover is the product of a column's and a row's.
  void shadow(const Rect& box) {
    const double x0 = box.x, x1 = right_of(box), y0 = box.y + kShadowY,
                 y1 = bottom_of(box) + kShadowY;
    const std::int64_t left = std::max<std::int64_t>(box.x - kShadowReach - area_.x, 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t(x1) + kShadowReach - area_.x, out_.width);
    const std::int64_t top = std::max<std::int64_t>(std::int64_t(y0) - kShadowReach - area_.y, 0);
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t(y1) + kShadowReach - area_.y, out_.height);
    if (left >= right || top >= bottom) return;
    auto cover = [](double at, double from, double to) {
      const double k = 1 / (kShadowSigma * std::sqrt(2.0));
      return 0.5 * (std::erf((to - at) * k) - std::erf((from - at) * k));
    };
    std::vector<double> columns(static_cast<std::size_t>(right - left));
    for (std::int64_t x = left; x < right; ++x)
      columns[x - left] = cover(double(x + area_.x) + 0.5, x0, x1);
    cairo_surface_flush(surface_);
    for (std::int64_t y = top; y < bottom; ++y) {
      const double sy = y + area_.y;
      const double row = kShadowAlpha * cover(sy + 0.5, y0, y1);
      if (row < 1.0 / 512) continue;
      // The window covers its own box: only what lies around it is darkened.
      const bool beside = sy >= box.y && sy < bottom_of(box);
      std::uint8_t* line = out_.bgra.data() + y * out_.width * 4;
      for (std::int64_t x = left; x < right; ++x) {
        const double sx = x + area_.x;
        if (beside && sx >= x0 && sx < x1) {
          x = std::min<std::int64_t>(std::int64_t(x1) - area_.x, right) - 1;
          continue;
        }
        const double keep = 1 - row * columns[x - left];
        std::uint8_t* p = line + x * 4;
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * keep + 0.5);
      }
    }
    cairo_surface_mark_dirty(surface_);
  }

  // A BGRA picture with straight alpha, scaled into the box as a canvas element shows it.
  void image(const Pixels& px, double x, double y, double w, double h) {
    if (px.width <= 0 || px.height <= 0 ||
        px.bgra.size() != std::size_t(px.width) * std::size_t(px.height) * 4)
      return;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px.width, px.height);
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int row = 0; row < px.height; ++row) {
      for (int col = 0; col < px.width; ++col) {
        const std::uint8_t* s = px.bgra.data() + (std::size_t(row) * px.width + col) * 4;
        std::uint8_t* d = data + row * stride + col * 4;
        const unsigned a = s[3];
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * a + 127) / 255);
        d[3] = static_cast<std::uint8_t>(a);
      }
    }
    cairo_surface_mark_dirty(img);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, w / px.width, h / px.height);
    cairo_set_source_surface(cr_, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr_, 0, 0, px.width, px.height);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(img);
  }

 private:
  std::lock_guard<std::mutex> lock_;
  Pixels& out_;
  Rect area_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  PangoContext* pango_;
  std::vector<Rect> touched_;
};

PangoRectangle extents(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  return logical;
}

// One line of text, cut with an ellipsis past `width`, centred on `mid` (the middle of its box).
int line(Canvas& c, std::string_view text, const Font& font, double x, double mid, int width,
         Rgb colour, double alpha = 1) {
  Layout l = c.text(text, font);
  if (width >= 0) {
    pango_layout_set_width(l.get(), width * PANGO_SCALE);
    pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
  }
  c.show(l.get(), font, x, std::round(mid - c.metrics(font).height() / 2.0), colour, alpha);
  return extents(l.get()).width;
}

int text_width(Canvas& c, std::string_view text, const Font& font) {
  return extents(c.text(text, font).get()).width;
}

// Byte offset of code point `n` of UTF-8 text (its end when it has fewer).
int byte_of(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  for (; i < text.size() && n > 0; --n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return static_cast<int>(i);
}

void paint_editor(Canvas& c, const WindowContent& ed, double x, double y, double w, double h,
                  bool focused) {
  cairo_t* cr = c.cr();
  fill_box(cr, x, y, w, h, kEditorBack);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  Layout l = c.text(ed.text, kEditorFont);
  pango_layout_set_width(l.get(), static_cast<int>((w - 2 * kEditorPadX) * PANGO_SCALE));
  pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  const int lo = byte_of(ed.text, std::min(ed.caret, ed.anchor));
  const int hi = byte_of(ed.text, std::max(ed.caret, ed.anchor));
  if (lo < hi) {
    PangoAttrList* attrs = pango_attr_list_new();
    auto colour = [](Rgb v, auto make) {
      return make(static_cast<guint16>(((v >> 16) & 0xFF) * 257),
                  static_cast<guint16>(((v >> 8) & 0xFF) * 257),
                  static_cast<guint16>((v & 0xFF) * 257));
    };
    for (PangoAttribute* a : {colour(kSelectionBack, pango_attr_background_new),
                              colour(kSelectionText, pango_attr_foreground_new)}) {
      a->start_index = static_cast<guint>(lo);
      a->end_index = static_cast<guint>(hi);
      pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(l.get(), attrs);
    pango_attr_list_unref(attrs);
  }
  const double tx = x + kEditorPadX, ty = y + kEditorPadY;
  c.show(l.get(), kEditorFont, tx, ty, kEditorText);
  if (focused) {
    // "border-left: 2px" on an empty box 1.1 em high standing on the line's text bottom.
    int row = 0, at = 0;
    pango_layout_index_to_line_x(l.get(), byte_of(ed.text, ed.caret), false, &row, &at);
    const Metrics m = c.metrics(kEditorFont);
    const double bottom = ty + (row + 1) * m.height();
    const double height = std::round(kCaretEm * kEditorFont.px);
    fill_box(cr, std::round(tx + double(at) / PANGO_SCALE), bottom - height, 2, height,
             kEditorText);
  }
  cairo_restore(cr);
}

void paint_facts(Canvas& c, const WindowLook& w, double x, double y, double width, double height) {
  cairo_t* cr = c.cr();
  fill_box(cr, x, y, width, height, w.fill);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  double top = y + kFactsPadY;
  for (const std::string& fact : w.facts) {
    Layout l = c.text(fact, kSmallFont);
    pango_layout_set_width(l.get(), static_cast<int>((width - 2 * kFactsPadX) * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD);
    // "text-shadow: 0 1px 2px #000a", its blur left out.
    c.show(l.get(), kSmallFont, x + kFactsPadX, top + 1, kBlack, 0.45, kFactsLine);
    c.show(l.get(), kSmallFont, x + kFactsPadX, top, kWhite, 1, kFactsLine);
    top += pango_layout_get_line_count(l.get()) * kFactsLine;
    if (top > y + height) break;
  }
  cairo_restore(cr);
}

void paint_window(Canvas& c, const WindowLook& w, bool with_shadow) {
  cairo_t* cr = c.cr();
  const Rect& b = w.bounds;
  // Inside a decorated window's border the page places its parts from the border's inner edge.
  double cx = w.inner.x, cy = w.inner.y;
  if (w.decorations) {
    if (with_shadow) c.shadow(b);
    const double bar = double(w.inner.y) - b.y;
    if (w.topmost) ring(cr, b.x - 2.0, b.y - 2.0, b.width + 4.0, b.height + 4.0, 2, kTopmostRing);
    ring(cr, b.x, b.y, b.width, b.height, 1, w.focused ? kBorderFocused : kBorder);
    // The window's own grey shows around what covers it: the title bar and an opaque inside.
    set_colour(cr, kWindowBack);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, b.x + 1.0, b.y + 1.0, b.width - 2.0, b.height - 2.0);
    cairo_rectangle(cr, b.x + 1.0, b.y + 1.0, b.width - 2.0, bar);
    const bool covered = w.program ? !w.transparent : w.content.kind != WindowContent::Kind::Blank;
    if (covered)
      cairo_rectangle(cr, b.x + 1.0 + (w.inner.x - b.x), b.y + 1.0 + bar, w.inner.width,
                      std::min<double>(w.inner.height, b.height - 2.0 - bar));
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    const double mid = b.y + 1 + bar / 2;
    fill_box(cr, b.x + 1.0, b.y + 1.0, b.width - 2.0, bar,
             w.focused ? kTitleBarFocused : kTitleBar);
    double x = b.x + 1.0 + kTitlePadLeft;
    const double close_x = right_of(b) - 1 - kTitlePadRight - kCloseWidth;
    if (w.icon) {
      c.image(*w.icon, x, std::round(mid - kTitleIcon / 2.0), kTitleIcon, kTitleIcon);
      x += kTitleIcon + kTitleIconGap;
    }
    line(c, w.title, kSmallFont, x, mid, std::max(0, static_cast<int>(close_x - x)), kTitleText);
    Layout cross = c.text("\u2715", kButtonFont);
    const PangoRectangle r = extents(cross.get());
    const double top = std::round(mid - kCloseHeight / 2.0);
    c.show(cross.get(), kButtonFont, std::round(close_x + (kCloseWidth - r.width) / 2.0),
           std::round(top + (kCloseHeight - c.metrics(kButtonFont).height()) / 2.0), kBlack);
    cx = b.x + 1.0 + (w.inner.x - b.x);
    cy = b.y + 1.0 + (w.inner.y - b.y);
  } else if (w.program && w.transparent) {
    // A borderless see-through window of ours is outlined faintly, so it can be found.
    cairo_save(cr);
    const double dash[] = {3, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1);
    set_colour(cr, kWhite, 0x40 / 255.0);
    cairo_rectangle(cr, b.x - 0.5, b.y - 0.5, b.width + 1.0, b.height + 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  const double iw = w.inner.width, ih = w.inner.height;
  if (w.program) {
    if (!w.transparent) fill_box(cr, cx, cy, iw, ih, kPageBack);
    return;
  }
  switch (w.content.kind) {
    case WindowContent::Kind::Editor:
      paint_editor(c, w.content, cx, cy, iw, ih, w.focused);
      break;
    case WindowContent::Kind::Facts:
      paint_facts(c, w, cx, cy, iw, ih);
      break;
    case WindowContent::Kind::Blank:
      break;
  }
}

// The taskbar as a flex row: "Sim", the windows' buttons, and on the primary monitor the system's
// and the clipboard's items and the tray icons at the right end.
void paint_taskbar(Canvas& c, const DesktopLook& look, const MonitorLook& m) {
  cairo_t* cr = c.cr();
  const Rect& s = m.taskbar;
  fill_box(cr, s.x, s.y, s.width, s.height, kTaskbar, kTaskbarAlpha);
  cairo_save(cr);
  cairo_rectangle(cr, s.x, s.y, s.width, s.height);
  cairo_clip(cr);
  const double mid = s.y + s.height / 2.0;
  double x = s.x + kBarPad;
  x += line(c, "Sim", kStartFont, x + kItemPad, mid, -1, kStartText) + 2 * kItemPad + kBarGap;
  for (const TaskLook& t : look.tasks) {
    Layout l = c.text(t.title, kUiFont);
    pango_layout_set_width(l.get(), kTaskMaxText * PANGO_SCALE);
    pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
    const double w = extents(l.get()).width + 2 * kTaskPadX;
    const double h = c.metrics(kUiFont).height() + 2 * kTaskPadY;
    const double top = std::round(mid - h / 2);
    rounded_box(cr, x, top, w, h, 4);
    set_colour(cr, kWhite, (t.focused ? 0x30 : 0x14) / 255.0);
    cairo_fill(cr);
    c.show(l.get(), kUiFont, x + kTaskPadX, top + kTaskPadY, kBodyText);
    x += w + kBarGap;
  }
  if (m.primary) {
    const TaskbarStatus& st = look.status;
    std::string clip = "Clipboard: ";
    for (std::size_t i = 0; i < st.clipboard.size(); ++i) clip += (i ? ", " : "") + st.clipboard[i];
    if (st.clipboard.empty()) clip += "empty";
    if (st.clipboard_held) clip += " (busy)";
    if (st.clipboard_private) clip += " (private)";
    const std::string system = "System: " + std::to_string(st.system);
    const int system_w = text_width(c, system, kSmallFont) + 2 * kItemPad;
    const int clip_w = text_width(c, clip, kSmallFont) + 2 * kItemPad;
    double at = right_of(s) - kBarPad - system_w - kBarGap - clip_w -
                double(st.tray.size()) * (kBarGap + kTrayButton);
    line(c, system, kSmallFont, at + kItemPad, mid, -1, kStatusText);
    at += system_w + kBarGap;
    line(c, clip, kSmallFont, at + kItemPad, mid, -1, kStatusText);
    at += clip_w + kBarGap;
    const double inset = (kTrayButton - kTrayIcon) / 2.0;
    for (const Pixels& icon : st.tray) {
      c.image(icon, at + inset, std::round(mid - kTrayButton / 2.0) + inset, kTrayIcon, kTrayIcon);
      at += kTrayButton + kBarGap;
    }
  }
  cairo_restore(cr);
}

}  // namespace

void paint_background(const MonitorLook& m, Rect area, Pixels& out) {
  if (!meets(m.bounds, area)) return;
  Canvas c(out, area);
  c.touch(m.bounds);
  cairo_t* cr = c.cr();
  // CSS's gradient line: through the box's centre at the angle, as long as the box's corners
  // need for the first and last colours to reach them.
  const double w = m.bounds.width, h = m.bounds.height;
  const double a = kWallAngle * M_PI / 180, dx = std::sin(a), dy = -std::cos(a);
  const double half = (std::abs(w * dx) + std::abs(h * dy)) / 2;
  const double mx = m.bounds.x + w / 2, my = m.bounds.y + h / 2;
  cairo_pattern_t* g =
      cairo_pattern_create_linear(mx - dx * half, my - dy * half, mx + dx * half, my + dy * half);
  for (std::size_t i = 0; i < std::size(kWallStops); ++i) {
    const Rgb s = kWallStops[i];
    cairo_pattern_add_color_stop_rgb(g, kWallOffsets[i], ((s >> 16) & 0xFF) / 255.0,
                                     ((s >> 8) & 0xFF) / 255.0, (s & 0xFF) / 255.0);
  }
  cairo_set_source(cr, g);
  cairo_rectangle(cr, m.bounds.x, m.bounds.y, w, h);
  cairo_fill(cr);
  cairo_pattern_destroy(g);
  Layout label = c.text(m.label, kSmallFont);
  const PangoRectangle r = extents(label.get());
  c.show(label.get(), kSmallFont, right_of(m.bounds) - kLabelRight - r.width,
         m.bounds.y + kLabelTop, kWhite, 0x66 / 255.0);
}

void paint_scene(const DesktopLook& look, Rect area, Pixels& out) {
  Canvas c(out, area);
  bool bars = false;
  auto taskbars = [&] {
    bars = true;
    for (const MonitorLook& m : look.monitors)
      if (m.taskbar.width > 0 && meets(m.taskbar, area)) {
        c.touch(m.taskbar);
        paint_taskbar(c, look, m);
      }
  };
  for (const WindowLook& w : look.windows) {
    if (w.topmost && !bars) taskbars();
    if (!meets(w.bounds, area, kShadowReach + static_cast<int>(kShadowY))) continue;
    // The shadow reaches below more than above; the ring and outline two pixels out.
    const std::int32_t reach = kShadowReach + static_cast<std::int32_t>(kShadowY);
    c.touch(Rect{clamp_to_i32(std::int64_t(w.bounds.x) - reach),
                 clamp_to_i32(std::int64_t(w.bounds.y) - reach), w.bounds.width + 2u * reach,
                 w.bounds.height + 2u * reach});
    paint_window(c, w, true);
  }
  if (!bars) taskbars();
}

void paint_window_alone(const WindowLook& window, Pixels& out) {
  const Rect all{window.bounds.x, window.bounds.y, static_cast<std::uint32_t>(out.width),
                 static_cast<std::uint32_t>(out.height)};
  Canvas c(out, all);
  c.touch(all);
  paint_window(c, window, false);
}

}  // namespace tarvex::platform::sim

// The one name the module shows; the rest is hidden, so nothing here binds to the program's own.
extern "C" __attribute__((visibility("default"))) const tarvex::platform::sim::Painter*
tarvex_sim_painter() {
  using namespace tarvex::platform::sim;
  static const Painter painter{paint_background, paint_scene, paint_window_alone};
  return &painter;
}

// Measures a 1 MiB copied web page from the clipboard to Markdown (open, copy out, fragment, HTML
// parse, conversion) beside the HTML parser alone on the same fragment, then hostile fragments
// through the same whole path. Runs are paced like the monitor's reads, 100 ms apart; prints min,
// median and max of each, the ratio of medians, and the peak resident memory.
#include <gumbo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_clipboard.hpp"
#include "platform_clipboard/clipboard_read.hpp"
#include "platform_clipboard/html_markdown.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace pc = tarvex::platform_clipboard;

// An article page as sites serve it: navigation, styles and scripts, headings, paragraphs with
// inline markup and links, nested lists, code, tables and images, until it reaches `size`.
std::string make_page(std::size_t size) {
  // The outer div stays open until the return, so every section is nested inside it. The style and
  // script text is there for the converter to deal with, as it is not part of what a reader sees.
  std::string page =
      "<div class=\"page\"><style>.nav{display:flex}.k{color:#07a}</style>"
      "<script>window.dataLayer=window.dataLayer||[];function "
      "g(){dataLayer.push(arguments)}</script>"
      "<nav class=\"nav\"><ul><li><a href=\"/\">Home</a></li><li><a "
      "href=\"/docs\">Docs</a></li></ul></nav>";
  // The size is tested before each section, so the page ends up to one section above `size`, plus
  // the closing tag. A size of 0 gives the navigation alone.
  for (int n = 1; page.size() < size; ++n) {
    std::string i = std::to_string(n);
    // The cells "a|b" and "x<br>y" are the awkward ones for a Markdown table, where a bar
    // separates cells and a row must stay on one line.
    page +=
        "<section id=\"s" + i + "\"><h2>Section " + i +
        "</h2>"
        "<p>The <strong>quick</strong> brown fox &amp; the <em>lazy</em> dog met at "
        "<a href=\"https://example.com/" +
        i +
        "\">the park</a>, where <code>fox.jump()</code> "
        "was called&nbsp;twice. Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do "
        "eiusmod tempor incididunt ut labore et dolore magna aliqua.</p>"
        "<ul><li>First point<ul><li>nested <b>detail</b></li><li>another</li></ul></li>"
        "<li>Second point</li></ul><ol><li>Step one</li><li>Step two</li></ol>"
        "<div class=\"highlight\"><pre><span class=\"k\">for</span> x <span class=\"k\">in</span>"
        " range(" +
        i +
        "):\n    print(x)\n</pre></div>"
        "<table class=\"data\"><thead><tr><th>Name</th><th>Value</th><th>Notes</th></tr></thead>"
        "<tbody><tr><td>alpha</td><td>1.5</td><td>a|b</td></tr><tr><td>beta</td><td>"
        "<i>n/a</i></td><td>x<br>y</td></tr></tbody></table>"
        "<p><img src=\"/img/" +
        i + ".png\" alt=\"Figure " + i +
        "\"></p>"
        "<script type=\"application/ld+json\">{\"@type\":\"Article\",\"n\":" +
        i +
        "}</script>"
        "</section>";
  }
  return page + "</div>";
}

// Reserves the full length first, so building a fragment of a megabyte or more does not reallocate
// as it grows.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Hostile {
  const char* name;
  std::string html;
};

// What a hostile page can put on the clipboard: endless nesting, endless parse errors, and
// formatting that the parser re-opens in every paragraph.
std::vector<Hostile> hostile_fragments() {
  // Each <b> gets a different attribute because the HTML parsing rules keep at most three
  // identical formatting elements for re-opening. All 250 stay active after </p>, and each later
  // <p>x</p> opens them again: about 82 kB of input becomes 250 x 10,000 = 2.5 million elements.
  std::string reopened = "<p>";
  for (int i = 0; i < 250; ++i) reopened += "<b a=" + std::to_string(i) + ">";
  reopened += "</p>" + repeated("<p>x</p>", 10000);
  // The first three stress depth, with a single "x" at the bottom as their only text. The fourth
  // holds no text at all, only end tags that match nothing. The last keeps the depth at 250 and
  // puts the load on the number of siblings.
  return {
      {"300,000 unclosed <span>", repeated("<span>", 300000) + "x"},
      {"100,000 nested <div>", repeated("<div>", 100000) + "x"},
      {"50,000 nested, closed <div>", repeated("<div>", 50000) + "x" + repeated("</div>", 50000)},
      {"200 <div>, 250,000 stray end tags", repeated("<div>", 200) + repeated("</x>", 250000)},
      {"250 <b> re-opened in 10,000 <p>", reopened},
      {"250 deep, 150,000 spans", repeated("<div>", 250) + repeated("<span>x</span>", 150000)},
  };
}

struct Stats {
  double min, median, max;
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. The median
// is the element at size / 2: the 8th of 15 or the 3rd of 5, and the upper of the middle two for
// an even count.
Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

// Times everything the callable does, including the destruction of temporaries inside it, such as
// the Markdown string whose size is taken.
template <class Fn>
double time_ms(Fn&& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string fragment = make_page(1 << 20);
  tarvex::platform::sim::SimClipboard board;
  // Both forms are offered, so the reader under test has a choice between the HTML and the plain
  // text.
  if (!board.write({.text = "the page as plain text", .html = fragment})) return 1;

  constexpr int kRuns = 15;
  std::vector<double> parse, convert, whole;
  // Set by both conversions; the value printed is the one from the last whole-path run.
  std::size_t markdown_size = 0;
  // The three measurements take turns within a run, so a slow spell of the machine falls on all of
  // them and distorts the ratio less than three separate blocks would.
  for (int run = 0; run < kRuns; ++run) {
    parse.push_back(time_ms([&] {
      GumboOutput* out =
          gumbo_parse_with_options(&kGumboDefaultOptions, fragment.data(), fragment.size());
      // Freeing the tree is part of the parse time, and takes the same options as the parse
      // because they carry the allocator.
      gumbo_destroy_output(&kGumboDefaultOptions, out);
    }));
    // Outside the timed calls, so the pauses, 4.5 s over the 15 runs, appear in no figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    convert.push_back(time_ms([&] { markdown_size = pc::html_to_markdown(fragment).size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Starts from the clipboard, where the step above starts from the string in hand; the gap
    // between the two is the cost of reading the clipboard.
    whole.push_back(time_ms([&] { markdown_size = pc::read_clipboard_best(board).size(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Stats p = stats(parse), c = stats(convert), w = stats(whole);
  std::printf("page: %zu bytes of HTML -> %zu bytes of Markdown, %d runs each, 100 ms apart\n",
              fragment.size(), markdown_size, kRuns);
  std::printf("%-40s min %7.2f  median %7.2f  max %7.2f ms\n", "parse alone (gumbo)", p.min,
              p.median, p.max);
  std::printf("%-40s min %7.2f  median %7.2f  max %7.2f ms\n", "html_to_markdown", c.min, c.median,
              c.max);
  std::printf("%-40s min %7.2f  median %7.2f  max %7.2f ms\n", "read_clipboard_best (whole path)",
              w.min, w.median, w.max);
  // Medians keep one slow run from deciding the verdict. It is taken on the unrounded ratio, so
  // 3.004 prints as 3.00x and still counts as not met. The exit code does not depend on it.
  double ratio = w.median / p.median;
  std::printf("whole path / parse (medians): %.2fx; goal within 3x: %s\n", ratio,
              ratio <= 3.0 ? "met" : "NOT met");

  std::printf("\nhostile fragments, read_clipboard_best (whole path), 5 runs each:\n");
  for (const auto& h : hostile_fragments()) {
    // Replaces the previous contents. The short plain text is also the marker that tells below
    // which form was returned.
    if (!board.write({.text = "the plain text", .html = h.html})) return 1;
    std::vector<double> ms;
    // Declared outside the runs, so the outcome printed is that of the last one.
    std::string got;
    for (int run = 0; run < 5; ++run) {
      ms.push_back(time_ms([&] { got = pc::read_clipboard_best(board); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Stats s = stats(ms);
    // Equality with the marker means the plain text was returned in place of converted HTML. The
    // temporary string behind c_str() lives until printf returns.
    std::printf("%-36s %8zu bytes  min %7.2f  median %7.2f  max %7.2f ms  -> %s\n", h.name,
                h.html.size(), s.min, s.median, s.max,
                got == "the plain text"
                    ? "the plain text"
                    : ("Markdown of " + std::to_string(got.size()) + " bytes").c_str());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, hence the division. It is a peak for the whole process that
  // never falls, so it covers the article page and the hostile fragments together.
  std::printf("peak resident memory of the whole run: %ld MiB\n", usage.ru_maxrss / 1024);
  return 0;
}

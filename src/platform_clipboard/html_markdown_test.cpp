// HTML to Markdown on small pieces and on pages shaped like real copies; spreadsheet text.
#include "platform_clipboard/html_markdown.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#if defined(__SANITIZE_ADDRESS__)
// Chooses how in_limited_child limits memory. The address sanitizer reserves a huge range of
// address space for its shadow memory, so a cap on address space can't work in such a build and
// live heap bytes are counted instead.
#define TARVEX_TEST_UNDER_ASAN 1
// The sanitizer allocator's own interface (GCC ships no header for it).
extern "C" {
std::size_t __sanitizer_get_current_allocated_bytes();
// Zero means the hooks were not installed; in_limited_child then ends the child with exit code 2
// rather than run without a limit.
int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, std::size_t),
                                              void (*on_free)(const volatile void*));
}
#endif

namespace tarvex::platform_clipboard {
namespace {

// One row of the table below: the input, the exact Markdown expected for it, and a name that is
// printed when the two differ.
struct Case {
  const char* name;
  const char* html;
  const char* markdown;
};

// Each row pins one rule by exact comparison, so a stray space or a trailing line feed fails it.
// The table rows show the shape to keep: the header row comes first, then one "---" per column. A
// header row found lower down moves up, so rows "x" and then "H" (a th) give H, the separator, x.
TEST(HtmlToMarkdown, Cases) {
  const Case cases[] = {
      // Emphasis binds to its text; an opening marker is spaced like the text it opens.
      {"bold alone", "<b>bold</b>", "**bold**"},
      {"bold in text", "a <b>b</b> c", "a **b** c"},
      {"bold before comma", "<strong>x</strong>, y", "**x**, y"},
      {"nested emphasis", "<i><b>x</b></i>", "***x***"},
      {"emphasis after bracket", "(<em>x</em>)", "(*x*)"},
      {"inline code", "run <code>make</code> now", "run `make` now"},
      {"paragraphs", "<p>One</p><p>Two</p>", "One\nTwo"},
      {"upper-case tags", "<P>Up<BR/>per</P>", "Up\nper"},
      {"nested lists", "<ul><li>a<ul><li>b</li></ul></li></ul>", "- a\n  - b"},
      {"ordered list", "<ol><li>x</li><li>y</li></ol>", "1. x\n2. y"},
      {"paragraph in item stays on the marker's line",
       "<ul><li><p>a</p></li><li><p>b</p></li></ul>", "- a\n- b"},
      {"headings", "<h1>T</h1><h3>S</h3>", "# T\n### S"},
      {"word heading class", "<p class=MsoHeading2>Intro</p>", "## Intro"},
      {"word title style", "<p style='mso-title:x'>Doc</p>", "# Doc"},
      {"heading with space", "<div class=\"Heading 3\">Sub</div>", "### Sub"},
      {"blockquote", "<blockquote><p>quoted</p></blockquote>", "> quoted"},
      {"pre keeps spacing", "<pre>x  y</pre>", "```\nx  y\n```"},
      {"code inside pre adds no backticks", "<pre><code>a = 1\nb = 2</code></pre>",
       "```\na = 1\nb = 2\n```"},
      {"trailing spaces in pre removed", "<pre>a   \n\n\n\nb</pre>", "```\na\n\nb\n```"},
      {"no-break spaces in pre", "<pre>&nbsp;&nbsp;x</pre>", "```\n  x\n```"},
      {"table with head",
       "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>",
       "| A | B |\n| --- | --- |\n| 1 | 2 |"},
      {"table without th uses the first row",
       "<table><tr><td>h</td></tr><tr><td>v</td></tr></table>", "| h |\n| --- |\n| v |"},
      {"th in a later row", "<table><tr><td>x</td></tr><tr><th>H</th></tr></table>",
       "| H |\n| --- |\n| x |"},
      {"short rows padded", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       "| a | b |\n| --- | --- |\n| c |  |"},
      {"pipe escaped, br and entities in cells",
       "<table><tr><td>a|b</td><td>x<br>y &amp; z</td></tr></table>",
       "| a\\|b | x<br>y & z |\n| --- | --- |"},
      {"emphasis in a cell", "<table><tr><td>a <b>b</b></td></tr></table>", "| a **b** |\n| --- |"},
      {"nested table flows into the cell",
       "<table><tr><td>out<table><tr><td>in</td></tr></table></td><td>2</td></tr></table>",
       "| out in | 2 |\n| --- | --- |"},
      {"unclosed table rendered at the end", "<table><tr><td>z", "| z |\n| --- |"},
      {"a cell with a heading and code is read as blocks",
       "<table><tr><td><h2>Setup</h2>Run it.</td><td><pre>make</pre></td></tr></table>",
       "## Setup\nRun it.\n```\nmake\n```"},
      {"a cell of paragraphs is read as blocks",
       "<table><tr><td><p>One</p><p>Two</p></td></tr></table>", "One\nTwo"},
      {"a paragraph a cell stays a table",
       "<table><tr><td><p>a</p></td><td><p>b</p></td></tr></table>", "| a | b |\n| --- | --- |"},
      {"rows without their table", " <tr><td>A</td><td>B</td></tr>", "| A | B |\n| --- | --- |"},
      {"empty table gives nothing", "<p>a</p><table></table><p>b</p>", "a\nb"},
      {"entities", "A &amp;lt; B &#x41;&#66; &eacute;", "A &lt; B AB \xC3\xA9"},
      {"no-break space collapses", "a&nbsp;&nbsp;b&#xA0;c", "a b c"},
      {"unknown reference stays", "&#; &bogus;", "&#; &bogus;"},
      {"lone less-than is text", "a < b", "a < b"},
      {"comment with greater-than", "<!-- x > y -->after", "after"},
      {"word conditional comments", "<p><![if !supportLists]>1.<![endif]>Item<o:p></o:p></p>",
       "1. Item"},
      {"scripts and styles vanish",
       "<style>p{color:red}</style><p>kept</p><script>alert('<b>x</b>')</script><noscript>n</"
       "noscript>",
       "kept"},
      {"links keep their text, images vanish",
       "see <a href=\"https://example.com\">the site</a> <img src=x alt=pic> now",
       "see the site now"},
      {"only tags is blank", "<div><span> </span></div>", ""},
      {"runs of blank lines become one", "a<br><br><p></p><div>b</div>", "a\nb"},
      {"byte order mark removed", "\xEF\xBB\xBFhi", "hi"},
  };
  // A failed row does not end the loop, so one run reports every row that differs.
  for (const auto& c : cases) EXPECT_EQ(html_to_markdown(c.html), c.markdown) << c.name;
}

// Pages shaped like what browsers, word processors and spreadsheets put on the clipboard.
TEST(HtmlToMarkdown, PagesCopiedFromSites) {
  // The line breaks and indents of this raw string are part of the input. Between tags they must
  // leave no trace in the result, while the four spaces before print(x) stand inside a pre and
  // must survive.
  const char* article = R"(<html><head><meta charset="utf-8"><title>Docs</title>
<style>.nav{display:none}</style><script>window.dataLayer=[];</script></head>
<body><!--StartFragment--><nav class="nav"><ul><li><a href="/">Home</a></li></ul></nav>
<article><h2 id="install">Install</h2>
<p>Run the <code>setup</code> script, then <a href="/start">start</a>.</p>
<div class="highlight"><pre><span class="k">for</span> x <span class="k">in</span> xs:
    print(x)</pre></div>
<ol><li>Download</li><li>Unpack<ul><li>on <em>Linux</em></li><li>on Windows</li></ul></li></ol>
<p><img src="diagram.png" alt="Diagram"></p>
<table class="wikitable"><thead><tr><th>Name</th><th>Size</th></tr></thead>
<tbody><tr><td>core</td><td>1.2&nbsp;MB</td></tr><tr><td>extras</td><td><i>n/a</i></td></tr></tbody></table>
<script type="application/ld+json">{"@type":"Article"}</script>
</article><!--EndFragment--></body></html>)";
  // The menu is expected as "- Home" although the page's stylesheet hides it: style rules are
  // dropped, not applied. The title in the head gives no text, and the paragraph that holds just
  // an image leaves no line, not even a blank one.
  EXPECT_EQ(html_to_markdown(article),
            "- Home\n"
            "## Install\n"
            "Run the `setup` script, then start.\n"
            "```\n"
            "for x in xs:\n"
            "    print(x)\n"
            "```\n"
            "1. Download\n"
            "2. Unpack\n"
            "  - on *Linux*\n"
            "  - on Windows\n"
            "| Name | Size |\n"
            "| --- | --- |\n"
            "| core | 1.2 MB |\n"
            "| extras | *n/a* |");

  // Word marks its structure by class and style instead of h1 or li. The title and the heading are
  // both expected at level one. The list paragraph is no li, so its dash is ordinary text from the
  // span, kept while the conditional marks around it vanish.
  const char* word = R"(<html xmlns:o="urn:schemas-microsoft-com:office:office"><head>
<style><!-- p.MsoNormal {margin:0cm;} --></style></head><body lang=EN-US>
<!--StartFragment--><p class=MsoTitle style='mso-title:yes'>Quarterly Report<o:p></o:p></p>
<p class=MsoHeading1>Summary<o:p></o:p></p>
<p class=MsoNormal>Sales grew by <b>12%</b> this quarter.<o:p></o:p></p>
<p class=MsoListParagraph style='mso-list:l0 level1 lfo1'><![if !supportLists]><span>-<span
style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp; </span></span><![endif]>North<o:p></o:p></p>
<!--EndFragment--></body></html>)";
  EXPECT_EQ(html_to_markdown(word),
            "# Quarterly Report\n"
            "# Summary\n"
            "Sales grew by **12%** this quarter.\n"
            "-North");

  // The fragment comments and the col element sit between the table tag and its rows and must not
  // break the table apart. With no th present, the row Item and Qty serves as the header.
  const char* sheet = R"(<table border=0 cellpadding=0 cellspacing=0 width=128>
<col width=64 span=2><!--StartFragment-->
 <tr height=20><td height=20 width=64>Item</td><td width=64>Qty</td></tr>
 <tr height=20><td height=20>Pens</td><td align=right>12</td></tr>
<!--EndFragment--></table>)";
  EXPECT_EQ(html_to_markdown(sheet), "| Item | Qty |\n| --- | --- |\n| Pens | 12 |");
}

// A documentation page laid out with nested tables (a menu beside the body, each section in a
// table of its own, a table of data among them): its headings, lists and code blocks come out as
// they stand, and the data table stays a table.
TEST(HtmlToMarkdown, APageLaidOutWithTablesKeepsItsBlocks) {
  // The cells of the outer tables hold headings, lists and code, which a Markdown table row can't
  // carry, so those tables must dissolve into their contents. The innermost table has plain text
  // cells and must stay a table, even though it lies inside three that dissolve.
  const char* page = R"(<html><body><table width="100%" cellpadding=0><tr>
<td class="menu" valign=top><ul><li><a href="#install">Install</a></li><li><a href="#run">Run</a></li></ul></td>
<td valign=top><table class="body"><tr><td>
<h1>Reference</h1><p>The server and its <b>options</b>.</p>
<table class="section"><tr><td><h2 id="install">Install</h2>
<pre><code>npm install tarvex
tarvex --version</code></pre></td></tr></table>
<table class="section"><tr><td><h2 id="run">Run</h2><p>Start it:</p><pre>tarvex --serve</pre>
<h3>Options</h3><table class="data"><tr><th>Name</th><th>Default</th></tr>
<tr><td>port</td><td>4111</td></tr></table>
<ol><li>fast</li><li>slow</li></ol></td></tr></table>
</td></tr></table></td></tr></table></body></html>)";
  EXPECT_EQ(html_to_markdown(page),
            "- Install\n"
            "- Run\n"
            "# Reference\n"
            "The server and its **options**.\n"
            "## Install\n"
            "```\n"
            "npm install tarvex\n"
            "tarvex --version\n"
            "```\n"
            "## Run\n"
            "Start it:\n"
            "```\n"
            "tarvex --serve\n"
            "```\n"
            "### Options\n"
            "| Name | Default |\n"
            "| --- | --- |\n"
            "| port | 4111 |\n"
            "1. fast\n"
            "2. slow");

  // The same shape at a size: 38 sections, two code blocks each in a table of their own.
  std::string big = "<table><tr><td><table><tr><td>";
  // Each section adds three tables, so with the two outer ones the page has 38 * 3 + 2 = 116. They
  // are closed again each time, so at most four are open at once. That is about 13 elements deep
  // with rows, cells and the pre, far below kMaxHtmlNesting.
  for (int i = 0; i < 38; ++i) {
    big += "<table><tr><td><h2>Section " + std::to_string(i) + "</h2><p>Text.</p>";
    for (int k = 0; k < 2; ++k)
      big += "<table><tr><td><pre>code " + std::to_string(k) + "</pre></td></tr></table>";
    big += "</td></tr></table>";
  }
  big += "</td></tr></table></td></tr></table>";
  const std::string markdown = html_to_markdown(big);
  std::size_t headings = 0, fences = 0;
  // Walks the result line by line without copying. The last line has no line feed, so find gives
  // npos and min turns that into the size; at then passes the end and the loop stops. For "a\nb"
  // the lines are [0,1) and [2,3), and at ends as 4.
  for (std::size_t at = 0; at < markdown.size();) {
    const auto end = std::min(markdown.find('\n', at), markdown.size());
    const std::string_view line(markdown.data() + at, end - at);
    headings += line.starts_with("## Section ") ? 1 : 0;
    // Opening and closing fences look the same, so each code block counts twice. The whole line is
    // compared: an indented fence, or one joined to other text, would be missed and fail the
    // count.
    fences += line == "```" ? 1 : 0;
    at = end + 1;
  }
  EXPECT_EQ(headings, 38u);
  // 38 sections with two blocks of two fences each: 152.
  EXPECT_EQ(fences, 2u * 2u * 38u);
}

// Joins `times` copies of the piece, reserving the full size first because some inputs here run to
// megabytes. Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The exit code of a child that ran out of memory, shared by the allocator hook and the bad_alloc
// handler. It must differ from 2 (the limit could not be set) and 3 (the answer could not be
// written), or the parent would report the wrong cause.
constexpr int kOutOfMemory = 99;

#ifdef TARVEX_TEST_UNDER_ASAN
// Set in the forked child before the hooks go in. The parent's copy stays 0, which does no harm
// because the parent installs no hook.
std::size_t g_allowed_bytes = 0;
// The sanitizer's allocator counts every live block: past the limit the child ends at once.
void over_limit_check(const volatile void*, std::size_t) {
  // This runs inside an allocation, so it leaves by _exit, which runs no exit handlers and flushes
  // no buffers. Reaching the limit exactly is still allowed.
  if (__sanitizer_get_current_allocated_bytes() > g_allowed_bytes) _exit(kOutOfMemory);
}
void on_free(const volatile void*) {}  // the sanitizer takes the hooks only as a pair
#endif

// `convert` in a child process that may take `limit` bytes more than it starts with: its answer,
// or the way it ended ("out of memory", "signal 11", ...).
std::string in_limited_child(std::size_t limit, const std::function<std::string()>& convert) {
  // The child writes its answer to out[1] and the parent reads it from out[0].
  int out[2];
  // Failures of the set-up come back as text too. No expected Markdown equals them, so the
  // comparison fails and shows the reason.
  if (::pipe(out) != 0) return "no pipe";
  // The child starts with a copy of this process's memory, so `convert` can use the test's strings
  // directly, while a crash or a memory limit hit there leaves the test program running.
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(out[0]);
#ifdef TARVEX_TEST_UNDER_ASAN
    // Counted from what the child already holds, so the inputs built by the test don't use up the
    // limit.
    g_allowed_bytes = __sanitizer_get_current_allocated_bytes() + limit;
    if (!__sanitizer_install_malloc_and_free_hooks(over_limit_check, on_free)) _exit(2);
#else
    // The first number in statm is the size of the whole address space, in pages.
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // With 20,000 pages of 4,096 bytes and a limit of 268,435,456, the cap is 81,920,000 +
    // 268,435,456 = 350,355,456 bytes. Past it the system refuses more memory and operator new
    // throws bad_alloc, which is caught below.
    const rlim_t address_space =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + limit;
    // The soft and the hard limit are set alike.
    const rlimit cap{address_space, address_space};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) _exit(2);
#endif
    std::string result;
    try {
      result = convert();
    } catch (const std::bad_alloc&) {
      _exit(kOutOfMemory);
    }
    // A write to a pipe may take just part of the data, so it goes on from where the last one
    // stopped. A result of 0 also counts as failure, as otherwise the loop might never end.
    for (std::size_t at = 0; at < result.size();) {
      const ssize_t n = ::write(out[1], result.data() + at, result.size() - at);
      if (n <= 0) _exit(3);
      at += static_cast<std::size_t>(n);
    }
    // Leaves without returning into the test framework, whose remaining tests and buffered output
    // were copied into the child as well.
    _exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[1 << 16];
  // Reads until the end of the pipe, which comes once no writer is left; that is why the parent
  // closed its own write end first. Reading must also come before waitpid: a child with a large
  // answer blocks on a full pipe and would never exit while the parent waited for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The signal is looked at first because the exit code means something just for a child that
  // exited by itself. A stack overflow, for instance, shows up here as "signal 11".
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == kOutOfMemory) return "out of memory";
  if (WEXITSTATUS(status) != 0) return "exit " + std::to_string(WEXITSTATUS(status));
  // Reached on exit code 0 alone, so an empty answer really is the "" that `convert` returned, and
  // a half-written one is not taken for a result.
  return answer;
}

// Hostile HTML as a page can put it on the clipboard: the program stays up, within a few hundred
// megabytes, and answers the text or "" (the caller then takes the plain text).
TEST(HtmlToMarkdown, HostileInputIsBounded) {
  // Formatting left open is opened again in each later paragraph, so 250 b elements and 10,000
  // paragraphs ask the parser for about 2.5 million elements from some 82 KB of input. The
  // attributes differ because an HTML parser re-opens at most three identical ones. The p and its
  // 250 b elements make 251 levels, still under the bound of 256, so this case is about memory,
  // not depth.
  std::string reopened = "<p>";
  for (int i = 0; i < 250; ++i) reopened += "<b a=" + std::to_string(i) + ">";
  reopened += "</p>" + repeated("<p>x</p>", 10000);
  // Holds strings rather than pointers because the inputs are built at run time.
  struct Hostile {
    const char* name;
    std::string html;
    std::string markdown;
  };
  // Sizes are picked around the bounds. "<p>a</p>" has 8 bytes, so kMaxHtmlBytes / 8 + 1 copies
  // exceed the cap by 8 bytes. The nesting cases use 255 and 257 divs, one on each side of 256.
  // The plain page is 29 * 100,000 = 2,900,000 bytes, below the cap, and must be converted in
  // full, which shows that the bounds don't cost ordinary large pages their formatting.
  const Hostile cases[] = {
      {"300,000 unclosed spans", repeated("<span>", 300000) + "x", ""},
      {"100,000 nested divs", repeated("<div>", 100000) + "x", ""},
      {"50,000 nested divs, closed", repeated("<div>", 50000) + "x" + repeated("</div>", 50000),
       ""},
      {"stray end tags, each a parse error",
       repeated("<div>", 200) + repeated("</x>", 250000) + "end", "end"},
      {"formatting re-opened in every paragraph", reopened, ""},
      {"larger than the cap", repeated("<p>a</p>", kMaxHtmlBytes / 8 + 1), ""},
      {"nesting at the bound", repeated("<div>", kMaxHtmlNesting - 1) + "deep", "deep"},
      {"nesting past the bound", repeated("<div>", kMaxHtmlNesting + 1) + "deep", ""},
      {"a large, plain page", repeated("<p>Some <b>text</b> here.</p>", 100000),
       "Some **text** here." + repeated("\nSome **text** here.", 99999)},
  };
  for (const auto& c : cases) {
    // Every case gets a child of its own with 256 MiB to use, so one that fails can't take memory
    // from the next or end the run.
    const std::string got = in_limited_child(256u << 20, [&] { return html_to_markdown(c.html); });
    // Compared as a bool on purpose: an equality check would print both strings, which can be
    // megabytes long. The message gives the size and the first 40 bytes instead.
    EXPECT_TRUE(got == c.markdown)
        << c.name << ": got " << got.size() << " bytes, \"" << got.substr(0, 40) << "\"";
  }
}

// Sloppy but ordinary HTML stays under the nesting bound: elements the parser ends by itself
// (unclosed items, cells, rows, paragraphs) count as ended.
TEST(HtmlToMarkdown, UnclosedElementsDoNotCountAsNesting) {
  // 512 repeats, twice the bound: if elements that end implicitly were counted as still open,
  // these inputs would go past it and give "".
  const std::size_t n = kMaxHtmlNesting * 2;
  struct {
    const char* name;
    std::string html;
    std::string start;
  } const cases[] = {
      {"items", "<ul>" + repeated("<li>x", n) + "</ul>", "- x"},
      {"paragraphs", repeated("<p>x", n), "x"},
      {"rows and cells", "<table>" + repeated("<tr><td>a<td>b", n) + "</table>", "| a | b |"},
      {"definitions", "<dl>" + repeated("<dt>t<dd>d", n) + "</dl>", "t d t d"},
      {"script text is not markup", "<p>x</p><script>" + repeated("<div>", n) + "</script>", "x"},
      {"quoted greater-than", repeated("<p title='>'>x</p>", n), "x"},
  };
  // The start of the result is enough here, since going past the bound would give an empty string,
  // which starts with none of these.
  for (const auto& c : cases) {
    EXPECT_TRUE(html_to_markdown(c.html).starts_with(c.start)) << c.name;
  }
}

TEST(Tsv, DetectionAndNormalising) {
  // The rows cover each part of the rule: one line is too few, a second line with a single field
  // doesn't match the first, blank lines between are skipped, and a lone "\r" ends a line just as
  // "\r\n" does.
  struct {
    const char* text;
    bool tsv;
  } const cases[] = {
      {"a\tb\r\nc\td\r\n", true},
      {"a\tb\nc", false},
      {"a\tb", false},
      {"a\tb\n\n\nc\td", true},
      {"a\nb", false},
      {"a\tb\tc\rd\te\tf", true},
      {"", false},
      {"x\ty\n1\t2\n3\t4", true},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_tsv(c.text), c.tsv) << c.text;
  EXPECT_EQ(normalize_tsv_text("a\tb\r\nc\td\r\n"), "a\tb\nc\td");
  // Line feeds alone are trimmed at the end: the space before them belongs to the last field and
  // stays.
  EXPECT_EQ(normalize_tsv_text("a\tb \n\n"), "a\tb ");
}

// The title matches when it contains the word, in any case, but the class name must match as a
// whole: "xlMain" passes and "XLMAIN2" does not. Either one is enough, so the other may be empty
// or unrelated.
TEST(ExcelTarget, TitleOrClass) {
  EXPECT_TRUE(is_excel_target("Book1 - Excel", ""));
  EXPECT_TRUE(is_excel_target("BUDGET.XLSX - EXCEL", "Other"));
  EXPECT_TRUE(is_excel_target("", "XLMAIN"));
  EXPECT_TRUE(is_excel_target("", "xlMain"));
  EXPECT_FALSE(is_excel_target("Notes", "XLMAIN2"));
  EXPECT_FALSE(is_excel_target("Notes", "Edit"));
}

}  // namespace
}  // namespace tarvex::platform_clipboard

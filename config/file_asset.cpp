// Path checks, ranges and multipart answers of the file-asset protocol.
#include "config/file_asset.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "config/embedded_assets.hpp"
#include "platform/read_file.hpp"

namespace tarvex::config {
namespace {

using base::percent_decode;
using base::trim;

namespace fs = std::filesystem;

// Turns one request for a local file into a scheme answer. The path is decoded and canonicalised,
// checked against the scope, opened, and checked again by the opened file's real path; only then
// are the type, the byte ranges and the body worked out. parse_ranges reduces the Range header to
// sorted, separate spans, and Pieces joins those spans and any multipart text into a source that
// reads the file on demand. Refused paths and methods get a short plain-text body instead of a
// source. file_asset_scheme wraps all this as a handler for GET and HEAD.
framework::SchemeResponse text_answer(int status, std::string text) {
  framework::SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body.assign(text.begin(), text.end());
  return r;
}

// True when `path` lies strictly below `root`; both canonical.
bool below(const fs::path& path, const fs::path& root) {
  // Whole components are compared, so /t/app-evil is not below /t/app although its text starts the
  // same.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  // Something of the path must be left after the root: /t/app under the root /t/app leaves
  // nothing, and /t/app/ only an empty component, so the folder itself does not count.
  return p != path.end() && !p->empty();
}

// Patterns are canonicalised on each call, so a scope folder that is itself reached through a link
// still matches the resolved path. A pattern that cannot be resolved is skipped and grants
// nothing, and an empty scope refuses every path.
bool in_scope(const fs::path& canonical, std::span<const std::string> scope) {
  for (const std::string& pattern : scope) {
    std::error_code ec;
    if (pattern.ends_with("/**")) {
      const fs::path root = fs::weakly_canonical(pattern.substr(0, pattern.size() - 3), ec);
      // An empty root has no components to compare, so below() would accept every path for it; the
      // test for an absolute root rules that out.
      if (!ec && root.is_absolute() && below(canonical, root)) return true;
    } else {
      const fs::path exact = fs::weakly_canonical(pattern, ec);
      if (!ec && exact == canonical) return true;
    }
  }
  return false;
}

// With both ends inclusive an empty span cannot be expressed, so an empty file or a range past the
// end must produce no Span at all.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

// Absent also covers a header that is ignored, and leads to the whole file with 200. Ranges
// promises at least one span, and Unsatisfiable leads to 416.
enum class RangeParse { Absent, Ranges, Unsatisfiable };

bool parse_number(std::string_view s, std::uint64_t& out) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // overflow. `out` means something only when the result is true.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// A header that cannot be read as byte ranges is ignored, as HTTP allows.
RangeParse parse_ranges(std::string_view header, std::uint64_t size, const FileAssetOptions& opt,
                        std::vector<Span>& out) {
  header = trim(header);
  if (header.empty()) return RangeParse::Absent;
  const auto eq = header.find('=');
  if (eq == std::string_view::npos) return RangeParse::Absent;
  std::string unit(trim(header.substr(0, eq)));
  std::transform(unit.begin(), unit.end(), unit.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (unit != "bytes") return RangeParse::Absent;

  std::vector<Span> wanted;
  std::size_t count = 0;
  std::string_view rest = header.substr(eq + 1);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view spec = trim(rest.substr(0, comma));
    // Empty list items are skipped and not counted, so "bytes=0-9,,20-29" holds two ranges.
    if (!spec.empty()) {
      // Ranges past the end of the file count as well, so the limit bounds the parsing work and
      // not just the spans kept.
      if (++count > opt.max_ranges) return RangeParse::Absent;
      const auto dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeParse::Absent;
      const std::string_view a = trim(spec.substr(0, dash));
      const std::string_view b = trim(spec.substr(dash + 1));
      std::uint64_t first = 0, last = 0;
      if (a.empty()) {  // the last `b` bytes
        if (!parse_number(b, last)) return RangeParse::Absent;
        // For 1000 bytes, "-100" gives 900-999 and "-5000" gives 0-999; without the min the
        // subtraction would wrap. "-0" or an empty file adds nothing, which can end in
        // Unsatisfiable.
        if (last > 0 && size > 0) wanted.push_back({size - std::min(last, size), size - 1});
      } else {
        if (!parse_number(a, first)) return RangeParse::Absent;
        if (b.empty()) {
          if (first < size) {
            // With 1000 bytes and a cap of 100, "0-" ends at 99 and "950-" at 999. The cap applies
            // to this open form only.
            const std::uint64_t end = std::min(size - 1, first + opt.max_open_range - 1);
            wanted.push_back({first, end});
          }
        } else {
          // One malformed or reversed range, such as "5-2", makes the whole header ignored, even
          // when others in it were good.
          if (!parse_number(b, last) || last < first) return RangeParse::Absent;
          if (first < size) wanted.push_back({first, std::min(last, size - 1)});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // No range was written at all, as in "bytes=", which differs from ranges that were valid but all
  // lie past the end.
  if (count == 0) return RangeParse::Absent;
  if (wanted.empty()) return RangeParse::Unsatisfiable;
  // Overlapping and touching ranges become one, so a request cannot multiply the answer.
  std::sort(wanted.begin(), wanted.end(),
            [](const Span& x, const Span& y) { return x.first < y.first; });
  for (const Span& s : wanted) {
    // The + 1 joins touching ranges: 0-9 and 10-19 become 0-19. It cannot wrap, because each last
    // is below the file size. `out` has to be empty on entry.
    if (!out.empty() && s.first <= out.back().last + 1) {
      // The sort is by first only, so a later range may end earlier: 0-19 followed by 5-9 must
      // keep 19.
      out.back().last = std::max(out.back().last, s.last);
    } else {
      out.push_back(s);
    }
  }
  return RangeParse::Ranges;
}

// The answer's body as pieces: our own text (multipart heads) and spans of the file, read only
// while the body is sent.
class Pieces {
 public:
  explicit Pieces(std::shared_ptr<const platform::ReadFile> file) : file_(std::move(file)) {}
  void text(std::string t) {
    size_ += t.size();
    pieces_.emplace_back(std::move(t));
  }
  void span(Span s) {
    size_ += s.last - s.first + 1;
    pieces_.emplace_back(s);
  }
  std::uint64_t size() const { return size_; }

  // Empties this object into a shared copy that the read callback holds, so the pieces and the
  // open file live as long as the callback does. Add every piece before calling it.
  framework::BodySource source() && {
    framework::BodySource out;
    out.size = size_;
    auto self = std::make_shared<Pieces>(std::move(*this));
    out.read = [self](std::uint64_t offset, std::span<std::uint8_t> into) {
      return self->read(offset, into);
    };
    return out;
  }

 private:
  // Fills `into` from body position `offset`, crossing pieces as needed; it returns fewer bytes
  // only at the end of the body, and 0 from there on. It keeps no position between calls.
  Result<std::size_t> read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t done = 0;
    std::uint64_t at = 0;  // where the current piece starts in the body
    for (const auto& piece : pieces_) {
      if (done == into.size()) break;
      const std::uint64_t length =
          std::holds_alternative<std::string>(piece)
              ? std::get<std::string>(piece).size()
              : std::get<Span>(piece).last - std::get<Span>(piece).first + 1;
      // Skips pieces that end before the wanted position. With a head of 80 bytes and a span of
      // 10, offset 85 skips the head, and `within` is then 5 in the span.
      if (offset + done >= at + length) {
        at += length;
        continue;
      }
      const std::uint64_t within = offset + done - at;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(length - within, into.size() - done));
      if (const auto* t = std::get_if<std::string>(&piece)) {
        std::copy_n(t->data() + within, n, into.data() + done);
      } else {
        auto got = file_->read_at(std::get<Span>(piece).first + within, into.subspan(done, n));
        if (!got) return fail(got.error());
        // The body's size was already announced from the size at opening, so a short read has to
        // be an error and not a shorter answer.
        if (*got != n) return fail("the file became shorter while it was sent");
      }
      done += n;
      at += length;
    }
    return done;
  }

  std::shared_ptr<const platform::ReadFile> file_;
  std::vector<std::variant<std::string, Span>> pieces_;
  std::uint64_t size_ = 0;
};

// Whether `needle` occurs in the file's spans; read in pieces, overlapping by the needle's size.
bool occurs_in(const platform::ReadFile& file, const std::vector<Span>& spans,
               const std::string& needle) {
  std::vector<std::uint8_t> chunk(1u << 16);
  for (const Span& s : spans) {
    std::uint64_t at = s.first;
    while (at <= s.last) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), s.last - at + 1));
      auto got = file.read_at(at, std::span(chunk.data(), want));
      if (!got || *got == 0) return false;
      if (std::search(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got),
                      needle.begin(),
                      needle.end()) != chunk.begin() + static_cast<std::ptrdiff_t>(*got))
        return true;
      // The chunk reached the end of the span, so stepping back for the overlap would only read
      // its tail again.
      if (at + *got > s.last) break;
      // With a full chunk of 65536 bytes and a needle of 23 the next read starts 65513 further on,
      // so a match across the seam is seen. A chunk no longer than the needle is stepped over
      // whole, so the loop always advances.
      at += *got > needle.size() ? *got - needle.size() : *got;
    }
  }
  return false;
}

std::string content_range(Span s, std::uint64_t size) {
  return "bytes " + std::to_string(s.first) + "-" + std::to_string(s.last) + "/" +
         std::to_string(size);
}

}  // namespace

framework::SchemeResponse serve_file_asset(std::string_view encoded_path, std::string_view range,
                                           std::span<const std::string> scope,
                                           const FileAssetOptions& options) {
  const auto decoded = percent_decode(encoded_path);
  if (!decoded) return text_answer(400, "malformed file path");
  std::string text = *decoded;
  while (text.starts_with("//")) text.erase(0, 1);
  const fs::path requested(text);
  if (!requested.is_absolute()) return text_answer(400, "not an absolute file path");

  std::error_code ec;
  // Parts of the path that do not exist are allowed here, so a missing file still gets a scope
  // check: outside the scope it answers 403 like an existing one, inside it 404 after the open.
  const fs::path canonical = fs::weakly_canonical(requested, ec);
  if (ec || !in_scope(canonical, scope)) return text_answer(403, "forbidden path");

  // The path may change between the check above and the open (a folder swapped for a link), so
  // the file that was opened is checked again: what is served is what was checked.
  auto opened = platform::ReadFile::open(canonical);
  if (!opened) {
    return opened.error().kind == platform::ReadFile::Failure::Missing
               ? text_answer(404, "file not found")
               : text_answer(403, "file cannot be read");
  }
  if (!in_scope(opened->real_path(), scope)) return text_answer(403, "forbidden path");
  if (!opened->regular()) return text_answer(404, "file not found");
  // Read before `opened` is moved from, and used for the ranges, the headers and the body alike,
  // so they agree even if the file grows later.
  const std::uint64_t size = opened->size();
  auto file = std::make_shared<const platform::ReadFile>(std::move(*opened));

  const std::string type = base::content_type_for(canonical.filename().string());
  framework::SchemeResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");
  // Whatever lies in the scope is data, never a page of ours: no script of it runs on our origin.
  r.headers.emplace_back("Content-Security-Policy", "sandbox");

  std::vector<Span> spans;
  // Ranges are looked at only once the path is allowed and the file is open, so 403 and 404 win
  // over 416.
  const RangeParse parsed = parse_ranges(range, size, options, spans);
  if (parsed == RangeParse::Unsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  Pieces pieces(file);
  if (parsed == RangeParse::Absent) {
    r.status = 200;
    r.headers.emplace_back("Content-Type", type);
    // For an empty file size - 1 would wrap, so the body is left without pieces and its length is
    // 0.
    if (size > 0) pieces.span({0, size - 1});
  } else if (spans.size() == 1) {
    r.status = 206;
    r.headers.emplace_back("Content-Type", type);
    r.headers.emplace_back("Content-Range", content_range(spans[0], size));
    pieces.span(spans[0]);
  } else {
    r.status = 206;
    // The boundary must not occur in the data it separates.
    std::string boundary;
    // Steps through a fixed sequence of candidates, wrapping in 64 bits, until one is absent from
    // the spans to be sent. Each is 23 characters long, "tarvex-" and 16 hex digits, which fits
    // the buffer.
    for (std::uint64_t n = 0x3d6f0a9c5e1b4827ULL;;
         n = n * 6364136223846793005ULL + 1442695040888963407ULL) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "tarvex-%016llx", static_cast<unsigned long long>(n));
      boundary = buf;
      if (!occurs_in(*file, spans, boundary)) break;
    }
    r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // The line break before a later boundary belongs to the separator and not to the file's
      // bytes; the first part has no data before it and needs none.
      pieces.text((i ? "\r\n--" : "--") + boundary + "\r\nContent-Type: " + type +
                  "\r\nContent-Range: " + content_range(spans[i], size) + "\r\n\r\n");
      pieces.span(spans[i]);
    }
    pieces.text("\r\n--" + boundary + "--\r\n");
  }
  // Must follow the last piece, since the length includes the multipart heads and the closing
  // boundary.
  r.headers.emplace_back("Content-Length", std::to_string(pieces.size()));
  r.source = std::move(pieces).source();
  return r;
}

framework::SchemeHandler file_asset_scheme(std::vector<std::string> scope,
                                           FileAssetOptions options) {
  // The handler owns its copy of the scope, and serve_file_asset only views it during the call.
  return [scope = std::move(scope), options](const framework::SchemeRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      return text_answer(405, "method not allowed");
    }
    std::string_view path = request.path;
    // The query is cut off before decoding, so a "?" or "#" in a file name survives when it is
    // sent as %3F or %23.
    path = path.substr(0, path.find_first_of("?#"));
    return serve_file_asset(path, request.headers.raw("Range").value_or(""), scope, options);
  };
}

}  // namespace tarvex::config

// Path checks, ranges and multipart answers of the file-asset protocol.
#include "config/file_asset.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "base/text.hpp"
#include "config/embedded_assets.hpp"

namespace tarvex::config {
namespace {

using base::percent_decode;
using base::trim;

namespace fs = std::filesystem;

framework::SchemeResponse text_answer(int status, std::string text) {
  framework::SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body.assign(text.begin(), text.end());
  return r;
}

// True when `path` lies strictly below `root`; both canonical.
bool below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end() && !p->empty();
}

bool in_scope(const fs::path& canonical, std::span<const std::string> scope) {
  for (const std::string& pattern : scope) {
    std::error_code ec;
    if (pattern.ends_with("/**")) {
      const fs::path root = fs::weakly_canonical(pattern.substr(0, pattern.size() - 3), ec);
      if (!ec && root.is_absolute() && below(canonical, root)) return true;
    } else {
      const fs::path exact = fs::weakly_canonical(pattern, ec);
      if (!ec && exact == canonical) return true;
    }
  }
  return false;
}

struct Span {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

enum class RangeParse { Absent, Ranges, Unsatisfiable };

bool parse_number(std::string_view s, std::uint64_t& out) {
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
    if (!spec.empty()) {
      if (++count > opt.max_ranges) return RangeParse::Absent;
      const auto dash = spec.find('-');
      if (dash == std::string_view::npos) return RangeParse::Absent;
      const std::string_view a = trim(spec.substr(0, dash));
      const std::string_view b = trim(spec.substr(dash + 1));
      std::uint64_t first = 0, last = 0;
      if (a.empty()) {  // the last `b` bytes
        if (!parse_number(b, last)) return RangeParse::Absent;
        if (last > 0 && size > 0) wanted.push_back({size - std::min(last, size), size - 1});
      } else {
        if (!parse_number(a, first)) return RangeParse::Absent;
        if (b.empty()) {
          if (first < size) {
            const std::uint64_t end = std::min(size - 1, first + opt.max_open_range - 1);
            wanted.push_back({first, end});
          }
        } else {
          if (!parse_number(b, last) || last < first) return RangeParse::Absent;
          if (first < size) wanted.push_back({first, std::min(last, size - 1)});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (count == 0) return RangeParse::Absent;
  if (wanted.empty()) return RangeParse::Unsatisfiable;
  // Overlapping and touching ranges become one, so a request cannot multiply the answer.
  std::sort(wanted.begin(), wanted.end(),
            [](const Span& x, const Span& y) { return x.first < y.first; });
  for (const Span& s : wanted) {
    if (!out.empty() && s.first <= out.back().last + 1) {
      out.back().last = std::max(out.back().last, s.last);
    } else {
      out.push_back(s);
    }
  }
  return RangeParse::Ranges;
}

bool read_span(std::ifstream& in, Span s, std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  const std::uint64_t n = s.last - s.first + 1;
  out.resize(at + n);
  in.seekg(static_cast<std::streamoff>(s.first));
  in.read(reinterpret_cast<char*>(out.data() + at), static_cast<std::streamsize>(n));
  return static_cast<std::uint64_t>(in.gcount()) == n;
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
  const fs::path canonical = fs::weakly_canonical(requested, ec);
  if (ec || !in_scope(canonical, scope)) return text_answer(403, "forbidden path");

  const fs::file_status status = fs::status(canonical, ec);
  if (ec || !fs::is_regular_file(status)) return text_answer(404, "file not found");
  const std::uint64_t size = fs::file_size(canonical, ec);
  if (ec) return text_answer(404, "file not found");
  std::ifstream in(canonical, std::ios::binary);
  if (!in) return text_answer(403, "file cannot be read");

  const std::string type = base::content_type_for(canonical.filename().string());
  framework::SchemeResponse r;
  r.headers.emplace_back("Accept-Ranges", "bytes");

  std::vector<Span> spans;
  const RangeParse parsed = parse_ranges(range, size, options, spans);
  if (parsed == RangeParse::Unsatisfiable) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }
  if (parsed == RangeParse::Absent) {
    r.status = 200;
    r.headers.emplace_back("Content-Type", type);
    if (size > 0 && !read_span(in, {0, size - 1}, r.body))
      return text_answer(500, "file read failed");
  } else if (spans.size() == 1) {
    r.status = 206;
    r.headers.emplace_back("Content-Type", type);
    r.headers.emplace_back("Content-Range", content_range(spans[0], size));
    if (!read_span(in, spans[0], r.body)) return text_answer(500, "file read failed");
  } else {
    r.status = 206;
    std::vector<std::vector<std::uint8_t>> parts(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      in.clear();
      if (!read_span(in, spans[i], parts[i])) return text_answer(500, "file read failed");
    }
    // The boundary must not occur in the data it separates.
    std::string boundary;
    for (std::uint64_t n = 0x3d6f0a9c5e1b4827ULL;;
         n = n * 6364136223846793005ULL + 1442695040888963407ULL) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "tarvex-%016llx", static_cast<unsigned long long>(n));
      boundary = buf;
      const bool clash = std::any_of(parts.begin(), parts.end(), [&](const auto& p) {
        return std::search(p.begin(), p.end(), boundary.begin(), boundary.end()) != p.end();
      });
      if (!clash) break;
    }
    r.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const std::string head = "--" + boundary + "\r\nContent-Type: " + type +
                               "\r\nContent-Range: " + content_range(spans[i], size) + "\r\n\r\n";
      r.body.insert(r.body.end(), head.begin(), head.end());
      r.body.insert(r.body.end(), parts[i].begin(), parts[i].end());
      r.body.push_back('\r');
      r.body.push_back('\n');
    }
    const std::string tail = "--" + boundary + "--\r\n";
    r.body.insert(r.body.end(), tail.begin(), tail.end());
  }
  r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
  return r;
}

framework::SchemeHandler file_asset_scheme(std::vector<std::string> scope,
                                           FileAssetOptions options) {
  return [scope = std::move(scope), options](const framework::SchemeRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
      return text_answer(405, "method not allowed");
    }
    std::string_view path = request.path;
    path = path.substr(0, path.find_first_of("?#"));
    return serve_file_asset(path, request.headers.raw("Range").value_or(""), scope, options);
  };
}

}  // namespace tarvex::config

// Release versions (semantic-version precedence) and the release record a manifest offers.
#include "framework/plugins/update_release.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "base/text.hpp"

namespace tarvex::framework {

namespace {

using base::split;
using base::trim;

// Decides whether a release record offers something newer than the running program and which
// package fits it. parse_release() reads both versions with parse_release_version(), orders them
// with compare_release_versions(), and looks for a package only when the record's version is
// higher. expand_endpoint() stands apart and fills the variables of the address that a check asks.
// Nothing here keeps state, and bad input comes back as an error with the reason.
bool numeric(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

// Takes the text apart from the outside in: " v1.2.3-rc.1+b5 " loses its spaces and the "v", then
// the build "b5", then the pre-release "rc" and "1", and leaves the core "1.2.3". Error messages
// quote the trimmed text with its "v".
Result<ReleaseVersion> parse_release_version(std::string_view text) {
  std::string_view s = trim(text);
  const std::string original(s);
  auto bad = [&] { return fail("'" + original + "' is not a semantic version"); };
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  ReleaseVersion v;
  // The build is cut off before the search for '-', because it may contain one: "1.0.0+a-b" has
  // the build "a-b" and no pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
    if (v.build.empty()) return bad();
  }
  std::string_view core = s;
  // Only the first '-' separates; later ones belong to the identifiers, as in "1.0.0-x-y".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    std::string_view pre = s.substr(dash + 1);
    if (pre.empty()) return bad();
    for (auto& id : split(pre, '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(),
                                     [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
        return bad();
      // "0" and "01a" pass, "01" does not. The comparison relies on this when it orders numbers by
      // their length.
      if (numeric(id) && id.size() > 1 && id[0] == '0') return bad();
      v.pre.push_back(id);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return bad();
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = parts[i];
    if (!numeric(p) || (p.size() > 1 && p[0] == '0')) return bad();
    // The digits are already checked, so what can still fail here is a number too large for 64
    // bits.
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), *fields[i]);
    if (ec != std::errc() || ptr != p.data() + p.size()) return bad();
  }
  return v;
}

// The build takes no part, so 1.0.0+a equals 1.0.0+b. The helper also compares the two empty()
// flags: with a = 1.0.0 and b = 1.0.0-rc it sees true against false and returns 1.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = numeric(x), ny = numeric(y);
    // Compared as text, so identifiers of any length work without overflow. For "9" and "10" the
    // lengths 1 and 2 decide; for equal lengths text order is number order.
    if (nx && ny) {
      if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros: length orders first
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      // A number ranks below a word: 1.0.0-1 comes before 1.0.0-alpha.
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: alpha comes before alpha.1.
  return cmp(a.pre.size(), b.pre.size());
}

namespace {

// Keeps letters, digits and "-._~" and writes other bytes as two hex digits, so "1.0.0+b" becomes
// "1.0.0%2Bb". The bytes are read as unsigned so that the shift gives an index from 0 to 15.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void replace_all_ci(std::string& s, std::string_view what, std::string_view with) {
  const std::string needle = base::ascii_lower(what);
  std::size_t at = 0;
  while (true) {
    // Lowered again on each pass because the replacement changed s. Positions found in the lowered
    // copy are used in s itself.
    std::string hay = base::ascii_lower(s);
    at = hay.find(needle, at);
    if (at == std::string::npos) return;
    s.replace(at, what.size(), with);
    // Moves past the inserted value, which is therefore not searched again for the same name.
    at += with.size();
  }
}

// A null member counts as absent. An optional one then reads as empty text, while a value of
// another type is an error either way. Empty text satisfies `required`, so callers that need
// content must check for it.
Result<std::string> text_member(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return fail(std::string("the release record has no `") + key + "`");
    return std::string();
  }
  if (!it->is_string()) return fail(std::string("the release record's `") + key + "` is not text");
  return it->get<std::string>();
}

}  // namespace

std::string expand_endpoint(std::string_view url_template, std::string_view current_version,
                            const UpdatePlatform& platform) {
  const std::pair<std::string_view, std::string_view> vars[] = {
      {"current_version", current_version},
      {"target", platform.target},
      {"arch", platform.arch},
      {"bundle_type", platform.bundle_type}};
  std::string url(url_template);
  for (const auto& [name, value] : vars) {
    const std::string encoded = percent_encode(value);
    replace_all_ci(url, "{{" + std::string(name) + "}}", encoded);
    // The search ignores case, so a template written with "%7b%7b" is matched as well.
    replace_all_ci(url, "%7B%7B" + std::string(name) + "%7D%7D", encoded);
  }
  return url;
}

Result<std::optional<ReleaseInfo>> parse_release(const Json& record, std::string_view current,
                                                 const UpdatePlatform& platform) {
  if (!record.is_object()) return fail("the release record is not a JSON object");
  auto version_text = text_member(record, "version", true);
  if (!version_text) return fail(version_text.error());
  auto version = parse_release_version(*version_text);
  if (!version) return fail("the release version " + version.error());
  auto running = parse_release_version(current);
  if (!running) return fail("the running version " + running.error());
  // An equal or older version ends here, before the package is looked at, so a record without a
  // package for this platform is no error then.
  if (compare_release_versions(*version, *running) <= 0) return std::optional<ReleaseInfo>();

  ReleaseInfo info;
  info.current_version = std::string(current);
  info.version = *version_text;
  info.raw = record;
  auto notes = text_member(record, "notes", false);
  if (!notes) return fail(notes.error());
  info.notes = *notes;
  auto date = text_member(record, "pub_date", false);
  if (!date) return fail(date.error());
  // A missing, null or empty date leaves the field unset.
  if (!date->empty()) info.date = *date;

  // Without `platforms` the record itself serves as the package entry.
  const Json* entry = &record;
  if (auto platforms = record.find("platforms");
      platforms != record.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the release record's `platforms` is not an object");
    const std::string full = platform.target + "-" + platform.arch + "-" + platform.bundle_type;
    const std::string plain = platform.target + "-" + platform.arch;
    auto it = platforms->find(full);
    // With the default platform, "windows-x86_64-nsis" is tried before "windows-x86_64". The
    // shorter key is used just when the longer one is absent; a longer one that is not an object
    // is an error.
    if (it == platforms->end()) it = platforms->find(plain);
    if (it == platforms->end() || !it->is_object())
      return fail("the release has no package for " + full + " or " + plain);
    entry = &*it;
  }
  auto url = text_member(*entry, "url", true);
  if (!url) return fail(url.error());
  auto signature = text_member(*entry, "signature", true);
  if (!signature) return fail(signature.error());
  // Both texts must have content, since text_member() accepts empty ones.
  if (url->empty() || signature->empty())
    return fail("the release record's package has no url or signature");
  info.url = *url;
  info.signature = *signature;
  return std::optional<ReleaseInfo>(std::move(info));
}

}  // namespace tarvex::framework

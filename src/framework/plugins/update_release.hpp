// Release versions and the update manifest: which release a record offers, for which platform, and
// the endpoint a check asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvex::framework {

// MAJOR.MINOR.PATCH[-PRE][+BUILD]; a leading "v" is accepted.
struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;             // ignored by comparison
};
Result<ReleaseVersion> parse_release_version(std::string_view text);
// Semantic-version precedence: negative, zero or positive.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

// What the installed program is: the manifest's platform keys and the endpoint variables.
struct UpdatePlatform {
  std::string target = "windows";
  std::string arch = "x86_64";
  std::string bundle_type = "nsis";
};

// {{current_version}}, {{target}}, {{arch}} and {{bundle_type}}, written plainly or
// percent-encoded ("%7B%7Btarget%7D%7D"), replaced by their percent-encoded values.
std::string expand_endpoint(std::string_view url_template, std::string_view current_version,
                            const UpdatePlatform& platform);

// A release newer than the running version, as the manifest offered it.
struct ReleaseInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // `pub_date` as given
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the minisign signature file (or the file's text)
  Json raw;               // the whole release record
};

// Nothing when the record's version is not newer than `current`. The package entry is the
// record's own `url`/`signature`, or `platforms` under target-arch-bundle, then target-arch.
Result<std::optional<ReleaseInfo>> parse_release(const Json& record, std::string_view current,
                                                 const UpdatePlatform& platform);

}  // namespace tarvex::framework

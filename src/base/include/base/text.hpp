// ASCII text helpers for protocol text: headers, query strings, key files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvex::base {

// Without leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view trim(std::string_view s);

std::string ascii_lower(std::string_view s);

// Equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);

// "%XX" escapes decoded; "+" stays "+" (these are paths and query values, not form data).
// Nothing for a broken escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view in);

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Characters in `ignore` (e.g. line breaks) may sit anywhere; anything else that is not base64
// is an error.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                const char* ignore = nullptr);

// The Content-Type of a served file, by the extension of its path (query and fragment ignored);
// text types carry their UTF-8 charset.
std::string content_type_for(std::string_view path);

// Whether an Accept-Encoding header value admits `coding` (case-insensitive; "*" counts, and a
// coding given with q=0 is refused).
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

}  // namespace tarvex::base

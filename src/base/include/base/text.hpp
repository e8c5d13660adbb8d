// Text helpers: ASCII ones for protocol text (headers, query strings, key files) and UTF-8 code
// points.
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

// The pieces between each `sep`, empty ones kept: "a,,b" gives "a", "", "b"; "" gives one "".
std::vector<std::string> split(std::string_view s, char sep);

// CR LF and lone CR become LF.
std::string normalize_line_ends(std::string_view text);

// "%XX" escapes decoded; "+" stays "+" (these are paths and query values, not form data).
// Nothing for a broken escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view in);
// Every byte but A-Z a-z 0-9 - _ . ~ and those in `also_plain` as "%XX" (upper-case hex).
std::string percent_encode(std::string_view in, std::string_view also_plain = {});

// UTF-8 of one code point, appended.
void append_utf8(std::string& out, char32_t c);
std::string utf8_encode(const std::u32string& in);
// One code point from `s` at `i` (advanced past it); an invalid sequence gives U+FFFD and advances
// by its longest valid prefix, at least one byte, as WHATWG decoders do.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Unicode's White_Space property.
bool is_white_space(char32_t c);
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// A random version-4 UUID in lower-case hexadecimal with hyphens (36 characters).
std::string uuid_v4();
// Whether `s` has that form (any version): 8-4-4-4-12 lower-case hexadecimal digits.
bool is_lower_uuid(std::string_view s);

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

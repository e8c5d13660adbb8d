// The shortcut texts: defaults, JSON forms and the key-combination grammar.
#include "shortcuts/shortcut_config.hpp"

#include <clocale>
#include <cwctype>
#include <utility>
#include <vector>

#include <locale.h>

#include "base/outside_json.hpp"
#include "base/text.hpp"
#include "framework/ipc.hpp"
#include "platform/hotkeys.hpp"

namespace tarvex::shortcuts {

namespace {

// One accepted spelling and its key code. Several words may share a code, so aliases such as "esc"
// and "escape" parse to the same key.
struct KeyWord {
  std::string_view word;
  KeyCode code;
};

// Every word the grammar accepts for a key, compared after lower-casing.
constexpr KeyWord kKeyWords[] = {
    {"`", 0},
    {"grave", 0},
    {"tilde", 0},
    {"backquote", 0},
    {"\\", 1},
    {"backslash", 1},
    {"[", 2},
    {"bracketleft", 2},
    {"leftbracket", 2},
    {"]", 3},
    {"bracketright", 3},
    {"rightbracket", 3},
    {",", 4},
    {"comma", 4},
    {"0", 5},
    {"1", 6},
    {"2", 7},
    {"3", 8},
    {"4", 9},
    {"5", 10},
    {"6", 11},
    {"7", 12},
    {"8", 13},
    {"9", 14},
    {"=", 15},
    {"equal", 15},
    {"equals", 15},
    {"-", 45},
    {"minus", 45},
    {".", 46},
    {"period", 46},
    {"dot", 46},
    {"'", 47},
    {"quote", 47},
    {"apostrophe", 47},
    {"oem7", 47},
    {"oem_7", 47},
    {"vk_oem_7", 47},
    {";", 48},
    {"semicolon", 48},
    {"/", 49},
    {"slash", 49},
    {"backspace", 52},
    {"enter", 57},
    {"return", 57},
    {"space", 62},
    {"tab", 63},
    {"del", 72},
    {"delete", 72},
    {"down", 79},
    {"left", 80},
    {"right", 81},
    {"up", 82},
    {"esc", 114},
    {"escape", 114},
    {"f1", 160},
    {"f2", 161},
    {"f3", 162},
    {"f4", 163},
    {"f5", 164},
    {"f6", 165},
    {"f7", 166},
    {"f8", 167},
    {"f9", 168},
    {"f10", 169},
    {"f11", 170},
    {"f12", 171},
};

// Expects a word already trimmed and lower-cased by `normal_piece`; "Ctrl" as typed would not
// match. An empty result means "not a modifier", which sends the caller on to `key_of`.
std::optional<std::uint32_t> modifier_of(std::string_view word) {
  if (word == "alt") return modifier::kAlt;
  if (word == "ctrl" || word == "control") return modifier::kCtrl;
  if (word == "shift") return modifier::kShift;
  if (word == "cmd" || word == "win" || word == "meta" || word == "super") return modifier::kSuper;
  return std::nullopt;
}

// Letters are computed rather than listed: they take codes 19 to 44 in alphabetical order, so "s"
// gives 19 + 18 = 37. Other words are looked up in the table, and the input must already be lower
// case.
std::optional<KeyCode> key_of(std::string_view word) {
  if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z')
    return static_cast<KeyCode>(19 + (word[0] - 'a'));
  for (const auto& k : kKeyWords)
    if (k.word == word) return k.code;
  return std::nullopt;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // There is no increment here because `next_code_point` moves `i` past what it reads.
  for (std::size_t i = 0; i < s.size();) out.push_back(base::next_code_point(s, i));
  return out;
}

// Trimmed and lower-cased; ASCII pieces (every accepted word) never leave the fast path.
std::string normal_piece(std::string_view piece) {
  bool ascii = true;
  for (char c : piece) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::size_t b = 0, e = piece.size();
    while (b < e && base::is_white_space(static_cast<unsigned char>(piece[b]))) ++b;
    while (e > b && base::is_white_space(static_cast<unsigned char>(piece[e - 1]))) --e;
    std::string out(piece.substr(b, e - b));
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // White space and letter case beyond ASCII can span several bytes, so this path works on whole
  // code points and encodes back to UTF-8 at the end.
  std::u32string text = decode(piece);
  std::size_t b = 0, e = text.size();
  while (b < e && base::is_white_space(text[b])) ++b;
  while (e > b && base::is_white_space(text[e - 1])) --e;
  text = text.substr(b, e - b);
  // Created on the first non-ASCII piece and kept for the life of the process. Naming the locale
  // here makes the lower-casing independent of the process's current one; if it can't be created,
  // the text keeps its case.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  for (char32_t& c : text) {
    if (utf8) c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
  }
  return base::utf8_encode(text);
}

std::string expected_string(const Json& value) {
  return "invalid type: " + framework::args::describe_json(value) + ", expected a string";
}

}  // namespace

// Reuses the const overload so the index-to-field mapping exists once. Casting const away is legal
// because the object is non-const in this overload.
std::string& AppShortcuts::at(std::size_t i) {
  return const_cast<std::string&>(std::as_const(*this).at(i));
}

// The case order has to match `kKinds`, since the readers and the writer pair `kKinds[i]` with
// `at(i)`. Any index above 4 lands on the last field, so callers must check bounds themselves.
const std::string& AppShortcuts::at(std::size_t i) const {
  switch (i) {
    case 0:
      return voice_recording;
    case 1:
      return action_bubble;
    case 2:
      return chat;
    case 3:
      return context_capture;
    case 4:
      return region_screenshot;
    default:
      return screenshot_history;
  }
}

// The match is exact and case-sensitive; an unknown kind gives no value, which differs from a kind
// whose text is empty.
std::optional<std::string> AppShortcuts::of(std::string_view kind) const {
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    if (kKinds[i] == kind) return at(i);
  return std::nullopt;
}

AppShortcuts default_shortcuts() {
  return AppShortcuts{};
}

// Splits at each "+" and accepts modifiers and key in any order. "Ctrl + Shift + S" yields the two
// modifier bits and key 37, the same result as "control+shift+s". An empty piece, as in "ctrl++",
// is refused as an unsupported key.
Result<ParsedHotKey> parse_key_combination(std::string_view text) {
  bool blank = true;
  for (char32_t c : decode(text)) blank = blank && base::is_white_space(c);
  if (blank) return fail("Empty key combination");
  std::uint32_t modifiers = 0;
  // Optional because 0 is a real key code (the backquote), so it can't double as "no key yet".
  std::optional<KeyCode> key;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string piece =
        normal_piece(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (auto m = modifier_of(piece)) {
      modifiers |= *m;
    } else if (auto k = key_of(piece)) {
      // A later key replaces an earlier one, whereas modifiers accumulate and repeating one
      // changes nothing.
      key = *k;
    } else {
      return fail("Unsupported key: " + piece);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return fail("No key specified");
  // The third value packs both parts into one number, modifiers above bit 16 and key below, so
  // equal combinations get equal numbers however they were spelled.
  return ParsedHotKey{modifiers, *key, modifiers << 16 | *key};
}

// Maps the grammar's key codes to Windows virtual-key codes. Three runs are contiguous on both
// sides and need only an offset: key 37 ("s") becomes 0x41 + 18 = 0x53, and 164 ("f5") becomes
// 0x74. A code with no mapping gives 0, so a word added to `kKeyWords` with a new code needs an
// entry here too.
std::uint16_t virtual_key_of(KeyCode key) {
  if (key >= 5 && key <= 14) return static_cast<std::uint16_t>(0x30 + (key - 5));
  if (key >= 19 && key <= 44) return static_cast<std::uint16_t>(0x41 + (key - 19));
  if (key >= 160 && key <= 171) return static_cast<std::uint16_t>(0x70 + (key - 160));
  switch (key) {
    case 0:
      return 0xC0;
    case 1:
      return 0xDC;
    case 2:
      return 0xDB;
    case 3:
      return 0xDD;
    case 4:
      return 0xBC;
    case 15:
      return 0xBB;
    case 45:
      return 0xBD;
    case 46:
      return 0xBE;
    case kKeyQuote:
      return 0xDE;
    case 48:
      return 0xBA;
    case 49:
      return 0xBF;
    case 52:
      return 0x08;
    case 57:
      return 0x0D;
    case kKeySpace:
      return 0x20;
    case 63:
      return 0x09;
    case 72:
      return 0x2E;
    case 79:
      return 0x28;
    case 80:
      return 0x25;
    case 81:
      return 0x27;
    case 82:
      return 0x26;
    case 114:
      return 0x1B;
    default:
      return 0;
  }
}

// Translates flag by flag, so the two sets of constants need not share bit values; bits outside
// the four known modifiers are dropped.
std::uint32_t service_modifiers(std::uint32_t modifiers) {
  std::uint32_t flags = 0;
  if (modifiers & modifier::kAlt) flags |= platform::mod::kAlt;
  if (modifiers & modifier::kCtrl) flags |= platform::mod::kControl;
  if (modifiers & modifier::kShift) flags |= platform::mod::kShift;
  if (modifiers & modifier::kSuper) flags |= platform::mod::kWin;
  return flags;
}

// Starts from a default-constructed set and overwrites only what the input supplies. One entry
// that isn't a string fails the whole call, so no partly filled set is returned. The texts are not
// checked against the key grammar here.
Result<AppShortcuts> decode_shortcuts_argument(const Json& value) {
  AppShortcuts out;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
      auto it = value.find(std::string(kKinds[i]));
      // A missing kind keeps its default. Names outside `kKinds` are never looked up, so they are
      // ignored.
      if (it == value.end()) continue;
      if (!it->is_string()) return fail(expected_string(*it));
      out.at(i) = it->get<std::string>();
    }
    return out;
  }
  if (value.is_array()) {
    // Arrays are positional, in `kKinds` order, and a shorter one leaves the remaining kinds at
    // their defaults. A longer one must be refused before the loop, because `at` would write the
    // surplus entries over the last field.
    if (value.size() > kKinds.size())
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected fewer elements in array");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return fail(expected_string(value[i]));
      out.at(i) = value[i].get<std::string>();
    }
    return out;
  }
  return fail("invalid type: " + framework::args::describe_json(value) +
              ", expected struct AppShortcuts");
}

// Parse errors are passed on unchanged; after that, text follows the same rules as an already
// parsed value.
Result<AppShortcuts> decode_shortcuts_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(value.error());
  return decode_shortcuts_argument(*value);
}

// Writes every kind, in `kKinds` order, so the result reads back through
// `decode_shortcuts_argument` as the same set without relying on defaults.
OrderedJson write_shortcuts_json(const AppShortcuts& shortcuts) {
  OrderedJson out = OrderedJson::object();
  for (std::size_t i = 0; i < kKinds.size(); ++i) out[std::string(kKinds[i])] = shortcuts.at(i);
  return out;
}

}  // namespace tarvex::shortcuts

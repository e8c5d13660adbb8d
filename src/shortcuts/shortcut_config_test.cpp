// The key-combination grammar and the two JSON forms of the shortcut set.
#include "shortcuts/shortcut_config.hpp"

#include <gtest/gtest.h>

namespace tarvex::shortcuts {
namespace {

// Runs tables of inputs through the combination parser, the virtual-key mapping and the JSON
// reader, and compares whole results, so a changed number or error text fails here. The parser's
// rows state the modifier set, the key position and the id separately. The refusing rows pin the
// exact message, because callers pass these texts on. The last test writes a set and reads it
// back, which ties the writer's field order to what the reader accepts.
TEST(ParseKeyCombination, Table) {
  // The id follows from the two columns before it: for "Ctrl+Space", 0x0008 << 16 is 524288, and
  // adding key 62 gives 524350. Stating it apart catches a change in how the id is put together.
  struct Ok {
    const char* text;
    std::uint32_t modifiers;
    KeyCode key;
    std::uint32_t id;
  } oks[] = {
      {"Ctrl+Space", 0x0008, 62, 524350},
      {"Ctrl+Alt+X", 0x0009, 42, 0x9002A},
      {"Ctrl+Alt+A", 0x0009, 19, 589843},
      {"Ctrl+Shift+S", 0x0208, 37, 0x2080025},
      {"Ctrl+'", 0x0008, 47, 0x8002F},
      {"Ctrl+Quote", 0x0008, 47, 0x8002F},
      {"ctrl+OEM_7", 0x0008, 47, 0x8002F},
      {"Ctrl+A+B", 0x0008, 20, 0x80014},  // the last key wins
      {"A", 0, 19, 19},
      {"ctrl+alt+a", 0x0009, 19, 589843},
      {" Alt +  Ctrl + A ", 0x0009, 19, 589843},
      {"CONTROL+ALT+A", 0x0009, 19, 589843},
      {"Ctrl+Ctrl+A", 0x0008, 19, 0x80013},
      {"Win+Space", 0x2000, 62, 0x2000003E},
      {"Cmd+Space", 0x2000, 62, 0x2000003E},
      {"Meta+Space", 0x2000, 62, 0x2000003E},
      {"Super+Space", 0x2000, 62, 0x2000003E},
      {"Shift+F12", 0x0200, 171, 0x20000AB},
      {"Ctrl+\\", 0x0008, 1, 0x80001},
      {"Ctrl+\u00A0Esc\u3000", 0x0008, 114, 0x80072},  // Unicode blanks are trimmed
  };
  for (const auto& c : oks) {
    auto parsed = parse_key_combination(c.text);
    // This ends the test at the first refused row, because the comparison below dereferences the
    // result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, (ParsedHotKey{c.modifiers, c.key, c.id})) << c.text;
  }
  // The piece is quoted as it stands after trimming and lower-casing, so "Ctrl+F13" reports "f13".
  // "Ctrl+" and "Ctrl++A" leave an empty piece, and their message ends right after the colon and
  // the blank.
  struct Bad {
    const char* text;
    const char* error;
  } bads[] = {
      {"", "Empty key combination"},
      {"   ", "Empty key combination"},
      {"Ctrl+Shift", "No key specified"},
      {"Ctrl+", "Unsupported key: "},
      {"Ctrl++A", "Unsupported key: "},
      {"Ctrl+Foo", "Unsupported key: foo"},
      {"Ctrl+F13", "Unsupported key: f13"},
      {"Ctrl+Home", "Unsupported key: home"},
      {"Ctrl+PageUp", "Unsupported key: pageup"},
      {"Option+A", "Unsupported key: option"},
      {"Ctrl+ÄBC ", "Unsupported key: äbc"},  // lower-cased beyond ASCII
  };
  for (const auto& c : bads) {
    auto parsed = parse_key_combination(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// Each row starts from text and not from a position, so it checks two steps at once: "A" must
// parse to position 19, and 19 must map to 0x41.
TEST(ParseKeyCombination, EveryAcceptedKeyHasItsVirtualKey) {
  for (auto [text, vk] :
       std::initializer_list<std::pair<const char*, std::uint16_t>>{{"'", 0xDE},
                                                                    {"Space", 0x20},
                                                                    {"A", 0x41},
                                                                    {"Z", 0x5A},
                                                                    {"0", 0x30},
                                                                    {"9", 0x39},
                                                                    {"F1", 0x70},
                                                                    {"F12", 0x7B},
                                                                    {"`", 0xC0},
                                                                    {"Enter", 0x0D},
                                                                    {"Up", 0x26},
                                                                    {"Esc", 0x1B},
                                                                    {"Backspace", 0x08},
                                                                    {"Tab", 0x09},
                                                                    {"Del", 0x2E},
                                                                    {"/", 0xBF},
                                                                    {";", 0xBA}}) {
    auto parsed = parse_key_combination(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(virtual_key_of(parsed->key_code), vk) << text;
  }
  // 0x2209 is 0x2000 | 0x0200 | 0x0008 | 0x0001, so all four modifiers are set at once and must
  // fill the four low bits of the service's flags.
  EXPECT_EQ(service_modifiers(0x2209), 0x000Fu);
}

TEST(DecodeShortcuts, Table) {
  // The expected sets start from the defaults, so their rows also prove that fields left out of
  // the JSON keep their default text.
  AppShortcuts with_chat;
  with_chat.chat = "Ctrl+Alt+Q";
  AppShortcuts first_two;
  first_two.voice_recording = "F1";
  first_two.action_bubble = "F2";
  // Aggregate initialisation fills the members in declaration order, so this row fails if the
  // struct's order and the array form's order drift apart.
  AppShortcuts all_six{"1", "2", "3", "4", "5", "6"};
  struct Case {
    const char* json;
    std::optional<AppShortcuts> expected;
    const char* error;
  } cases[] = {
      {R"({"chat": "Ctrl+Alt+Q", "other": 5})", with_chat, nullptr},
      {R"({"chat": "Ctrl+Alt+Q", "chat": "F3"})", std::nullopt, "duplicate field `chat`"},
      {R"({"chat": 5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"([])", AppShortcuts{}, nullptr},
      {R"(["F1", "F2"])", first_two, nullptr},
      {R"(["1", "2", "3", "4", "5", "6"])", all_six, nullptr},
      {R"(["1", "2", "3", "4", "5", "6", "7"])", std::nullopt,
       "invalid length 7, expected fewer elements in array"},
      {R"(["F1", null])", std::nullopt, "invalid type: null, expected a string"},
      {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct AppShortcuts"},
      {R"("Ctrl+Space")", std::nullopt,
       "invalid type: string \"Ctrl+Space\", expected struct AppShortcuts"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_shortcuts_text(c.json);
    // An accepted row has a set and a null error; a refused row has no set and a message. The null
    // is therefore never compared.
    if (c.expected) {
      ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
      EXPECT_EQ(*decoded, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(decoded) << c.json;
      EXPECT_EQ(decoded.error(), c.error) << c.json;
    }
  }
}

TEST(DecodeShortcuts, WrittenInFieldOrderAndReadBack) {
  AppShortcuts set;
  // One field differs from its default, so a reader that merely returned the defaults would not
  // pass the comparison at the end.
  set.region_screenshot = "Ctrl+Alt+'";
  const std::string text = write_shortcuts_json(set).dump();
  // The text is compared literally, since comparing parsed objects could hide a change in field
  // order.
  EXPECT_EQ(text,
            R"({"voice_recording":"Ctrl+Space","action_bubble":"Ctrl+Alt+X","chat":"Ctrl+Alt+A",)"
            R"("context_capture":"Ctrl+Alt+C","region_screenshot":"Ctrl+Alt+'",)"
            R"("screenshot_history":"Ctrl+Alt+S"})");
  auto back = decode_shortcuts_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, set);
}

}  // namespace
}  // namespace tarvex::shortcuts

// Tests of the updater section's validation.
#include "framework/plugins/updater.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace tarvex::framework {
namespace {

// A minisign public key file for a key of our own (id bytes 01..08, key bytes 0x20..0x3f).
std::string key_line() {
  // Makes 2 + 8 + 32 = 42 bytes, which is 56 base64 characters without padding.
  std::vector<std::uint8_t> raw{'E', 'd'};
  for (int i = 1; i <= 8; ++i) raw.push_back(static_cast<unsigned char>(i));
  for (int i = 0; i < 32; ++i) raw.push_back(static_cast<unsigned char>(0x20 + i));
  return base::base64_encode(raw);
}

// The key line is base64 inside a text that is encoded again, the form the config carries.
std::string pubkey_file() {
  return base::base64_encode("untrusted comment: minisign public key: 0807060504030201\n" +
                             key_line() + "\n");
}

// Takes the endpoints as Json and not as a list of strings, so tests can pass wrong types such as
// an empty array or a number.
Json section(Json endpoints, std::string pubkey) {
  return {{"endpoints", std::move(endpoints)}, {"pubkey", std::move(pubkey)}};
}

TEST(UpdaterConfig, AcceptsTheTemplateAndAMinisignKey) {
  auto c = parse_updater_config(
      section({"https://updates.example/updates/{{target}}/{{current_version}}"}, pubkey_file()));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->endpoints.size(), 1u);
  // The id is shown as a little-endian number: the stored bytes 01 to 08 print from the last to
  // the first. The two checks below pin both ends of the 32 key bytes.
  EXPECT_EQ(c->pubkey.key_id_hex(), "0807060504030201");
  EXPECT_EQ(c->pubkey.ed25519[0], 0x20);
  EXPECT_EQ(c->pubkey.ed25519[31], 0x3f);
  // The key line alone serves as well.
  EXPECT_TRUE(parse_updater_config(section({"https://u.example:8443/{{arch}}"}, key_line())));
}

TEST(UpdaterConfig, RejectsBadSections) {
  struct Case {
    Json section;
    const char* error_part;
  };
  const std::string good = pubkey_file();
  const Case cases[] = {
      {Json(), "not a record"},
      {section(Json::array(), good), "endpoints must be a non-empty list"},
      {section({42}, good), "endpoints must be a non-empty list"},
      {section({"http://u.example/x"}, good), "must use https"},
      {section({"ftp://u.example/x"}, good), "must use https"},
      {section({"updates.example/x"}, good), "is not a URL"},
      {section({"https:///x"}, good), "invalid host"},
      {section({"https://user:pw@u.example/x"}, good), "credentials"},
      {section({"https://u.example:99999/x"}, good), "invalid port"},
      {section({"https://u.example/{{version}}"}, good), "unknown variable {{version}}"},
      {section({"https://u.example/{{target"}, good), "unclosed"},
      {section({"https://u.example/a b"}, good), "blanks"},
      {Json{{"endpoints", {"https://u.example"}}}, "pubkey must be"},
      {section({"https://u.example"}, "not base64 at all!"), "not valid base64"},
      {section({"https://u.example"}, base::base64_encode("aGVsbG8=")),
       "does not hold a minisign public key"},
      {section({"https://u.example"}, base::base64_encode("hello")),
       "the key line is not valid base64"},
      {section({"https://u.example"}, base::base64_encode("untrusted comment: x\nRWQ=\n")),
       "minisign public key"},
      {section({"https://u.example"}, base::base64_encode("a\nb\nc\n")),
       "not a minisign public key file"},
  };
  for (const auto& c : cases) {
    auto r = parse_updater_config(c.section);
    ASSERT_FALSE(r) << c.section.dump();
    // The prefix tells the user which config section is wrong, so every refusal must carry it,
    // whatever the rest of the message says.
    EXPECT_TRUE(r.error().starts_with("updater: ")) << r.error();
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  UpdaterValidation local;
  // Lifts the https rule: an http address is refused in the table above and accepted here.
  local.allow_insecure_transport = true;
  EXPECT_TRUE(parse_updater_config(section({"http://127.0.0.1:8080/u"}, good), local));
}

}  // namespace
}  // namespace tarvex::framework

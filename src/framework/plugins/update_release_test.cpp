// Release versions, endpoint templates and release records: what a manifest offers and to whom.
#include "framework/plugins/update_release.hpp"

#include <gtest/gtest.h>

namespace tarvex::framework {
namespace {

// Pins down how release versions are ordered, how endpoint templates are filled in and how a
// manifest record becomes a release. The record tests lean on the other two rules: parse_release
// takes the running version and a platform, and yields a release only for a newer version. Its
// result has two layers: a failed outer result carries an error text, while a successful one
// holding an empty optional means there is nothing to install. A default UpdatePlatform stands for
// windows, x86_64 and nsis throughout.
TEST(ReleaseVersions, ParseAndOrder) {
  struct Case {
    const char* a;
    const char* b;
    // Compared with EXPECT_EQ, so the comparison has to return exactly -1, 0 or 1, not just a
    // value of the right sign.
    int order;
  };
  // Numeric pre-release parts compare as numbers, so 2 sorts below 10, and below letters; a
  // leading "v" and the build part after "+" do not count.
  const Case cases[] = {
      {"1.8.8", "1.8.8", 0},       {"1.9.0", "1.8.8", 1},         {"1.10.0", "1.9.9", 1},
      {"2.0.0", "1.99.99", 1},     {"1.9.0-beta", "1.9.0", -1},   {"1.9.0-alpha", "1.9.0-beta", -1},
      {"1.9.0-2", "1.9.0-10", -1}, {"1.9.0-rc.1", "1.9.0-rc", 1}, {"1.9.0-1", "1.9.0-a", -1},
      {"v1.9.0", "1.9.0", 0},      {"1.9.0+build.5", "1.9.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_release_version(c.a), b = parse_release_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_release_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_release_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* bad :
       {"", "1.9", "1.9.0.1", "01.9.0", "1.x.0", "1.9.0-", "1.9.0-01", "1.9.0+", "one"})
    EXPECT_FALSE(parse_release_version(bad)) << bad;
}

TEST(UpdateEndpoints, TemplatesArePlainOrPercentEncoded) {
  UpdatePlatform platform;
  EXPECT_EQ(expand_endpoint("https://u.example/updates/{{target}}/{{current_version}}", "1.8.8",
                            platform),
            "https://u.example/updates/windows/1.8.8");
  // The braces may arrive percent-encoded in upper or lower case hex. Inserted values are encoded
  // too: the "+" and the blank of "1.8.8+b 1" become %2B and %20.
  EXPECT_EQ(expand_endpoint(
                "https://u.example/%7B%7Barch%7D%7D/%7b%7bbundle_type%7d%7d?v={{current_version}}",
                "1.8.8+b 1", platform),
            "https://u.example/x86_64/nsis?v=1.8.8%2Bb%201");
}

TEST(ReleaseRecords, PackageEntryAndVersion) {
  UpdatePlatform platform;
  Json direct = {{"version", "1.9.0"},
                 {"notes", "Faster"},
                 {"pub_date", "2026-01-02T03:04:05Z"},
                 {"url", "https://u.example/p.exe"},
                 {"signature", "c2ln"}};
  auto r = parse_release(direct, "1.8.8", platform);
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error());
  EXPECT_EQ((*r)->version, "1.9.0");
  EXPECT_EQ((*r)->current_version, "1.8.8");
  EXPECT_EQ((*r)->notes, "Faster");
  EXPECT_EQ((*r)->date, "2026-01-02T03:04:05Z");
  EXPECT_EQ((*r)->url, "https://u.example/p.exe");
  EXPECT_EQ((*r)->raw, direct);

  // The key with the installer kind wins over the plain one.
  Json both = {
      {"version", "1.9.0"},
      {"platforms",
       {{"windows-x86_64", {{"url", "https://u.example/plain"}, {"signature", "s"}}},
        {"windows-x86_64-nsis", {{"url", "https://u.example/nsis"}, {"signature", "s"}}}}}};
  EXPECT_EQ((*parse_release(both, "1.8.8", platform))->url, "https://u.example/nsis");
  both["platforms"].erase("windows-x86_64-nsis");
  EXPECT_EQ((*parse_release(both, "1.8.8", platform))->url, "https://u.example/plain");
  // A missing pub_date is no error; the date just stays empty.
  EXPECT_FALSE((*parse_release(both, "1.8.8", platform))->date);

  // Not newer: no update, whatever else the record lacks.
  for (const char* v : {"1.8.8", "1.8.7", "1.9.0-beta"})
    EXPECT_FALSE(*parse_release(Json{{"version", v}},
                                v == std::string("1.9.0-beta") ? "1.9.0" : "1.8.8", platform))
        << v;

  struct Bad {
    Json record;
    const char* error;
  };
  // Where these records have a valid version it is newer than 1.8.8, so parsing gets past the "no
  // update" answer and reaches the missing or wrong field.
  const Bad bad[] = {
      {Json::array(), "not a JSON object"},
      {Json{{"url", "x"}}, "no `version`"},
      {Json{{"version", "soon"}}, "not a semantic version"},
      {Json{{"version", "1.9.0"}, {"url", "https://u"}}, "no `signature`"},
      {Json{{"version", "1.9.0"},
            {"platforms", {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}}}},
       "no package for windows-x86_64-nsis"},
      {Json{{"version", "1.9.0"}, {"notes", 5}, {"url", "u"}, {"signature", "s"}},
       "`notes` is not text"},
  };
  for (const auto& b : bad) {
    auto out = parse_release(b.record, "1.8.8", platform);
    ASSERT_FALSE(out) << b.record.dump();
    EXPECT_NE(out.error().find(b.error), std::string::npos) << out.error();
  }
}

}  // namespace
}  // namespace tarvex::framework

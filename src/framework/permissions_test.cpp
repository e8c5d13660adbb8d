// Tests of the gate's matching rules and of building a table from a capability.
#include "framework/permissions.hpp"

#include <gtest/gtest.h>

namespace tarvex::framework {
namespace {

// Exercises glob matching, the splitting of command names, the building of a table and the gate
// with literal inputs, largely as rows of cases run in a loop. Several tests share one JSON
// description, parsed afresh on each call: build_permission_table turns it into a table,
// check_request picks the matching grants from that, and scope_of_call turns the grants into scope
// values. A change to the description can therefore move the expected results of several tests at
// once. The test of the application-command flag fills its table by hand instead.
TEST(GlobMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    char sep;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", 0, true},
      {"main", "Main", 0, false},
      {"main", "main2", 0, false},
      {"main", "mai", 0, false},
      {"ma?n", "main", 0, true},
      {"*", "", 0, true},
      {"win-*", "win-1", 0, true},
      {"[mn]ain", "nain", 0, true},
      {"[!m]ain", "main", 0, false},
      {"[a-c]x", "bx", 0, true},
      {"\\*", "*", 0, true},
      {"\\*", "a", 0, false},
      {"https://*", "https://example.org/a/b?c", 0, true},
      {"https://*", "http://example.org", 0, false},
      {"mailto:*", "mailto:a@b.c", 0, true},
      {"/data/*", "/data/a", '/', true},
      {"/data/*", "/data/a/b", '/', false},
      {"/data/**", "/data/a/b/c.wav", '/', true},
      {"/data/**", "/data", '/', true},
      {"/data/**", "/data/", '/', true},
      {"/data/**", "/dat", '/', false},
      {"/data/**/x", "/data/x", '/', true},
      {"/data/**/x", "/data/a/b/x", '/', true},
      {"/data/**", "/database/a", '/', false},
      {"**", "/anything/at/all", '/', true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text, c.sep), c.match) << c.pattern << " vs " << c.text;
}

// Later bars belong to the command, so "plugin:a|b|c" gives "a" and "b|c". The prefix is
// case-sensitive, and a name without it gives nothing, which marks it as one of the program's own
// commands.
TEST(SplitPluginCommand, SplitsAtFirstBar) {
  auto p = split_plugin_command("plugin:window|show");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->plugin, "window");
  EXPECT_EQ(p->command, "show");
  auto q = split_plugin_command("plugin:a|b|c");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->plugin, "a");
  EXPECT_EQ(q->command, "b|c");
  EXPECT_FALSE(split_plugin_command("show_unified_window"));
  EXPECT_FALSE(split_plugin_command("Plugin:window|show"));
}

// A small description exercising remote grants, webview patterns, denials and both scope kinds.
Json small_description() {
  // The first capability leaves out "local" and is expected to serve local pages. It both allows
  // and denies show, so the denial can be tested against a real grant. The second capability turns
  // "local" off and names a URL, which makes hide a grant for remote pages alone.
  return Json::parse(R"({
    "manifests": {
      "core:window": {"default": ["allow-show"]},
      "opener": {"default": ["allow-open-url", "allow-default-urls"],
                 "scopes": {"allow-default-urls": {"allow": [{"url": "https://*"}]}}},
      "shell": {"default": []}
    },
    "capabilities": [
      {"windows": ["main"], "webviews": ["inner-*"],
       "permissions": ["core:window:default", "opener:default", "core:window:deny-show",
                       {"identifier": "shell:allow-spawn", "allow": [{"name": "x"}],
                        "deny": [{"name": "y"}]}]},
      {"local": false, "remote": ["https://trusted.example/*"], "windows": ["web"],
       "permissions": ["core:window:allow-hide"]}
    ]
  })");
}

// The key "core:window" yields commands under "plugin:window|", without the "core:" part. The
// ASSERT lines guard the at(), index and dereference steps after them, which would otherwise throw
// or read an absent value.
TEST(BuildPermissionTable, ResolvesSetsScopesAndOrigins) {
  auto table = build_permission_table(small_description());
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->allowed.count("plugin:window|show"), 1u);
  EXPECT_EQ(table->denied.count("plugin:window|show"), 1u);
  ASSERT_EQ(table->allowed.at("plugin:shell|spawn").size(), 1u);
  auto scope_id = table->allowed.at("plugin:shell|spawn")[0].scope_id;
  ASSERT_TRUE(scope_id);
  // The doubled braces make a JSON object, {"name": "y"}, because the inner list is a pair that
  // starts with a text.
  EXPECT_EQ(table->command_scopes.at(*scope_id).deny.at(0), Json({{"name", "y"}}));
  ASSERT_EQ(table->global_scopes.count("opener"), 1u);
  EXPECT_EQ(table->global_scopes.at("opener").allow.at(0), Json({{"url", "https://*"}}));
  const auto& hide = table->allowed.at("plugin:window|hide");
  ASSERT_EQ(hide.size(), 1u);
  EXPECT_EQ(hide[0].origin, OriginKind::Remote);
}

TEST(BuildPermissionTable, RejectsUnknownReferences) {
  // In order: a key without a manifest, a permission that is neither a set nor an allow or deny
  // form, a default set that refers to an unknown key, and an entry that is neither a text nor a
  // record. Each text is valid JSON, so the failure must come from building the table and not from
  // parsing.
  for (const char* bad : {R"({"capabilities": [{"permissions": ["nosuch:allow-x"]}]})",
                          R"({"manifests": {"a": {"default": []}},
                              "capabilities": [{"permissions": ["a:strange"]}]})",
                          R"({"manifests": {"a": {"default": ["b:default"]}},
                              "capabilities": [{"permissions": ["a:default"]}]})",
                          R"({"capabilities": [{"permissions": [42]}]})"}) {
    auto table = build_permission_table(Json::parse(bad));
    EXPECT_FALSE(table) << bad;
  }
}

// The gate must answer from the origin, the labels and the denials together, so the rows vary one
// of these at a time around a few commands.
TEST(CheckRequest, SmallTableRules) {
  auto table = build_permission_table(small_description());
  ASSERT_TRUE(table);
  Origin local{};
  Origin trusted{OriginKind::Remote, "https://trusted.example/page"};
  Origin other{OriginKind::Remote, "https://evil.example/page"};
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    const Origin* origin;
    bool allowed;
  };
  // The channel command can be passed by data() because its view covers a whole literal, which
  // ends in a null character. It has no grant in the table and still passes from labels that match
  // nothing.
  const Case cases[] = {
      // An explicit denial wins over the grant of the same command.
      {"plugin:window|show", "main", "main", &local, false},
      {"plugin:opener|open_url", "main", "main", &local, true},
      // The webview pattern serves when the window label does not match.
      {"plugin:opener|open_url", "other", "inner-1", &local, true},
      {"plugin:opener|open_url", "other", "outer", &local, false},
      // Remote grants need a matching URL; local grants never serve a remote page.
      {"plugin:window|hide", "web", "web", &trusted, true},
      {"plugin:window|hide", "web", "web", &other, false},
      {"plugin:window|hide", "web", "web", &local, false},
      {"plugin:opener|open_url", "main", "main", &trusted, false},
      // Own commands: local pages pass untested, remote pages never.
      {"get_app_version", "anything", "anything", &local, true},
      {"get_app_version", "main", "main", &trusted, false},
      {kChannelFetchCommand.data(), "nobody", "nobody", &local, true},
  };
  for (const auto& c : cases) {
    auto d = check_request(*table, {c.command, c.window, c.webview, c.origin});
    EXPECT_EQ(d.has_value(), c.allowed) << c.command << " from " << c.window;
    if (!d) {
      EXPECT_EQ(d.error(), acl_refusal(c.command));
    }
  }
}

TEST(CheckRequest, AppCommandFlagTestsOwnCommands) {
  PermissionTable table;
  table.app_commands = true;
  // The key is the bare command name, as the page sends it. The grant has no URLs, no webview
  // patterns and no scope, so the window label "main" alone decides.
  table.allowed["own_command"].push_back({OriginKind::Local, {}, {"main"}, {}, std::nullopt});
  // A null origin counts as local, so this request reaches the table lookup instead of being
  // turned away as remote.
  EXPECT_TRUE(check_request(table, {"own_command", "main", "main", nullptr}));
  auto refused = check_request(table, {"own_command", "unified", "unified", nullptr});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command own_command not allowed by ACL");
}

// Each plugin has one kind of scope here, so a size of 1 shows where the value came from: spawn's
// from the scope_id of its grant, open_url's from the opener's global scope.
TEST(ScopeOfCall, CommandScopesThenGlobal) {
  auto table = build_permission_table(small_description());
  ASSERT_TRUE(table);
  auto spawn = check_request(*table, {"plugin:shell|spawn", "main", "main", nullptr});
  ASSERT_TRUE(spawn);
  auto scope = scope_of_call(*table, "shell", spawn->grants);
  ASSERT_EQ(scope.allow.size(), 1u);
  EXPECT_EQ(scope.allow[0], Json({{"name", "x"}}));
  auto url = check_request(*table, {"plugin:opener|open_url", "main", "main", nullptr});
  ASSERT_TRUE(url);
  auto opener_scope = scope_of_call(*table, "opener", url->grants);
  ASSERT_EQ(opener_scope.allow.size(), 1u);
  EXPECT_EQ(opener_scope.allow[0], Json({{"url", "https://*"}}));
}

}  // namespace
}  // namespace tarvex::framework

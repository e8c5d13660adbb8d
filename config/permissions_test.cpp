// Tests of the compiled-in permission table: its content and what the gate decides with it.
#include "config/permissions.hpp"

#include <gtest/gtest.h>

namespace tarvex::config {
namespace {

using framework::CommandGrant;
using framework::OriginKind;

// Takes the permission table built into the program and checks it from two sides: the grants and
// scopes it stores, and the answers framework::check_request gives when asked with it. The content
// test pins the shape that the decisions rest on, namely local origin, five window labels and no
// webview labels in each grant. The decision test then runs single requests through the gate, and
// the last one follows a doubly granted command on into scope_of_call. Each test asks for the
// table itself, so none depends on another having run.
TEST(PermissionTable, Content) {
  auto table = permission_table();
  EXPECT_FALSE(table->allowed.empty());
  EXPECT_TRUE(table->denied.empty());
  EXPECT_FALSE(table->app_commands);

  // Compared as a vector below, so order counts too: a grant listing the same five labels in
  // another order fails.
  const std::vector<std::string> five{"context_notification", "main", "notification",
                                      "region_capture", "unified"};
  for (const auto& [key, list] : table->allowed) {
    // A key with an empty list would slip through the inner loop unchecked, so it has to fail
    // here.
    ASSERT_FALSE(list.empty()) << key;
    for (const auto& g : list) {
      EXPECT_EQ(g.origin, OriginKind::Local) << key;
      EXPECT_EQ(g.windows, five) << key;
      EXPECT_TRUE(g.webviews.empty()) << key;
    }
  }
  // Gives 0 for an absent key, so a missing command shows up as a wrong count under its own name
  // instead of an exception from at().
  auto count_of = [&](const std::string& key) {
    auto it = table->allowed.find(key);
    return it == table->allowed.end() ? 0u : it->second.size();
  };
  // Repeated grants stay as separate entries and are not merged: "plugin:autostart|enable" has
  // two, and the gate hands back both, as the last test shows.
  for (const char* twice :
       {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
        "plugin:dialog|open", "plugin:dialog|save", "plugin:updater|check",
        "plugin:updater|download_and_install"})
    EXPECT_EQ(count_of(twice), 2u) << twice;
  EXPECT_EQ(count_of("plugin:app|framework_version"), 1u);
  EXPECT_EQ(count_of("plugin:window|start_dragging"), 1u);
  EXPECT_EQ(count_of("plugin:menu|set_as_help_menu_for_nsapp"), 1u);

  // Scopes: open_path and spawn each name a command scope of their own.
  ASSERT_EQ(table->command_scopes.size(), 2u);
  auto open_path = table->allowed.at("plugin:opener|open_path");
  auto spawn = table->allowed.at("plugin:shell|spawn");
  // Has to stop the test on failure, because the next lines dereference both optionals.
  ASSERT_TRUE(open_path[0].scope_id && spawn[0].scope_id);
  // A scope_id is the key into command_scopes: 1 leads to the paths for open_path, 2 to the
  // programs for spawn. The at(2) and at(1) lookups below rely on this numbering.
  EXPECT_EQ(*open_path[0].scope_id, 1u);
  EXPECT_EQ(*spawn[0].scope_id, 2u);
  EXPECT_EQ(table->command_scopes.at(2).allow,
            (std::vector<Json>{{{"name", "mastra-sidecar"}, {"sidecar", true}},
                               {{"name", "bin/mastra-sidecar"}, {"sidecar", true}}}));
  // The path scope never grants everything.
  for (const auto& entry : table->command_scopes.at(1).allow)
    EXPECT_NE(entry.value("path", std::string()), "**");
  // open_url has no command scope of its own; its URL patterns sit in the global scope stored
  // under the plugin's name, "opener".
  EXPECT_FALSE(table->allowed.at("plugin:opener|open_url")[0].scope_id);
  ASSERT_EQ(table->global_scopes.size(), 1u);
  EXPECT_EQ(table->global_scopes.at("opener").allow, (std::vector<Json>{{{"url", "mailto:*"}},
                                                                        {{"url", "tel:*"}},
                                                                        {{"url", "http://*"}},
                                                                        {{"url", "https://*"}}}));
}

TEST(PermissionTable, GateDecisions) {
  auto table = permission_table();
  // A default Origin counts as one of our own pages; the rows that expect true all use it.
  framework::Origin local{};
  framework::Origin remote{OriginKind::Remote, "https://example.org/index.html"};
  struct Case {
    const char* command;
    const char* window;
    const framework::Origin* origin;
    bool allowed;
  };
  // Grants are per command, not per plugin: "main" may call spawn but not execute or kill of the
  // same shell plugin. An unknown plugin is refused in the same way as a known but ungranted
  // command.
  const Case cases[] = {
      {"plugin:window|show", "main", &local, true},
      {"plugin:window|set_size", "main", &local, false},
      {"plugin:window|set_position", "unified", &local, false},
      {"plugin:window|close", "unified", &local, false},
      // A window of ours takes the keyboard when the user opens it from another application.
      {"plugin:window|set_focus", "main", &local, true},
      {"plugin:window|start_dragging", "main", &local, true},
      {"plugin:window|set_ignore_cursor_events", "main", &local, true},
      {"plugin:window|get_all_windows", "context_notification", &local, true},
      {"plugin:event|listen", "notification", &local, true},
      {"plugin:event|emit", "region_capture", &local, true},
      {"plugin:autostart|enable", "unified", &local, true},
      {"plugin:dialog|open", "unified", &local, true},
      {"plugin:opener|open_path", "unified", &local, true},
      {"plugin:updater|install", "main", &local, true},
      {"plugin:shell|spawn", "main", &local, true},
      {"plugin:shell|execute", "main", &local, false},
      {"plugin:shell|kill", "main", &local, false},
      {"plugin:shell|stdin_write", "main", &local, false},
      {"plugin:webview|create_webview_window", "main", &local, false},
      {"plugin:webview|set_webview_size", "main", &local, false},
      {"plugin:nosuch|thing", "main", &local, false},
      // Labels match exactly.
      {"plugin:window|show", "Main", &local, false},
      {"plugin:window|show", "main ", &local, false},
      {"plugin:window|show", "mainx", &local, false},
      {"plugin:window|show", "settings", &local, false},
      // Own commands: any label, but only from our own pages.
      {"show_unified_window", "settings", &local, true},
      {"write_frontend_log", "main", &local, true},
      {"write_frontend_log", "main", &remote, false},
      // A remote page gets no plugin command.
      {"plugin:event|listen", "main", &remote, false},
      {"plugin:window|show", "main", &remote, false},
      // The framework's channel fetch needs no grant.
      {framework::kChannelFetchCommand.data(), "settings", &local, true},
  };
  for (const auto& c : cases) {
    // The label goes in twice, as window and as webview. Since the grants list no webviews, the
    // window label is what decides.
    auto decision = framework::check_request(*table, {c.command, c.window, c.window, c.origin});
    EXPECT_EQ(decision.has_value(), c.allowed) << c.command << " from " << c.window;
    if (!decision) {
      // The refusal names the command alone, for example "Command plugin:shell|kill not allowed by
      // ACL", whether the window, the origin or the command was the reason.
      EXPECT_EQ(decision.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(PermissionTable, TwoIdenticalGrantsDecideAsOne) {
  auto table = permission_table();
  // No origin is given here, and the request is still allowed, so leaving it out does not count as
  // remote.
  auto decision = framework::check_request(*table, {"plugin:autostart|enable", "main", "main"});
  ASSERT_TRUE(decision);
  ASSERT_EQ(decision->grants.size(), 2u);
  EXPECT_EQ(decision->grants[0], decision->grants[1]);
  // The plugin name is passed without the "plugin:" prefix, in the form used for the keys of
  // global_scopes. Neither grant nor plugin adds an entry, so the resulting scope is empty.
  auto scope = framework::scope_of_call(*table, "autostart", decision->grants);
  EXPECT_TRUE(scope.allow.empty());
}

}  // namespace
}  // namespace tarvex::config

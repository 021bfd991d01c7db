/*
 * Tests the access-control tables resolved for the main window and the functions that consult
 * them. A fixture builds an AccessAuthority from the manifest map and from the access control
 * resolved from that map, and several tests compare its keys, grants, scopes and manifest count
 * with fixed expectations. Other tests build AccessControl tables or capabilities by hand to pin
 * down how find_grants filters by key, window, webview and origin. The rest cover how admit splits
 * or refuses keys, how glob patterns match, and how resolve_capability handles unknown references,
 * cycles and a capability's windows and context.
 */
#include <gtest/gtest.h>

#include "access_control/access_control.hpp"
#include "access_control/glob.hpp"

namespace morvane::acl {
namespace {

// The window's allowed framework commands, written out independently of the catalogue.
const std::vector<std::string> kExpectedKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|selka_version", "plugin:app|version",
    "plugin:deep-link|get_current",
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|theme", "plugin:window|title"};

// Each test gets a fresh authority. build_manifest_map is called twice: once for the manifests the
// authority keeps, and once as the input to build_access_control.
class ResolvedAccess : public ::testing::Test {
 protected:
  ResolvedAccess() : authority(build_manifest_map(), build_access_control(build_manifest_map())) {}
  const AccessControl& acl() const { return authority.access_control(); }
  AccessAuthority authority;
};

// The size assertion guards the expected list against edits. The vector comparison then checks
// membership and order together, because the keys are collected in the order allowed_commands
// yields them.
TEST_F(ResolvedAccess, AllowsExactlyTheNinetySixKeysInByteOrder) {
  ASSERT_EQ(kExpectedKeys.size(), 96u);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : acl().allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys, kExpectedKeys);
}

// Each grant has an empty first field, window "main", no webview patterns and a local context. The
// inner loop compares every grant, including both grants of dialog open and save, with that one
// value.
TEST_F(ResolvedAccess, EveryKeyHoldsOneLocalMainGrantExceptDialogOpenAndSave) {
  const CommandGrant expected{std::nullopt, {"main"}, {}, ExecutionContext::local()};
  for (const auto& [key, grants] : acl().allowed_commands) {
    // Any key other than these two must hold exactly one grant. A wrong count fails with the key
    // in the message.
    const std::size_t want = (key == "plugin:dialog|open" || key == "plugin:dialog|save") ? 2 : 1;
    EXPECT_EQ(grants.size(), want) << key;
    for (const CommandGrant& g : grants) EXPECT_EQ(g, expected) << key;
  }
}

// Opener's is the only global scope. Its allow list is compared as JSON, so the order mailto, tel,
// http, https matters as well as the entries.
TEST_F(ResolvedAccess, OtherTablesAndTheOpenerScope) {
  EXPECT_TRUE(acl().denied_commands.empty());
  EXPECT_TRUE(acl().command_scopes.empty());
  EXPECT_FALSE(acl().check_app_commands);
  ASSERT_EQ(acl().global_scopes.size(), 1u);
  const ScopeLists& opener = acl().global_scopes.at("opener");
  EXPECT_EQ(nlohmann::json(opener.allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_TRUE(opener.deny.empty());
  // Thirteen manifests, the same count manifest_test checks key by key.
  EXPECT_EQ(authority.manifests().size(), 13u);
}

// Each case is one find_grants query. A nonzero count also checks how many grants come back for a
// key that is allowed.
TEST_F(ResolvedAccess, FindGrantsDecidesByKeyWindowWebviewAndOrigin) {
  const auto local = ExecutionContext::local();
  const auto remote = ExecutionContext::remote("https://evil.example/");
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    ExecutionContext origin;
    // Zero means the result must hold no value at all, rather than an empty list.
    std::size_t grants;  // 0 = none
  };
  // The unlisten case passes an empty webview label and is still granted, because the main window
  // alone matches.
  const Case cases[] = {
      {"plugin:dialog|save", "main", "main", local, 2},
      {"plugin:dialog|open", "main", "main", local, 2},
      {"plugin:event|listen", "main", "main", local, 1},
      {"plugin:event|unlisten", "main", "", local, 1},
      {"plugin:deep-link|get_current", "main", "main", local, 1},
      {"plugin:opener|open_url", "main", "main", local, 1},
      // In a manifest but not granted.
      {"plugin:opener|open_path", "main", "main", local, 0},
      {"plugin:deep-link|register", "main", "main", local, 0},
      {"plugin:deep-link|unregister", "main", "main", local, 0},
      {"plugin:deep-link|is_registered", "main", "main", local, 0},
      {"plugin:app|app_hide", "main", "main", local, 0},
      {"plugin:window|close", "main", "main", local, 0},
      // Key form is exact.
      {"plugin:core:event|listen", "main", "main", local, 0},
      {"plugin:Event|listen", "main", "main", local, 0},
      {"plugin:event|listen ", "main", "main", local, 0},
      {"load_config", "main", "main", local, 0},
      // Wrong window (webview label does not rescue it) or non-local content.
      {"plugin:dialog|open", "other", "main", local, 0},
      {"plugin:dialog|open", "Main", "main", local, 0},
      {"plugin:dialog|open", "main2", "main", local, 0},
      {"plugin:event|listen", "main", "main", remote, 0},
      {"plugin:dialog|save", "main", "main", remote, 0},
  };
  // Failure messages name the key and window, so a broken case in this loop can be told apart from
  // the others.
  for (const Case& c : cases) {
    const auto grants = find_grants(acl(), c.key, c.window, c.webview, c.origin);
    if (c.grants == 0) {
      EXPECT_FALSE(grants.has_value()) << c.key << " from " << c.window;
    } else {
      ASSERT_TRUE(grants.has_value()) << c.key << " from " << c.window;
      EXPECT_EQ(grants->size(), c.grants) << c.key;
    }
  }
}

// Builds tables by hand so that each of the four grants differs from the others in window, webview
// pattern or context. Each query should then return exactly the grants that match it.
TEST(FindGrants, DeniedKeyWinsAndOnlyMatchingGrantsAreReturned) {
  const CommandGrant main_local{std::nullopt, {"main"}, {}, ExecutionContext::local()};
  const CommandGrant side_local{std::nullopt, {"side"}, {}, ExecutionContext::local()};
  const CommandGrant any_remote{std::nullopt, {"*"}, {}, ExecutionContext::remote("https://*.example/*")};
  const CommandGrant by_webview{std::nullopt, {}, {"panel-*"}, ExecutionContext::local()};
  AccessControl acl;
  acl.allowed_commands["plugin:x|a"] = {side_local, main_local, any_remote, by_webview};
  acl.allowed_commands["plugin:x|b"] = {main_local};
  acl.denied_commands["plugin:x|b"] = {side_local};

  // Window main and local origin match main_local only. side_local fails on the window, any_remote
  // on the context, and by_webview because "w" does not match "panel-*".
  auto g = find_grants(acl, "plugin:x|a", "main", "w", ExecutionContext::local());
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, std::vector<CommandGrant>{main_local});
  // No window list matches "nope", but "panel-3" matches by_webview's "panel-*". A webview pattern
  // can grant on its own when the grant's window list is empty.
  g = find_grants(acl, "plugin:x|a", "nope", "panel-3", ExecutionContext::local());
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, std::vector<CommandGrant>{by_webview});
  g = find_grants(acl, "plugin:x|a", "anything", "w", ExecutionContext::remote("https://a.example/page"));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, std::vector<CommandGrant>{any_remote});
  EXPECT_FALSE(find_grants(acl, "plugin:x|a", "anything", "w", ExecutionContext::remote("http://a.example/page")));
  // Denied in any form beats an allowed grant that would match.
  EXPECT_FALSE(find_grants(acl, "plugin:x|b", "main", "w", ExecutionContext::local()));
}

// admit splits a key at the plugin prefix and the '|' into a plugin and a command, and carries the
// matching grants along.
TEST_F(ResolvedAccess, AdmitSplitsTheKeyOrRefusesWithTheAclText) {
  auto call = authority.admit("plugin:dialog|save", "main", "main", ExecutionContext::local());
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->plugin, "dialog");
  EXPECT_EQ(call->command, "save");
  EXPECT_EQ(call->grants.size(), 2u);
  call = authority.admit("plugin:deep-link|get_current", "main", "main", ExecutionContext::local());
  ASSERT_TRUE(call);
  // A hyphen in the plugin name survives the split: "deep-link".
  EXPECT_EQ(call->plugin, "deep-link");
  EXPECT_EQ(call->command, "get_current");
  // The not-found text a dispatcher gives when no handler takes it names the command alone.
  EXPECT_EQ(not_found_text(call->command), "Command get_current not found");

  struct Refused {
    const char* name;
    const char* window;
    ExecutionContext origin;
  };
  // Covers a command that is not granted, a wrong window, remote http content from a loopback
  // address, and "plugin:nothing", which has no '|' to split at.
  const Refused refused[] = {{"plugin:opener|open_path", "main", ExecutionContext::local()},
                             {"plugin:app|app_hide", "main", ExecutionContext::local()},
                             {"plugin:event|listen", "other", ExecutionContext::local()},
                             {"plugin:event|listen", "main", ExecutionContext::remote("http://127.0.0.1/")},
                             {"plugin:nothing", "main", ExecutionContext::local()}};
  for (const Refused& r : refused) {
    auto refusal = authority.admit(r.name, r.window, "main", r.origin);
    ASSERT_FALSE(refusal) << r.name;
    // The refusal quotes the whole key exactly as passed, not the split command.
    EXPECT_EQ(refusal.error(), std::string("Command ") + r.name + " not allowed by ACL");
  }
}

// The prefix test is case-sensitive and anchored at the first character. The bare prefix "plugin:"
// still counts as a framework command.
TEST(CommandNames, OnlyThePluginPrefixMakesAFrameworkCommand) {
  EXPECT_TRUE(is_framework_command("plugin:event|listen"));
  EXPECT_TRUE(is_framework_command("plugin:"));
  EXPECT_FALSE(is_framework_command("load_config"));
  EXPECT_FALSE(is_framework_command("Plugin:event|listen"));
  EXPECT_FALSE(is_framework_command(" plugin:event|listen"));
  // Both texts embed the name verbatim. A truncated name such as "load_confi" is not corrected.
  EXPECT_EQ(not_found_text("load_confi"), "Command load_confi not found");
  EXPECT_EQ(not_allowed_text("plugin:x|y"), "Command plugin:x|y not allowed by ACL");
}

// The URLs allowed are those matched by one of the four patterns in opener's global scope.
TEST_F(ResolvedAccess, OpenerOpensOnlyTheFourUrlKinds) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {{"https://example.com/a/b?c=d", true},
                        {"http://127.0.0.1:8080/", true},
                        {"mailto:someone@example.com", true},
                        {"tel:+6621234567", true},
                        {"file:///etc/passwd", false},
                        {"javascript:alert(1)", false},
                        {"ftp://example.com/", false},
                        {"https:", false},
                        {" https://example.com", false},
                        {"", false}};
  for (const Case& c : cases) {
    const Result<void> r = authority.check_opener_url(c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      ASSERT_FALSE(r.has_value());
      // On refusal the message quotes the URL exactly as given.
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

// '*' matches any run of characters, including none and slashes. '?' matches exactly one
// character. An empty pattern matches only empty text.
TEST(Glob, StarSpansSlashesAndTheWholeTextMustMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {{"main", "main", true},       {"main", "main2", false},    {"main", "mai", false},
                        {"main", "", false},          {"*", "", true},             {"**", "/any/path x", true},
                        {"http://*", "http://a/b/c", true}, {"http://*", "https://a", false},
                        {"a*b*c", "aXXbYYc", true},   {"a*b*c", "aXXbYY", false},  {"?ain", "main", true},
                        {"*.example/*", "x.example/", true}, {"", "", true},        {"", "x", false}};
  for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Three failures of resolution. The first is an unknown permission in a known namespace, whose
// error must name the reference.
TEST(ResolveCapability, UnknownReferencesFailAndCyclicSetsStop) {
  ManifestMap map = build_manifest_map();
  Capability cap = main_window_capability();
  cap.permissions.push_back("dialog:allow-nothing");
  auto r = resolve_capability(map, cap);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("dialog:allow-nothing"), std::string::npos);

  // A reference into a namespace that has no manifest also fails.
  cap.permissions = {"nowhere:default"};
  EXPECT_FALSE(resolve_capability(map, cap));

  // A new "loop" manifest whose default set lists itself. Resolving it must return an error rather
  // than follow the reference forever.
  map["loop"].default_set = PermissionSet{"default", "", {"loop:default"}};
  cap.permissions = {"loop:default"};
  EXPECT_FALSE(resolve_capability(map, cap));
}

// Both the allow and the deny permission take the capability's windows, webviews and context into
// their grants. The deny lands in denied_commands under its own key.
TEST(ResolveCapability, GrantsCarryTheCapabilityWindowsAndContext) {
  Capability cap;
  cap.windows = {"side"};
  cap.webviews = {"panel"};
  cap.context = ExecutionContext::remote("https://x/*");
  cap.permissions = {"core:event:allow-listen", "core:event:deny-emit"};
  auto r = resolve_capability(build_manifest_map(), cap);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->allowed_commands.size(), 1u);
  const CommandGrant expected{std::nullopt, {"side"}, {"panel"}, ExecutionContext::remote("https://x/*")};
  EXPECT_EQ(r->allowed_commands.at("plugin:event|listen"), std::vector<CommandGrant>{expected});
  EXPECT_EQ(r->denied_commands.at("plugin:event|emit"), std::vector<CommandGrant>{expected});
  EXPECT_FALSE(find_grants(*r, "plugin:event|listen", "side", "panel", ExecutionContext::remote("https://y/")));
  // Window "x" is not "side", but webview "panel" matches and the origin fits the pattern, so the
  // grant applies.
  EXPECT_TRUE(find_grants(*r, "plugin:event|listen", "x", "panel", ExecutionContext::remote("https://x/p")));
}

}  // namespace
}  // namespace morvane::acl

/*
 * Checks the shape of the map that build_manifest_map returns: its thirteen keys and their order,
 * totals and per-namespace counts, and rules every entry keeps. Each test rebuilds the map, so
 * none depends on another. The permission tests tie identifiers to commands through
 * allow_permission_id and deny_permission_id and require allow- entries to come before deny- ones.
 * The set tests check that core's default set refers to other manifests' default sets, and that
 * every other default member is an allow- permission of its own manifest.
 */
#include <gtest/gtest.h>

#include <set>

#include "access_control/manifest.hpp"

namespace morvane::acl {
namespace {

// A key sorts before the keys it prefixes, so "core" leads "core:app". "deep-link" follows
// "core:window" because 'd' is greater than 'c'.
TEST(ManifestMap, HoldsThirteenManifestsInByteOrderWithCoreFirstAndOpenerLast) {
  const ManifestMap map = build_manifest_map();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview", "core:window",
                                            "deep-link", "dialog", "opener"}));
}

// Commands are counted as distinct names within each manifest across allow and deny lists, so an
// allow/deny pair for one command counts once. That is how 343 permissions yield 171 commands.
TEST(ManifestMap, TotalsMatchTheCatalogue) {
  const ManifestMap map = build_manifest_map();
  std::size_t permissions = 0, commands = 0, default_sets = 0, members = 0, other_sets = 0;
  for (const auto& [key, manifest] : map) {
    permissions += manifest.permissions.size();
    std::set<std::string> named;
    for (const auto& [id, p] : manifest.permissions) {
      named.insert(p.allowed_commands.begin(), p.allowed_commands.end());
      named.insert(p.denied_commands.begin(), p.denied_commands.end());
    }
    commands += named.size();
    if (manifest.default_set) {
      ++default_sets;
      members += manifest.default_set->members.size();
    }
    other_sets += manifest.other_sets.size();
    EXPECT_FALSE(manifest.scope_schema.has_value()) << key;
  }
  EXPECT_EQ(permissions, 343u);
  EXPECT_EQ(commands, 171u);
  EXPECT_EQ(default_sets, 13u);
  EXPECT_EQ(members, 106u);
  EXPECT_EQ(other_sets, 0u);
}

// Here commands are allowed names summed over permissions. Permissions are twice the commands
// everywhere except opener, where 7 is 2 × 3 plus allow-default-urls, and core, which has none.
TEST(ManifestMap, PerNamespaceCommandAndPermissionCounts) {
  const ManifestMap map = build_manifest_map();
  struct Row {
    const char* key;
    std::size_t commands, permissions, default_members;
  };
  const Row rows[] = {{"core", 0, 0, 9},          {"core:app", 14, 28, 7},     {"core:event", 4, 8, 4},
                      {"core:image", 5, 10, 5},   {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
                      {"core:resources", 1, 2, 1}, {"core:tray", 11, 22, 11},  {"core:webview", 18, 36, 4},
                      {"core:window", 76, 152, 26}, {"deep-link", 4, 8, 1},    {"dialog", 5, 10, 5},
                      {"opener", 3, 7, 3}};
  for (const Row& row : rows) {
    const PermissionManifest& m = map.at(row.key);
    std::size_t allows = 0;
    for (const auto& [id, p] : m.permissions) allows += p.allowed_commands.size();
    EXPECT_EQ(allows, row.commands) << row.key;
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    ASSERT_TRUE(m.default_set.has_value()) << row.key;
    EXPECT_EQ(m.default_set->members.size(), row.default_members) << row.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
  }
}

// A worked case of the naming rule: command "emit_to" becomes "allow-emit-to" and "deny-emit-to",
// with the underscore turned into a hyphen.
TEST(ManifestMap, AllowAndDenyPermissionsFollowTheNamingRule) {
  const ManifestMap map = build_manifest_map();
  const PermissionManifest& event = map.at("core:event");
  const Permission& allow = event.permissions.at("allow-emit-to");
  EXPECT_EQ(allow.identifier, "allow-emit-to");
  EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{"emit_to"});
  EXPECT_TRUE(allow.denied_commands.empty());
  const Permission& deny = event.permissions.at("deny-emit-to");
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"emit_to"});
  for (const Permission* p : {&allow, &deny}) {
    // Besides their command lists, these two permissions carry none of the optional fields.
    EXPECT_FALSE(p->description || p->allowed_scope || p->denied_scope || p->platforms || p->version);
  }
  // Every permission in every manifest: key equals identifier, names at most one command,
  // and is "allow-"/"deny-" of that command.
  for (const auto& [ns, m] : map) {
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_LE(p.allowed_commands.size() + p.denied_commands.size(), 1u) << ns << " " << id;
      if (!p.allowed_commands.empty()) {
        EXPECT_EQ(id, allow_permission_id(p.allowed_commands[0]));
      }
      if (!p.denied_commands.empty()) {
        EXPECT_EQ(id, deny_permission_id(p.denied_commands[0]));
      }
      EXPECT_FALSE(p.denied_scope.has_value());
    }
  }
  // Two ids where one ends with the other, allow-text and allow-set-text, still map to their own
  // commands.
  EXPECT_EQ(map.at("core:menu").permissions.at("allow-text").allowed_commands, std::vector<std::string>{"text"});
  EXPECT_EQ(map.at("core:menu").permissions.at("allow-set-text").allowed_commands,
            std::vector<std::string>{"set_text"});
}

// Once any deny- entry has been seen, any later entry that does not start with "deny-" fails,
// whatever manifest it is in.
TEST(ManifestMap, PermissionsIterateAllowBeforeDeny) {
  for (const auto& [ns, m] : build_manifest_map()) {
    bool seen_deny = false;
    for (const auto& [id, p] : m.permissions) {
      if (id.starts_with("deny-")) {
        seen_deny = true;
      } else {
        EXPECT_FALSE(seen_deny) << ns << " " << id << " after a deny- entry";
      }
    }
  }
}

// Seven permissions: three allow, three deny, and allow-default-urls, which names no command and
// carries only the URL scope. That scope is the same JSON as opener's global scope in the
// access-control tests.
TEST(ManifestMap, OpenerCarriesTheDefaultUrlScope) {
  const ManifestMap map = build_manifest_map();
  const PermissionManifest& opener = map.at("opener");
  EXPECT_EQ(opener.permissions.size(), 7u);
  const Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope.has_value());
  EXPECT_EQ(nlohmann::json(*urls.allowed_scope),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_FALSE(urls.denied_scope.has_value());
  EXPECT_EQ(opener.default_set->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

// Core has no permissions of its own. Its default set holds only qualified names of other
// manifests' default sets.
TEST(ManifestMap, CoreHoldsOnlyItsDefaultSetOfNineQualifiedMembers) {
  const ManifestMap map = build_manifest_map();
  const PermissionManifest& core = map.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.other_sets.empty());
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  for (const std::string& member : core.default_set->members) {
    // rfind drops the last segment, so "core:path:default" yields the key "core:path".
    const std::string ns = member.substr(0, member.rfind(':'));
    ASSERT_TRUE(map.contains(ns)) << member;
    EXPECT_TRUE(map.at(ns).default_set.has_value()) << member;
  }
}

TEST(ManifestMap, EveryOtherDefaultMemberNamesAnAllowPermissionOfItsManifest) {
  for (const auto& [ns, m] : build_manifest_map()) {
    // Core is skipped because its members are qualified set names, not permissions of its own.
    if (ns == "core") continue;
    for (const std::string& member : m.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << ns << " " << member;
      EXPECT_TRUE(m.permissions.contains(member)) << ns << " " << member;
    }
  }
}

// Default members keep their stored order, not a sorted one: dialog lists save before open, and
// event lists emit after unlisten.
TEST(ManifestMap, StoredDefaultOrderIsKept) {
  const ManifestMap map = build_manifest_map();
  EXPECT_EQ(map.at("dialog").default_set->members,
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(map.at("core:event").default_set->members,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(map.at("core:window").default_set->members.front(), "allow-get-all-windows");
  EXPECT_EQ(map.at("core:window").default_set->members.back(), "allow-internal-toggle-maximize");
}

}  // namespace
}  // namespace morvane::acl

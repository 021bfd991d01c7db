/*
 * Turns a capability into a record of which framework commands may be called, and decides single
 * calls against that record. resolve_capability hands each permission reference to Expander, which
 * follows sets through the manifest catalogue recursively. Expander files the capability's one
 * grant under every command key it reaches, or files scope entries under the namespace's plugin
 * name. find_grants and AccessAuthority::admit read the finished record: a denied key refuses
 * outright, otherwise a grant must fit the caller's context and window or webview label.
 * check_opener_url reads the "opener" global scope the same way, deny before allow.
 */
#include "access_control/access_control.hpp"

#include <stdexcept>

#include "access_control/glob.hpp"

namespace morvane::acl {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";
// A set may name sets of other manifests; constants never nest deeper than two, the guard only
// keeps a faulty catalogue from recursing forever.
constexpr int kMaxSetDepth = 16;

// Drops a leading "core:" only, so "core:window" gives "window" while "dialog" and the bare "core"
// stay as they are; command keys and global scopes both use this plugin name.
std::string plugin_of(std::string_view namespace_key) {
  if (namespace_key.starts_with(kCorePrefix)) namespace_key.remove_prefix(kCorePrefix.size());
  return std::string(namespace_key);
}

// Builds the table key a page call must match exactly, e.g. namespace "core:event" with command
// "emit_to" gives "plugin:event|emit_to".
std::string command_key(std::string_view namespace_key, std::string_view command) {
  return std::string(kPluginPrefix) + plugin_of(namespace_key) + "|" + std::string(command);
}

// Carries the one grant being expanded and writes into `out` while walking; every method returns
// at the first failure, leaving `out` partly filled, and resolve_capability then discards it.
struct Expander {
  const ManifestMap& manifests;
  const CommandGrant& grant;
  AccessControl& out;

  Result<void> permission(const std::string& namespace_key, const Permission& p) {
    // The same grant is appended once per path that reaches a permission, so a command reached
    // through two sets holds two equal grants.
    for (const std::string& c : p.allowed_commands) out.allowed_commands[command_key(namespace_key, c)].push_back(grant);
    for (const std::string& c : p.denied_commands) out.denied_commands[command_key(namespace_key, c)].push_back(grant);
    // Scope entries are recorded as global only for a permission without commands; opener's
    // "allow-default-urls" lands here as four entries in global_scopes["opener"].allow.
    if (p.allowed_commands.empty() && p.denied_commands.empty() && (p.allowed_scope || p.denied_scope)) {
      ScopeLists& scope = out.global_scopes[plugin_of(namespace_key)];
      if (p.allowed_scope) scope.allow.insert(scope.allow.end(), p.allowed_scope->begin(), p.allowed_scope->end());
      if (p.denied_scope) scope.deny.insert(scope.deny.end(), p.denied_scope->begin(), p.denied_scope->end());
    }
    return {};
  }

  Result<void> set(const std::string& namespace_key, const PermissionManifest& manifest, const PermissionSet& s,
                   int depth) {
    for (const std::string& member : s.members) {
      // A colon marks a qualified member such as "core:event:default"; a bare one such as
      // "allow-emit" is looked up in the same manifest. Each step down adds one to depth.
      Result<void> r = member.find(':') != std::string::npos ? reference(member, depth + 1)
                                                             : local(namespace_key, manifest, member, depth + 1);
      if (!r) return r;
    }
    return {};
  }

  Result<void> local(const std::string& namespace_key, const PermissionManifest& manifest,
                     const std::string& identifier, int depth) {
    // With the built-in catalogue depth peaks at 2: "core:default" (0) reaches "core:path:default"
    // (1), whose members are permissions at 2.
    if (depth > kMaxSetDepth) return fail("Permission sets nest too deeply at " + namespace_key + ":" + identifier);
    if (identifier == "default") {
      if (!manifest.default_set) return fail("Permission " + namespace_key + ":default not found");
      return set(namespace_key, manifest, *manifest.default_set, depth);
    }
    // Permissions are tried before other_sets, so an identifier present in both resolves to the
    // permission.
    if (auto it = manifest.permissions.find(identifier); it != manifest.permissions.end())
      return permission(namespace_key, it->second);
    if (auto it = manifest.other_sets.find(identifier); it != manifest.other_sets.end())
      return set(namespace_key, manifest, it->second, depth);
    return fail("Permission " + namespace_key + ":" + identifier + " not found");
  }

  Result<void> reference(const std::string& ref, int depth) {
    // Splitting at the last colon keeps namespaces that contain one: "core:event:default" gives
    // namespace "core:event" and identifier "default". A missing colon or an empty side is
    // rejected.
    const std::size_t colon = ref.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == ref.size())
      return fail("Invalid permission reference " + ref);
    const std::string namespace_key = ref.substr(0, colon);
    const auto manifest = manifests.find(namespace_key);
    if (manifest == manifests.end()) return fail("Permission manifest " + namespace_key + " not found");
    return local(namespace_key, manifest->second, ref.substr(colon + 1), depth);
  }
};

bool context_fits(const ExecutionContext& grant, const ExecutionContext& origin) {
  if (grant.kind != origin.kind) return false;
  // Local grants fit every local caller; remote grants need their URL pattern to match the
  // caller's URL; a grant of one kind never fits a caller of the other.
  return grant.kind == ExecutionContext::Kind::Local || glob_match(grant.url, origin.url);
}

// An empty pattern list matches nothing.
bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

}  // namespace

Capability main_window_capability() {
  Capability c;
  c.windows = {"main"};
  c.context = ExecutionContext::local();
  c.permissions = {"core:default",      "opener:default",    "dialog:default",
                   "deep-link:default", "dialog:allow-open", "dialog:allow-save"};
  return c;
}

Result<AccessControl> resolve_capability(const ManifestMap& manifests, const Capability& capability) {
  // Every command reached shares this grant; scope_ref stays empty because scopes go to
  // global_scopes, not command_scopes.
  const CommandGrant grant{std::nullopt, capability.windows, capability.webviews, capability.context};
  AccessControl out;
  Expander expander{manifests, grant, out};
  for (const std::string& ref : capability.permissions)
    if (Result<void> r = expander.reference(ref, 0); !r) return std::unexpected(r.error());
  out.check_app_commands = false;
  return out;
}

AccessControl build_access_control(const ManifestMap& manifests) {
  Result<AccessControl> acl = resolve_capability(manifests, main_window_capability());
  if (!acl) throw std::runtime_error("access control does not resolve: " + acl.error());
  return std::move(*acl);
}

std::optional<std::vector<CommandGrant>> find_grants(const AccessControl& acl, std::string_view key,
                                                     std::string_view window, std::string_view webview,
                                                     const ExecutionContext& origin) {
  // A deny entry refuses the key whatever the caller's window or context, before any grant is
  // looked at.
  if (acl.denied_commands.find(std::string(key)) != acl.denied_commands.end()) return std::nullopt;
  const auto it = acl.allowed_commands.find(std::string(key));
  if (it == acl.allowed_commands.end()) return std::nullopt;
  std::vector<CommandGrant> matching;
  for (const CommandGrant& g : it->second)
    if (context_fits(g.context, origin) && (any_match(g.webviews, webview) || any_match(g.windows, window)))
      matching.push_back(g);
  if (matching.empty()) return std::nullopt;
  return matching;
}

bool is_framework_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }
std::string url_not_allowed_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

Result<AdmittedCall> AccessAuthority::admit(std::string_view name, std::string_view window,
                                            std::string_view webview, const ExecutionContext& origin) const {
  std::optional<std::vector<CommandGrant>> grants;
  // Names without "plugin:" never get grants here, so admit refuses the application's own
  // commands.
  if (is_framework_command(name)) grants = find_grants(acl_, name, window, webview, origin);
  if (!grants) return fail(not_allowed_text(name));
  std::string_view rest = name.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  AdmittedCall call;
  call.key = std::string(name);
  // The key was found in the table, which only holds "plugin:<plugin>|<command>" keys, so
  // "plugin:dialog|open" splits into plugin "dialog" and command "open".
  call.plugin = std::string(rest.substr(0, bar));
  call.command = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  call.grants = std::move(*grants);
  return call;
}

Result<void> AccessAuthority::check_opener_url(std::string_view url) const {
  const auto scope = acl_.global_scopes.find("opener");
  if (scope != acl_.global_scopes.end()) {
    // Deny wins: a URL matched by any deny entry is refused even when an allow entry also matches.
    // Entries that are not objects with a string "url" are skipped.
    for (const nlohmann::json& entry : scope->second.deny)
      if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
          glob_match(entry["url"].get<std::string>(), url))
        return fail(url_not_allowed_text(url));
    for (const nlohmann::json& entry : scope->second.allow)
      if (entry.is_object() && entry.contains("url") && entry["url"].is_string() &&
          glob_match(entry["url"].get<std::string>(), url))
        return {};
  }
  return fail(url_not_allowed_text(url));
}

}  // namespace morvane::acl

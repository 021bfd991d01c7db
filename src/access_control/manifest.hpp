#pragma once
// The catalogue of framework permissions: one manifest per namespace, built once from constants.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::acl {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;           // present, possibly empty
  std::vector<std::string> members;  // local ("allow-emit") or qualified ("core:event:default")
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // key == Permission::identifier
  std::map<std::string, PermissionSet> other_sets;
  std::optional<nlohmann::json> scope_schema;
};

// Namespace key ("core", "core:event", "dialog", ...) -> manifest, in byte order of the key.
using ManifestMap = std::map<std::string, PermissionManifest>;

// The complete catalogue: 13 manifests, "core" first.
ManifestMap build_manifest_map();

// "allow-" + command with '_' written as '-'.
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

}  // namespace morvane::acl

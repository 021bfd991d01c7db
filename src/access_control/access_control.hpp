#pragma once
// Which framework commands ("plugin:<namespace>|<command>") the page may call, and how a call
// is decided. The application's own commands are not subject to it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_control/manifest.hpp"
#include "core/result.hpp"

namespace morvane::acl {

// Where the calling content comes from: served by the application itself, or a remote URL.
struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // Remote only: a URL pattern in a grant, the page's URL for a caller

  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(std::string url) { return {Kind::Remote, std::move(url)}; }
  bool operator==(const ExecutionContext&) const = default;
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_ref;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  ExecutionContext context;
  bool operator==(const CommandGrant&) const = default;
};

struct ScopeLists {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>>;

struct AccessControl {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;  // namespace -> scope
  bool check_app_commands = false;
};

// A capability: permission references ("core:default", "dialog:allow-open") granted to windows.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  ExecutionContext context;
  std::vector<std::string> permissions;
};

// The one capability of the window "main".
Capability main_window_capability();

// Expands every permission reference of `capability` over `manifests`; an unknown reference
// is an error.
Result<AccessControl> resolve_capability(const ManifestMap& manifests, const Capability& capability);

// The record of the window "main": the resolution of main_window_capability(). Throws
// std::runtime_error when the constants do not resolve (they always do).
AccessControl build_access_control(const ManifestMap& manifests);

// The grants of `key` that match the caller, in table order; none when the key is denied,
// absent, or no grant matches.
std::optional<std::vector<CommandGrant>> find_grants(const AccessControl& acl, std::string_view key,
                                                     std::string_view window, std::string_view webview,
                                                     const ExecutionContext& origin);

// "plugin:" prefix: a framework command (subject to the check); anything else is the app's own.
bool is_framework_command(std::string_view name);

std::string not_allowed_text(std::string_view key);     // "Command <key> not allowed by ACL"
std::string not_found_text(std::string_view name);      // "Command <name> not found"
std::string url_not_allowed_text(std::string_view url); // "Not allowed to open url <url>"

// A framework command that passed the check.
struct AdmittedCall {
  std::string key;            // "plugin:dialog|open"
  std::string plugin;         // "dialog"
  std::string command;        // "open"
  std::vector<CommandGrant> grants;
};

// The framework's command-access check: the catalogue and the resolved record, kept together
// and read-only once built.
class AccessAuthority {
 public:
  AccessAuthority(ManifestMap manifests, AccessControl acl)
      : manifests_(std::move(manifests)), acl_(std::move(acl)) {}

  const ManifestMap& manifests() const { return manifests_; }
  const AccessControl& access_control() const { return acl_; }

  // Decides one framework command call: the admitted call, or the error text
  // "Command <name> not allowed by ACL". Only for names where is_framework_command() holds.
  Result<AdmittedCall> admit(std::string_view name, std::string_view window, std::string_view webview,
                             const ExecutionContext& origin) const;

  // Whether the URL opener may open `url` (its namespace's global scope); the error text is
  // "Not allowed to open url <url>".
  Result<void> check_opener_url(std::string_view url) const;

 private:
  ManifestMap manifests_;
  AccessControl acl_;
};

}  // namespace morvane::acl

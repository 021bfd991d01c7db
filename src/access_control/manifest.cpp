/*
 * Builds the catalogue of framework permissions from a constant table. Each namespace gets one
 * allow and one deny permission per command, plus a default set that lists local permission names.
 * A separate "core" manifest has no permissions of its own, only a default set of qualified
 * references to the nine core:* defaults. Opener alone gets a scope-only permission for URLs.
 * Nothing here checks that set members exist; Expander in access_control.cpp resolves them and
 * fails on an unknown name.
 */
#include "access_control/manifest.hpp"

#include <algorithm>
#include <initializer_list>

namespace morvane::acl {
namespace {

// One row of the table: everything needed to derive one namespace's manifest.
struct NamespaceSource {
  // The namespace key as references spell it, qualified ("core:event") or bare ("dialog"); it
  // becomes the ManifestMap key, and emplace keeps the first manifest if a key repeats.
  const char* key;
  std::initializer_list<const char*> commands;         // byte order
  // Local names that must equal identifiers derived from this row's commands, e.g. command
  // "selka_version" supplies "allow-selka-version".
  std::initializer_list<const char*> default_members;  // stored order
};

// Commands per namespace and the stored order of each default set; every permission
// follows from the naming rule (one "allow-" and one "deny-" per command).
const NamespaceSource kNamespaces[] = {
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
      "name", "register_listener", "remove_data_store", "remove_listener", "selka_version", "set_app_theme",
      "set_dock_visibility", "version"},
     {"allow-version", "allow-name", "allow-selka-version", "allow-identifier", "allow-bundle-type",
      "allow-register-listener", "allow-remove-listener"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"},
     {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
      "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
      "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
      "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", {"close"}, {"allow-close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
      "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
      "webview_hide", "webview_position", "webview_show", "webview_size"},
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
    {"core:window",
     {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
      "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
      "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
      "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
      "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
      "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
     {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
      "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
      "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
      "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
      "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-internal-toggle-maximize"}},
    {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"allow-get-current"}},
    {"dialog",
     {"ask", "confirm", "message", "open", "save"},
     {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
    {"opener",
     {"open_path", "open_url", "reveal_item_in_dir"},
     {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
};

std::string with_hyphens(std::string_view command) {
  std::string text(command);
  // Only underscores change: "set_as_help_menu_for_nsapp" becomes "set-as-help-menu-for-nsapp".
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Every manifest's default set is made here, so all 13 get their fields filled the same way.
PermissionSet default_set(std::initializer_list<const char*> members) {
  PermissionSet set;
  // The fixed name "default" is how Expander::local reaches it through default_set rather than
  // other_sets.
  set.identifier = "default";
  // The description is kept present but empty, as the field's own comment allows.
  set.description = "";
  set.members.assign(members.begin(), members.end());
  return set;
}

}  // namespace

// The permission name differs from the command it grants: "allow-emit-to" grants "emit_to", and
// command keys in the access record keep the underscore.
std::string allow_permission_id(std::string_view command) { return "allow-" + with_hyphens(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + with_hyphens(command); }

ManifestMap build_manifest_map() {
  ManifestMap map;

  // "core" is a manifest of its own, so "core:default" resolves to this set; its qualified members
  // each reach one core:* manifest's default in turn.
  PermissionManifest core;
  core.default_set = default_set({"core:path:default", "core:event:default", "core:window:default",
                                  "core:webview:default", "core:app:default", "core:image:default",
                                  "core:resources:default", "core:menu:default", "core:tray:default"});
  map.emplace("core", std::move(core));

  for (const NamespaceSource& source : kNamespaces) {
    PermissionManifest manifest;
    // Two permissions per command: allow-X lists only X in allowed_commands, deny-X lists only X
    // in denied_commands. core:resources, with its one command "close", yields "allow-close" and
    // "deny-close".
    for (const char* command : source.commands) {
      Permission allow;
      allow.identifier = allow_permission_id(command);
      allow.allowed_commands = {command};
      Permission deny;
      deny.identifier = deny_permission_id(command);
      deny.denied_commands = {command};
      // emplace leaves an existing entry untouched, so two commands with the same hyphenated form
      // would keep only the first; no command in the table contains a hyphen, so within a
      // namespace none collide.
      manifest.permissions.emplace(allow.identifier, std::move(allow));
      manifest.permissions.emplace(deny.identifier, std::move(deny));
    }
    // Only opener gets a permission without commands. Having just allowed_scope, it is what
    // Expander files as opener's global URL scope, which check_opener_url reads.
    if (std::string_view(source.key) == "opener") {
      Permission urls;
      urls.identifier = "allow-default-urls";
      // Four patterns, each matched as a glob against the whole URL: any mailto: or tel: link and
      // any http or https address.
      urls.allowed_scope = std::vector<nlohmann::json>{
          nlohmann::json::object({{"url", "mailto:*"}}), nlohmann::json::object({{"url", "tel:*"}}),
          nlohmann::json::object({{"url", "http://*"}}), nlohmann::json::object({{"url", "https://*"}})};
      manifest.permissions.emplace(urls.identifier, std::move(urls));
    }
    // A member name missing from this manifest does not fail here; resolving the capability fails
    // instead.
    manifest.default_set = default_set(source.default_members);
    // The table's keys are distinct, so with "core" the map holds 13 manifests. std::map orders
    // them by bytes, placing "core" before "core:app".
    map.emplace(source.key, std::move(manifest));
  }
  return map;
}

}  // namespace morvane::acl

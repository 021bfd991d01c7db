#pragma once
// The application's built-in configuration (identity, the window "main", security settings,
// packaging data), its package information and default icon, and the context that start-up
// assembles from them together with the embedded front-end and the access-control data.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "access_control/access_control.hpp"
#include "assets/asset_bundle.hpp"
#include "core/result.hpp"

namespace morvane {

inline constexpr std::string_view kAppIdentifier = "io.quenlow.morvane";
inline constexpr std::string_view kProductName = "morvane";
inline constexpr std::string_view kMainWindowLabel = "main";

struct Url {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::string text() const;  // "http://127.0.0.1:1420/"
  bool operator==(const Url&) const = default;
};
// scheme "://" host [":" port] path; the path defaults to "/".
Result<Url> parse_url(std::string_view text);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build part, empty when none
  bool operator==(const SemVer&) const = default;
};
// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros in the numbers.
Result<SemVer> parse_semver(std::string_view text);

struct Size {
  double width = 0;
  double height = 0;
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// One window's settings (lengths and positions in logical pixels).
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path inside the app's own front-end
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;  // dropped files become window events, not web content
  bool center = false;
  std::optional<double> x, y;
  double width = 0.0;   // logical pixels
  double height = 0.0;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<nlohmann::json> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false,
       content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::pair<double, double>> traffic_light_position;
  bool hidden_title = false, accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier, additional_browser_args;
  bool shadow = true;
  std::optional<nlohmann::json> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxy_url;
  bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

struct AssetProtocolScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct SecuritySettings {
  std::optional<std::string> csp;      // none: pages carry no Content-Security-Policy
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool isolation = false;                     // no isolation layer
  std::map<std::string, std::string> headers;  // no extra response headers
  std::vector<std::string> capabilities;       // none; the access-control data decides
  AssetProtocolScope asset_protocol_scope;     // which local paths the "asset" scheme serves
};

struct BuiltInConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  std::optional<nlohmann::json> tray_icon;  // none
  std::optional<Url> dev_url;
  std::optional<std::string> frontend_dist;
  std::vector<std::string> bundle_icons;
  std::map<std::string, nlohmann::json> plugins;  // plug-in name -> its configuration
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // internal package name
};

// An RGBA image referenced in place (rows top to bottom, 4 bytes per pixel).
struct Image {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 16 x 16, 1,024 bytes, constant data of the program.
Image default_window_icon();

// Everything the desktop shell needs at start-up; built once, read-only afterwards.
struct AppContext {
  BuiltInConfig config;
  PackageInfo package_info;
  std::optional<Image> app_icon;  // none
  Image default_window_icon;
  std::unique_ptr<const acl::AccessAuthority> authority;
  std::unique_ptr<const assets::AssetBundle> assets;  // the asset provider's own copy

  const WindowConfig& window(std::string_view label) const;  // throws std::out_of_range
};

// The built-in configuration alone.
BuiltInConfig built_in_config();

// The package information (version 0.1.0).
PackageInfo package_info();

// Assembles the context; the bundle is moved into a heap allocation of the context's own.
// Throws std::runtime_error if a constant fails to parse (it never does).
AppContext build_app_context(assets::AssetBundle bundle);

// Whether the "asset" scheme may serve `path` under the configured scope ("**" admits all).
bool asset_scope_admits(const SecuritySettings& security, std::string_view path);

}  // namespace morvane

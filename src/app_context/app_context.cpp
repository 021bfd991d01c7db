/*
 * Builds the program's fixed start-up data. It parses the built-in version and development URL
 * text, and assembles the configuration with its single window "main", the package information and
 * a 16 x 16 icon computed at compile time. It then gathers these with the asset bundle and the
 * access-control data into one AppContext. A constant that fails to parse surfaces as an exception
 * through unwrap, not as a Result value.
 */
#include "app_context/app_context.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "access_control/glob.hpp"

namespace morvane {
namespace {

constexpr std::string_view kVersionText = "0.1.0";
constexpr std::string_view kDevUrlText = "http://127.0.0.1:1420/";

// The default icon: a blue rounded square with a white "V", built at compile time.
constexpr std::array<std::uint8_t, 16 * 16 * 4> make_icon() {
  // Zero-initialised, so every pixel the loop skips stays fully transparent, with all four bytes
  // 0.
  std::array<std::uint8_t, 16 * 16 * 4> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int dx = x < 8 ? 7 - x : x - 8;  // distance from the centre line
      const int dy = y < 8 ? 7 - y : y - 8;
      // Example: pixel (0,0) has dx 7 and dy 7, sum 14, so it is clipped; pixel (0,7) has sum 7
      // and is kept.
      const bool corner = dx + dy >= 13;     // clipped corners
      // Two strokes, two pixels wide, meeting at the bottom centre.
      const int left = 3 + (y - 3) / 2;
      // Each stroke moves one column inward every two rows. At y 3 the strokes cover columns 3-4
      // and 11-12; at y 12 left is 7 and right is 8, so both cover columns 7-8.
      const int right = 12 - (y - 3) / 2;
      const bool stroke = y >= 3 && y <= 12 && (x == left || x == left + 1 || x == right || x == right - 1);
      // Bytes are in RGBA order, 4 per pixel, rows top to bottom, as Image expects.
      std::uint8_t* p = &px[static_cast<std::size_t>((y * 16 + x) * 4)];
      if (corner) continue;  // transparent
      if (stroke) {
        p[0] = 0xff, p[1] = 0xff, p[2] = 0xff, p[3] = 0xff;
      } else {
        p[0] = 0x1e, p[1] = 0x5a, p[2] = 0xc8, p[3] = 0xff;
      }
    }
  }
  return px;
}

constexpr std::array<std::uint8_t, 16 * 16 * 4> kDefaultWindowIcon = make_icon();

template <class T>
T unwrap(Result<T> r, std::string_view what) {
  // Used only on compile-time constants, so a failure means the constant text itself is malformed.
  if (!r) throw std::runtime_error("built-in " + std::string(what) + " does not parse: " + r.error());
  return std::move(*r);
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  // Rejects empty text and leading zeros such as "007", but accepts a lone "0"; each caller
  // decides whether zero is allowed.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars fails when the value overflows 64 bits, and the end check rejects trailing
  // characters such as "12a".
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string Url::text() const {
  return scheme + "://" + host + (port != 0 ? ":" + std::to_string(port) : std::string()) + path;
}

Result<Url> parse_url(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail("URL without a scheme: " + std::string(text));
  Url url;
  url.scheme = std::string(text.substr(0, sep));
  for (char c : url.scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return fail("invalid URL scheme: " + std::string(text));
  std::string_view rest = text.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  // With no slash, substr takes the whole rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::uint64_t port = 0;
    if (!parse_number(authority.substr(colon + 1), port) || port == 0 || port > 65535)
      return fail("invalid URL port: " + std::string(text));
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return fail("URL without a host: " + std::string(text));
  url.host = std::string(authority);
  return url;
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is split off before the pre-release part, so "1.0.0-rc.1+b-2" yields build
  // "b-2" and pre-release "rc.1".
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return fail("empty build part in version " + std::string(text));
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return fail("empty pre-release part in version " + std::string(text));
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !parse_number(text.substr(0, dot), *parts[i]))
      return fail("invalid version " + std::string(text));
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return v;
}

Image default_window_icon() { return Image{kDefaultWindowIcon, 16, 16}; }

const WindowConfig& AppContext::window(std::string_view label) const {
  // Returns the first window whose label matches.
  for (const WindowConfig& w : config.windows)
    if (w.label == label) return w;
  throw std::out_of_range("no window " + std::string(label));
}

BuiltInConfig built_in_config() {
  BuiltInConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersionText);
  c.identifier = std::string(kAppIdentifier);

  WindowConfig main;
  main.label = std::string(kMainWindowLabel);
  main.url = "index.html";
  main.title = "Vorta Billing";
  main.width = 700.0;
  main.height = 750.0;
  c.windows.push_back(std::move(main));

  c.security.asset_protocol_scope.allow = {"**"};

  // Parsed from the constant text, so a malformed URL throws here, at start-up.
  c.dev_url = unwrap(parse_url(kDevUrlText), "development URL");
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // Declared for desktop deep links; no handler is registered for it.
  c.plugins.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", {"morvane"}}}}});
  return c;
}

PackageInfo package_info() {
  PackageInfo p;
  p.name = std::string(kProductName);
  p.version = unwrap(parse_semver(kVersionText), "version");
  p.authors = "you";
  p.description = "A desktop helper for the Vorta billing portal";
  p.package_name = std::string(kProductName);
  return p;
}

AppContext build_app_context(assets::AssetBundle bundle) {
  AppContext context;
  context.config = built_in_config();
  context.assets = std::make_unique<const assets::AssetBundle>(std::move(bundle));
  context.package_info = package_info();
  // The access control is built from the manifests before both are moved into the authority, so
  // these lines must stay ahead of the move.
  acl::ManifestMap manifests = acl::build_manifest_map();
  acl::AccessControl access = acl::build_access_control(manifests);
  context.authority = std::make_unique<const acl::AccessAuthority>(std::move(manifests), std::move(access));
  context.app_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  return context;
}

bool asset_scope_admits(const SecuritySettings& security, std::string_view path) {
  // Deny patterns are checked first, so a path that matches both lists is refused; a path that
  // matches no allow pattern is refused too.
  for (const std::string& pattern : security.asset_protocol_scope.deny)
    if (acl::glob_match(pattern, path)) return false;
  for (const std::string& pattern : security.asset_protocol_scope.allow)
    if (acl::glob_match(pattern, path)) return true;
  return false;
}

}  // namespace morvane

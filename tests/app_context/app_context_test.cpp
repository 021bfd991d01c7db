/*
 * Checks the application context the program assembles at start. The tests cover the fixed
 * built-in configuration, its one window, its security settings and asset scope, the package
 * version, URL and version parsing, and the embedded window icon. build_app_context is checked
 * over a small static bundle: the resulting context's config and package info match the separately
 * read values, and it holds its own bundle and an access-control authority. Moving the context
 * keeps that bundle in place.
 */
#include <gtest/gtest.h>

#include <set>

#include "app_context/app_context.hpp"

namespace morvane {
namespace {

TEST(BuiltInConfig, IdentityAndPackagingValues) {
  const BuiltInConfig c = built_in_config();
  EXPECT_EQ(c.identifier, "io.quenlow.morvane");
  EXPECT_EQ(c.product_name, "morvane");
  EXPECT_EQ(c.version, "0.1.0");
  // ASSERT rather than EXPECT, because the lines after it dereference dev_url.
  ASSERT_TRUE(c.dev_url);
  EXPECT_EQ(c.dev_url->scheme, "http");
  EXPECT_EQ(c.dev_url->host, "127.0.0.1");
  EXPECT_EQ(c.dev_url->port, 1420);
  EXPECT_EQ(c.dev_url->path, "/");
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(c.tray_icon);
  // Exactly one plugin entry, so the at() lookup below covers the whole table; the settings
  // compare as parsed JSON, so key order and spacing in the literal do not matter.
  ASSERT_EQ(c.plugins.size(), 1u);
  EXPECT_EQ(c.plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop":{"schemes":["morvane"]}})"));
}

TEST(BuiltInConfig, TheOneWindowMain) {
  const BuiltInConfig c = built_in_config();
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vorta Billing");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_DOUBLE_EQ(w.width, 700.0);
  EXPECT_DOUBLE_EQ(w.height, 750.0);
  // Each optional position and size bound must be empty; this single check fails if any one is
  // set, without saying which.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.min_height || w.max_width || w.max_height);
  struct Flag {
    const char* name;
    bool value, expected;
  };
  // Each flag carries its own name so a failing comparison in the loop below reports which setting
  // differs; the names follow the configuration's spelling, not the member names.
  const Flag flags[] = {{"create", w.create, true},          {"dragDropEnabled", w.drag_drop_enabled, true},
                        {"center", w.center, false},         {"resizable", w.resizable, true},
                        {"maximizable", w.maximizable, true}, {"minimizable", w.minimizable, true},
                        {"closable", w.closable, true},      {"fullscreen", w.fullscreen, false},
                        {"focus", w.focus, true},            {"focusable", w.focusable, true},
                        {"transparent", w.transparent, false}, {"maximized", w.maximized, false},
                        {"visible", w.visible, true},        {"decorations", w.decorations, true},
                        {"alwaysOnTop", w.always_on_top, false}, {"alwaysOnBottom", w.always_on_bottom, false},
                        {"skipTaskbar", w.skip_taskbar, false}, {"shadow", w.shadow, true},
                        {"incognito", w.incognito, false},   {"javascript disabled", w.javascript_disabled, false},
                        {"useHttpsScheme", w.use_https_scheme, false},
                        {"zoomHotkeysEnabled", w.zoom_hotkeys_enabled, false}};
  for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
  EXPECT_FALSE(w.theme || w.user_agent || w.parent || w.devtools || w.background_color || w.data_directory);
}

TEST(BuiltInConfig, SecurityHasNoPolicyAndServesAnyLocalPath) {
  const SecuritySettings s = built_in_config().security;
  EXPECT_FALSE(s.csp);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.isolation);
  EXPECT_TRUE(s.headers.empty());
  EXPECT_TRUE(s.capabilities.empty());
  // A single "**" pattern admits every path, which the loop checks with Unix and Windows paths,
  // one with spaces and non-ASCII letters, and the root itself.
  EXPECT_EQ(s.asset_protocol_scope.allow, std::vector<std::string>{"**"});
  EXPECT_TRUE(s.asset_protocol_scope.deny.empty());
  for (const char* path : {"/home/u/รูป ภาพ/a b.jpg", "/tmp/x.png", "C:\\Users\\me\\pic.jpg", "/"})
    EXPECT_TRUE(asset_scope_admits(s, path)) << path;
  // A narrowed scope shows how the two lists combine: a path must match an allow pattern and no
  // deny pattern, so /data/secret.png fails on deny and /etc/passwd fails on allow.
  SecuritySettings narrow;
  narrow.asset_protocol_scope.allow = {"/data/*"};
  narrow.asset_protocol_scope.deny = {"/data/secret*"};
  EXPECT_TRUE(asset_scope_admits(narrow, "/data/a.png"));
  EXPECT_FALSE(asset_scope_admits(narrow, "/data/secret.png"));
  EXPECT_FALSE(asset_scope_admits(narrow, "/etc/passwd"));
}

TEST(PackageInfo, NameAndVersion) {
  const PackageInfo p = package_info();
  EXPECT_EQ(p.name, "morvane");
  // SemVer compares all five fields, so the empty pre-release and build parts are part of the
  // expected value.
  EXPECT_EQ(p.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.package_name, "morvane");
  EXPECT_FALSE(p.description.empty());
}

TEST(ParseSemver, AcceptsFullFormsAndRejectsMalformedOnes) {
  auto full = parse_semver("12.0.3-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SemVer{12, 0, 3, "rc.1", "build.5"}));
  // Each rejected form breaks one rule: too few or too many parts, a leading zero, letters, an
  // empty pre-release or build after its marker, a sign, an empty part, or trailing text.
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "a.b.c", "0.1.0-", "0.1.0+", "-1.0.0", "0..1", "1.2.3 "})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(ParseUrl, ParsesAndRejects) {
  auto u = parse_url("https://example.com:8443/a/b");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->text(), "https://example.com:8443/a/b");
  auto bare = parse_url("http://localhost");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  // A port of 0 marks an absent port; an explicit 0 is refused, as are values above 65535 and
  // non-numeric ports.
  EXPECT_EQ(bare->port, 0);
  for (const char* bad : {"", "localhost:1420", "://x/", "http://:80/", "http://h:0/", "http://h:70000/", "http://h:x/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
}

TEST(DefaultWindowIcon, SixteenSquareRgbaReferencedInPlace) {
  const Image a = default_window_icon();
  const Image b = default_window_icon();
  EXPECT_EQ(a.width, 16u);
  EXPECT_EQ(a.height, 16u);
  // 16 × 16 pixels × 4 bytes per RGBA pixel gives 1024 bytes.
  EXPECT_EQ(a.rgba.size(), 1024u);
  // Equal data pointers show both calls view the same stored pixels rather than fresh copies.
  EXPECT_EQ(a.rgba.data(), b.rgba.data());
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4)
    colours.insert(a.rgba[i] << 24 | a.rgba[i + 1] << 16 | a.rgba[i + 2] << 8 | a.rgba[i + 3]);
  EXPECT_GE(colours.size(), 2u);  // a picture, not a blank square
  // Offset (7 × 16 + 7) × 4 + 3 = 479 is the alpha byte of the pixel at row 7, column 7.
  EXPECT_EQ(a.rgba[(7 * 16 + 7) * 4 + 3], 0xff);  // the centre is opaque
}

TEST(BuildAppContext, AssemblesConfigurationAccessControlAndItsOwnAssetCopy) {
  // Static storage keeps these arrays alive past the bundle, since the bundle and the context's
  // copy refer to them rather than copy them, as the entries pointer check below shows.
  static const std::uint8_t data[] = {1, 2, 3};
  static const assets::EmbeddedAsset entries[] = {{"/index.html", data}};
  static const std::int32_t slots[] = {0};
  assets::AssetBundle bundle;
  bundle.hash_key = 42;
  bundle.slots = slots;
  bundle.entries = entries;
  bundle.global_hashes = {{assets::CspHashKind::Script, "'sha256-x'"}};

  const AppContext context = build_app_context(bundle);
  EXPECT_EQ(context.config.identifier, "io.quenlow.morvane");
  EXPECT_EQ(context.window("main").title, "Vorta Billing");
  // An unknown label throws std::out_of_range rather than yielding a default window.
  EXPECT_THROW(context.window("other"), std::out_of_range);
  EXPECT_EQ(context.package_info.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_FALSE(context.app_icon);
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data());

  ASSERT_TRUE(context.assets);
  // A different address from the local bundle shows the context holds its own bundle; the equal
  // entries pointer shows that copy still views the same static array.
  EXPECT_NE(context.assets.get(), &bundle);
  EXPECT_EQ(context.assets->hash_key, 42u);
  EXPECT_EQ(context.assets->entries.data(), entries);
  EXPECT_EQ(context.assets->global_hashes, bundle.global_hashes);

  ASSERT_TRUE(context.authority);
  EXPECT_EQ(context.authority->manifests().size(), 13u);
  EXPECT_EQ(context.authority->access_control().allowed_commands.size(), 96u);
  // With "main", "main" and a local execution context, the dialog open command is admitted and the
  // opener open_path command is not.
  EXPECT_TRUE(context.authority->admit("plugin:dialog|open", "main", "main", acl::ExecutionContext::local()));
  EXPECT_FALSE(context.authority->admit("plugin:opener|open_path", "main", "main", acl::ExecutionContext::local()));

  // The context moves as one value.
  AppContext moved = build_app_context(bundle);
  // Moving the context transfers the bundle pointer, so the new owner holds the same provider
  // address seen before the move.
  const assets::AssetBundle* provider = moved.assets.get();
  AppContext taken = std::move(moved);
  EXPECT_EQ(taken.assets.get(), provider);
}

}  // namespace
}  // namespace morvane

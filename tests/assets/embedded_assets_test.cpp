/*
 * Checks the front-end bundle embedded in the program against the built files on disk under
 * MORVANE_UI_DIST_DIR. Every entry must decode to its file's bytes, and serving must pick the
 * right file and content type. The page must load its script and stylesheet only from files, and
 * the one global script hash must be the SHA-256 of the decoded script. read_built supplies the
 * expected bytes for each comparison.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>

#include "assets/embedded_assets.hpp"

namespace morvane::assets {
namespace {

// The five paths the embedded bundle must hold, each also present in the build output folder.
const char* const kFiles[] = {"/index.html", "/selka.svg", "/assets/index-3Ft7FojB.css",
                              "/assets/index-CJgKT8hS.js", "/trelk.svg"};

std::vector<std::uint8_t> read_built(std::string_view path) {
  // MORVANE_UI_DIST_DIR comes from the build; each path starts with "/", so plain concatenation
  // forms the file path.
  std::ifstream in(std::string(MORVANE_UI_DIST_DIR) + std::string(path), std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, HoldsTheFiveBuiltFilesDecodingToTheirBytes) {
  const AssetBundle bundle = embedded_asset_bundle();
  EXPECT_EQ(bundle.entries.size(), 5u);
  for (const char* path : kFiles) {
    auto decoded = lookup_asset(bundle, path);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(*decoded, read_built(path)) << path;
  }
  // Each stored entry must be smaller than its source file, showing every entry is held
  // compressed.
  for (const EmbeddedAsset& e : bundle.entries) EXPECT_LT(e.data.size(), read_built(e.path).size()) << e.path;
}

TEST(EmbeddedAssets, ServesThePageScriptStyleAndImagesWithFallbacks) {
  const AssetBundle bundle = embedded_asset_bundle();
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  const Case cases[] = {{"/", "/index.html", "text/html"},
                        {"", "/index.html", "text/html"},
                        {"/index.html", "/index.html", "text/html"},
                        {"/index", "/index.html", "text/html"},
                        {"/INDEX.HTML", "/index.html", "text/html"},
                        {"/no/such/page", "/index.html", "text/html"},
                        {"/assets/index-CJgKT8hS.js", "/assets/index-CJgKT8hS.js", "text/javascript"},
                        {"/assets/index-3Ft7FojB.css", "/assets/index-3Ft7FojB.css", "text/css"},
                        {"/selka.svg", "/selka.svg", "image/svg+xml"},
                        {"/trelk.svg", "/trelk.svg", "image/svg+xml"}};
  for (const Case& c : cases) {
    auto served = get_asset(bundle, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime_type, c.type) << c.request;
    EXPECT_EQ(served->bytes, read_built(c.served)) << c.request;
  }
}

TEST(EmbeddedAssets, PageDocumentLoadsTheScriptAndStyleSheetAndHasNoInlineScript) {
  auto page = lookup_asset(embedded_asset_bundle(), "/index.html");
  ASSERT_TRUE(page);
  const std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("<html lang=\"th\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Vorta Billing</title>"), std::string::npos);
  EXPECT_NE(html.find("src=\"/assets/index-CJgKT8hS.js\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/assets/index-3Ft7FojB.css\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/trelk.svg\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  // Every script element loads a file.
  for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1))
    EXPECT_NE(html.substr(at, html.find('>', at) - at).find(" src="), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
}

TEST(EmbeddedAssets, GlobalHashIsTheSha256OfTheDecodedScript) {
  const AssetBundle bundle = embedded_asset_bundle();
  auto script = lookup_asset(bundle, "/assets/index-CJgKT8hS.js");
  ASSERT_TRUE(script);
  // The expected value is GLib's SHA-256 of the decoded script, base64-encoded and wrapped as a
  // quoted 'sha256-' source.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, script->data(), static_cast<gssize>(script->size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  const std::string expected = std::string("'sha256-") + b64 + "'";
  g_free(b64);

  ASSERT_EQ(bundle.global_hashes.size(), 1u);
  EXPECT_EQ(bundle.global_hashes[0].kind, CspHashKind::Script);
  EXPECT_EQ(bundle.global_hashes[0].text, expected);
  // Base64 of the 32-byte digest is 44 characters; the 8-character prefix "'sha256-" and the
  // closing quote make 53.
  EXPECT_EQ(bundle.global_hashes[0].text.size(), 53u);
  EXPECT_TRUE(bundle.page_hashes.empty());
  EXPECT_EQ(hash_sources(bundle, "/index.html"), bundle.global_hashes);
}

}  // namespace
}  // namespace morvane::assets

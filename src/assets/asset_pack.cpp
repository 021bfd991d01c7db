// Build-time tool: turns the built front-end folder into the C++ source of the embedded file
// table (one Brotli stream per file, a collision-free path table, the script hash sources).
//   morvane_asset_pack <front-end folder> <output .cpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>

#include "assets/asset_bundle.hpp"

namespace fs = std::filesystem;
using morvane::assets::brotli_decode;
using morvane::assets::build_path_table;

namespace {

struct File {
  std::string path;  // "/assets/x.js"
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> packed;
};

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(),
                             &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-" + Base64(SHA-256(bytes)) + "'"
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string text = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return text;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 3) {
    std::cerr << "usage: morvane_asset_pack <front-end folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    File f;
    f.path = "/" + fs::relative(item.path(), root).generic_string();
    f.raw = read_all(item.path());
    f.packed = compress(f.raw);
    auto check = brotli_decode(f.packed);
    if (!check || *check != f.raw) throw std::runtime_error("round trip failed for " + f.path);
    files.push_back(std::move(f));
  }
  if (std::none_of(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; }))
    throw std::runtime_error("no index.html in " + root.string());
  // The page document first, the rest in byte order of the path.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
    if ((a.path == "/index.html") != (b.path == "/index.html")) return a.path == "/index.html";
    return a.path < b.path;
  });

  std::vector<std::string_view> paths;
  for (const File& f : files) paths.push_back(f.path);
  auto table = build_path_table(paths);
  if (!table) throw std::runtime_error(table.error());

  std::ostringstream out;
  out << "// Generated from the built front-end by morvane_asset_pack; do not edit.\n"
         "#include \"assets/embedded_assets.hpp\"\n\n"
         "namespace morvane::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].path << ": " << files[i].raw.size() << " bytes, " << files[i].packed.size()
        << " stored\nconstexpr std::uint8_t kData" << i << "[] = {";
    for (std::size_t b = 0; b < files[i].packed.size(); ++b) {
      if (b % 20 == 0) out << "\n   ";
      out << ' ' << static_cast<unsigned>(files[i].packed[b]) << ',';
    }
    out << "\n};\n\n";
  }
  out << "constexpr EmbeddedAsset kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "    {" << cpp_string(files[i].path) << ", kData" << i << "},\n";
  out << "};\n\nconstexpr std::int32_t kSlots[] = {";
  for (std::int32_t s : table->slots) out << s << ", ";
  out << "};\n\nconstexpr std::uint64_t kHashKey = " << table->hash_key << "ULL;\n\n}  // namespace\n\n"
      << "AssetBundle embedded_asset_bundle() {\n  AssetBundle bundle;\n  bundle.hash_key = kHashKey;\n"
         "  bundle.slots = kSlots;\n  bundle.entries = kEntries;\n";
  // Every module script of the page gets a hash source; the page itself has no inline script.
  for (const File& f : files)
    if (f.path.ends_with(".js"))
      out << "  bundle.global_hashes.push_back({CspHashKind::Script, " << cpp_string(sha256_source(f.raw)) << "});\n";
  out << "  return bundle;\n}\n\n}  // namespace morvane::assets\n";

  const fs::path target = argv[2];
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, target);
  return 0;
} catch (const std::exception& e) {
  std::cerr << "morvane_asset_pack: " << e.what() << "\n";
  return 1;
}

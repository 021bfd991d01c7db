#pragma once
// The embedded front-end: each file one Brotli stream in a table keyed by its exact path,
// decoded afresh on every request.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace morvane::assets {

struct EmbeddedAsset {
  std::string_view path;               // begins with "/": "/index.html", "/assets/index-CJgKT8hS.js"
  std::span<const std::uint8_t> data;  // one complete Brotli stream
};

enum class CspHashKind { Script, Style };

// One content-security-policy source expression, e.g. "'sha256-<base64>'".
struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string text;
  bool operator==(const CspHash&) const = default;
};

// The file table with its lookup data and the hash sources. The spans point at data that
// outlives the bundle (constants of the program, or a test's own storage).
struct AssetBundle {
  std::uint64_t hash_key = 0;
  std::span<const std::int32_t> slots;     // hash slot -> index into entries, or -1
  std::span<const EmbeddedAsset> entries;
  std::vector<CspHash> global_hashes;
  std::map<std::string, std::vector<CspHash>> page_hashes;  // page path -> inline-script hashes
};

// The slot hash of a path under a table key.
std::uint64_t path_hash(std::uint64_t key, std::string_view path);

// A collision-free slot assignment for `paths` (index i of `paths` lands in slots[h % size]).
struct PathTable {
  std::uint64_t hash_key = 0;
  std::vector<std::int32_t> slots;
};
Result<PathTable> build_path_table(std::span<const std::string_view> paths);

// No file of the front-end comes near this; it stops a damaged stream from growing without end.
inline constexpr std::size_t kMaxDecodedAssetBytes = 64u * 1024u * 1024u;

// Decodes one complete Brotli stream. Fails on a damaged or truncated stream, on bytes after the
// end of the stream, and when the output would exceed `limit`.
Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                std::size_t limit = kMaxDecodedAssetBytes);

// The decoded bytes of the entry whose path equals `path` exactly; none when there is no such
// entry or its stream does not decode.
std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetBundle& bundle, std::string_view path);

struct ServedAsset {
  std::string path;       // the entry that answered, e.g. "/index.html"
  std::string mime_type;  // "text/html", "text/css", "text/javascript", "image/svg+xml", ...
  std::vector<std::uint8_t> bytes;
};

// Answers one request of the application's own origin, with the fallbacks ".html",
// "/index.html" and finally "/index.html" of the root. Fails only when not even the page
// document can be served.
Result<ServedAsset> get_asset(const AssetBundle& bundle, std::string_view request_path);

// %XX sequences decoded; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The standard content type of a path's extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The global hash sources followed by the page's own.
std::vector<CspHash> hash_sources(const AssetBundle& bundle, std::string_view page_path);

}  // namespace morvane::assets

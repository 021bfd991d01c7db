/*
 * Serves the embedded front-end: a request path is normalised and tried against a few candidate
 * entry paths. Each candidate is looked up in a perfect hash table whose slots point into the
 * entry list, and the matching Brotli stream is decoded on demand under a size cap.
 * build_path_table finds the key and slot layout that lookup_asset reproduces through path_hash,
 * so both must use the same hash and the same modulo by slot count. The file also maps extensions
 * to content types and collects a page's hash sources.
 */
#include "assets/asset_bundle.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace morvane::assets {
namespace {

// Size of the output buffer for each decoder call; it bounds how many bytes one step can add
// before the limit check.
constexpr std::size_t kWindow = 4096;

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Spreads the bits of x through an added constant and two xor-shift-multiply rounds, so keys that
// differ slightly give unrelated hashes.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The key is mixed before it is combined, so trying keys 1, 2, 3 in build_path_table gives
// unrelated slot layouts.
std::uint64_t path_hash(std::uint64_t key, std::string_view path) { return mix(fnv1a(path) ^ mix(key)); }

Result<PathTable> build_path_table(std::span<const std::string_view> paths) {
  // An empty path list gets one slot holding -1, so lookups on it find nothing instead of dividing
  // by zero.
  if (paths.empty()) return PathTable{0, {-1}};
  // Try a minimal table first, then roomier ones; each size gets many keys.
  for (std::size_t size = paths.size(); size <= paths.size() * 4; ++size) {
    for (std::uint64_t key = 1; key <= 200000; ++key) {
      std::vector<std::int32_t> slots(size, -1);
      bool clash = false;
      // Stops at the first collision; a clash-free run stores index i in the slot of paths[i].
      for (std::size_t i = 0; i < paths.size() && !clash; ++i) {
        std::int32_t& slot = slots[path_hash(key, paths[i]) % size];
        if (slot != -1) clash = true;
        else slot = static_cast<std::int32_t>(i);
      }
      if (!clash) return PathTable{key, std::move(slots)};
    }
  }
  return fail("no collision-free path table found (duplicate paths?)");
}

Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream, std::size_t limit) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("cannot create Brotli decoder");
  std::vector<std::uint8_t> out;
  // Reserves the smaller of the input size and the limit; the vector grows past that as output
  // arrives.
  out.reserve(std::min(stream.size(), limit));
  std::array<std::uint8_t, kWindow> window{};
  std::size_t consumed = 0;
  // Starts as the truncation failure, so leaving the loop through the needs-more-input exit
  // returns it unchanged.
  Result<std::vector<std::uint8_t>> result = fail("truncated Brotli stream");
  for (;;) {
    // Feeds at most one window of input per call; unconsumed input stays in place and is offered
    // again on the next pass.
    const std::size_t chunk = std::min(kWindow, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t avail_in = chunk;
    std::uint8_t* next_out = window.data();
    std::size_t avail_out = window.size();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    consumed += chunk - avail_in;
    const std::size_t produced = window.size() - avail_out;
    // out.size() never exceeds limit, so the subtraction cannot wrap. With limit 10 and 8 bytes
    // already out, a step producing 3 bytes fails.
    if (produced > limit - out.size()) {
      result = fail("decoded asset exceeds " + std::to_string(limit) + " bytes");
      break;
    }
    out.insert(out.end(), window.data(), window.data() + produced);
    // A success that leaves input unconsumed means extra bytes follow the stream, and that is
    // rejected.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      if (consumed != stream.size()) result = fail("bytes after the end of the Brotli stream");
      else result = std::move(out);
      break;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) {
      result = fail(std::string("damaged Brotli stream: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state)));
      break;
    }
    // Needing more output just loops again with an emptied window; needing more input after all
    // input was fed means the stream ended early.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed == stream.size()) break;  // truncated
  }
  // Reached on every path, so the decoder state is always released.
  BrotliDecoderDestroyInstance(state);
  return result;
}

std::optional<std::vector<std::uint8_t>> lookup_asset(const AssetBundle& bundle, std::string_view path) {
  if (bundle.slots.empty()) return std::nullopt;
  // Any path hashes to some slot, so an unknown path can land on another entry's slot; the exact
  // path comparison below rejects it.
  const std::int32_t index = bundle.slots[path_hash(bundle.hash_key, path) % bundle.slots.size()];
  // Rejects slot values that fall outside the entry list.
  if (index < 0 || static_cast<std::size_t>(index) >= bundle.entries.size()) return std::nullopt;
  const EmbeddedAsset& entry = bundle.entries[static_cast<std::size_t>(index)];
  if (entry.path != path) return std::nullopt;
  Result<std::vector<std::uint8_t>> bytes = brotli_decode(entry.data);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<ServedAsset> get_asset(const AssetBundle& bundle, std::string_view request_path) {
  // Only one trailing slash is removed, so "/about/" becomes "/about" before decoding.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  // Example: "/about" becomes "about", and the candidates tried are "/about", "/about.html",
  // "/about/index.html" and finally "/index.html". A request for "/" reaches the empty case and
  // tries "/index.html" first.
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);

  // The last candidate makes any unknown path answer with the root page, so failure means the root
  // page itself is absent or does not decode.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (std::optional<std::vector<std::uint8_t>> bytes = lookup_asset(bundle, candidate)) {
      return ServedAsset{candidate, std::string(content_type_for(candidate)), std::move(*bytes)};
    }
  }
  return fail("asset not found: " + std::string(request_path));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both following characters must be hex digits: "%41" becomes "A", while "%4" or "%zz" is
    // copied unchanged. Decoding runs once, so "%2541" yields "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  // Lower-cased so that "/app.JS" matches "js" and gets text/javascript.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},      {"htm", "text/html"},        {"css", "text/css"},
      {"js", "text/javascript"},  {"mjs", "text/javascript"},  {"svg", "image/svg+xml"},
      {"json", "application/json"}, {"png", "image/png"},      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"gif", "image/gif"},        {"webp", "image/webp"},
      {"bmp", "image/bmp"},       {"ico", "image/vnd.microsoft.icon"}, {"txt", "text/plain"},
      {"woff", "font/woff"},      {"woff2", "font/woff2"},     {"wasm", "application/wasm"}};
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::vector<CspHash> hash_sources(const AssetBundle& bundle, std::string_view page_path) {
  // Global hashes come first, followed by those registered for this exact page path; an unknown
  // page gets only the global ones.
  std::vector<CspHash> sources = bundle.global_hashes;
  if (auto it = bundle.page_hashes.find(std::string(page_path)); it != bundle.page_hashes.end())
    sources.insert(sources.end(), it->second.begin(), it->second.end());
  return sources;
}

}  // namespace morvane::assets

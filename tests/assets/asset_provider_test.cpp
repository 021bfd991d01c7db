/*
 * Exercises the asset provider over small bundles built in the test. The tests cover exact lookup
 * with Brotli decoding, served lookup with its path fallbacks and content types, concurrent
 * serving, and the decoder's bounds on damaged and oversized streams. They also cover percent
 * decoding, content types, the hashed path table and the content-security hash lists.
 * FixtureBundle turns path and byte pairs into an AssetBundle whose entries and slots view storage
 * the fixture owns. site() builds the standard fixture, which includes one damaged Brotli stream
 * and one entry that was never compressed.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <deque>
#include <thread>

#include "assets/asset_bundle.hpp"

namespace morvane::assets {
namespace {

// Byte-for-byte conversions between text and byte vectors, with no encoding step.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Compresses at quality 9 with the default window into a buffer sized by the encoder's worst-case
// bound plus slack, then shrinks it to the size the encoder reports; a failed compression is
// recorded as a test failure, not thrown.
std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small front-end with the same shape as the real one, plus a damaged entry.
class FixtureBundle {
 public:
  // Paths and data go into deques first because a deque keeps existing elements in place as more
  // are appended, so the entries and views built in the second loop point at storage that does not
  // move. The table's slots are copied into slots_ so the bundle's slot view outlives the
  // temporary table.
  FixtureBundle(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
    for (auto& [path, data] : files) {
      paths_.push_back(path);
      data_.push_back(std::move(data));
    }
    std::vector<std::string_view> views;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      entries_.push_back({paths_[i], data_[i]});
      views.push_back(paths_[i]);
    }
    auto table = build_path_table(views);
    // The table is only built for distinct paths, so duplicate paths in the list fail here.
    EXPECT_TRUE(table.has_value());
    slots_ = table->slots;
    bundle.hash_key = table->hash_key;
    bundle.slots = slots_;
    bundle.entries = entries_;
  }
  AssetBundle bundle;

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> data_;
  std::vector<EmbeddedAsset> entries_;
  std::vector<std::int32_t> slots_;
};

FixtureBundle site() {
  // One byte in the middle is inverted and the last byte dropped, so the decoder must reject the
  // stream either for its format or as truncated.
  auto damaged = compress("console.log('never seen')");
  damaged[damaged.size() / 2] ^= 0xff;
  damaged.resize(damaged.size() - 1);
  // /garbage.html holds raw text rather than Brotli, so decoding it fails.
  return FixtureBundle({{"/index.html", compress("<p>page</p>")},
                        {"/about.html", compress("<p>about</p>")},
                        {"/docs/index.html", compress("<p>docs</p>")},
                        {"/assets/app.js", compress("export const x = 1;")},
                        {"/assets/app.css", compress("body{}")},
                        {"/logo.svg", compress("<svg/>")},
                        {"/thai ภาพ.svg", compress("<svg id='t'/>")},
                        {"/broken.js", damaged},
                        {"/garbage.html", bytes_of("not brotli at all")}});
}

TEST(LookupAsset, ExactPathOnlyAndDecodedFresh) {
  FixtureBundle f = site();
  auto js = lookup_asset(f.bundle, "/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(text_of(*js), "export const x = 1;");
  // Lookup matches the stored path exactly: it adds no leading slash, folds no case, drops no
  // trailing slash and guesses no extension, and neither the empty path nor the root maps to the
  // page.
  for (const char* miss : {"assets/app.js", "/assets/APP.js", "/assets/app.js/", "/assets/app", "", "/"})
    EXPECT_FALSE(lookup_asset(f.bundle, miss)) << miss;
  // Damaged streams count as absent.
  EXPECT_FALSE(lookup_asset(f.bundle, "/broken.js"));
  EXPECT_FALSE(lookup_asset(f.bundle, "/garbage.html"));
}

TEST(GetAsset, FallbacksAndContentTypes) {
  FixtureBundle f = site();
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  // Each case gives the request, the path actually served and its type. The fallbacks seen here
  // are: one trailing slash dropped, ".html" appended, "/index.html" appended, and finally the
  // root page for anything else, including a damaged entry.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},              // ".html" fallback
      {"/about", "/about.html", "text/html"},              // ".html" fallback
      {"/about/", "/about.html", "text/html"},             // one trailing "/" dropped
      {"/docs", "/docs/index.html", "text/html"},          // "/index.html" fallback
      {"/docs/", "/docs/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},         // case counts: last fallback
      {"/no/such/file.png", "/index.html", "text/html"},   // last fallback
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"assets/app.js", "/assets/app.js", "text/javascript"},        // no leading "/"
      {"/assets%2Fapp.js", "/assets/app.js", "text/javascript"},     // percent-decoded
      {"/thai%20%E0%B8%A0%E0%B8%B2%E0%B8%9E.svg", "/thai ภาพ.svg", "image/svg+xml"},
      {"/broken.js", "/index.html", "text/html"},          // a damaged entry falls back
      {"/garbage", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    Result<ServedAsset> served = get_asset(f.bundle, c.request);
    ASSERT_TRUE(served) << c.request << ": " << served.error();
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime_type, c.type) << c.request;
    // The served bytes must equal a plain lookup of the served path, tying get_asset's result to
    // lookup_asset.
    EXPECT_EQ(served->bytes, *lookup_asset(f.bundle, c.served)) << c.request;
  }
}

TEST(GetAsset, FailsCleanlyWhenNotEvenThePageDecodes) {
  // Here the page itself is damaged, so the final fallback cannot succeed: a present stylesheet is
  // still served, but the root and a missing path both fail, as does an empty bundle.
  auto damaged = compress("<p>page</p>");
  damaged[2] ^= 0x5a;
  damaged.pop_back();
  FixtureBundle f({{"/index.html", damaged}, {"/a.css", compress("a{}")}});
  EXPECT_TRUE(get_asset(f.bundle, "/a.css"));
  EXPECT_FALSE(get_asset(f.bundle, "/"));
  EXPECT_FALSE(get_asset(f.bundle, "/missing"));
  AssetBundle empty;
  EXPECT_FALSE(get_asset(empty, "/"));
}

TEST(GetAsset, ConcurrentRequestsEachGetTheirOwnDecodedCopy) {
  FixtureBundle f = site();
  const char* requests[] = {"/", "/assets/app.js", "/assets/app.css", "/docs", "/broken.js", "/logo.svg"};
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // (t + round) % 6 starts each thread at a different request, so threads ask for different
        // assets at once, the damaged one included.
        const char* request = requests[(t + round) % std::size(requests)];
        auto served = get_asset(f.bundle, request);
        auto again = get_asset(f.bundle, request);
        // Two requests in a row must give equal, non-empty bytes; any failure counts against that
        // thread.
        if (!served || !again || served->bytes != again->bytes || served->bytes.empty()) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(BrotliDecode, RejectsDamagedTruncatedTrailingAndOversizedStreams) {
  std::string big(100000, 'a');
  // Every seventh character cycles through the alphabet, so the text is not a single repeated
  // letter.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  const auto stream = compress(big);
  auto ok = brotli_decode(stream);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(text_of(*ok), big);

  // Half a stream, one extra trailing byte, no bytes and six 0xff bytes are each rejected: the
  // decoder needs a complete stream that ends exactly at the input's end.
  auto truncated = stream;
  truncated.resize(stream.size() / 2);
  EXPECT_FALSE(brotli_decode(truncated));
  auto trailing = stream;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode({}));
  EXPECT_FALSE(brotli_decode(bytes_of("\xff\xff\xff\xff\xff\xff")));

  // The output bound: exactly the size passes, one byte less fails.
  EXPECT_TRUE(brotli_decode(stream, big.size()));
  auto capped = brotli_decode(stream, big.size() - 1);
  ASSERT_FALSE(capped);
  EXPECT_NE(capped.error().find("exceeds"), std::string::npos);

  // A tiny stream that expands hugely stops at the bound instead of filling memory.
  const auto bomb = compress(std::string(8u * 1024u * 1024u, '\0'));
  EXPECT_LT(bomb.size(), 4096u);
  EXPECT_FALSE(brotli_decode(bomb, 1024u * 1024u));
}

TEST(BrotliDecode, EveryFlippedByteIsHandledWithoutCrashing) {
  const std::string text = "<html><body>" + std::string(3000, 'x') + "ภาษาไทย</body></html>";
  const auto stream = compress(text);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    auto copy = stream;
    // XOR with 0xA5 flips four bits of each byte in turn; a stream that still decodes must respect
    // the 1 MiB cap, and any other outcome must be an error, not a crash.
    copy[i] ^= 0xA5;
    auto r = brotli_decode(copy, 1u << 20);
    if (r) {
      EXPECT_LE(r->size(), 1u << 20);
    }
  }
}

TEST(PercentDecode, DecodesPairsAndKeepsStrayPercents) {
  // A percent sign without two hex digits after it is kept as is: "%%41" keeps the first sign and
  // decodes "%41", while "%4" and "100%" stay unchanged; hex digits may be either case.
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b", "a b"},        {"%2Fx%2f", "/x/"},   {"100%", "100%"}, {"%zz", "%zz"},
      {"%4", "%4"},            {"%%41", "%A"},       {"C%3A%5CUsers%5Cme", "C:\\Users\\me"},
      {"%E0%B8%81", "ก"},      {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(ContentType, ByExtensionIgnoringCase) {
  // Only the file name's extension counts: "/a.b/noext" has a dot in a folder name but none in the
  // file name, so it gets the generic type.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},     {"/a/b.css", "text/css"},     {"/x.js", "text/javascript"},
      {"/i.svg", "image/svg+xml"},      {"/home/u/IMG_01.JPG", "image/jpeg"}, {"/p.png", "image/png"},
      {"/a.b/noext", "application/octet-stream"}, {"/file.unknown", "application/octet-stream"},
      {"/d.webp", "image/webp"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PathTable, ManyPathsGetDistinctSlots) {
  std::deque<std::string> owned;
  std::vector<std::string_view> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(owned.emplace_back("/assets/chunk-" + std::to_string(i) + ".js"));
  auto table = build_path_table(paths);
  ASSERT_TRUE(table) << table.error();
  std::vector<bool> seen(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A path's slot is its hash under the table's key modulo the slot count; that slot must hold
    // the path's own index, so no two paths share a slot.
    const std::int32_t slot = table->slots[path_hash(table->hash_key, paths[i]) % table->slots.size()];
    ASSERT_EQ(slot, static_cast<std::int32_t>(i)) << paths[i];
  }
  const std::string_view dup[] = {"/a", "/a"};
  // Two equal paths can never get distinct slots, so building the table fails.
  EXPECT_FALSE(build_path_table(dup));
}

TEST(HashSources, GlobalFirstThenThePagesOwn) {
  AssetBundle b;
  b.global_hashes = {{CspHashKind::Script, "'sha256-g'"}};
  b.page_hashes["/index.html"] = {{CspHashKind::Script, "'sha256-p'"}};
  // Global hashes come first, then the page's own list; a page with no list of its own gets the
  // global ones alone.
  EXPECT_EQ(hash_sources(b, "/index.html"),
            (std::vector<CspHash>{{CspHashKind::Script, "'sha256-g'"}, {CspHashKind::Script, "'sha256-p'"}}));
  EXPECT_EQ(hash_sources(b, "/other.html"), b.global_hashes);
}

}  // namespace
}  // namespace morvane::assets

// The page-asset table: SipHash, the perfect hash, the generator on a small
// fixture page, Brotli, MIME types, script hashes and the serving rules.
#include "velantor/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "assetgen.hpp"

namespace velantor {
// The table built from the fixture page, and one with no page at all.
PageAssetTable fixture_page_assets();
PageAssetTable empty_page_assets();
}  // namespace velantor

using namespace velantor;
namespace fs = std::filesystem;

namespace {

// Byte copy of a text without a terminator, for comparing with asset contents.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Binary mode keeps every byte, line ends included, as stored on disk.
std::vector<uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the fixture page, by key.
std::map<std::string, std::vector<uint8_t>> fixture_files() {
  std::map<std::string, std::vector<uint8_t>> out;
  const fs::path dist(VELANTOR_FIXTURE_DIST);
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), dist).generic_string()] = read(e.path());
  return out;
}

// Each 64-bit half is printed low byte first, first half then second, giving 32 hex digits; e.g. a
// half of 0x0100 starts "0001".
std::string hex(const Hash128& h) {
  std::string s;
  for (uint64_t half : {h.first, h.second})
    for (int i = 0; i < 8; ++i) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>((half >> (8 * i)) & 0xff));
      s += buf;
    }
  return s;
}

}  // namespace

TEST(SipHash, ReferenceVectors) {
  // The 128-bit SipHash-2-4 reference vectors (key 00..0f, message 00..len-1)
  // pin the key layout and the output order; SipHash-1-3 differs in rounds only.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(hex(siphash128(k0, k1, "", 2, 4)), "a3817f04ba25a8e66df67214c7550293");
  EXPECT_EQ(hex(siphash128(k0, k1, std::string("\0", 1), 2, 4)), "da87c1d86b99af44347659119b22fc45");
  EXPECT_EQ(hex(siphash128(k0, k1, std::string("\0\1", 2), 2, 4)), "8177228da4a45dc7fca38bdef60affe4");
  // The 1-3 variant must differ from 2-4 on the same key and input, so the round counts reach the
  // output.
  EXPECT_NE(hex(siphash13_128(k0, k1, "")), hex(siphash128(k0, k1, "", 2, 4)));
}

TEST(PerfectHash, EveryKeyOnItsOwnSlot) {
  // Sizes cover one key, one past a group of five and larger sets; the displacement count is n/5
  // rounded up, e.g. 6 keys give 2 and 463 give 93.
  for (size_t n : {1u, 2u, 5u, 6u, 97u, 463u}) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; ++i) keys.push_back("/static/js/chunk-" + std::to_string(i * 7919) + ".js");
    const auto phf = assetgen::find_perfect_hash(keys);
    EXPECT_EQ(phf.displacements.size(), (n + 4) / 5);
    ASSERT_EQ(phf.slots.size(), n);
    // The slots must be a permutation: n entries, none repeated.
    std::set<size_t> seen(phf.slots.begin(), phf.slots.end());
    EXPECT_EQ(seen.size(), n);
    // Looking up the key placed at a slot must return that same slot.
    for (size_t slot = 0; slot < n; ++slot)
      EXPECT_EQ(phf_slot(phf.hash_key, phf.displacements, n, keys[phf.slots[slot]]), slot) << n;
  }
  // Duplicate keys can never hash to distinct slots, so the generator throws.
  EXPECT_THROW(assetgen::find_perfect_hash({"/a", "/b", "/a"}), std::runtime_error);
  const auto empty = assetgen::find_perfect_hash({});
  EXPECT_TRUE(empty.displacements.empty());
  // With no keys a lookup yields no slot at all.
  EXPECT_FALSE(phf_slot(empty.hash_key, empty.displacements, 0, "/index.html"));
}

TEST(Generator, FixtureTableFindsEveryFile) {
  const PageAssetTable t = fixture_page_assets();
  const auto files = fixture_files();
  // Equal counts plus every file found means the table holds no extra entry.
  ASSERT_EQ(t.size(), files.size());
  for (const auto& [key, content] : files) {
    const AssetEntry* e = t.find(key);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_EQ(e->asset_key, key);
    const auto got = t.get_asset(key);  // Brotli round trip
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, content) << key;
  }
  // Slot order covers each key once.
  std::set<std::string_view> keys;
  for (const auto& e : t.iterate_assets()) keys.insert(e.asset_key);
  EXPECT_EQ(keys.size(), files.size());

  // find and get_asset match keys exactly: a missing leading slash, changed case, trailing slash
  // or space, a folder prefix, the empty key and the bare root all miss; the fallbacks belong to
  // serve_asset.
  for (const char* miss :
       {"/nope", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "/index.html ", "/assets", "", "/"}) {
    EXPECT_EQ(t.find(miss), nullptr) << miss;
    EXPECT_FALSE(t.get_asset(miss)) << miss;
  }
}

TEST(Generator, IdenticalFilesShareOneStream) {
  const PageAssetTable t = fixture_page_assets();
  const AssetEntry* a = t.find("/assets/zh-cn-00000001.js");
  const AssetEntry* b = t.find("/assets/zh-cn-00000002.js");
  ASSERT_TRUE(a && b);
  // The two equal fixture files point at the same compressed bytes, so the content is stored once.
  EXPECT_EQ(a->compressed_data.data(), b->compressed_data.data());
  EXPECT_EQ(a->compressed_data.size(), b->compressed_data.size());
  EXPECT_EQ(*t.get_asset(a->asset_key), bytes("export default {};\n"));
  // Distinct contents never share or overlap bytes.
  std::map<const uint8_t*, size_t> streams;
  for (const auto& e : t.iterate_assets()) streams[e.compressed_data.data()] = e.compressed_data.size();
  // The one shared pair makes the distinct stream count one less than the entry count.
  EXPECT_EQ(streams.size(), t.size() - 1);
  const uint8_t* end = nullptr;
  // Walking streams by start address, each must start at or past the end of the one before, so no
  // two overlap.
  for (const auto& [start, size] : streams) {
    if (end) {
      EXPECT_GE(start, end);
    }
    end = start + size;
  }
}

TEST(Generator, ScriptHashes) {
  const PageAssetTable t = fixture_page_assets();
  // One per script, in listing order (app, then the two equal ones).
  const std::vector<std::string> expected = {
      "'sha256-JP8wh3EOEmrfrG2o9xt69Yc4cVvAnPN/CmiheLCaXis='",
      "'sha256-RQ8K9PTB7MTHGA8uNkyKWb/tad01D7a0e86GQcKjd4Y='",
      "'sha256-RQ8K9PTB7MTHGA8uNkyKWb/tad01D7a0e86GQcKjd4Y='",
  };
  std::vector<std::string> got;
  for (const auto& h : t.script_hashes()) {
    EXPECT_EQ(h.hash_kind, ScriptHash::Kind::Script);
    // 53 characters: the 8-character "'sha256-" prefix, 44 base64 characters of a 32-byte digest
    // ending in "=", and the closing quote.
    EXPECT_EQ(h.hash_text.size(), 53u);
    EXPECT_EQ(h.hash_text.substr(0, 8), "'sha256-");
    EXPECT_EQ(h.hash_text.substr(51), "='");
    got.emplace_back(h.hash_text);
  }
  EXPECT_EQ(got, expected);
  // The entry page's CSP list holds the same hashes in the same order.
  const auto csp = t.page_csp_hashes("/index.html");
  ASSERT_EQ(csp.size(), expected.size());
  for (size_t i = 0; i < csp.size(); ++i) EXPECT_EQ(csp[i].hash_text, expected[i]);
  // An unknown page gets the full list too, so the hashes are not chosen per page.
  EXPECT_EQ(t.page_csp_hashes("/no-page.html").size(), expected.size());
  // script_hash works on raw bytes, and empty content still yields a hash in the quoted form.
  EXPECT_EQ(assetgen::script_hash(bytes("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(Generator, ListingOrder) {
  using assetgen::listing_less;
  EXPECT_TRUE(listing_less("/ab.js", "/a_b.js"));  // "_" after the letters
  EXPECT_TRUE(listing_less("/a_b.js", "/B.js"));   // case does not count
  EXPECT_TRUE(listing_less("/a/x.js", "/a.js"));   // folder by folder
  EXPECT_TRUE(listing_less("/A.js", "/a.js"));     // a stable tie-break
  EXPECT_FALSE(listing_less("/a.js", "/a.js"));
  // scan_dist returns files in listing order; a folder that does not exist gives an empty list
  // rather than an exception.
  const auto files = assetgen::scan_dist(VELANTOR_FIXTURE_DIST);
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  EXPECT_EQ(keys.front(), "/about.html");
  EXPECT_EQ(keys.back(), "/index.html");
  EXPECT_TRUE(assetgen::scan_dist("/nonexistent/velantor/dist").empty());
}

TEST(Generator, BuildTableInMemory) {
  std::vector<assetgen::InputFile> files = {
      {"/index.html", bytes("<!doctype html><p>hi</p>")},
      {"/a.js", bytes("let a = 1;")},
      {"/b.js", bytes("let a = 1;")},
      {"/big.txt", std::vector<uint8_t>(300000, 'x')},
  };
  const auto t = assetgen::build_table(files, 2);
  // a.js and b.js are equal, so four files need three streams; file_stream maps each file's index
  // to its stream.
  EXPECT_EQ(t.streams.size(), 3u);
  EXPECT_EQ(t.file_stream[1], t.file_stream[2]);
  // Only the two .js files give script hashes, one each, even though their contents are equal.
  EXPECT_EQ(t.script_hashes.size(), 2u);
  // 300000 repeated bytes must compress to under 1000.
  EXPECT_LT(t.streams[t.file_stream[3]].size(), 1000u);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& s = t.streams[t.file_stream[i]];
    // Every stream, shared or not, must decompress back to its file's bytes.
    EXPECT_EQ(brotli_decompress(s), files[i].content);
  }
}

TEST(Brotli, CorruptStreams) {
  const auto good = assetgen::brotli_compress(bytes("hello hello hello hello"), "/x.txt");
  ASSERT_EQ(brotli_decompress(good), bytes("hello hello hello hello"));
  // Empty input, a stream cut by one byte, one extra byte after the end and 64 bytes of 0xff must
  // all fail: the decoder accepts only one whole stream with nothing after it.
  EXPECT_FALSE(brotli_decompress({}));
  EXPECT_FALSE(brotli_decompress(std::span(good).first(good.size() - 1)));
  auto trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decompress(trailing));
  const std::vector<uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(brotli_decompress(garbage));
  // An empty file is a stream of its own.
  EXPECT_EQ(brotli_decompress(assetgen::brotli_compress({}, "/e.txt")), std::vector<uint8_t>{});
}

TEST(Serving, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app-x.js", "text/javascript"},
      {"/m.mjs", "text/javascript"},
      {"/s.css", "text/css"},
      {"/c.json", "application/json"},
      {"/i.png", "image/png"},
      {"/i.gif", "image/gif"},
      {"/i.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/i.ICO", "image/x-icon"},
      {"/x.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"},
      {"/a.b/noext", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  };
  // The type follows the last extension without regard to case (.ICO); a dot in a folder name does
  // not count, and a name that only starts with a dot has no extension.
  for (const auto& [key, type] : cases) EXPECT_EQ(mime_type_for(key), type) << key;
}

TEST(Serving, FallbacksOfTheShell) {
  const PageAssetTable t = fixture_page_assets();
  struct Case {
    const char* request;
    const char* key;
    const char* mime;
  };
  // Requests are normalised before lookup: a missing slash, a query, a "#" route, percent-escapes
  // and doubled slashes are handled; extensionless paths try ".html" and then a folder's
  // index.html; unknown routes and missing assets fall back to /index.html, as does "/INDEX.HTML",
  // since keys match case exactly.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/index.html?v=2", "/index.html", "text/html"},
      {"/#/log", "/index.html", "text/html"},
      {"/assets/app-Ab12_x9Z.js", "/assets/app-Ab12_x9Z.js", "text/javascript"},
      {"/assets/app-Ab12%5Fx9Z.js", "/assets/app-Ab12_x9Z.js", "text/javascript"},
      {"//assets//style-Cc34dd56.css", "/assets/style-Cc34dd56.css", "text/css"},
      {"/assets/logo-Gg12hh34.png", "/assets/logo-Gg12hh34.png", "image/png"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/device/search", "/index.html", "text/html"},  // a route of the page
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
  };
  const auto files = fixture_files();
  for (const auto& c : cases) {
    const auto served = serve_asset(t, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->mime_type, c.mime) << c.request;
    // The body is the file's original bytes, not the compressed stream.
    EXPECT_EQ(served->body, files.at(c.key)) << c.request;
    EXPECT_TRUE(served->headers.empty());
  }
}

TEST(Serving, PageNotBuilt) {
  // With no page built, every request is answered under "/index.html" with the built-in
  // placeholder page.
  const PageAssetTable t = empty_page_assets();
  EXPECT_TRUE(t.empty());
  EXPECT_TRUE(t.displacements().empty());
  EXPECT_TRUE(t.script_hashes().empty());
  EXPECT_FALSE(t.get_asset("/index.html"));
  EXPECT_TRUE(t.page_csp_hashes("/index.html").empty());
  for (const char* request : {"/", "/index.html", "/assets/index-abc.js"}) {
    const auto served = serve_asset(t, request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->mime_type, "text/html");
    const std::string body(served->body.begin(), served->body.end());
    EXPECT_EQ(body, page_not_built_html());
    EXPECT_NE(body.find("not built"), std::string::npos);
  }
  // A default-constructed table also answers.
  EXPECT_TRUE(serve_asset(PageAssetTable{}, "/"));
}

TEST(Serving, CorruptStreamCountsAsMissing) {
  static const auto index = assetgen::brotli_compress(bytes("<p>entry</p>"), "/index.html");
  static const std::vector<uint8_t> junk(16, 0xee);
  const std::vector<std::string> keys = {"/index.html", "/bad.js"};
  static const auto phf = assetgen::find_perfect_hash(keys);
  static std::vector<AssetEntry> entries(2);
  // phf.slots[slot] gives the index of the key placed at that slot, so each entry sits where its
  // key hashes.
  for (size_t slot = 0; slot < 2; ++slot) {
    const size_t k = phf.slots[slot];
    entries[slot] = k == 0 ? AssetEntry{"/index.html", index} : AssetEntry{"/bad.js", junk};
  }
  const PageAssetTable t(phf.hash_key, phf.displacements, entries, {}, {});
  EXPECT_TRUE(t.find("/bad.js"));
  // The corrupt entry is found but cannot be decoded, so serve_asset treats it as missing and
  // falls back to the entry page.
  EXPECT_FALSE(t.get_asset("/bad.js"));
  const auto served = serve_asset(t, "/bad.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");

  // A table that holds a page but no entry document answers unknown paths with nothing.
  static std::vector<AssetEntry> only_bad = {AssetEntry{"/bad.js", junk}};
  static const auto phf1 = assetgen::find_perfect_hash({"/bad.js"});
  const PageAssetTable t2(phf1.hash_key, phf1.displacements, only_bad, {}, {});
  // With no /index.html to fall back on, an unknown path gets no answer.
  EXPECT_FALSE(serve_asset(t2, "/anything"));
}

TEST(Serving, ManyThreadsAtOnce) {
  const PageAssetTable t = fixture_page_assets();
  const auto files = fixture_files();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Four threads read every file 50 times and also ask for a route fallback, all at once; the
  // atomic counter collects any missing or wrong answer.
  for (int n = 0; n < 4; ++n)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        for (const auto& [key, content] : files) {
          const auto got = t.get_asset(key);
          if (!got || *got != content) ++wrong;
          if (!serve_asset(t, "/some/route")) ++wrong;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

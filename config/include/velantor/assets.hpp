// The embedded page: every file of the built page, Brotli-compressed, in a
// perfect-hash table generated at build time, and the serving rules the shell
// applies to page requests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velantor {

// SipHash-1-3 with 128-bit output (OpenSSL), keyed with (k0, k1). `first` and
// `second` are the two 64-bit halves of the digest, little-endian.
struct Hash128 {
  uint64_t first = 0;
  uint64_t second = 0;
};
Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data);
// Any round counts; for checking the wrapper against reference vectors.
Hash128 siphash128(uint64_t k0, uint64_t k1, std::string_view data, unsigned c_rounds, unsigned d_rounds);

// One displacement pair of a perfect-hash map.
struct Displacement {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
};

// The three numbers a key's hash yields for the perfect-hash scheme.
struct PhfHashes {
  uint32_t g = 0, f1 = 0, f2 = 0;
};
PhfHashes phf_hashes(uint64_t hash_key, std::string_view key);
// The slot of `key` in a map with `pairs` and `entry_count` entries; nullopt
// for a map without displacement pairs or entries.
std::optional<size_t> phf_slot(uint64_t hash_key, std::span<const Displacement> pairs, size_t entry_count,
                               std::string_view key);

struct AssetEntry {
  std::string_view asset_key;                // "/index.html", "/assets/index-abc.js"
  std::span<const uint8_t> compressed_data;  // one raw Brotli stream
};

struct ScriptHash {
  enum class Kind { Script, Style };
  Kind hash_kind = Kind::Script;
  std::string_view hash_text;  // "'sha256-<base64>'"
};

// A page key mapped to the hashes of the scripts written inside that page.
struct PageScriptHashes {
  std::string_view page_key;
  std::span<const ScriptHash> hashes;
};

struct PageScriptHashMap {
  uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const PageScriptHashes> entries;
};

// The table of page assets. Everything it refers to is read-only data of the
// program; copying the table copies views only.
class PageAssetTable {
 public:
  PageAssetTable() = default;
  PageAssetTable(uint64_t hash_key, std::span<const Displacement> displacements, std::span<const AssetEntry> entries,
                 std::span<const ScriptHash> script_hashes, PageScriptHashMap page_script_hashes)
      : hash_key_(hash_key),
        displacements_(displacements),
        entries_(entries),
        script_hashes_(script_hashes),
        page_script_hashes_(page_script_hashes) {}

  // Called once while the shell is built; nothing to do.
  void prepare_assets() const {}
  // The uncompressed content of `key`, or nullopt when the key is not in the
  // table or its stream does not decompress. Decompresses on every call.
  std::optional<std::vector<uint8_t>> get_asset(std::string_view key) const;
  // Every entry, still compressed, in slot order.
  std::span<const AssetEntry> iterate_assets() const { return entries_; }
  // The global script hashes, then the page's own (none here).
  std::vector<ScriptHash> page_csp_hashes(std::string_view page_key) const;

  // The entry of `key`, or nullptr.
  const AssetEntry* find(std::string_view key) const;
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  uint64_t hash_key() const { return hash_key_; }
  std::span<const Displacement> displacements() const { return displacements_; }
  std::span<const ScriptHash> script_hashes() const { return script_hashes_; }
  const PageScriptHashMap& page_script_hashes() const { return page_script_hashes_; }

 private:
  uint64_t hash_key_ = 0;
  std::span<const Displacement> displacements_;
  std::span<const AssetEntry> entries_;
  std::span<const ScriptHash> script_hashes_;
  PageScriptHashMap page_script_hashes_;
};

// Decompress one raw Brotli stream; nullopt when it is corrupt or truncated.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> compressed);

// The MIME type served for a key, from its extension ("text/javascript" for
// scripts: WebKit runs module scripts only with a JavaScript type).
std::string_view mime_type_for(std::string_view key);

// What the shell sends back for one page request.
struct ServedAsset {
  std::string key;            // the table key that answered ("/index.html")
  std::vector<uint8_t> body;  // uncompressed
  std::string mime_type;      // e.g. "text/html", "text/javascript"
  // Extra response headers. The application sends no content-security
  // policy and no other extra header, so this stays empty.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request for `request_path` of the application's own origin
// ("/", "/index.html", "index.html", "/assets/x.js?v=1"; a query or fragment
// is ignored, %XX escapes are decoded). Tries the key, the key + ".html", the
// key + "/index.html" and finally "/index.html". When the table holds no page
// at all (the page was not built), "/index.html" is a small built-in notice.
// nullopt only when nothing answers (a 404 for the shell).
std::optional<ServedAsset> serve_asset(const PageAssetTable& table, std::string_view request_path);

// The built-in notice served when the page was not built into the program.
std::string_view page_not_built_html();

// The generated table of this build (empty when the page was not built).
PageAssetTable generated_page_assets();

}  // namespace velantor

// Lookup, decompression and serving of the embedded page assets.
#include "velantor/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace velantor {

// Decompresses a complete Brotli stream and returns nullopt on any failure. The decoder state is
// released on every return by the unique_ptr.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  // The first buffer size is the input size or 64 bytes, whichever is larger. For a 10-byte input
  // it starts at 64 bytes and doubles to 128, 256 and so on as the decoder asks for room.
  out.resize(std::max<size_t>(compressed.size(), 64));
  size_t avail_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  size_t written = 0;
  for (;;) {
    size_t avail_out = out.size() - written;
    uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is tracked as an offset, because a resize may move the buffer. next_out is rebuilt
    // from `written` at the top of each pass.
    written = static_cast<size_t>(next_out - out.data());
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // A stream that ends before the input does is rejected instead of its tail being ignored.
      if (avail_in != 0) return std::nullopt;  // bytes after the end of the stream
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // Reaching this point includes the case of needing more input when all of it has already been
    // given.
    return std::nullopt;  // corrupt, or the stream ends early
  }
}

// A perfect-hash slot exists for any key, even one not in the table, so the stored key must equal
// `key` before the entry is returned.
const AssetEntry* PageAssetTable::find(std::string_view key) const {
  const auto slot = phf_slot(hash_key_, displacements_, entries_.size(), key);
  if (!slot) return nullptr;
  const AssetEntry& e = entries_[*slot];
  return e.asset_key == key ? &e : nullptr;
}

// Decompresses on every call. Corrupt data gives nullopt, just like a missing key.
std::optional<std::vector<uint8_t>> PageAssetTable::get_asset(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->compressed_data);
}

// The hashes shared by all pages come first, then any hashes listed for `page_key`. An unknown
// page gets only the shared ones.
std::vector<ScriptHash> PageAssetTable::page_csp_hashes(std::string_view page_key) const {
  std::vector<ScriptHash> out(script_hashes_.begin(), script_hashes_.end());
  const auto& pages = page_script_hashes_;
  if (const auto slot = phf_slot(pages.hash_key, pages.displacements, pages.entries.size(), page_key)) {
    const PageScriptHashes& e = pages.entries[*slot];
    if (e.page_key == page_key) out.insert(out.end(), e.hashes.begin(), e.hashes.end());
  }
  return out;
}

// Only the last path component's final extension counts, compared in lowercase. For example,
// "/img/Logo.PNG" gives "image/png" and "a.tar.gz" falls back to the octet-stream type.
std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"cjs", "text/javascript"},   {"css", "text/css"},
      {"json", "application/json"}, {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
      {"png", "image/png"},         {"gif", "image/gif"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},       {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"webp", "image/webp"},       {"avif", "image/avif"},       {"bmp", "image/bmp"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},        {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"xml", "application/xml"},   {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
  }};
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A name with no dot, or one like ".hidden" whose only dot is first, has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

std::string_view page_not_built_html() {
  return "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Velantor</title></head>\n"
         "<body style=\"font-family:sans-serif;margin:3em\">\n<h1>Velantor</h1>\n"
         "<p>The page was not built into this program. Build it with <code>npm run build</code> in "
         "<code>page/</code> and build the program again.</p>\n</body>\n</html>\n";
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The table key for a request path: no query or fragment, escapes decoded,
// one leading "/", no trailing "/".
std::string key_for_request(std::string_view path) {
  // For example, "/docs//a%20b/?x=1" is cut at "?" to "/docs//a%20b/". The repeated "/" is skipped
  // and "%20" becomes a space, so the key is "/docs/a b". A request for "/" gives the empty key.
  if (const size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string key = "/";
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // An escape that is incomplete or not hex, such as "%zz", is kept literally.
    if (c == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    // A decoded "%2F" is also collapsed, since it is tested after decoding.
    if (c == '/' && key.back() == '/') continue;  // "//" and the leading "/"
    key.push_back(c);
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

// Tries the exact key, then ".html", then "/index.html" below it, and finally the root
// "/index.html" for any unknown path. For a request of "/", the empty key makes the third
// candidate "/index.html".
std::optional<ServedAsset> serve_asset(const PageAssetTable& table, std::string_view request_path) {
  const std::string key = key_for_request(request_path);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    if (auto body = table.get_asset(candidate)) {
      ServedAsset out;
      out.key = candidate;
      out.body = std::move(*body);
      out.mime_type = std::string(mime_type_for(candidate));
      return out;
    }
  }
  // nullopt is returned only when the table holds assets but no candidate decompresses, not even
  // "/index.html".
  if (table.empty()) {
    const std::string_view html = page_not_built_html();
    ServedAsset out;
    out.key = "/index.html";
    out.body.assign(html.begin(), html.end());
    out.mime_type = "text/html";
    return out;
  }
  return std::nullopt;
}

}  // namespace velantor

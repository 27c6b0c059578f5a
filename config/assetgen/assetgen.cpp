#include "assetgen.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velantor::assetgen {
namespace fs = std::filesystem;

namespace {

std::string lower_extension(std::string_view key) {
  const size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + p.string());
  return data;
}

std::vector<std::string> split(const std::string& key) {
  std::vector<std::string> out;
  std::stringstream ss(key);
  std::string part;
  while (std::getline(ss, part, '/')) out.push_back(part);
  return out;
}

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

bool listing_less(const std::string& a, const std::string& b) {
  const auto pa = split(a), pb = split(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const std::string ua = upper(pa[i]), ub = upper(pb[i]);
    if (ua != ub) return ua < ub;
    if (pa[i] != pb[i]) return pa[i] < pb[i];
  }
  return pa.size() < pb.size();
}

std::vector<InputFile> scan_dist(const fs::path& dist) {
  std::vector<InputFile> files;
  std::error_code ec;
  if (!fs::exists(dist, ec)) return files;
  if (!fs::is_directory(dist, ec)) throw std::runtime_error(dist.string() + " is not a folder");
  for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const std::string rel = fs::relative(it->path(), dist).generic_string();
    files.push_back({"/" + rel, read_file(it->path())});
  }
  std::sort(files.begin(), files.end(),
            [](const InputFile& a, const InputFile& b) { return listing_less(a.key, b.key); });
  return files;
}

PerfectHash find_perfect_hash(const std::vector<std::string>& keys, uint64_t seed) {
  PerfectHash out;
  const size_t n = keys.size();
  uint64_t state = seed;
  if (n == 0) {
    out.hash_key = splitmix64(state);
    return out;
  }
  if (n > UINT32_MAX) throw std::runtime_error("too many assets");
  const size_t buckets_len = (n + 4) / 5;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint64_t hash_key = splitmix64(state);
    std::vector<PhfHashes> hashes;
    hashes.reserve(n);
    for (const auto& k : keys) hashes.push_back(phf_hashes(hash_key, k));

    std::vector<std::vector<size_t>> buckets(buckets_len);
    for (size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_len].push_back(i);
    std::vector<size_t> order(buckets_len);
    for (size_t b = 0; b < buckets_len; ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

    std::vector<std::optional<size_t>> map(n);
    std::vector<uint64_t> tried(n, 0);
    uint64_t generation = 0;
    std::vector<Displacement> disps(buckets_len);
    std::vector<std::pair<size_t, size_t>> placing;
    bool ok = true;
    for (size_t b : order) {
      bool placed = false;
      for (uint32_t d1 = 0; d1 < n && !placed; ++d1)
        for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          placing.clear();
          ++generation;
          bool fits = true;
          for (size_t key : buckets[b]) {
            const uint32_t mixed = d2 + hashes[key].f1 * d1 + hashes[key].f2;
            const size_t slot = mixed % n;
            if (map[slot] || tried[slot] == generation) {
              fits = false;
              break;
            }
            tried[slot] = generation;
            placing.emplace_back(slot, key);
          }
          if (!fits) continue;
          for (auto [slot, key] : placing) map[slot] = key;
          disps[b] = {d1, d2};
          placed = true;
        }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    out.hash_key = hash_key;
    out.displacements = std::move(disps);
    out.slots.resize(n);
    for (size_t s = 0; s < n; ++s) out.slots[s] = *map[s];
    return out;
  }
  throw std::runtime_error("no perfect hash found for the page's keys (is a key repeated?)");
}

std::vector<uint8_t> brotli_compress(std::span<const uint8_t> data, std::string_view key) {
  static const std::vector<std::string> kStored = {"woff2", "woff", "png", "gif", "jpg", "jpeg", "webp",
                                                   "avif",  "br",   "gz",  "zip", "mp3", "mp4"};
  static const std::vector<std::string> kText = {"html", "htm", "js",  "mjs", "cjs", "css",
                                                 "json", "map", "svg", "txt", "xml", "webmanifest"};
  const std::string ext = lower_extension(key);
  int quality = data.size() <= (8u << 20) ? BROTLI_MAX_QUALITY : 9;
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (std::find(kStored.begin(), kStored.end(), ext) != kStored.end()) quality = 5;  // already compressed
  if (std::find(kText.begin(), kText.end(), ext) != kText.end()) mode = BROTLI_MODE_TEXT;
  if (ext == "woff" || ext == "woff2" || ext == "ttf" || ext == "otf") mode = BROTLI_MODE_FONT;

  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  if (out.empty()) out.resize(data.size() + 1024);
  size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, data.size(), data.data(), &size, out.data()))
    throw std::runtime_error("Brotli could not compress " + std::string(key));
  out.resize(size);
  return out;
}

std::string script_hash(std::span<const uint8_t> data) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, data.data(), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool is_script(std::string_view key) {
  const std::string ext = lower_extension(key);
  return ext == "js" || ext == "mjs";
}

Table build_table(std::vector<InputFile> files, unsigned threads) {
  Table t;
  t.files = std::move(files);
  std::vector<std::string> keys;
  for (const auto& f : t.files) keys.push_back(f.key);
  t.phf = find_perfect_hash(keys);

  // Byte-identical files share one stream.
  std::map<std::vector<uint8_t>, size_t> by_content;
  std::vector<size_t> stream_file;  // stream -> first file with that content
  for (size_t i = 0; i < t.files.size(); ++i) {
    const auto [it, fresh] = by_content.emplace(t.files[i].content, stream_file.size());
    if (fresh) stream_file.push_back(i);
    t.file_stream.push_back(it->second);
  }

  t.streams.resize(stream_file.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t s; (s = next.fetch_add(1)) < stream_file.size();) {
      const InputFile& f = t.files[stream_file[s]];
      t.streams[s] = brotli_compress(f.content, f.key);
    }
  };
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, stream_file.size())));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();

  size_t offset = 0;
  for (const auto& s : t.streams) {
    t.stream_offset.push_back(offset);
    offset += s.size();
  }
  t.blob_size = offset;
  for (const auto& f : t.files)
    if (is_script(f.key)) t.script_hashes.push_back(script_hash(f.content));
  return t;
}

namespace {

// A C++ string literal for arbitrary bytes (octal escapes never run on).
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_if_changed(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == content) return;
  }
  fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

}  // namespace

void write_outputs(const Table& t, const OutputNames& names) {
  for (char c : names.function)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      throw std::runtime_error("bad function name: " + names.function);
  const std::string blob_path = fs::absolute(names.blob).lexically_normal().string();
  if (blob_path.find_first_of("\"\\\n") != std::string::npos)
    throw std::runtime_error("the blob's path cannot be embedded: " + blob_path);

  std::string blob;
  blob.reserve(t.blob_size);
  for (const auto& s : t.streams) blob.append(s.begin(), s.end());

  // A digest of the blob in the source, so that new bytes always rebuild it.
  unsigned char digest[crypto_hash_sha256_BYTES];
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
  std::string digest_hex;
  for (unsigned char c : digest) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", c);
    digest_hex += buf;
  }

  const std::string sym = "velantor_blob_" + names.function;
  std::ostringstream o;
  o << "// Generated by velantor-assetgen from the built page. Do not edit.\n"
    << "// " << t.files.size() << " files, " << t.streams.size() << " distinct, " << t.blob_size
    << " compressed bytes; blob sha256 " << digest_hex << "\n"
    << "#include <cstdint>\n#include <span>\n\n#include \"velantor/assets.hpp\"\n\n";
  if (t.blob_size > 0) {
    o << "__asm__(\"\\t.section .rodata." << sym << ",\\\"a\\\",@progbits\\n\"\n"
      << "        \"\\t.balign 16\\n\"\n"
      << "        \"\\t.globl " << sym << "\\n\"\n"
      << "        \"\\t.hidden " << sym << "\\n\"\n"
      << "        \"" << sym << ":\\n\"\n"
      << "        \"\\t.incbin \\\"" << blob_path << "\\\"\\n\"\n"
      << "        \"\\t.previous\\n\");\n"
      << "extern \"C\" __attribute__((visibility(\"hidden\"))) const uint8_t " << sym << "[" << t.blob_size << "];\n\n";
  }
  o << "namespace {\nusing namespace velantor;\n\n";
  const size_t n = t.files.size();
  if (n > 0) {
    o << "constinit const Displacement kDisplacements[] = {\n";
    for (const auto& d : t.phf.displacements) o << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    o << "};\n\nconstinit const AssetEntry kEntries[] = {\n";
    for (size_t slot = 0; slot < n; ++slot) {
      const size_t f = t.phf.slots[slot];
      const size_t s = t.file_stream[f];
      o << "    {" << cpp_literal(t.files[f].key) << ", {" << sym << " + " << t.stream_offset[s] << ", "
        << t.streams[s].size() << "}},\n";
    }
    o << "};\n\n";
  }
  if (!t.script_hashes.empty()) {
    o << "constinit const ScriptHash kScriptHashes[] = {\n";
    for (const auto& h : t.script_hashes) o << "    {ScriptHash::Kind::Script, " << cpp_literal(h) << "},\n";
    o << "};\n\n";
  }
  o << "}  // namespace\n\nnamespace velantor {\n\nPageAssetTable " << names.function << "() {\n"
    << "  return PageAssetTable(" << t.phf.hash_key << "ull,\n"
    << "                        " << (n ? "std::span<const Displacement>(kDisplacements)" : "{}") << ",\n"
    << "                        " << (n ? "std::span<const AssetEntry>(kEntries)" : "{}") << ",\n"
    << "                        " << (t.script_hashes.empty() ? "{}" : "std::span<const ScriptHash>(kScriptHashes)")
    << ",\n"
    << "                        PageScriptHashMap{" << t.phf.hash_key << "ull, {}, {}});\n"
    << "}\n\n}  // namespace velantor\n";

  write_if_changed(names.blob, blob);
  write_if_changed(names.cpp, o.str());
}

}  // namespace velantor::assetgen

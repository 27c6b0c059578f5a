// The asset-table generator: reads the built page, compresses every distinct
// file with Brotli, finds a perfect hash for the keys, hashes the scripts and
// writes the table as C++ plus one blob of compressed bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "velantor/assets.hpp"

namespace velantor::assetgen {

struct InputFile {
  std::string key;  // "/" + path inside the page folder, "/" separated
  std::vector<uint8_t> content;
};

// Every regular file below `dist`, in listing order (names compared without
// regard to case, "_" after the letters, folder by folder). A missing folder
// gives no files.
std::vector<InputFile> scan_dist(const std::filesystem::path& dist);
bool listing_less(const std::string& a, const std::string& b);

struct PerfectHash {
  uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<size_t> slots;  // slot -> index into the keys
};
// Throws std::runtime_error when no table is found (duplicate keys).
PerfectHash find_perfect_hash(const std::vector<std::string>& keys, uint64_t seed = 0x7665'6c61'6e74'6f72ULL);

std::vector<uint8_t> brotli_compress(std::span<const uint8_t> data, std::string_view key);
// "'sha256-<standard base64>'"
std::string script_hash(std::span<const uint8_t> data);
bool is_script(std::string_view key);

struct Table {
  std::vector<InputFile> files;  // listing order
  PerfectHash phf;
  std::vector<std::vector<uint8_t>> streams;  // one per distinct content
  std::vector<size_t> file_stream;            // file -> stream
  std::vector<size_t> stream_offset;          // stream -> offset in the blob
  std::vector<std::string> script_hashes;     // listing order
  size_t blob_size = 0;
};
Table build_table(std::vector<InputFile> files, unsigned threads = 0);

struct OutputNames {
  std::filesystem::path cpp;
  std::filesystem::path blob;
  std::string function = "generated_page_assets";  // defined in namespace velantor
};
// Writes both files, leaving a file untouched when its content is unchanged.
void write_outputs(const Table& table, const OutputNames& out);

}  // namespace velantor::assetgen

// Encrypted data and files: AES-256-GCM under the application's one key.
//
// Layout of sealed data (in memory and on disk alike):
//   nonce (12 random bytes) | ciphertext (as long as the plaintext) | tag (16 bytes)
// No header, no length field, no associated data. Sealed data is always the
// plaintext length + 28 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "korbi/result.hpp"

namespace velantor {

using Bytes = std::vector<std::uint8_t>;

using korbi::Error;
using korbi::ErrorKind;
using korbi::Result;

namespace crypto {

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kOverhead = kNonceLen + kTagLen;
// Largest plaintext a seal accepts (2^36 bytes).
inline constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;

inline constexpr const char* kEncryptError = "encrypt data error";
inline constexpr const char* kDecryptError = "decrypt data error";

// AES-256-GCM keyed with one 32-byte key. Holds its own copy of the key and
// wipes it when destroyed. Stateless otherwise: any number of threads may use
// one cipher, or cipher objects of their own, at the same time.
class Cipher {
 public:
  explicit Cipher(std::span<const std::uint8_t, kKeyLen> key);
  ~Cipher();
  Cipher(const Cipher&) = default;
  Cipher& operator=(const Cipher&) = default;

  // nonce | ciphertext | tag, with a fresh random nonce; or "encrypt data error".
  Result<Bytes> seal(std::span<const std::uint8_t> plaintext) const;
  // The plaintext, or "decrypt data error" for anything that does not
  // authenticate (wrong key, damaged, cut or lengthened, shorter than 28 bytes).
  Result<Bytes> open(std::span<const std::uint8_t> data) const;

 private:
  std::array<std::uint8_t, kKeyLen> key_;
};

// The cipher keyed with the application's `data_encryption_key` setting.
Cipher build_cipher();

Result<Bytes> encrypt_data(std::span<const std::uint8_t> plaintext);
Result<Bytes> decrypt_data(std::span<const std::uint8_t> data);

// The most a file command reads into memory.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{32} << 20;

// Reads the whole regular file at `path` (used as given). Errors:
//   file not found: "<path>"                    (nothing at all at the path; no read tried)
//   file read error: "<path>", error: <cause>   (a system error text; "Is a directory";
//       "not a regular file" for a device, FIFO or socket, which is never opened;
//       "the file is larger than N bytes" past kMaxFileBytes)
Result<Bytes> read_file(const std::filesystem::path& path);

// read_file, then decrypt_data of the whole content; the errors of both.
Result<Bytes> decrypt_file_contents(const std::filesystem::path& path);

// A text between double quotes, with each backslash and double quote escaped.
std::string quote(std::string_view text);

}  // namespace crypto
}  // namespace velantor

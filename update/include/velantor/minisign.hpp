// Signatures in the minisign format, checked with libsodium.
//
// A signature file is four lines:
//   untrusted comment: <anything>
//   base64( algorithm "Ed" or "ED" | key id (8) | Ed25519 signature (64) )
//   trusted comment: <text>
//   base64( Ed25519 signature (64) of the first signature followed by <text> )
// "Ed" signs the message itself; "ED" signs its BLAKE2b-512 hash (prehashed).
// A public key file is "untrusted comment: …" and base64("Ed" | key id | key).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "korbi/result.hpp"

namespace velantor::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};  // Ed25519
};

// The key id as minisign prints it: 16 upper-case hex digits, the id read as a
// little-endian number.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

// A public key from the text of a public key file, or from its base64 line
// alone; anything else fails as invalid input saying what is wrong.
korbi::Result<PublicKey> parse_public_key(std::string_view text);

// A release key in the form the build settings carry it: standard base64
// without padding (152 characters) of a 114-byte public key file (a
// 56-character comment line ending with the key id as key_id_text prints it,
// then the 56-character base64 of "Ed", the key id and the Ed25519 key, each
// line ended by a line feed). Anything else, the empty text included, fails as
// invalid input saying what is wrong.
korbi::Result<PublicKey> parse_release_key(std::string_view value);

struct Verified {
  std::string trusted_comment;
  bool prehashed = false;
};

// Checks `signature_file` (the text of a .minisig file) over exactly the bytes
// of `message` against `key`: the key id, the signature and the signature of
// the trusted comment. A signature that does not check out throws
// korbi::Failure (Crypto) with the reason.
Verified verify(const PublicKey& key, std::string_view message, std::string_view signature_file);

// The trusted comment of `signature_file`, once its key id and the comment's
// own signature check out against `key` (the package itself is not needed:
// this says nothing about it). Throws korbi::Failure (Crypto) with the reason.
std::string trusted_comment(const PublicKey& key, std::string_view signature_file);

}  // namespace velantor::minisign

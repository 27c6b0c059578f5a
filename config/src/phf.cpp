// SipHash (through OpenSSL's MAC interface) and the perfect-hash slot rule
// shared by the asset-table generator and the lookup.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

#include "velantor/assets.hpp"

namespace velantor {
namespace {

// Fetches the SipHash algorithm once per process and keeps it for every later call. A failed fetch
// stays null, so every call throws.
EVP_MAC* siphash_mac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (!mac) throw std::runtime_error("SipHash is not available from OpenSSL");
  return mac;
}

// Reads eight bytes as a little-endian integer, last byte first. For example, 01 00 00 00 00 00 00
// 00 gives 1.
uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Lays out k0 then k1 as the 16-byte little-endian key and asks for a 16-byte tag with the given
// round counts. It splits the tag into two little-endian halves. Any failed step or short tag
// throws.
Hash128 siphash128(uint64_t k0, uint64_t k1, std::string_view data, unsigned c_rounds, unsigned d_rounds) {
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(siphash_mac()), &EVP_MAC_CTX_free);
  if (!ctx) throw std::runtime_error("SipHash: out of memory");
  unsigned char key[16];
  store_le64(key, k0);
  store_le64(key + 8, k1);
  size_t size = 16;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[16];
  size_t out_len = 0;
  if (EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) != 1 || out_len != sizeof out)
    throw std::runtime_error("SipHash failed");
  return {load_le64(out), load_le64(out + 8)};
}

// Uses one compression round and three finalization rounds.
Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) { return siphash128(k0, k1, data, 1, 3); }

// Hashes with key halves 0 and hash_key. It cuts three 32-bit values from the tag: the high and
// low words of its first half, and the low word of its second half.
PhfHashes phf_hashes(uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<uint32_t>(h.first >> 32), static_cast<uint32_t>(h.first), static_cast<uint32_t>(h.second)};
}

std::optional<size_t> phf_slot(uint64_t hash_key, std::span<const Displacement> pairs, size_t entry_count,
                               std::string_view key) {
  // An empty table gives no slot, which keeps both modulo steps below from dividing by zero.
  if (pairs.empty() || entry_count == 0) return std::nullopt;
  const PhfHashes h = phf_hashes(hash_key, key);
  const Displacement& d = pairs[h.g % pairs.size()];
  // Example: d2=5, d1=2, f1=3, f2=4 gives 5+6+4=15. With entry_count 10, the slot is 5.
  const uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps in 32 bits
  return static_cast<size_t>(mixed % entry_count);
}

}  // namespace velantor

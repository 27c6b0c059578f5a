// Sealing and opening of the application's encrypted data and files.
#include "core/crypto.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>

#include "velantor_data_key.hpp"

namespace {

using velantor::Bytes;
using namespace velantor::crypto;
namespace fs = std::filesystem;

// Fills n bytes with (i * 7 + 3) cut to 8 bits, so the data changes from byte to byte and is the
// same on every run; for example, i = 37 gives 262, which is stored as 6.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// A copy of the build's configured key, so that independent_open can check a seal against the key
// encrypt_data is expected to use.
std::array<std::uint8_t, kKeyLen> configured_key() {
  std::array<std::uint8_t, kKeyLen> k;
  std::memcpy(k.data(), velantor::build::kDataEncryptionKey, kKeyLen);
  return k;
}

// Opens nonce | ciphertext | tag with OpenSSL's one-shot EVP calls, apart
// from the code under test; nullopt when the tag does not match.
std::optional<Bytes> independent_open(const Bytes& sealed, const std::array<std::uint8_t, kKeyLen>& key) {
  // 28 is a 12-byte nonce plus a 16-byte tag; anything shorter cannot hold both, so it is refused
  // before OpenSSL sees it.
  if (sealed.size() < 28) return std::nullopt;
  const std::size_t n = sealed.size() - 28;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(n + 1);
  int len = 0, fin = 0;
  Bytes tag(sealed.end() - 16, sealed.end());
  // The order matters: the nonce is read from the first 12 bytes, the ciphertext from the bytes
  // between nonce and tag, and the expected tag must be set before Final, which is where a wrong
  // tag fails; the && chain stops at the first step that fails.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) == 1 &&
            EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data() + 12, static_cast<int>(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) == 1;
  // The context is freed on both paths, before the early return when the check fails.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(n);
  return out;
}

// mkdtemp replaces the XXXXXX with a unique name and creates the folder; the destructor removes it
// and everything inside it, using the error_code overload so that removal never throws.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velantor-crypto-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(Crypto, SealsToNonceCiphertextTagUnderTheConfiguredKey) {
  // The sizes sit around the 16-byte AES block and include 1 MiB; size 0 checks that empty
  // plaintext still seals to exactly 28 bytes.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u, 1u << 20}) {
    SCOPED_TRACE(n);
    const Bytes plain = pattern(n);
    auto sealed = encrypt_data(plain);
    ASSERT_TRUE(sealed) << sealed.error().message;
    // Only the nonce and the tag are added, for example 17 plaintext bytes seal to 45.
    EXPECT_EQ(sealed.value().size(), n + 28);
    auto opened = decrypt_data(sealed.value());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened.value(), plain);
    auto independent = independent_open(sealed.value(), configured_key());
    ASSERT_TRUE(independent.has_value());
    EXPECT_EQ(*independent, plain);
  }
}

TEST(Crypto, FreshNonceForEverySeal) {
  const Bytes plain = pattern(64);
  auto a = encrypt_data(plain);
  auto b = encrypt_data(plain);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value(), b.value());
  // The first 12 bytes are the nonces, so two seals of the same plaintext must start differently.
  EXPECT_NE(Bytes(a.value().begin(), a.value().begin() + 12), Bytes(b.value().begin(), b.value().begin() + 12));
  EXPECT_EQ(decrypt_data(a.value()).value(), plain);
  EXPECT_EQ(decrypt_data(b.value()).value(), plain);
}

TEST(Crypto, AnyDamageFailsWithTheOneText) {
  const Bytes plain = pattern(5);
  const Bytes sealed = encrypt_data(plain).value();
  // A 5-byte plaintext seals to 33 bytes, which gives 264 one-bit changes across the nonce, the
  // ciphertext and the tag; every one must fail with the same message.
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    Bytes bad = sealed;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = decrypt_data(bad);
    ASSERT_FALSE(r) << "bit " << bit;
    EXPECT_EQ(r.error().message, "decrypt data error");
  }
  // A seal one byte short and a seal one byte long both count as damage.
  Bytes cut(sealed.begin(), sealed.end() - 1);
  EXPECT_EQ(decrypt_data(cut).error().message, "decrypt data error");
  Bytes longer = sealed;
  longer.push_back(0);
  EXPECT_EQ(decrypt_data(longer).error().message, "decrypt data error");
}

// Every length from 0 to 27 is below the nonce-plus-tag minimum.
TEST(Crypto, InputsShorterThan28BytesFail) {
  for (std::size_t n = 0; n < 28; ++n) {
    auto r = decrypt_data(pattern(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().message, "decrypt data error");
  }
}

TEST(Crypto, AnotherKeyCannotOpen) {
  std::array<std::uint8_t, kKeyLen> other = configured_key();
  // Flipping one bit of the first byte gives a different key.
  other[0] ^= 1;
  const Cipher foreign{std::span<const std::uint8_t, kKeyLen>(other)};
  auto sealed = foreign.seal(pattern(40));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(decrypt_data(sealed.value()).error().message, "decrypt data error");
  EXPECT_EQ(foreign.open(sealed.value()).value(), pattern(40));
  auto ours = encrypt_data(pattern(40)).value();
  EXPECT_EQ(foreign.open(ours).error().message, "decrypt data error");
}

TEST(Crypto, FileErrorsNameThePath) {
  TempDir tmp;
  // The quotes and backslashes in the name are expected to be escaped with a backslash inside the
  // quoted path in the message.
  const fs::path missing = tmp.path / "no \"such\" \\ file";
  EXPECT_EQ(decrypt_file_contents(missing).error().message,
            "file not found: \"" + (tmp.path / "no \\\"such\\\" \\\\ file").string() + "\"");
  EXPECT_EQ(decrypt_file_contents(missing).error().kind, korbi::ErrorKind::NotFound);

  auto dir = decrypt_file_contents(tmp.path);
  ASSERT_FALSE(dir);
  // The path exists but is a folder, so the error is an Io error carrying the system's text, not
  // NotFound.
  EXPECT_EQ(dir.error().message, "file read error: \"" + tmp.path.string() + "\", error: Is a directory");
  EXPECT_EQ(dir.error().kind, korbi::ErrorKind::Io);

  const fs::path good = tmp.path / "ok.dat";
  const Bytes sealed = encrypt_data(pattern(300)).value();
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(sealed.data()),
                                              static_cast<std::streamsize>(sealed.size()));
  EXPECT_EQ(decrypt_file_contents(good).value(), pattern(300));

  const fs::path junk = tmp.path / "junk.dat";
  // The text is longer than 28 bytes, so it passes the length check and fails only at
  // authentication, with kind Crypto.
  std::ofstream(junk) << "not sealed at all, but long enough to look like it";
  EXPECT_EQ(decrypt_file_contents(junk).error().message, "decrypt data error");
  EXPECT_EQ(decrypt_file_contents(junk).error().kind, korbi::ErrorKind::Crypto);
}

}  // namespace

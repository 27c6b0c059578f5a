/*
 * Encrypts and decrypts byte buffers with AES-256-GCM through OpenSSL's EVP interface, and reads
 * files whole so they can be decrypted. seal and open create a fresh EVP context on every call, so
 * a Cipher holds nothing but its key. encrypt_data and decrypt_data build a cipher from the
 * compiled-in key on each call, and that cipher wipes its key when destroyed.
 * decrypt_file_contents passes read_file failures through unchanged, and quote wraps paths in
 * error messages.
 */
#include "core/crypto.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "korbi/files.hpp"
#include "velantor_data_key.hpp"

namespace velantor::crypto {
namespace {

// The -1 drops the trailing NUL of the character array, so the memcpy in build_cipher copies
// exactly the 32 key bytes.
static_assert(sizeof(build::kDataEncryptionKey) - 1 == kKeyLen,
              "the data encryption key must be 32 characters");

// EVP_*Update take an int length: feed larger buffers in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Runs EVP_EncryptUpdate / EVP_DecryptUpdate over `in`, writing to `out`
// (GCM is a stream mode: output length equals input length).
template <class Update>
bool update_all(EVP_CIPHER_CTX* ctx, Update update, const std::uint8_t* in, std::size_t n,
                std::uint8_t* out) {
  while (n > 0) {
    // With kChunk at 2^30, a 3 GiB input goes through in three full pieces, each small enough for
    // the int length.
    const std::size_t piece = n < kChunk ? n : kChunk;
    int written = 0;
    if (update(ctx, out, &written, in, static_cast<int>(piece)) != 1 ||
        static_cast<std::size_t>(written) != piece)
      return false;
    in += piece;
    out += piece;
    n -= piece;
  }
  return true;
}

}  // namespace

Cipher::Cipher(std::span<const std::uint8_t, kKeyLen> key) {
  std::memcpy(key_.data(), key.data(), kKeyLen);
}

Cipher::~Cipher() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<Bytes> Cipher::seal(std::span<const std::uint8_t> plaintext) const {
  auto fail = [] { return Result<Bytes>::failure(ErrorKind::Crypto, kEncryptError); };
  // The 2^36 bound matches the body limit open enforces, so whatever is sealed here can also be
  // opened.
  if (plaintext.size() > kMaxPlaintext) return fail();

  // For a 5-byte plaintext the buffer is 12 + 5 + 16 = 33 bytes: nonce at offset 0, body at 12,
  // tag at 17.
  Bytes out(kNonceLen + plaintext.size() + kTagLen);
  std::uint8_t* nonce = out.data();
  std::uint8_t* body = out.data() + kNonceLen;
  std::uint8_t* tag = body + plaintext.size();
  // Without a fresh nonce nothing may be sealed.
  if (RAND_bytes(nonce, static_cast<int>(kNonceLen)) != 1) return fail();

  Ctx ctx(EVP_CIPHER_CTX_new());
  // The first init picks the cipher without a key or nonce, so the nonce length can be set to 12
  // before the second init supplies both.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) != 1)
    return fail();
  if (!update_all(ctx.get(), EVP_EncryptUpdate, plaintext.data(), plaintext.size(), body)) return fail();
  int final_len = 0;
  // GCM writes nothing at finalisation, hence final_len must be 0; the tag itself is fetched by
  // the next call.
  if (EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) != 1 || final_len != 0) return fail();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), tag) != 1)
    return fail();
  return Result<Bytes>::success(std::move(out));
}

Result<Bytes> Cipher::open(std::span<const std::uint8_t> data) const {
  auto fail = [] { return Result<Bytes>::failure(ErrorKind::Crypto, kDecryptError); };
  // Anything shorter than 28 bytes, or with a body over 2^36 bytes, is refused before any cipher
  // work.
  if (data.size() < kNonceLen) return fail();
  const std::span<const std::uint8_t> rest = data.subspan(kNonceLen);
  if (rest.size() < kTagLen || rest.size() > kMaxPlaintext + kTagLen) return fail();

  const std::uint8_t* nonce = data.data();
  const std::size_t body_len = rest.size() - kTagLen;
  const std::uint8_t* body = rest.data();
  // EVP_CTRL_GCM_SET_TAG takes a non-const pointer; it only copies from it.
  std::array<std::uint8_t, kTagLen> tag;
  // For 33 input bytes, body_len is 33 - 12 - 16 = 5, so the body spans offsets 12 to 16 and the
  // tag starts at 17.
  std::memcpy(tag.data(), body + body_len, kTagLen);

  Bytes plain(body_len);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nonce) != 1 ||
      !update_all(ctx.get(), EVP_DecryptUpdate, body, body_len, plain.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag.data()) != 1)
    return fail();
  // The tag is checked here (in constant time); until it matches, nothing
  // decrypted leaves this function.
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), nullptr, &final_len) != 1) {
    // Bytes decrypted before authentication failed are wiped before the buffer is freed.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail();
  }
  return Result<Bytes>::success(std::move(plain));
}

Cipher build_cipher() {
  std::array<std::uint8_t, kKeyLen> key;
  // The key sits in this local array only until the cipher has copied it, and is then wiped.
  std::memcpy(key.data(), build::kDataEncryptionKey, kKeyLen);
  Cipher cipher{std::span<const std::uint8_t, kKeyLen>(key)};
  OPENSSL_cleanse(key.data(), key.size());
  return cipher;
}

Result<Bytes> encrypt_data(std::span<const std::uint8_t> plaintext) { return build_cipher().seal(plaintext); }

Result<Bytes> decrypt_data(std::span<const std::uint8_t> data) { return build_cipher().open(data); }

Result<Bytes> read_file(const std::filesystem::path& path) {
  std::string content;
  try {
    content = korbi::read_regular_file(path, kMaxFileBytes);
  } catch (const korbi::Failure& e) {
    const int os_error = e.error().os_error;
    if (e.kind() == ErrorKind::NotFound) return Result<Bytes>::failure(ErrorKind::NotFound, "file not found: " + quote(path.string()));
    std::string cause;
    std::error_code ec;
    // is_directory only chooses the message; if it fails, the text falls back to "not a regular
    // file".
    if (e.kind() == ErrorKind::InvalidInput)  // not a regular file
      cause = std::filesystem::is_directory(path, ec) ? std::generic_category().message(EISDIR)
                                                      : std::string("not a regular file");
    else if (e.kind() == ErrorKind::TooLarge)
      cause = "the file is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    else
      cause = std::generic_category().message(os_error);
    return Result<Bytes>::failure(ErrorKind::Io, "file read error: " + quote(path.string()) + ", error: " + cause, os_error);
  }
  return Result<Bytes>::success(Bytes(content.begin(), content.end()));
}

Result<Bytes> decrypt_file_contents(const std::filesystem::path& path) {
  auto content = read_file(path);
  if (!content) return content;
  return decrypt_data(content.value());
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace velantor::crypto

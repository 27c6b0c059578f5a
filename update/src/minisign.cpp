// Minisign signatures over libsodium. See velantor/minisign.hpp.
#include "velantor/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace velantor::minisign {
namespace {

// The first and third lines of a signature file must begin with these prefixes. The text after the
// trusted prefix is what the signature vouches for.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Limit in bytes on the trusted comment. It is checked before the comment is copied into the
// buffer that is verified.
constexpr size_t kMaxCommentLength = 1024;

// A signature that does not check out, with the reason.
korbi::Failure refused(std::string reason) { return korbi::Failure(korbi::ErrorKind::Crypto, std::move(reason)); }

// Each check path calls this before using libsodium. A library that cannot start is thrown as a
// Crypto refusal, so callers handle it like any signature that does not check out.
void init() {
  if (sodium_init() < 0) throw refused("the signature library could not start");
}

// The output is sized to the input length, since decoding only shrinks the text. The end pointer
// must reach the end of the text, so trailing characters that are not base64 fail the decode
// instead of being ignored. Any failure gives nullopt.
std::optional<std::vector<unsigned char>> base64(std::string_view text,
                                                  int variant = sodium_base64_VARIANT_ORIGINAL) {
  std::vector<unsigned char> out(text.size());
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end, variant) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  // Keeps only the decoded bytes.
  out.resize(len);
  return out;
}

// Splits into lines at "\n", dropping one "\r" before it; a final line without
// a line feed counts, an empty last piece does not.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives {"a", "b"}, while "a\n\nb" gives {"a", "", "b"}. Inner blank lines
  // count, but a final line feed adds no empty line.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

// Gives 16 uppercase hex digits, starting from byte 7 and ending at byte 0, high nibble first. If
// byte 7 is 0xAB, byte 0 is 0x01 and the rest are zero, the result is "AB" followed by twelve
// zeros and then "01".
std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out.push_back(kHex[key_id[static_cast<size_t>(i)] >> 4]);
    out.push_back(kHex[key_id[static_cast<size_t>(i)] & 15]);
  }
  return out;
}

// The decoded record must be 42 bytes: 2 algorithm bytes ("Ed"), an 8-byte key id and a 32-byte
// Ed25519 key. These are copied from offsets 2 and 10.
korbi::Result<PublicKey> parse_public_key(std::string_view text) {
  using korbi::ErrorKind;
  // Unlike the signature checks, key parsing reports a library that cannot start as an Unavailable
  // result and does not throw.
  if (sodium_init() < 0)
    return korbi::Result<PublicKey>::failure(ErrorKind::Unavailable, "the signature library could not start");
  const auto lines = lines_of(text);
  std::string_view key_line;
  // A single line is taken as the key itself. With two lines, the first must be an untrusted
  // comment. Anything else, including an empty text with zero lines, is refused.
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) {
    key_line = lines[1];
  } else {
    return korbi::Result<PublicKey>::failure(
        ErrorKind::InvalidInput, "a public key is one base64 line, after at most an untrusted comment line");
  }
  const auto record = base64(key_line);
  if (!record) return korbi::Result<PublicKey>::failure(ErrorKind::InvalidInput, "the public key is not base64");
  if (record->size() != 42 || (*record)[0] != 'E' || (*record)[1] != 'd')
    return korbi::Result<PublicKey>::failure(
        ErrorKind::InvalidInput, "the public key is not an Ed25519 key (42 bytes beginning with \"Ed\")");
  PublicKey key;
  std::memcpy(key.key_id.data(), record->data() + 2, 8);
  std::memcpy(key.key.data(), record->data() + 10, 32);
  return key;
}

// The value is a whole public key file in base64 without padding. 114 bytes make 38 groups of 3,
// which encode to 38 × 4 = 152 characters. The 114 bytes are two 56-character lines, each ending
// in a line feed.
korbi::Result<PublicKey> parse_release_key(std::string_view value) {
  using korbi::ErrorKind;
  const auto bad = [](std::string message) {
    return korbi::Result<PublicKey>::failure(ErrorKind::InvalidInput, std::move(message));
  };
  if (value.empty()) return bad("no release key is set");
  if (value.size() != 152)
    return bad("the release key must be 152 characters of base64, not " + std::to_string(value.size()));
  if (sodium_init() < 0)
    return korbi::Result<PublicKey>::failure(ErrorKind::Unavailable, "the signature library could not start");
  const auto file = base64(value, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  if (!file || file->size() != 114) return bad("the release key is not base64 of a 114-byte public key file");
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // Layout by offset: comment at 0–55, line feed at 56, key line at 57–112, line feed at 113. The
  // later checks confirm that neither line holds another line feed.
  const std::string_view comment = text.substr(0, 56), key_line = text.substr(57, 56);
  if (text[56] != '\n' || text[113] != '\n' || comment.find('\n') != std::string_view::npos ||
      key_line.find('\n') != std::string_view::npos)
    return bad("the release key's file is not two 56-character lines");
  // The key line is parsed as a one-line public key, so it must decode to the 42-byte "Ed" record.
  auto key = parse_public_key(key_line);
  if (!key.ok()) return bad("the release key's key line: " + key.error().message);
  // The comment names the same key id.
  if (comment.substr(40) != key_id_text(key.value().key_id))
    return bad("the release key's comment names key " + std::string(comment.substr(40)) + ", not its own key " +
               key_id_text(key.value().key_id));
  return key;
}

namespace {

// sig keeps the whole 74-byte decoded line (2 + 8 + 64). Callers skip 10 bytes to reach the
// 64-byte signature.
struct Parsed {
  std::string trusted;
  bool prehashed = false;
  std::vector<unsigned char> sig;  // algorithm (2) | key id (8) | signature (64)
};

// Reads the four lines and checks the key id and the trusted comment's
// signature, which covers the package's signature and the comment but not the
// package: it can be checked before the package is at hand.
Parsed parse_and_check_comment(const PublicKey& key, std::string_view signature_file) {
  init();
  const auto lines = lines_of(signature_file);
  // Exactly four lines are needed. A trailing line feed is fine, but a blank line anywhere else
  // makes five lines and is refused.
  if (lines.size() != 4) throw refused("the signature is not in the minisign format (it needs four lines)");
  if (lines[0].substr(0, kUntrusted.size()) != kUntrusted)
    throw refused("the signature's first line is not an untrusted comment");
  if (lines[2].substr(0, kTrusted.size()) != kTrusted)
    throw refused("the signature's third line is not a trusted comment");
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  if (trusted.size() > kMaxCommentLength) throw refused("the signature's trusted comment is too long");

  auto sig = base64(lines[1]);
  if (!sig || sig->size() != 74) throw refused("the signature line is not valid");
  // "ED" marks a signature over a hash of the package. "Ed" marks one over the package bytes. Any
  // other pair is refused here, before any key is used.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
    throw refused("the signature uses an unknown algorithm");
  // The key id is compared before any cryptographic check, so a package signed with another key
  // gets a message naming both ids.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    std::array<uint8_t, 8> id{};
    std::memcpy(id.data(), sig->data() + 2, 8);
    throw refused("the package was signed with another key (key id " + key_id_text(id) + ", expected " +
                      key_id_text(key.key_id) + ")");
  }
  const unsigned char* signature = sig->data() + 10;
  const auto global = base64(lines[3]);
  if (!global || global->size() != 64) throw refused("the trusted comment's signature line is not valid");
  // The global signature covers the 64-byte package signature followed by the trusted comment
  // text. A comment therefore cannot be paired with a different package signature.
  std::vector<unsigned char> signed_comment(signature, signature + 64);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()))
    throw refused("the trusted comment's signature does not match");
  return Parsed{std::string(trusted), prehashed, std::move(*sig)};
}

}  // namespace

// Checks only the comment and returns it. The update check calls it while only the manifest's
// signature text is at hand.
std::string trusted_comment(const PublicKey& key, std::string_view signature_file) {
  return parse_and_check_comment(key, signature_file).trusted;
}

// Repeats the full comment check, then verifies the package signature against the message, so a
// caller needs no separate trusted_comment call.
Verified verify(const PublicKey& key, std::string_view message, std::string_view signature_file) {
  const Parsed p = parse_and_check_comment(key, signature_file);
  const unsigned char* signature = p.sig.data() + 10;
  int bad;
  // For "ED", the whole message is hashed with libsodium's generic hash at its largest output size
  // (64 bytes). The signature is then verified over that hash, not over the message.
  if (p.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                      key.key.data());
  }
  // A nonzero result from either branch means the package bytes are not the signed ones.
  if (bad) throw refused("the signature does not match the package");
  return Verified{p.trusted, p.prehashed};
}

}  // namespace velantor::minisign

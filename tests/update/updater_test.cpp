// The updater's parts that need no network: minisign signatures, versions,
// release manifests and installing a package.
#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "velantor/minisign.hpp"
#include "velantor/updater.hpp"

namespace fs = std::filesystem;
using korbi::Json;
namespace ms = velantor::minisign;
namespace up = velantor::updater;

namespace {

// ---- a signer of our own, on OpenSSL, following the minisign format --------

std::string b64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started three-byte group plus a NUL. For
  // example, 42 bytes give 56 characters and 57 bytes of room. It returns the count without the
  // NUL, so the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// BLAKE2b-512 gives a 64-byte digest. This is the hash that the prehashed "ED" form signs in place
// of the message.
std::string blake2b512(const std::string& message) {
  unsigned char out[64];
  unsigned int len = 0;
  EVP_Digest(message.data(), message.size(), out, &len, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Holds an Ed25519 key pair made by OpenSSL and an 8-byte key id drawn from a seeded mt19937_64.
// The same seed gives the same id but a new key each time, which is how a signer with the right id
// and another key is made.
struct Signer {
  EVP_PKEY* pkey = nullptr;
  std::string key_id;  // 8 bytes

  explicit Signer(uint64_t id_seed) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    std::mt19937_64 rng(id_seed);
    // Keeps the low byte of each of eight draws.
    for (int i = 0; i < 8; ++i) key_id.push_back(static_cast<char>(rng() & 0xff));
  }
  // The signer owns pkey and frees it here. Copying is deleted, so the key is freed once.
  ~Signer() { EVP_PKEY_free(pkey); }
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  // Ed25519 signs the whole message in one EVP_DigestSign call with no separate digest, and its
  // signature is always 64 bytes.
  std::string raw_sign(const std::string& message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey);
    size_t len = 64;
    std::string sig(64, '\0');
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    return sig;
  }

  // The key line is the base64 of "Ed", the 8-byte id and the 32-byte raw public key: 42 bytes, or
  // 56 characters.
  std::string public_key_file() const {
    unsigned char pk[32];
    size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(pkey, pk, &len);
    return "untrusted comment: test key\n" + b64("Ed" + key_id + std::string(reinterpret_cast<char*>(pk), 32)) + "\n";
  }
  // Reads the key back through the parser under test, so both sides use the same parsed form.
  ms::PublicKey public_key() const { return ms::parse_public_key(public_key_file()).value(); }

  // The first signature covers the message itself ("Ed") or its BLAKE2b-512 hash ("ED"). The
  // global signature covers that signature followed by the trusted comment text, so editing the
  // comment invalidates the global signature. The output has four lines: the untrusted comment,
  // the tagged signature, the trusted comment and the global signature.
  std::string sign(const std::string& message, bool prehashed, const std::string& trusted = "timestamp:1 file:pkg") const {
    const std::string sig = raw_sign(prehashed ? blake2b512(message) : message);
    const std::string global = raw_sign(sig + trusted);
    return "untrusted comment: signature from test key\n" + b64(std::string(prehashed ? "ED" : "Ed") + key_id + sig) +
           "\ntrusted comment: " + trusted + "\n" + b64(global) + "\n";
  }
};

// Made with the minisign tool: a key, a message, and one signature of each form.
constexpr const char* kToolKey =
    "untrusted comment: minisign public key 74983E6C11E4AF82\n"
    "RWSCr+QRbD6YdJlc4D2yAz6vg0lYNiWIMVOMcbgTTYghX02eBc2uwoFm\n";
// The message ends in a newline. The one-byte-off message below has the same length but ends in
// "!".
constexpr const char* kToolMessage = "hello velantor package\n";
// The prehashed form of a signature over kToolMessage, made by the tool with kToolKey.
constexpr const char* kToolPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUSCr+QRbD6YdMckEgIkVqTT37ddP/eQPwv+Yeh4Qk6n71Yj5uc1LK+DsZxlQj73dfT4acYBhs4WBx0duO1oQsQ4vRpz+unOrwo=\n"
    "trusted comment: timestamp:1 file:msg.bin\n"
    "WWRzrcesLt0mZ87vxpVL3pJ0U6AHcEe/WXTNzPvKr/lZ9HRjBlJTrXn6Tq/dYCQRQdxUXY9oyR7jXxqRfiM/AA==\n";
// The legacy form of a signature over kToolMessage, made by the tool with the same key.
constexpr const char* kToolLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWSCr+QRbD6YdAb4tkMyMY45jR7fpCq/F91QbtJ3pnkBK5OxEA9dNJt4lxKYUP33MJi6mKK4jiWACgViqG/LnUh1n9lzVsoDBQw=\n"
    "trusted comment: legacy one\n"
    "KTA5iC5N5Fdbhjo9AbUyAHRopt4MNei06HX/6KXS+Cp+Ur+FgYHnTYDcoenmP4T865wMNHxRUSIPkLpIzOQxDw==\n";

}  // namespace

TEST(Minisign, AcceptsSignaturesOfTheMinisignTool) {
  const auto key = ms::parse_public_key(kToolKey);
  ASSERT_TRUE(key.ok()) << key.error().message;
  // The id text must equal the one the tool wrote in the key file's untrusted comment.
  EXPECT_EQ(ms::key_id_text(key.value().key_id), "74983E6C11E4AF82");
  const auto pre = ms::verify(key.value(), kToolMessage, kToolPrehashed);
  EXPECT_TRUE(pre.prehashed);
  EXPECT_EQ(pre.trusted_comment, "timestamp:1 file:msg.bin");
  const auto legacy = ms::verify(key.value(), kToolMessage, kToolLegacy);
  EXPECT_FALSE(legacy.prehashed);
  EXPECT_EQ(legacy.trusted_comment, "legacy one");
  // The same, one byte off.
  EXPECT_THROW(ms::verify(key.value(), "hello velantor package!", kToolPrehashed), korbi::Failure);
  EXPECT_THROW(ms::verify(key.value(), "hello velantor package!", kToolLegacy), korbi::Failure);
}

TEST(Minisign, SignaturesMadeByTheFormatsRules) {
  Signer signer(1);
  // 100000 bytes, signed once in each form.
  const std::string package(100000, 'p');
  for (bool prehashed : {true, false}) {
    const std::string sig = signer.sign(package, prehashed);
    EXPECT_EQ(ms::verify(signer.public_key(), package, sig).prehashed, prehashed);
    // Lines ended by CR LF read the same.
    std::string crlf;
    // Turns each \n into \r\n, leaving every other byte as it is.
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_NO_THROW(ms::verify(signer.public_key(), package, crlf));
  }
}

TEST(Minisign, RefusesWhatIsNotGenuine) {
  // signer and same_id_other_key share seed 1, so they share the key id but not the key.
  Signer signer(1), other(2), same_id_other_key(1);
  const std::string package = "package bytes \x01\x02\x03";
  std::string flipped = package;
  // Flips the low bit of byte 3 and nothing else.
  flipped[3] ^= 0x01;
  const std::string good = signer.sign(package, true);

  auto edit_trusted = [&](bool prehashed) {
    std::string s = signer.sign(package, prehashed, "timestamp:1 file:pkg");
    // Replaces the comment text with text of the same length, so only the signed bytes differ.
    s.replace(s.find("file:pkg"), 8, "file:pkh");
    return s;
  };
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  // g[0] is the untrusted comment, g[1] the signature, g[2] the trusted comment and g[3] the
  // global signature. The cases below rebuild signatures from these lines.
  const auto g = lines(good);

  struct Case {
    const char* name;
    std::string message;
    std::string signature;
  };
  // Every case must throw korbi::Failure. Each breaks one thing: the message, the key, the trusted
  // comment, the algorithm tag, the line order, the base64 or the global signature.
  const Case cases[] = {
      {"flipped package byte (prehashed)", flipped, good},
      {"flipped package byte (legacy)", flipped, signer.sign(package, false)},
      {"another key id", package, other.sign(package, true)},
      {"right key id, another key", package, same_id_other_key.sign(package, true)},
      {"edited trusted comment (prehashed)", package, edit_trusted(true)},
      {"edited trusted comment (legacy)", package, edit_trusted(false)},
      {"unsigned package", package, ""},
      {"signature of a different form", package, g[0] + "\n" + b64("Ex" + signer.key_id + std::string(64, 'x')) + "\n" + g[2] + "\n" + g[3] + "\n"},
      {"no trusted comment", package, g[0] + "\n" + g[1] + "\n"},
      {"comment lines swapped", package, g[2] + "\n" + g[1] + "\n" + g[0] + "\n" + g[3] + "\n"},
      {"broken base64", package, g[0] + "\n" + g[1].substr(1) + "\n" + g[2] + "\n" + g[3] + "\n"},
      {"trusted comment signed by another key", package,
       g[0] + "\n" + g[1] + "\n" + g[2] + "\n" + lines(other.sign(package, true))[3] + "\n"},
  };
  for (const auto& c : cases) EXPECT_THROW(ms::verify(signer.public_key(), c.message, c.signature), korbi::Failure) << c.name;
  // The same good signature passes, so each refusal above comes from its one change.
  EXPECT_NO_THROW(ms::verify(signer.public_key(), package, good));

  // A key-id mismatch must say so in its message. That the call throws at all is already required
  // by the "another key id" case.
  try {
    ms::verify(signer.public_key(), package, other.sign(package, true));
  } catch (const korbi::Failure& e) {
    EXPECT_NE(std::string(e.what()).find("another key"), std::string::npos) << e.what();
  }
}

TEST(Minisign, PublicKeyForms) {
  Signer signer(3);
  const std::string file = signer.public_key_file();
  EXPECT_TRUE(ms::parse_public_key(file).ok());
  // The key line alone, without its comment line, is accepted too.
  EXPECT_TRUE(ms::parse_public_key(file.substr(file.find('\n') + 1)).ok());  // the key line alone
  // Each refusal says what is wrong.
  const std::pair<std::string, std::string> bad[] = {
      {std::string(), "one base64 line"},
      {"a\nb\nc\n", "one base64 line"},
      {"garbage\n", "not base64"},
      {file.substr(0, file.size() - 5), "not an Ed25519 key"},  // 39 bytes
      {std::string("untrusted comment: x\n") + b64("ED" + std::string(40, 'k')) + "\n", "not an Ed25519 key"},
      {b64("Ed" + std::string(39, 'k')), "not an Ed25519 key"},
  };
  // Each refusal is InvalidInput, and its message contains the expected reason.
  for (const auto& [text, why] : bad) {
    const auto key = ms::parse_public_key(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_EQ(key.error().kind, korbi::ErrorKind::InvalidInput) << text;
    EXPECT_NE(key.error().message.find(why), std::string::npos) << text << ": " << key.error().message;
  }
}

// ---- versions and manifests ---------------------------------------------------

TEST(UpdaterVersion, SemanticOrder) {
  // Each is below the next.
  const char* ascending[] = {"0.9.9",     "1.0.0-alpha",     "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",            "1.0.1",
                             "1.2.0",     "1.10.0",          "2.0.0"};
  // Each neighbouring pair is checked in both directions, so the comparison is ordered both ways.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto a = up::Version::parse(ascending[i]), b = up::Version::parse(ascending[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok()) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(up::compare(a.value(), b.value()), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(up::compare(b.value(), a.value()), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // A leading "v" and the build metadata after "+" do not count in the comparison.
  EXPECT_EQ(up::compare(up::Version::parse("v1.2.3+build.7").value(), up::Version::parse("1.2.3").value()), 0);
  // Each refusal names the text and the part that is wrong.
  const std::pair<const char*, const char*> bad[] = {
      {"", "MAJOR.MINOR.PATCH"},        {"1", "MAJOR.MINOR.PATCH"},
      {"1.2", "MAJOR.MINOR.PATCH"},     {"1.2.3.4", "MAJOR.MINOR.PATCH"},
      {"01.2.3", "\"01\" is not a number"}, {"1.2.x", "\"x\" is not a number"},
      {"1.2.3-", "pre-release identifier \"\""}, {"1.2.3-01", "pre-release identifier \"01\""},
      {"1..3", "\"\" is not a number"},     {"1.2.3+", "build identifier \"\""},
      {" 1.2.3", "\" 1\" is not a number"},
  };
  for (const auto& [text, why] : bad) {
    const auto v = up::Version::parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error().kind, korbi::ErrorKind::InvalidInput) << text;
    // rfind with position 0 tests that the message starts with the quoted text.
    EXPECT_EQ(v.error().message.rfind("\"" + std::string(text) + "\" is not a semantic version: ", 0), 0u)
        << v.error().message;
    EXPECT_NE(v.error().message.find(why), std::string::npos) << v.error().message;
  }
}

TEST(UpdaterManifest, OnlyANewerVersionWithOurPackageIsAnUpdate) {
  const auto current = up::Version::parse("1.0.0").value();
  const std::vector<std::string> targets = {"linux-x86_64"};
  // Two platforms are listed, and only linux-x86_64 is in targets.
  auto manifest = [](const std::string& version) {
    return Json{{"version", version},
                {"date", "2026-05-01"},
                {"notes", "<p>notes</p>"},
                {"platforms",
                 {{"windows-x86_64", {{"url", "https://h/w.zip"}, {"signature", "w"}}},
                  {"linux-x86_64", {{"url", "https://h/l.tar.gz"}, {"signature", "sig"}}}}}};
  };
  // An equal version, an older one and a pre-release of the current version (1.0.0-rc.1 is below
  // 1.0.0) give no update.
  EXPECT_FALSE(up::read_manifest(manifest("1.0.0"), current, targets));
  EXPECT_FALSE(up::read_manifest(manifest("0.9.0"), current, targets));
  EXPECT_FALSE(up::read_manifest(manifest("1.0.0-rc.1"), current, targets));
  // Not newer: no update, whatever the rest holds.
  EXPECT_FALSE(up::read_manifest(Json{{"version", "0.1.0"}}, current, targets));

  // The URL and signature come from the entry for our target, not from the windows one.
  const auto r = up::read_manifest(manifest("1.0.1"), current, targets);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "1.0.1");
  EXPECT_EQ(r->url, "https://h/l.tar.gz");
  EXPECT_EQ(r->signature, "sig");
  EXPECT_EQ(r->notes, "<p>notes</p>");
  EXPECT_EQ(r->date, "2026-05-01");
  // raw keeps the whole manifest as it was read.
  EXPECT_EQ(r->raw, manifest("1.0.1"));

  // Three variants of a newer manifest, each with a fault in our target's entry: a plain-http
  // address, no entry, or no signature.
  Json http = manifest("2.0.0");
  http["platforms"]["linux-x86_64"]["url"] = "http://h/l.tar.gz";
  Json no_target = manifest("2.0.0");
  no_target["platforms"].erase("linux-x86_64");
  Json no_signature = manifest("2.0.0");
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  // Each of these throws. The newer manifest holding only a version throws, while the older one
  // without platforms above gave no update, so the version is judged before the rest is read.
  for (const Json& bad : {Json::array(), Json{{"version", 2}}, Json{{"version", "two"}}, Json{{"version", "2.0.0"}},
                          http, no_target, no_signature})
    EXPECT_THROW(up::read_manifest(bad, current, targets), korbi::Failure) << bad.dump();
}

TEST(UpdaterManifest, TheSignatureVouchesForVersionAndTarget) {
  Signer signer(5), other(6);
  const auto current = up::Version::parse("1.5.0").value();
  up::Release release;
  release.version = "99.0.0";
  release.target = "linux-x86_64";
  // The comment has the form "velantor <version> <target>".
  EXPECT_EQ(up::release_comment("99.0.0", "linux-x86_64"), "velantor 99.0.0 linux-x86_64");
  EXPECT_NO_THROW(up::check_release_comment("velantor 99.0.0 linux-x86_64", release, current));

  struct Case {
    const char* name;
    std::string comment;
    std::string announced;
    const char* reason;
  };
  // Either the comment does not match the announced version and target exactly, so the error says
  // "vouches for", or it matches but the version is not above the current one, so the error says
  // "not newer".
  const Case cases[] = {
      {"an older package announced as new", "velantor 1.0.0 linux-x86_64", "99.0.0", "vouches for"},
      {"another target", "velantor 99.0.0 linux-aarch64", "99.0.0", "vouches for"},
      {"minisign's default comment", "timestamp:1 file:velantor.tar.gz", "99.0.0", "vouches for"},
      {"the same version with other build metadata", "velantor 99.0.0+b linux-x86_64", "99.0.0+a", "vouches for"},
      {"trailing text", "velantor 99.0.0 linux-x86_64 extra", "99.0.0", "vouches for"},
      {"signed as the running version", "velantor 1.5.0 linux-x86_64", "1.5.0", "not newer"},
      {"signed as an older version", "velantor 1.4.9 linux-x86_64", "1.4.9", "not newer"},
  };
  for (const auto& c : cases) {
    up::Release r = release;
    r.version = c.announced;
    try {
      up::check_release_comment(c.comment, r, current);
      // Reaching this line means the comment was accepted.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const korbi::Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }

  // The comment comes from the signature only when its own signature checks
  // out: the package is not needed for that.
  const std::string sig = signer.sign("package", true, "velantor 99.0.0 linux-x86_64");
  // No package is passed: trusted_comment checks only the global signature over the comment.
  EXPECT_EQ(ms::trusted_comment(signer.public_key(), sig), "velantor 99.0.0 linux-x86_64");
  std::string edited = sig;
  // Base64 has no '.', so the first "99.0.0" in the text is the one in the trusted comment line.
  edited.replace(edited.find("99.0.0"), 6, "98.0.0");
  EXPECT_THROW(ms::trusted_comment(signer.public_key(), edited), korbi::Failure);
  // A good signature read with another signer's key is refused.
  EXPECT_THROW(ms::trusted_comment(other.public_key(), sig), korbi::Failure);
  // A manifest's target is the one its package is for.
  const Json manifest{{"version", "2.0.0"},
                      {"platforms", {{"linux-aarch64", {{"url", "https://h/a.tar.gz"}, {"signature", "s"}}}}}};
  // Of the two targets, only linux-aarch64 has an entry in the manifest, so it is picked.
  EXPECT_EQ(up::read_manifest(manifest, current, {"linux-x86_64", "linux-aarch64"})->target, "linux-aarch64");
}

TEST(UpdaterManifest, OwnTargetIsLinuxAndTheProcessor) {
  const std::string t = up::own_target();
  // rfind with position 0 tests the "linux-" prefix. The size check requires a processor name
  // after it.
  EXPECT_EQ(t.rfind("linux-", 0), 0u);
  EXPECT_GT(t.size(), 6u);
}

// ---- installing ---------------------------------------------------------------------

namespace {

// type defaults to a regular file. A non-empty link makes the entry a symbolic link or, with
// hardlink set, a hard link.
struct Entry {
  std::string path;
  std::string data;
  unsigned type = AE_IFREG;
  std::string link;  // symlink target
  bool hardlink = false;
};

// Writes a pax-restricted tar, gzipped unless gzip is false, into a 1 MiB buffer. used receives
// the number of bytes written, which becomes the string's final size.
std::string make_archive(const std::vector<Entry>& entries, bool gzip = true) {
  archive* a = archive_write_new();
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::string out;
  out.resize(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, 0755);
    if (!e.link.empty()) {
      if (e.hardlink)
        archive_entry_set_hardlink(en, e.link.c_str());
      else
        archive_entry_set_symlink(en, e.link.c_str());
    }
    // Links and non-regular entries are declared with size 0, and their data is not written.
    archive_entry_set_size(en, e.type == AE_IFREG && !e.hardlink ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, en);
    if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Bytes that do not compress.
std::string noise(size_t n) {
  // The fixed seed gives the same bytes on every call. Random bytes barely compress, so 200000 of
  // them stay long enough that cutting the archive at 100000 bytes leaves the data damaged.
  std::mt19937 rng(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xff);
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A program for this machine: the ELF header of the running test program,
// then `rest`.
std::string program(const std::string& rest) {
  // The first sizeof(Elf64_Ehdr) bytes of the running test program, read once and kept for later
  // calls.
  static const std::string head = read_file("/proc/self/exe").substr(0, sizeof(Elf64_Ehdr));
  return head + rest;
}

// The same with one change to its header.
std::string program_with(const std::function<void(std::string&)>& change) {
  // 4096 zero bytes follow the header, so a changed header still has a body after it.
  std::string p = program(std::string(4096, '\0'));
  change(p);
  return p;
}

// memcpy writes the value in the machine's own byte order at any offset, without an alignment
// requirement.
void set16(std::string& p, std::size_t offset, uint16_t value) { std::memcpy(p.data() + offset, &value, 2); }

// A temporary folder holding a file named velantor with the text "old executable" and mode 0750.
// The folder is removed when the object ends.
struct InstallDir {
  fs::path dir;
  fs::path exe;
  InstallDir() {
    dir = fs::temp_directory_path() /
          ("velantor-install-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    exe = dir / "velantor";
    std::ofstream(exe, std::ios::binary) << "old executable";
    // Mode 0750 lets the install test check that these bits carry over to the new executable.
    fs::permissions(exe, fs::perms(0750));
  }
  // The error_code overload keeps the destructor from throwing if removal fails.
  ~InstallDir() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Only the executable: no folder or file left behind.
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

}  // namespace

TEST(UpdaterInstall, ReplacesTheExecutableWithThePackagedOne) {
  InstallDir d;
  // The length 23 is passed explicitly, so the bytes after the embedded NUL are kept.
  const std::string fresh = program(std::string("new executable\0with nul", 23));
  // Only ./velantor replaces the executable. Folder entries and doc/README must not be left in the
  // install folder, as the single entry checked below shows.
  up::install_package(make_archive({{"./", "", AE_IFDIR},
                                    {"./velantor", fresh},
                                    {"./doc/", "", AE_IFDIR},
                                    {"./doc/README", "read me"}}),
                      d.exe);
  EXPECT_EQ(read_file(d.exe), fresh);
  // The old file's permission bits.
  EXPECT_EQ(fs::status(d.exe).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(d.entries(), 1u);

  // A package with only the executable, at the top level.
  up::install_package(make_archive({{"velantor", program("second")}}), d.exe);
  // A package with the executable at the top level, without "./", installs as well.
  EXPECT_EQ(read_file(d.exe), program("second"));
}

// The signature vouches for who made a package, not that its "velantor"
// runs here: a text file or another machine's program, correctly signed, is
// refused before it replaces anything.
TEST(UpdaterInstall, RefusesAnExecutableThisMachineCannotRun) {
  Signer signer(9);
  uint16_t own_machine = 0;
  // Reads e_machine from this program's own header, in the machine's byte order.
  std::memcpy(&own_machine, program("").data() + offsetof(Elf64_Ehdr, e_machine), 2);
  // Picks a processor other than this one, so that the header is genuine in every field but one.
  const uint16_t other_machine = own_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  struct Case {
    const char* name;
    std::string executable;
    const char* reason;  // part of the error
  };
  const Case cases[] = {
      {"a shell script", "#!/bin/sh\necho new velantor\n", "is not a program for Linux (no ELF executable)"},
      {"a text file", std::string(100, 't'), "is not a program for Linux"},
      {"the ELF magic alone", "\x7f" "ELF", "damaged ELF header"},
      {"a header cut short", program("").substr(0, 40), "damaged ELF header"},
      {"another processor's program",
       program_with([&](std::string& p) { set16(p, offsetof(Elf64_Ehdr, e_machine), other_machine); }),
       other_machine == EM_AARCH64 ? "is built for AArch64, not for this machine (x86-64)"
                                   : "is built for x86-64, not for this machine (AArch64)"},
      {"another class", program_with([](std::string& p) { p[EI_CLASS] = p[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64; }),
       "-bit program; this machine runs"},
      {"another byte order", program_with([](std::string& p) { p[EI_DATA] = p[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; }),
       "another byte order"},
      {"an object file", program_with([](std::string& p) { set16(p, offsetof(Elf64_Ehdr, e_type), ET_REL); }),
       "is an ELF file but not an executable program"},
      {"no program headers", program_with([](std::string& p) { set16(p, offsetof(Elf64_Ehdr, e_phnum), 0); }),
       "nothing to run"},
  };
  // Each case gets a fresh install folder. The package is signed and verified first, to show that
  // the refusal comes from the executable check and not from the signature.
  for (const auto& c : cases) {
    InstallDir d;
    const std::string package = make_archive({{"velantor", c.executable}});
    ms::verify(signer.public_key(), package, signer.sign(package, true, "velantor 99.0.0 linux-x86_64"));
    try {
      up::install_package(package, d.exe);
      ADD_FAILURE() << c.name << ": installed";
    } catch (const korbi::Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
      // Every such error starts with the package's "velantor" and its quotes.
      EXPECT_EQ(std::string(e.what()).rfind("the package's \"velantor\" ", 0), 0u) << e.what();
    }
    // A refused package leaves the old file unchanged, with nothing else beside it.
    EXPECT_EQ(read_file(d.exe), "old executable") << c.name;
    EXPECT_EQ(d.entries(), 1u) << c.name;
  }
}

TEST(UpdaterInstall, RefusesEntriesThatWouldEscapeAndLeavesTheExecutable) {
  const std::string good = "new";
  struct Case {
    const char* name;
    std::string package;
    const char* reason;  // part of the error
  };
  // Each package breaks one rule: an entry that leaves the folder, a link, an entry that is
  // neither a file nor a folder, the executable twice or not at all, or an archive that is not
  // gzip, not an archive at all, or damaged.
  const Case cases[] = {
      {"absolute path", make_archive({{"velantor", good}, {"/tmp/velantor-escape", "x"}}), "absolute"},
      {"parent folder", make_archive({{"velantor", good}, {"../velantor", "x"}}), "out of the package"},
      {"parent folder inside", make_archive({{"velantor", good}, {"a/../../x", "x"}}), "out of the package"},
      {"symbolic link", make_archive({{"velantor", "", AE_IFLNK, "/bin/sh"}}), "is a link"},
      {"hard link", make_archive({{"a", good}, {"velantor", "", AE_IFREG, "a", true}}), "is a link"},
      {"link to a folder", make_archive({{"d", "", AE_IFLNK, ".."}, {"velantor", good}}), "is a link"},
      {"fifo", make_archive({{"velantor", good}, {"pipe", "", AE_IFIFO}}), "neither a file nor a folder"},
      {"character device", make_archive({{"velantor", good}, {"null", "", AE_IFCHR}}), "neither a file nor a folder"},
      {"twice the executable", make_archive({{"velantor", good}, {"./velantor", "evil"}}), "twice"},
      {"no executable", make_archive({{"other", good}}), "holds no"},
      {"executable is a folder", make_archive({{"velantor/", "", AE_IFDIR}}), "holds no"},
      {"not compressed", make_archive({{"velantor", good}}, false), "not a .tar.gz"},
      {"not an archive", std::string(500, 'z'), "not a .tar.gz"},
      {"cut short", make_archive({{"velantor", noise(200000)}}).substr(0, 100000), "damaged"},
  };
  for (const auto& c : cases) {
    InstallDir d;
    try {
      up::install_package(c.package, d.exe);
      ADD_FAILURE() << c.name << ": installed";
    } catch (const korbi::Failure& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(read_file(d.exe), "old executable") << c.name;
    EXPECT_EQ(d.entries(), 1u) << c.name;
  }
  // The absolute-path entry must not have been written anywhere, even though the install was
  // refused.
  EXPECT_FALSE(fs::exists("/tmp/velantor-escape"));
}

TEST(UpdaterInstall, LimitsWhatAPackageMayUnpack) {
  InstallDir d;
  up::InstallLimits limits;
  // 5000 bytes in one entry is over the 1000-byte limit.
  limits.max_entry_bytes = 1000;
  EXPECT_THROW(up::install_package(make_archive({{"velantor", std::string(5000, 'a')}}), d.exe, "velantor", limits),
               korbi::Failure);
  // Resets to the defaults, so only the entry count is tight: four entries against a limit of
  // three.
  limits = {};
  limits.max_entries = 3;
  EXPECT_THROW(up::install_package(make_archive({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"velantor", "4"}}), d.exe,
                                   "velantor", limits),
               korbi::Failure);
  // Neither refused package touched the executable or left anything behind.
  EXPECT_EQ(read_file(d.exe), "old executable");
  EXPECT_EQ(d.entries(), 1u);
}

// The application context: identity, settings, the updater's settings, the
// window icon and the tables it carries.
#include "velantor/context.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "velantor_build_settings.hpp"

using namespace velantor;

namespace {

// Built once on first call and shared by every test in this file; tests that must change the
// context take their own copy from generated_context() instead.
const Context& context() {
  static const Context c = generated_context();
  return c;
}

// Base64-encodes size bytes with the given libsodium variant. sodium_base64_ENCODED_LEN counts the
// terminating NUL, so the string is first sized to hold it and then cut back at the first NUL. For
// 42 bytes in the original variant that is 57 bytes allocated and 56 characters kept.
std::string b64(const void* data, size_t size, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A Minisign public key in the updater's form, from its parts.
std::string make_pubkey(const std::array<uint8_t, 8>& id, const std::array<uint8_t, 32>& pk, const char tag[2] = "Ed",
                        bool swap_id_in_comment = false) {
  // The 42-byte key record holds two tag bytes, then the 8-byte key id, then the 32-byte public
  // key. Encoded with padding, it becomes the 56-character second line of the key file.
  unsigned char record[42];
  record[0] = static_cast<unsigned char>(tag[0]);
  record[1] = static_cast<unsigned char>(tag[1]);
  std::memcpy(record + 2, id.data(), 8);
  std::memcpy(record + 10, pk.data(), 32);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // Writes the id as 16 uppercase hex digits, last byte first. With swap_id_in_comment the bytes
  // come out in stored order instead, so for an id that differs when reversed, the comment names a
  // different key than the one the record holds.
  for (int i = 7; i >= 0; --i) {
    const uint8_t b = id[swap_id_in_comment ? 7 - i : i];
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  // The key file is the 40-character comment prefix, 16 hex digits, a newline, the 56-character
  // record and a newline: 114 bytes in all.
  const std::string file = "untrusted comment: minisign public key: " + hex + "\n" +
                           b64(record, sizeof record, sodium_base64_VARIANT_ORIGINAL) + "\n";
  // The whole file is encoded again without padding. 114 bytes are 38 groups of three, which gives
  // the 152 characters the tests expect.
  return b64(file.data(), file.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

}  // namespace

TEST(Context, IdentityAndPackage) {
  const ContextConfig& c = context().configuration;
  EXPECT_EQ(c.product_name, "Velantor");
  EXPECT_EQ(c.executable_name, "Velantor");
  EXPECT_EQ(c.version, "0.0.43");
  EXPECT_EQ(c.identifier, "com.quorv.velantor");

  const PackageInfo& p = context().package_info;
  EXPECT_EQ(p.name, "Velantor");
  // SemVer fields are major, minor, patch, pre-release and build, as the parse of "1.2.3-rc.1+b5"
  // below shows; to_string leaves out the parts that are empty.
  EXPECT_EQ(p.version, (SemVer{0, 0, 43, "", ""}));
  EXPECT_EQ(p.version.to_string(), "0.0.43");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Velantor Tool");
  EXPECT_EQ(p.package_name, "velantor");
}

TEST(Context, SettingsAndAbsentParts) {
  const ContextConfig& c = context().configuration;
  EXPECT_EQ(c.app_settings, AppSettings{});  // nothing declared: no window, no policy, flags off
  EXPECT_TRUE(c.app_settings.windows.empty());
  EXPECT_FALSE(c.app_settings.csp.has_value());
  // ASSERT rather than EXPECT, because the checks below dereference dev_url and must not run when
  // it is empty.
  ASSERT_TRUE(c.build_settings.dev_url);
  EXPECT_EQ(c.build_settings.dev_url->scheme, "http");
  EXPECT_EQ(c.build_settings.dev_url->host, "localhost");
  EXPECT_EQ(c.build_settings.dev_url->port, 1420);
  EXPECT_EQ(c.build_settings.dev_url->path, "/");
  EXPECT_EQ(c.build_settings.dist_dir, std::filesystem::path("../dist"));
  EXPECT_EQ(c.bundle_settings.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/512x512.png",
                                      "icons/icon.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.bundle_settings.minimum_macos_version, "10.13");
  EXPECT_EQ(c.bundle_settings.android_min_sdk, 24u);
  // The application icon is absent, while default_window_icon, tested next, is present.
  EXPECT_FALSE(context().application_icon.has_value());
  EXPECT_FALSE(context().global_api_scripts.has_value());
}

TEST(Context, DefaultWindowIcon) {
  ASSERT_TRUE(context().default_window_icon);
  const Image& icon = *context().default_window_icon;
  EXPECT_EQ(icon.width, 72u);
  EXPECT_EQ(icon.height, 72u);
  // 72 × 72 pixels at four RGBA bytes each is 20736 bytes. The size is asserted because the loop
  // below reads up to index i + 3.
  ASSERT_EQ(icon.rgba.size(), 20736u);
  size_t white = 0;
  // Steps one pixel (four bytes) at a time, and i / 4 is the pixel number shown in the failure
  // message. Every pixel must be fully opaque; the pure white ones are counted.
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    EXPECT_EQ(icon.rgba[i + 3], 255) << "pixel " << i / 4;
    if (icon.rgba[i] == 255 && icon.rgba[i + 1] == 255 && icon.rgba[i + 2] == 255) ++white;
  }
  // The icon is neither blank nor mostly white: it has at least one white pixel and fewer than
  // 2592, which is half of 5184.
  EXPECT_GT(white, 0u);
  EXPECT_LT(white, 72u * 72u / 2);
}

TEST(Context, UpdaterSettings) {
  const auto& plugins = context().configuration.plugin_settings;
  ASSERT_EQ(plugins.size(), 1u);
  const korbi::Json& u = plugins.at("updater");
  std::vector<std::string> keys;
  // Collects the key names in the order the object yields them, so the comparison below fails on
  // any extra key, any missing key or any change in order.
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));
  // The host comes from the build settings header, so the expected endpoints follow whatever host
  // this build was configured with.
  const std::string host(build::kUpdaterHost);
  EXPECT_EQ(u["endpoints"], korbi::Json::array({"https://" + host + "/view/velantor-windows.json",
                                                "https://" + host + "/v3dows/tovrak-velantor.json"}));
  // Each endpoint must be a finished URL: no "{{" template placeholder left in it, no query
  // string, and an https scheme once parsed.
  for (const auto& e : u["endpoints"]) {
    EXPECT_EQ(e.get<std::string>().find("{{"), std::string::npos);
    EXPECT_EQ(e.get<std::string>().find('?'), std::string::npos);
    EXPECT_EQ(Url::parse(e.get<std::string>()).scheme, "https");
  }
  EXPECT_EQ(u["pubkey"], std::string(build::kUpdaterPubkey));

  const UpdaterSettings s = updater_settings(context());
  EXPECT_EQ(s.endpoints.size(), 2u);
  // Without a release key nothing may be installed.
  EXPECT_EQ(s.pubkey, std::string(build::kUpdaterPubkey));
  EXPECT_EQ(s.can_install(), !build::kUpdaterPubkey.empty());
  // updater_can_install() takes no context and must agree with the settings computed from the
  // shared one.
  EXPECT_EQ(updater_can_install(), s.can_install());
}

TEST(Context, UpdaterSettingsFollowTheKeyTheyCarry) {
  // sodium_init returns 0, or 1 when libsodium is already initialised, and -1 on failure; it must
  // succeed before randombytes_buf is used. The random id and key give each run a fresh key.
  ASSERT_GE(sodium_init(), 0);
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> pk{};
  randombytes_buf(id.data(), id.size());
  randombytes_buf(pk.data(), pk.size());
  // A private copy, so that rewriting the updater's pubkey below leaves the shared context
  // untouched.
  Context c = generated_context();
  korbi::Json& u = c.configuration.plugin_settings.at("updater");

  u["pubkey"] = make_pubkey(id, pk);
  const UpdaterSettings with = updater_settings(c);
  // This is the 152 characters computed in make_pubkey. The parsed key must give back the exact id
  // and key bytes.
  EXPECT_EQ(with.pubkey.size(), 152u);
  ASSERT_TRUE(with.key);
  EXPECT_EQ(with.key->key_id, id);
  EXPECT_EQ(with.key->key, pk);
  EXPECT_TRUE(with.can_install());
  EXPECT_EQ(with.endpoints.size(), 2u);

  // An empty string, a string that is not a key, and a number all leave the settings with no key,
  // and so with no right to install.
  for (const korbi::Json& none : {korbi::Json(""), korbi::Json("not a key"), korbi::Json(5)}) {
    u["pubkey"] = none;
    const UpdaterSettings without = updater_settings(c);
    EXPECT_FALSE(without.key) << none;
    EXPECT_FALSE(without.can_install()) << none;
  }
  // Removing the field altogether is refused in the same way.
  u.erase("pubkey");
  EXPECT_FALSE(updater_settings(c).can_install());
}

TEST(Context, UpdaterKeyForm) {
  ASSERT_GE(sodium_init(), 0);
  std::array<uint8_t, 8> id{};
  std::array<uint8_t, 32> pk{};
  randombytes_buf(id.data(), id.size());
  randombytes_buf(pk.data(), pk.size());
  const std::string good = make_pubkey(id, pk);
  ASSERT_EQ(good.size(), 152u);
  // parse_release_key returns a result with ok(), value() and error(); if the good key is refused,
  // the error message is printed.
  const auto key = minisign::parse_release_key(good);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(key.value().key_id, id);
  EXPECT_EQ(key.value().key, pk);

  // An id whose bytes differ when reversed, so swapping the comment order really changes the named
  // key. The last check shows that the same id, with the comment in normal order, is accepted.
  std::array<uint8_t, 8> asymmetric_id{1, 2, 3, 4, 5, 6, 7, 8};
  // Each refusal says what is wrong.
  const std::pair<std::string, std::string> bad[] = {
      {"", "no release key"},
      {good.substr(0, 151), "152 characters"},
      {good + "A", "152 characters"},
      {good.substr(0, 150) + "==", "not base64"},
      {make_pubkey(id, pk, "Ex"), "not an Ed25519 key"},
      {make_pubkey(asymmetric_id, pk, "Ed", /*swap_id_in_comment=*/true), "names key"},
  };
  // Each bad input fails for one reason: it is empty; it has 151 or 153 characters; it has 152
  // characters ending in '=' padding, which the unpadded form rejects as not base64; its tag is
  // not "Ed"; or its comment names an id other than the record's. Every refusal must be
  // InvalidInput, and its message must contain the listed phrase.
  for (const auto& [b, why] : bad) {
    const auto refused = minisign::parse_release_key(b);
    ASSERT_FALSE(refused.ok()) << b;
    EXPECT_EQ(refused.error().kind, korbi::ErrorKind::InvalidInput) << b;
    EXPECT_NE(refused.error().message.find(why), std::string::npos) << refused.error().message;
  }
  EXPECT_TRUE(minisign::parse_release_key(make_pubkey(asymmetric_id, pk)).ok());
}

TEST(Context, LiteralsThatDoNotParseThrow) {
  // A full version survives parse followed by to_string unchanged.
  EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b5"), (SemVer{1, 2, 3, "rc.1", "b5"}));
  EXPECT_EQ(SemVer::parse("1.2.3-rc.1+b5").to_string(), "1.2.3-rc.1+b5");
  // Each of these throws std::invalid_argument: too few or too many parts, a leading zero,
  // non-digits, an empty pre-release or build part, an empty dot-separated identifier, and a
  // negative number.
  for (const char* v : {"", "0.0", "0.0.43.1", "01.0.0", "a.b.c", "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.-3"})
    EXPECT_THROW(SemVer::parse(v), std::invalid_argument) << v;
  // Each of these URL literals throws: an empty string, a host and port with no scheme, a scheme
  // with nothing after it, and "::".
  for (const char* u : {"", "localhost:1420", "http://", "::"}) EXPECT_THROW(Url::parse(u), std::invalid_argument) << u;
}

TEST(Context, BuiltTwiceEqual) {
  // Two independent builds must agree field by field on configuration, package info and the access
  // tables.
  const Context a = generated_context();
  const Context b = generated_context();
  EXPECT_EQ(a.configuration, b.configuration);
  EXPECT_EQ(a.package_info, b.package_info);
  EXPECT_EQ(a.access_control.manifests, b.access_control.manifests);
  EXPECT_EQ(a.access_control.granted_commands, b.access_control.granted_commands);
  EXPECT_EQ(a.access_control.command_scopes, b.access_control.command_scopes);
  // The page tables agree on their hash key, and both point at the same asset storage.
  EXPECT_EQ(a.page_assets.hash_key(), b.page_assets.hash_key());
  EXPECT_EQ(a.page_assets.iterate_assets().data(), b.page_assets.iterate_assets().data());  // referred to, not copied
  // The icon's pixel bytes likewise sit at one address shared by both contexts.
  EXPECT_EQ(a.default_window_icon->rgba.data(), b.default_window_icon->rgba.data());
  // Each context has stores of its own.
  EXPECT_NE(a.access_control.command_scope_caches.at(1), b.access_control.command_scope_caches.at(1));
}

TEST(Context, JudgeAndPage) {
  // make_judge builds a judge from the context's access tables. check returns a refusal message
  // when it refuses and nothing when it allows, so EXPECT_FALSE here means allowed.
  const auto judge = make_judge(context());
  ASSERT_TRUE(judge);
  EXPECT_FALSE(judge->check("plugin:serialport|open", korbi::Caller{"main", true}, korbi::Json::object()));
  EXPECT_TRUE(judge->check("plugin:window|maximize", korbi::Caller{"main", true}, korbi::Json::object()));

  // Whatever page this build carries, the entry document answers "/" and the
  // log window's address.
  const auto root = serve_page_asset(context(), "/");
  // The entry document is served under the key "/index.html", with an HTML MIME type and no extra
  // headers.
  ASSERT_TRUE(root);
  EXPECT_EQ(root->key, "/index.html");
  EXPECT_EQ(root->mime_type, "text/html");
  EXPECT_TRUE(root->headers.empty());
  // The fragment "#/log" does not change what is served: the body is the same as for "/".
  const auto log = serve_page_asset(context(), "/#/log");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body, root->body);
}

TEST(Context, TheBuiltInPageTable) {
  // Every entry must be found again by its own key; find must return a pointer to that very entry,
  // and get_asset must succeed.
  const PageAssetTable& t = context().page_assets;
  size_t scripts = 0;
  for (const AssetEntry& e : t.iterate_assets()) {
    EXPECT_EQ(t.find(e.asset_key), &e) << e.asset_key;
    EXPECT_TRUE(t.get_asset(e.asset_key)) << e.asset_key;
    // The extension is everything after the last dot. A key with no dot gives npos + 1 == 0, so
    // the whole key is taken and is not counted as a script.
    const auto ext = e.asset_key.substr(e.asset_key.rfind('.') + 1);
    if (ext == "js" || ext == "mjs") ++scripts;
  }
  // There is one script hash per .js or .mjs asset, and the entry document's CSP hash list has the
  // same count.
  EXPECT_EQ(t.script_hashes().size(), scripts);
  EXPECT_EQ(t.page_csp_hashes("/index.html").size(), scripts);
#if VELANTOR_TEST_PAGE_BUILT
  // This build made the page: it must be the one carried.
  ASSERT_FALSE(t.empty());
  EXPECT_GT(scripts, 0u);
#endif
  // A build may carry no page at all; the entry document is required only when the table holds
  // something.
  if (!t.empty()) {
    EXPECT_TRUE(t.find("/index.html"));
  }
}

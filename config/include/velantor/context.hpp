// The application context: identity, settings, package information, the
// updater's settings, the embedded page and the access-control tables. Made
// once at start-up from values fixed when the program was built.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korbi/core.hpp"
#include "velantor/access.hpp"
#include "velantor/assets.hpp"
#include "velantor/minisign.hpp"
#include "velantor/url.hpp"

namespace velantor {

// major.minor.patch[-pre][+build]
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  // Throws std::invalid_argument for text that is not a semantic version.
  static SemVer parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

struct AppSettings {
  // Windows declared by configuration (labels): none, the application core
  // makes both of its windows at run time.
  std::vector<std::string> windows;
  std::optional<std::string> csp;                            // absent: no policy is sent
  std::optional<std::string> dev_csp;                        // absent
  std::vector<std::pair<std::string, std::string>> headers;  // none
  std::vector<std::string> capabilities;                     // empty
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;  // empty
  bool isolation = false;
  bool tray_icon = false;
  bool with_global_api = false;
  bool macos_private_api = false;
  bool operator==(const AppSettings&) const = default;
};

struct BuildSettings {
  std::optional<Url> dev_url;                     // http://localhost:1420/
  std::optional<std::filesystem::path> dist_dir;  // "../dist"
  bool operator==(const BuildSettings&) const = default;
};

struct BundleSettings {
  std::vector<std::string> icons;
  // Packaging defaults for other systems, carried as the shell defines them.
  std::string minimum_macos_version = "10.13";
  std::string minimum_ios_version = "13.0";
  uint32_t android_min_sdk = 24;
  std::string rpm_release = "1";
  uint32_t dmg_window_width = 660, dmg_window_height = 400;
  std::array<int32_t, 2> dmg_app_position{180, 170};
  std::array<int32_t, 2> dmg_applications_position{480, 170};
  bool operator==(const BundleSettings&) const = default;
};

struct ContextConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> executable_name;
  std::optional<std::string> version;
  std::string identifier;
  AppSettings app_settings;
  BuildSettings build_settings;
  BundleSettings bundle_settings;
  std::map<std::string, korbi::Json> plugin_settings;  // "updater" only
  bool operator==(const ContextConfig&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
  bool operator==(const PackageInfo&) const = default;
};

// Pixels as rows of red, green, blue, alpha from the top.
struct Image {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Context {
  ContextConfig configuration;
  PageAssetTable page_assets;
  std::optional<Image> default_window_icon;
  std::optional<std::vector<uint8_t>> application_icon;  // absent
  PackageInfo package_info;
  AccessControl access_control;
  std::optional<std::vector<std::string>> global_api_scripts;  // absent
};

// Builds the context from the values compiled into the program. Reads nothing
// from disk or the environment. It has no failure result: a literal that does
// not parse throws (std::exception); start-up treats that as fatal and ends
// the process with code 101 before any window exists.
Context generated_context();

// ---- the updater -----------------------------------------------------------

// The updater's settings as compiled into this build (CMake cache variables
// VELANTOR_UPDATER_HOST and VELANTOR_UPDATER_PUBKEY); nothing changes them at
// run time.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https release-manifest addresses
  std::string pubkey;                  // "" when the build sets no key
  std::optional<minisign::PublicKey> key;  // parsed (minisign::parse_release_key), when one is set
  // Without a release-signing key the updater must refuse to install
  // anything: nothing downloaded could be checked.
  bool can_install() const { return key.has_value(); }
};
// Reads the "updater" entry of `plugin_settings`.
UpdaterSettings updater_settings(const Context& context);
// The same question without a context: does this build carry a key?
bool updater_can_install();

// ---- what the shell calls ---------------------------------------------------

// The judge for the shell's command dispatch, over the context's grants.
std::shared_ptr<const korbi::Judge> make_judge(const Context& context);

// The answer to a page request of the application's own origin.
inline std::optional<ServedAsset> serve_page_asset(const Context& context, std::string_view request_path) {
  return serve_asset(context.page_assets, request_path);
}

}  // namespace velantor

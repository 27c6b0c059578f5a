// The application context and its literal values.
#include "velantor/context.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "release_settings.hpp"

namespace velantor {

// ---- semantic versions --------------------------------------------------------

namespace {

// Accepts one unsigned decimal with no leading zero: "0" passes and "01" throws. `whole` is used
// only in the error message.
uint64_t parse_number(std::string_view text, std::string_view whole) {
  uint64_t v = 0;
  if (text.empty() || (text.size() > 1 && text[0] == '0'))
    throw std::invalid_argument("invalid version: " + std::string(whole));
  // Overflow past uint64_t, or any trailing character, makes this throw.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument("invalid version: " + std::string(whole));
  return v;
}

// Dot-separated labels, each non-empty and made of ASCII letters, digits or "-". For example,
// "rc.1" passes while "rc..1" and "" fail.
bool valid_labels(std::string_view labels) {
  if (labels.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = labels.find('.', start);
    const std::string_view part =
        labels.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

// "+" is split off first, then the first "-" of the rest. For example, "1.2.3-rc.1+b.5" gives 1,
// 2, 3, pre "rc.1" and build "b.5". "1.0.0-alpha-1" gives pre "alpha-1".
SemVer SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_labels(v.build)) throw std::invalid_argument("invalid version: " + std::string(text));
    core = core.substr(0, plus);
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_labels(v.pre)) throw std::invalid_argument("invalid version: " + std::string(text));
    core = core.substr(0, dash);
  }
  const size_t d1 = core.find('.');
  const size_t d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  if (d1 == std::string_view::npos || d2 == std::string_view::npos)
    throw std::invalid_argument("invalid version: " + std::string(text));
  v.major = parse_number(core.substr(0, d1), text);
  v.minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), text);
  v.patch = parse_number(core.substr(d2 + 1), text);
  return v;
}

// Absent pre-release and build parts are left out, so a parsed version prints back in the same
// form.
std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

// ---- the updater ---------------------------------------------------------------------

namespace {

constexpr std::string_view kUpdaterPaths[] = {"/view/velantor-windows.json", "/v3dows/tovrak-velantor.json"};

}  // namespace

// Reads the "updater" plugin settings and ignores entries of the wrong type. Missing or non-object
// settings give a default-constructed result.
UpdaterSettings updater_settings(const Context& context) {
  UpdaterSettings out;
  const auto it = context.configuration.plugin_settings.find("updater");
  if (it == context.configuration.plugin_settings.end() || !it->second.is_object()) return out;
  const korbi::Json& j = it->second;
  if (const auto e = j.find("endpoints"); e != j.end() && e->is_array())
    for (const auto& v : *e)
      if (v.is_string()) out.endpoints.push_back(v.get<std::string>());
  if (const auto k = j.find("pubkey"); k != j.end() && k->is_string()) out.pubkey = k->get<std::string>();
  // The parsed key is stored only when parsing succeeds. Otherwise `key` keeps its default while
  // `pubkey` still holds the text.
  if (auto key = minisign::parse_release_key(out.pubkey); key.ok()) out.key = std::move(key.value());
  return out;
}

// Installing depends on the key built into the program, not on the settings in a context.
bool updater_can_install() { return minisign::parse_release_key(build::updater_pubkey()).ok(); }

namespace {

// Builds the updater's settings from build-time values. It throws invalid_argument for an endpoint
// that is not https or a key that is present but unparsable, so generated_context fails rather
// than carrying bad values.
korbi::Json updater_plugin_settings() {
  korbi::Json endpoints = korbi::Json::array();
  for (std::string_view path : kUpdaterPaths) {
    const std::string address = "https://" + std::string(build::updater_host()) + std::string(path);
    const Url url = Url::parse(address);
    if (url.scheme != "https") throw std::invalid_argument("the updater endpoint must use https: " + address);
    endpoints.push_back(address);
  }
  // An empty built-in key skips validation and is stored as an empty "pubkey".
  if (!build::updater_pubkey().empty())
    if (const auto key = minisign::parse_release_key(build::updater_pubkey()); !key.ok())
      throw std::invalid_argument("the updater's public key is not a Minisign public key: " + key.error().message);
  korbi::Json settings = korbi::Json::object();
  settings["endpoints"] = std::move(endpoints);
  settings["pubkey"] = std::string(build::updater_pubkey());
  return settings;
}

// ---- the default window icon -----------------------------------------------------------

constexpr uint32_t kIconSize = 72;

// Squared distance from point P to segment AB. The projection parameter t is clamped to [0, 1], so
// points beyond an end measure to that end.
constexpr double segment_distance_sq(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return cx * cx + cy * cy;
}

// A white "V" on a blue field that darkens towards the bottom; opaque.
constexpr std::array<uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<uint8_t, kIconSize * kIconSize * 4> px{};
  for (uint32_t y = 0; y < kIconSize; ++y)
    for (uint32_t x = 0; x < kIconSize; ++x) {
      // Samples each pixel at its centre.
      const double cx = x + 0.5, cy = y + 0.5;
      const double d =
          std::min(segment_distance_sq(cx, cy, 17, 16, 36, 56), segment_distance_sq(cx, cy, 55, 16, 36, 56));
      const size_t i = (y * kIconSize + x) * 4;
      // A squared distance of 30 is a radius of about 5.5 pixels around either stroke of the V.
      if (d <= 30.0) {
        px[i] = px[i + 1] = px[i + 2] = 255;
      } else {
        // Integer division makes a stepped gradient. Row 0 gets 24, 110, 210 and row 71 gets 35,
        // 87, 175.
        px[i] = static_cast<uint8_t>(24 + y / 6);
        px[i + 1] = static_cast<uint8_t>(110 - y / 3);
        px[i + 2] = static_cast<uint8_t>(210 - y / 2);
      }
      px[i + 3] = 255;
    }
  return px;
}

// make_icon is constexpr, so the 72×72 RGBA pixels are computed at compile time.
constexpr std::array<uint8_t, kIconSize* kIconSize* 4> kWindowIcon = make_icon();

constexpr std::string_view kAuthors = "";
constexpr std::string_view kDescription = "Velantor Tool";
constexpr std::string_view kPackageName = "velantor";

}  // namespace

// Fills the fixed configuration, page assets and access control that the program runs with.
Context generated_context() {
  Context ctx;
  ContextConfig& config = ctx.configuration;
  // 1-2. identity; app settings keep their empty lists, absent values and
  // false flags.
  config.product_name = "Velantor";
  config.executable_name = "Velantor";
  config.version = "0.0.43";
  config.identifier = "com.quorv.velantor";
  // 3. where the page came from
  config.build_settings.dev_url = Url::parse("http://localhost:1420/");
  config.build_settings.dist_dir = std::filesystem::path("../dist");
  // 4. packaging
  config.bundle_settings.icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png", "icons/512x512.png",
                                  "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
  // 5. service settings: the updater's only
  config.plugin_settings.insert_or_assign("updater", updater_plugin_settings());
  // 6. the page
  ctx.page_assets = generated_page_assets();
  // 7. package information
  ctx.package_info.name = "Velantor";
  // The version text is parsed here, so a malformed version would throw when the context is built.
  ctx.package_info.version = SemVer::parse("0.0.43");
  ctx.package_info.authors = kAuthors;
  ctx.package_info.description = kDescription;
  ctx.package_info.package_name = kPackageName;
  // 8-10. manifests, grants, scopes and their caches
  ctx.access_control = build_access_control();
  // 11. icons and scripts
  ctx.default_window_icon = Image{std::span<const uint8_t>(kWindowIcon), kIconSize, kIconSize};
  // No separate application icon or global API scripts are set.
  ctx.application_icon.reset();
  ctx.global_api_scripts.reset();
  return ctx;
}

// Builds a judge from the context's access-control tables.
std::shared_ptr<const korbi::Judge> make_judge(const Context& context) {
  return std::make_shared<AccessJudge>(context.access_control);
}

}  // namespace velantor

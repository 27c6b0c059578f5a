// The permission manifests, grants and command scopes: counts, orders and the
// rules they are expanded by.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "velantor/access.hpp"

using namespace velantor;

namespace {

// The manifests and the grant table are each built once and shared by reference across the tests.
const Manifests& manifests() {
  static const Manifests m = build_manifests();
  return m;
}
const GrantTable& grants() {
  static const GrantTable g = build_granted_commands();
  return g;
}

// Returns the keys of any map-like range in its iteration order, so that tests can check both
// membership and order.
std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map) out.push_back(k);
  return out;
}

const PermissionManifest& manifest(const std::string& key) { return manifests().at(key); }

// Returns the members of a manifest's default set in declared order, or an empty list when the
// manifest has none, as with serialport.
std::vector<std::string> default_members(const std::string& key) {
  const auto& m = manifest(key);
  return m.default_set ? m.default_set->permissions : std::vector<std::string>{};
}

// The command names the permissions of a set allow (following nested sets).
std::vector<std::string> commands_of_set(const std::string& service, const PermissionSet& set) {
  // Each member is resolved in the context of service. A permission contributes its allow
  // commands. A set is walked recursively under the service the reference resolved to, so
  // "core:path:default" listed under core is expanded as core:path. A member that cannot be
  // resolved fails the test and is skipped. Deny lists are never collected.
  std::vector<std::string> out;
  for (const auto& ref : set.permissions) {
    const auto r = resolve_reference(manifests(), service, ref);
    EXPECT_TRUE(r.has_value()) << service << ": " << ref;
    if (!r) continue;
    if (r->permission)
      out.insert(out.end(), r->permission->commands.allow.begin(), r->permission->commands.allow.end());
    if (r->set) {
      const auto more = commands_of_set(r->service, *r->set);
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

// Grant keys name core services without the "core:" prefix: "core:window" becomes "window", while
// "fs" stays "fs".
std::string command_key_service(const std::string& manifest_key) {
  return manifest_key.rfind("core:", 0) == 0 ? manifest_key.substr(5) : manifest_key;
}

// Lists the commands the grant table holds for one manifest, in the table's order. For example,
// "core:window" gives the prefix "plugin:window|", and "plugin:window|close" yields "close". The
// '|' in the prefix stops one service's name from matching a longer one that merely starts with
// it.
std::vector<std::string> granted_commands_of(const std::string& manifest_key) {
  const std::string prefix = "plugin:" + command_key_service(manifest_key) + "|";
  std::vector<std::string> out;
  for (const auto& [key, list] : grants())
    if (key.rfind(prefix, 0) == 0) out.push_back(key.substr(prefix.size()));
  return out;
}

// A sorted copy, for comparisons that ignore order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(Manifests, TwentyManifestsInKeyOrderWithTheirCounts) {
  // The expected figures for one manifest: its permission count, default-set size and number of
  // named sets.
  struct Row {
    const char* key;
    size_t permissions;
    // nullopt means the manifest has no default set at all, which is not the same as having an
    // empty one.
    std::optional<size_t> defaults;
    size_t sets;
  };
  // The rows are listed in the order manifests() must yield its keys; "core" comes before
  // "core:app" because it is a prefix of it.
  const Row rows[] = {
      {"core", 0, 9, 0},
      {"core:app", 24, 5, 0},
      {"core:event", 8, 4, 0},
      {"core:image", 10, 5, 0},
      {"core:menu", 44, 22, 0},
      {"core:path", 16, 8, 0},
      {"core:resources", 2, 1, 0},
      {"core:tray", 22, 11, 0},
      {"core:webview", 36, 4, 0},
      {"core:window", 152, 26, 0},
      {"dialog", 10, 5, 0},
      {"fs", 136, 3, 151},
      {"log", 2, 1, 0},
      {"os", 16, 7, 0},
      {"platform", 2, 1, 0},
      {"process", 4, 2, 0},
      {"secrets", 6, 3, 0},
      {"serialport", 18, std::nullopt, 0},
      {"shell", 10, 1, 0},
      {"socket", 12, 6, 0},
      {"store", 28, 14, 0},
      {"updater", 8, 4, 0},
  };
  std::vector<std::string> expected_keys;
  size_t permissions = 0, sets = 0;
  for (const auto& r : rows) {
    expected_keys.push_back(r.key);
    const auto& m = manifest(r.key);
    EXPECT_EQ(m.permissions.size(), r.permissions) << r.key;
    EXPECT_EQ(m.permission_sets.size(), r.sets) << r.key;
    // Asserted so that a mismatch stops the test before default_set or *r.defaults is
    // dereferenced.
    ASSERT_EQ(m.default_set.has_value(), r.defaults.has_value()) << r.key;
    if (m.default_set) {
      EXPECT_EQ(m.default_set->permissions.size(), *r.defaults) << r.key;
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_EQ(m.default_set->description, "");
    }
    EXPECT_FALSE(m.global_scope_schema.has_value()) << r.key;
    // The default set is kept only in default_set, never among the named sets.
    EXPECT_EQ(m.permission_sets.count("default"), 0u) << r.key;
    permissions += m.permissions.size();
    sets += m.permission_sets.size();
  }
  EXPECT_EQ(keys_of(manifests()), expected_keys);
  // The sums of the table above: 566 permissions, and 151 sets, all of them in fs.
  EXPECT_EQ(permissions, 566u);
  EXPECT_EQ(sets, 151u);
}

TEST(Manifests, CoreBundlesTheNineCoreDefaultSets) {
  // core's default set lists the default sets of the nine core services, in this declared order
  // rather than in key order.
  const std::vector<std::string> expected = {"core:path:default",      "core:event:default", "core:window:default",
                                             "core:webview:default",   "core:app:default",   "core:image:default",
                                             "core:resources:default", "core:menu:default",  "core:tray:default"};
  EXPECT_EQ(default_members("core"), expected);
  for (const auto& ref : expected) {
    const auto r = resolve_reference(manifests(), "core", ref);
    ASSERT_TRUE(r) << ref;
    // Each reference resolves to a pointer into that manifest's own default_set.
    EXPECT_EQ(r->set, &*manifest(r->service).default_set) << ref;
  }
  // A reference with a service prefix splits off its final identifier. A bare identifier carries
  // no service.
  const PermissionRef split = split_reference("core:path:default");
  EXPECT_EQ(split.service, "core:path");
  EXPECT_EQ(split.identifier, "default");
  EXPECT_FALSE(split_reference("allow-open").service.has_value());
}

TEST(Manifests, PatternManifestsHoldAnAllowAndADenyPerCommand) {
  // core and fs do not follow the pattern and are checked elsewhere. In the other manifests, byte
  // order puts every "allow-" identifier before every "deny-" one, so the first half are allow
  // permissions and the second half deny permissions. For example, core:app's 24 split into 12 and
  // 12.
  for (const auto& [key, m] : manifests()) {
    if (key == "core" || key == "fs") continue;
    const size_t half = m.permissions.size() / 2;
    size_t i = 0;
    std::vector<std::string> allowed, denied;
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(id, p.identifier);
      EXPECT_EQ(id.find('_'), std::string::npos) << key << " " << id;
      // These permissions carry nothing but their single command.
      EXPECT_FALSE(p.description || p.scope.allow || p.scope.deny || p.platforms || p.version) << key << " " << id;
      if (i < half) {
        ASSERT_EQ(id.rfind("allow-", 0), 0u) << key << " " << id;
        ASSERT_EQ(p.commands.allow.size(), 1u);
        EXPECT_TRUE(p.commands.deny.empty());
        // The identifier is the command with '_' turned into '-': set_title_bar_style gives
        // allow-set-title-bar-style.
        std::string c = p.commands.allow[0];
        std::replace(c.begin(), c.end(), '_', '-');
        EXPECT_EQ("allow-" + c, id);
        allowed.push_back(p.commands.allow[0]);
      } else {
        ASSERT_EQ(id.rfind("deny-", 0), 0u) << key << " " << id;
        ASSERT_EQ(p.commands.deny.size(), 1u);
        EXPECT_TRUE(p.commands.allow.empty());
        denied.push_back(p.commands.deny[0]);
      }
      ++i;
    }
    EXPECT_EQ(allowed, denied) << key;  // the same commands, in the same order
    // Default sets name only allow- permissions of their own manifest.
    for (const auto& ref : default_members(key)) {
      EXPECT_EQ(ref.rfind("allow-", 0), 0u) << key << " " << ref;
      EXPECT_TRUE(m.permissions.count(ref)) << key << " " << ref;
    }
  }
}

TEST(Manifests, OrdersThatDifferFromKeyOrder) {
  // Map order: identifiers byte by byte, "-" before letters.
  const auto app = keys_of(manifest("core:app").permissions);
  // Returns the index of s in v, or v.size() when s is absent.
  const auto pos = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) - v.begin();
  };
  // "allow-korbi-version" falls between "allow-identifier" and "allow-name" by its first letter,
  // since 'i' < 'k' < 'n'.
  EXPECT_EQ(pos(app, "allow-korbi-version"), pos(app, "allow-identifier") + 1);
  EXPECT_EQ(pos(app, "allow-name"), pos(app, "allow-korbi-version") + 1);
  EXPECT_EQ(pos(app, "deny-korbi-version"), pos(app, "deny-identifier") + 1);

  // Default sets keep their declared order rather than key order: menu's begins with new, append,
  // prepend.
  const auto menu_defaults = default_members("core:menu");
  EXPECT_EQ(std::vector<std::string>(menu_defaults.begin(), menu_defaults.begin() + 3),
            (std::vector<std::string>{"allow-new", "allow-append", "allow-prepend"}));
  // In the default set, set-as-windows-menu-for-nsapp follows set-accelerator. In the permission
  // map, set-as-window-menu sorts before it, because '-' sorts before 's'.
  EXPECT_EQ(pos(menu_defaults, "allow-set-as-windows-menu-for-nsapp"), pos(menu_defaults, "allow-set-accelerator") + 1);
  const auto menu = keys_of(manifest("core:menu").permissions);
  EXPECT_LT(pos(menu, "allow-set-as-window-menu"), pos(menu, "allow-set-as-windows-menu-for-nsapp"));

  // dialog lists save before open, another declared order.
  EXPECT_EQ(default_members("dialog"),
            (std::vector<std::string>{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(default_members("os"),
            (std::vector<std::string>{"allow-arch", "allow-exe-extension", "allow-family", "allow-locale",
                                      "allow-os-type", "allow-platform", "allow-version"}));
  EXPECT_EQ(
      default_members("socket"),
      (std::vector<std::string>{"allow-create-tcp-client", "allow-connect-tcp-client", "allow-disconnect-tcp-client",
                                "allow-emit-tcp-client", "allow-get-tcp-client-status", "allow-destroy-tcp-client"}));
  EXPECT_EQ(default_members("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(default_members("core:path").front(), "allow-resolve-directory");
  EXPECT_EQ(default_members("shell"), (std::vector<std::string>{"allow-open"}));

  const auto serial = keys_of(manifest("serialport").permissions);
  // An identifier sorts directly before its own extensions: allow-close comes before
  // allow-close-all, and allow-write before allow-write-binary.
  EXPECT_EQ(pos(serial, "allow-close-all"), pos(serial, "allow-close") + 1);
  EXPECT_EQ(pos(serial, "allow-write-binary"), pos(serial, "allow-write") + 1);
}

TEST(Manifests, WindowManifest) {
  const auto ids = keys_of(manifest("core:window").permissions);
  // 76 allow permissions sit at indices 0 to 75, followed by the 76 matching deny permissions at
  // 76 to 151.
  ASSERT_EQ(ids.size(), 152u);
  EXPECT_EQ(ids[0], "allow-answer-close");
  EXPECT_EQ(ids[75], "allow-unminimize");
  EXPECT_EQ(ids[76], "deny-answer-close");
  EXPECT_EQ(ids[151], "deny-unminimize");
  const auto& perms = manifest("core:window").permissions;
  EXPECT_EQ(perms.at("allow-set-title-bar-style").commands.allow, std::vector<std::string>{"set_title_bar_style"});
  EXPECT_EQ(perms.at("deny-set-visible-on-all-workspaces").commands.deny,
            std::vector<std::string>{"set_visible_on_all_workspaces"});
  const auto pos = [&](const std::string& s) { return std::find(ids.begin(), ids.end(), s) - ids.begin(); };
  // These follow byte order at the first difference. "set-max-" sorts before "set-maxi" because
  // '-' sorts before letters. "set-size" sorts before its own extension. "set-si" sorts before
  // "set-sk" because 'i' < 'k'.
  EXPECT_LT(pos("allow-set-max-size"), pos("allow-set-maximizable"));
  EXPECT_LT(pos("allow-set-size"), pos("allow-set-size-constraints"));
  EXPECT_LT(pos("allow-set-size-constraints"), pos("allow-set-skip-taskbar"));

  const auto defaults = default_members("core:window");
  EXPECT_EQ(defaults.front(), "allow-get-all-windows");
  EXPECT_EQ(defaults.back(), "allow-internal-toggle-maximize");
  // These six are left out of the default set; the grant test adds them to the window grants
  // separately.
  for (const char* absent :
       {"allow-close", "allow-destroy", "allow-minimize", "allow-start-dragging", "allow-guard-close", "allow-answer-close"})
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), absent), 0) << absent;
}

TEST(FsManifest, PermissionsInOrder) {
  const auto& perms = manifest("fs").permissions;
  const auto ids = keys_of(perms);
  // The order is: 25 allow permissions (0–24), then create-app-specific-dirs, then 27 deny
  // permissions (26–52), then the read-* permissions and scope, then the scope-* permissions from
  // 59, and finally write-all and write-files at 134 and 135.
  ASSERT_EQ(ids.size(), 136u);
  EXPECT_EQ(ids.front(), "allow-copy-file");
  EXPECT_EQ(ids[24], "allow-write-text-file");
  EXPECT_EQ(ids[25], "create-app-specific-dirs");
  EXPECT_EQ(ids[26], "deny-copy-file");
  EXPECT_EQ(ids[52], "deny-write-text-file");
  const auto pos = [&](const std::string& s) { return std::find(ids.begin(), ids.end(), s) - ids.begin(); };
  // deny-webview-data-linux sorts after deny-watch ('a' before 'e'), and deny-webview-data-windows
  // sorts before deny-write ('e' before 'r'), so both sit inside the deny block.
  EXPECT_EQ(pos("deny-webview-data-linux"), pos("deny-watch") + 1);
  EXPECT_EQ(pos("deny-write"), pos("deny-webview-data-windows") + 1);
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 53, ids.begin() + 59),
            (std::vector<std::string>{"read-all", "read-app-specific-dirs-recursive", "read-dirs", "read-files",
                                      "read-meta", "scope"}));
  EXPECT_EQ(ids[59], "scope-app");
  EXPECT_EQ(ids[60], "scope-app-index");
  EXPECT_EQ(ids[61], "scope-app-recursive");
  EXPECT_EQ(ids[62], "scope-appcache");
  // "scope-temp-" sorts before "scope-templ" because '-' sorts before letters.
  EXPECT_LT(pos("scope-temp-recursive"), pos("scope-template"));
  EXPECT_EQ(ids[134], "write-all");
  EXPECT_EQ(ids.back(), "write-files");
  EXPECT_LT(pos("allow-read-text-file"), pos("allow-read-text-file-lines"));
  EXPECT_LT(pos("allow-read-text-file-lines"), pos("allow-read-text-file-lines-next"));

  using V = std::vector<std::string>;
  // allow-write-file grants three commands, but deny-write-file denies only write_file. The
  // read-text-file-lines pair is uneven in the same way.
  EXPECT_EQ(perms.at("allow-write-file").commands.allow, (V{"write_file", "open", "write"}));
  EXPECT_EQ(perms.at("deny-write-file").commands.deny, V{"write_file"});
  EXPECT_EQ(perms.at("allow-read-text-file-lines").commands.allow,
            (V{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(perms.at("allow-read-text-file-lines-next").commands.allow, V{"read_text_file_lines_next"});
  EXPECT_EQ(perms.at("deny-read-text-file-lines").commands.deny, V{"read_text_file_lines"});
  // Permission ids stand as inert text at the end of two command lists.
  EXPECT_EQ(perms.at("create-app-specific-dirs").commands.allow, (V{"mkdir", "scope-app-index"}));
  // create-app-specific-dirs grants mkdir but holds no scope of its own.
  EXPECT_FALSE(perms.at("create-app-specific-dirs").scope.allow.has_value());
  EXPECT_EQ(perms.at("read-app-specific-dirs-recursive").commands.allow.back(), "scope-app-recursive");
  // write-all allows exactly one command more than write-files.
  EXPECT_EQ(perms.at("write-files").commands.allow.size() + 1, perms.at("write-all").commands.allow.size());
  // These three permissions carry nothing at all: no commands, no scope and no platforms.
  for (const char* empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    const Permission& p = perms.at(empty);
    EXPECT_TRUE(p.commands.allow.empty() && p.commands.deny.empty()) << empty;
    EXPECT_FALSE(p.scope.allow || p.scope.deny || p.platforms) << empty;
  }
  // No fs permission has a description, a deny scope, platforms or a version.
  for (const auto& [id, p] : perms) EXPECT_FALSE(p.description || p.scope.deny || p.platforms || p.version) << id;
}

TEST(FsManifest, ScopePermissions) {
  const auto& perms = manifest("fs").permissions;
  // Returns the path strings of one permission's allow scope, and each scope object must hold only
  // the "path" key. It is only called for identifiers whose allow scope is present.
  const auto paths = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& v : *perms.at(id).scope.allow) {
      EXPECT_EQ(v.size(), 1u);
      out.push_back(v.at("path").get<std::string>());
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths("scope-app-index"), (V{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(paths("scope-app"), (V{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                   "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(paths("scope-app-recursive").size(), 10u);
  EXPECT_EQ(paths("scope-appcache-index"), V{"$APPCACHE"});
  EXPECT_EQ(paths("scope-exe-recursive"), (V{"$EXE", "$EXE/**"}));
  EXPECT_EQ(paths("scope-video-recursive"), (V{"$VIDEO", "$VIDEO/**"}));
  EXPECT_EQ(paths("scope-log"), (V{"$LOG", "$LOG/*"}));
  EXPECT_EQ(paths("scope-applog"), (V{"$APPLOG", "$APPLOG/*"}));

  // Across all fs permissions, 75 have an allow scope, holding 145 path objects between them. Each
  // of these is a scope-* permission with no commands.
  size_t scoped = 0, objects = 0;
  for (const auto& [id, p] : perms) {
    if (!p.scope.allow) continue;
    ++scoped;
    EXPECT_EQ(id.rfind("scope-", 0), 0u) << id;
    EXPECT_TRUE(p.commands.allow.empty() && p.commands.deny.empty()) << id;
    // "-recursive" is 10 characters long, so the identifier must be longer than that for anything
    // to come before the suffix.
    const bool recursive = id.size() > 10 && id.compare(id.size() - 10, 10, "-recursive") == 0;
    for (const auto& v : *p.scope.allow) {
      ++objects;
      const std::string path = v.at("path");
      const bool deep = path.size() > 3 && path.compare(path.size() - 3, 3, "/**") == 0;
      const bool flat = !deep && path.size() > 2 && path.compare(path.size() - 2, 2, "/*") == 0;
      EXPECT_FALSE(deep && !recursive) << id;
      EXPECT_FALSE(flat && recursive) << id;
    }
  }
  EXPECT_EQ(scoped, 75u);
  EXPECT_EQ(objects, 145u);
}

TEST(FsManifest, PermissionSets) {
  const auto& fs = manifest("fs");
  // Every set has exactly two members, all of them fs permissions, and no set shares its name with
  // a permission.
  EXPECT_EQ(fs.permission_sets.size(), 151u);
  for (const auto& [id, set] : fs.permission_sets) {
    EXPECT_EQ(id, set.identifier);
    EXPECT_EQ(set.description, "");
    EXPECT_EQ(set.permissions.size(), 2u) << id;
    EXPECT_EQ(fs.permissions.count(id), 0u) << id;  // a name is a permission or a set, never both
    for (const auto& member : set.permissions) EXPECT_TRUE(fs.permissions.count(member)) << id << " " << member;
    // A non-recursive -meta set pairs its read permission with an -index scope; for example,
    // allow-app-meta holds read-meta and scope-app-index.
    if (id.find("-meta") != std::string::npos && id.find("-recursive") == std::string::npos) {
      EXPECT_EQ(set.permissions[1].substr(set.permissions[1].size() - 6), "-index") << id;
    }
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(fs.permission_sets.at("allow-app-meta").permissions, (V{"read-meta", "scope-app-index"}));
  EXPECT_EQ(fs.permission_sets.at("allow-app-meta-recursive").permissions, (V{"read-meta", "scope-app-recursive"}));
  EXPECT_EQ(fs.permission_sets.at("allow-app-read").permissions, (V{"read-all", "scope-app"}));
  EXPECT_EQ(fs.permission_sets.at("allow-exe-write").permissions, (V{"write-all", "scope-exe"}));
  EXPECT_EQ(fs.permission_sets.at("allow-template-read-recursive").permissions,
            (V{"read-all", "scope-template-recursive"}));
  EXPECT_EQ(fs.permission_sets.at("deny-default").permissions,
            (V{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // read-all is a permission and allow-home-read is a set, and neither name exists in the other
  // map.
  EXPECT_EQ(fs.permission_sets.count("read-all"), 0u);
  EXPECT_EQ(fs.permissions.count("allow-home-read"), 0u);

  // fs's default set mixes two permissions with one set. deny-default resolves to that set and to
  // no permission.
  EXPECT_EQ(default_members("fs"), (V{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  const auto deny_default = resolve_reference(manifests(), "fs", "deny-default");
  ASSERT_TRUE(deny_default);
  EXPECT_EQ(deny_default->permission, nullptr);
  EXPECT_EQ(deny_default->set, &fs.permission_sets.at("deny-default"));
}

TEST(Grants, TableShape) {
  const GrantTable& g = grants();
  // 115 command keys, in key order from plugin:app|bundle_type to plugin:window|title.
  EXPECT_EQ(g.size(), 115u);
  EXPECT_EQ(g.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(g.rbegin()->first, "plugin:window|title");
  size_t total = 0, doubles = 0;
  for (const auto& [key, list] : g) {
    total += list.size();
    if (list.size() == 2) ++doubles;
    ASSERT_FALSE(list.empty()) << key;
    for (const auto& grant : list) {
      // Every grant is for local pages and for the windows logs and main, in that order, with no
      // webview patterns. A grant carries a scope id exactly when its key is an fs command.
      EXPECT_EQ(grant.execution_context.kind, ExecutionContext::Kind::Local);
      ASSERT_EQ(grant.window_patterns.size(), 2u);
      EXPECT_EQ(grant.window_patterns[0].text(), "logs");
      EXPECT_EQ(grant.window_patterns[1].text(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      EXPECT_EQ(grant.command_scope_id.has_value(), key.rfind("plugin:fs|", 0) == 0) << key;
    }
  }
  // 115 keys plus one extra grant for each of the three doubled keys gives 118.
  EXPECT_EQ(total, 118u);
  EXPECT_EQ(doubles, 3u);

  // Returns the scope ids of a key's grants, in list order.
  const auto scopes = [&](const std::string& key) {
    std::vector<std::optional<uint64_t>> out;
    for (const auto& grant : g.at(key)) out.push_back(grant.command_scope_id);
    return out;
  };
  using S = std::vector<std::optional<uint64_t>>;
  EXPECT_EQ(scopes("plugin:fs|exists"), S{1});
  EXPECT_EQ(scopes("plugin:fs|read_text_file"), S{2});
  EXPECT_EQ(scopes("plugin:fs|read_file"), S{3});
  EXPECT_EQ(scopes("plugin:fs|write_text_file"), S{4});
  // open and write_file share scope 5. write has one grant with scope 5 and another with 6. The
  // other two doubled keys have no scope at all.
  EXPECT_EQ(scopes("plugin:fs|open"), S{5});
  EXPECT_EQ(scopes("plugin:fs|write_file"), S{5});
  EXPECT_EQ(scopes("plugin:fs|write"), (S{5, 6}));
  EXPECT_EQ(scopes("plugin:fs|mkdir"), S{7});
  EXPECT_EQ(scopes("plugin:os|platform"), (S{std::nullopt, std::nullopt}));
  EXPECT_EQ(scopes("plugin:process|restart"), (S{std::nullopt, std::nullopt}));
}

TEST(Grants, FollowTheManifests) {
  // Services whose grants are exactly the commands of their default set.
  for (const char* key : {"core:app", "dialog", "core:event", "log", "os", "core:path", "process", "core:resources",
                          "platform", "secrets", "shell", "socket", "store", "updater"}) {
    // Dereferences default_set, which each listed service has. Both sides are sorted, so only the
    // command lists are compared, not their order.
    const auto& set = *manifest(key).default_set;
    EXPECT_EQ(sorted(granted_commands_of(key)), sorted(commands_of_set(key, set))) << key;
  }
  using V = std::vector<std::string>;
  // These four core services grant only part of their defaults or none of them: menu grants three
  // commands, webview one, and image and tray none.
  EXPECT_EQ(granted_commands_of("core:menu"), (V{"new", "set_as_app_menu", "set_as_window_menu"}));
  EXPECT_EQ(granted_commands_of("core:webview"), V{"internal_toggle_devtools"});
  EXPECT_TRUE(granted_commands_of("core:image").empty());
  EXPECT_TRUE(granted_commands_of("core:tray").empty());
  // The window grants are its default-set commands plus six that the default set leaves out.
  auto window = commands_of_set("core:window", *manifest("core:window").default_set);
  // and the close requests a page holds for a window
  for (const char* extra : {"close", "destroy", "minimize", "start_dragging", "guard_close", "answer_close"})
    window.push_back(extra);
  EXPECT_EQ(sorted(granted_commands_of("core:window")), sorted(window));
  // serialport has no default set, and each of its allow permissions is granted. Each one
  // contributes the single command it names; deny permissions have an empty allow list and add
  // nothing.
  V serial;
  for (const auto& [id, p] : manifest("serialport").permissions)
    if (!p.commands.allow.empty()) serial.push_back(p.commands.allow[0]);
  EXPECT_EQ(sorted(granted_commands_of("serialport")), sorted(serial));
  // fs grants exactly these eight commands, listed in key order.
  EXPECT_EQ(granted_commands_of("fs"),
            (V{"exists", "mkdir", "open", "read_file", "read_text_file", "write", "write_file", "write_text_file"}));
  // Every granted command exists in its service's manifest.
  for (const auto& [key, list] : grants()) {
    // "plugin:" is seven characters long, so the service runs from index 7 up to the '|'.
    // "plugin:fs|write_file" gives service fs, command write_file and identifier allow-write-file.
    // The core manifest is tried first, so window finds core:window.
    const auto bar = key.find('|');
    const std::string service = key.substr(7, bar - 7), command = key.substr(bar + 1);
    const std::string mkey = manifests().count("core:" + service) ? "core:" + service : service;
    std::string id = command;
    std::replace(id.begin(), id.end(), '_', '-');
    EXPECT_TRUE(manifest(mkey).permissions.count("allow-" + id)) << key;
  }
}

TEST(Grants, CommandScopes) {
  const auto scopes = build_command_scopes();
  ASSERT_EQ(scopes.size(), 7u);
  uint64_t expected_id = 1;
  for (const auto& [id, scope] : scopes) {
    EXPECT_EQ(id, expected_id++);
    ASSERT_EQ(scope.allow.size(), 1u);
    EXPECT_EQ(scope.allow[0], (ScopeValue{{"path", "**/*"}}));
    EXPECT_TRUE(scope.deny.empty());
  }
  // Every scope id a grant names exists, and the set of named ids holds all seven, so no scope
  // goes unnamed.
  std::set<uint64_t> named;
  for (const auto& [key, list] : grants())
    for (const auto& grant : list)
      if (grant.command_scope_id) {
        EXPECT_TRUE(scopes.count(*grant.command_scope_id)) << key;
        named.insert(*grant.command_scope_id);
      }
  EXPECT_EQ(named.size(), scopes.size());

  // The assembled access control has no denials, no global scopes, and judge_app_commands turned
  // off.
  const AccessControl access = build_access_control();
  EXPECT_TRUE(access.denied_commands.empty());
  EXPECT_TRUE(access.global_scopes.empty());
  EXPECT_FALSE(access.judge_app_commands);
  std::vector<uint64_t> cache_ids;
  // There is one store per scope id, 1 to 7, each present and still empty until a judge uses it.
  for (const auto& [id, store] : access.command_scope_caches) {
    cache_ids.push_back(id);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->empty());
  }
  EXPECT_EQ(cache_ids, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  // The global scope cache likewise exists and starts empty.
  ASSERT_TRUE(access.global_scope_cache);
  EXPECT_TRUE(access.global_scope_cache->empty());
}

// The permission manifests of every service the page can reach, the grants
// and the command scopes. Most manifests follow one pattern (an "allow-" and
// a "deny-" permission per command), so they are written as command lists and
// expanded here; the file-system manifest is expanded from its words.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "velantor/access.hpp"

namespace velantor {
namespace {

using Names = std::vector<std::string_view>;

// For example, "read_text_file" becomes "read-text-file". Only underscores change.
std::string hyphenate(std::string_view command) {
  std::string s(command);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Copies the views into owned strings in the same order.
std::vector<std::string> strings(const Names& names) { return {names.begin(), names.end()}; }

template <class Map, class Value>
void insert(Map& map, const typename Map::key_type& key, Value&& value) {
  // An insert replaces an entry of the same key; the builder discards the
  // old one (no key repeats in this data).
  map.insert_or_assign(key, std::forward<Value>(value));
}

// Builds a permission with only command lists. Its scope stays default-constructed unless filled
// in afterwards, as fs_scope_permission does.
Permission command_permission(std::string identifier, std::vector<std::string> allow, std::vector<std::string> deny) {
  Permission p;
  p.identifier = std::move(identifier);
  p.commands.allow = std::move(allow);
  p.commands.deny = std::move(deny);
  return p;
}

// Members are identifiers that resolve_reference resolves later, either within the same manifest
// or as "service:identifier".
PermissionSet make_set(std::string identifier, std::vector<std::string> members) {
  return PermissionSet{std::move(identifier), "", std::move(members)};
}

// A manifest of the per-command pattern. `defaults` are command names whose
// "allow-" permissions make the default set, in order; nullopt: no default set.
struct PatternManifest {
  // The key a manifest is stored under, and so the service name references resolve against, such
  // as "core:event".
  std::string_view key;
  // Each command gets one "allow-" and one "deny-" permission.
  Names commands;
  // This lists command names, which become "allow-" identifiers in the default set.
  std::optional<Names> defaults;
};

// clang-format off
const std::vector<PatternManifest>& pattern_manifests() {
  // Built once on the first call and returned by reference.
  static const std::vector<PatternManifest> kManifests = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
        "korbi_version", "name", "remove_data_store", "set_app_theme", "set_dock_visibility", "version"},
       Names{"version", "name", "korbi_version", "identifier", "bundle_type"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, Names{"listen", "unlisten", "emit", "emit_to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       Names{"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       Names{"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
             "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
             "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
             "set_checked", "set_icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       Names{"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"core:resources", {"close"}, Names{"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       Names{"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
             "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"},
       Names{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"core:window",
       {"answer_close", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
        "destroy", "get_all_windows", "guard_close", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_fullscreen",
        "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
        "toggle_maximize", "unmaximize", "unminimize"},
       Names{"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
             "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
             "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
             "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
             "theme", "is_always_on_top", "internal_toggle_maximize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}, Names{"ask", "confirm", "message", "save", "open"}},
      {"log", {"log"}, Names{"log"}},
      {"os",
       {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"},
       Names{"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"platform", {"request"}, Names{"request"}},
      {"process", {"exit", "restart"}, Names{"exit", "restart"}},
      {"secrets", {"delete", "get", "set"}, Names{"get", "set", "delete"}},
      {"serialport",
       {"available_ports", "cancel_read", "close", "close_all", "force_close", "open", "read", "write",
        "write_binary"},
       std::nullopt},
      {"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, Names{"open"}},
      {"socket",
       {"connect_tcp_client", "create_tcp_client", "destroy_tcp_client", "disconnect_tcp_client", "emit_tcp_client",
        "get_tcp_client_status"},
       Names{"create_tcp_client", "connect_tcp_client", "disconnect_tcp_client", "emit_tcp_client",
             "get_tcp_client_status", "destroy_tcp_client"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"},
       Names{"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values", "entries",
             "length", "reload", "save"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       Names{"check", "download", "install", "download_and_install"}},
  };
  return kManifests;
}
// clang-format on

PermissionManifest expand_pattern(const PatternManifest& m) {
  // Expands a pattern manifest. For example, "core:event" yields "allow-emit-to", which allows
  // "emit_to", and "deny-emit-to", which denies it, along with the other three commands.
  PermissionManifest out;
  if (m.defaults) {
    std::vector<std::string> members;
    for (auto c : *m.defaults) members.push_back("allow-" + hyphenate(c));
    // The set follows the order of `defaults`, not of `commands`. For "core:event" that is
    // allow-listen, allow-unlisten, allow-emit, allow-emit-to.
    out.default_set = make_set("default", std::move(members));
  }
  for (auto c : m.commands) {
    const std::string id = hyphenate(c);
    // The command keeps its underscore form, as calls name it, while the identifier is hyphenated.
    insert(out.permissions, "allow-" + id, command_permission("allow-" + id, {std::string(c)}, {}));
    insert(out.permissions, "deny-" + id, command_permission("deny-" + id, {}, {std::string(c)}));
  }
  return out;
}

// Holds only a default set. Each member, such as "core:path:default", splits at its last colon
// into service "core:path" and that manifest's default set.
PermissionManifest core_manifest() {
  PermissionManifest out;
  out.default_set = make_set("default", {"core:path:default", "core:event:default", "core:window:default",
                                         "core:webview:default", "core:app:default", "core:image:default",
                                         "core:resources:default", "core:menu:default", "core:tray:default"});
  return out;
}

// ---- the file-system manifest ----------------------------------------------

// clang-format off
const Names& fs_commands() {
  // Each command gets an allow and a deny permission in fs_manifest.
  static const Names k = {
      "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
      "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek",
      "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"};
  return k;
}

// Allow permissions that allow more than their own command.
const std::vector<std::pair<std::string_view, Names>>& fs_wider_allows() {
  // Granting "allow-write-file" also permits "open" and "write", and "allow-read-text-file-lines"
  // also permits the "next" command.
  static const std::vector<std::pair<std::string_view, Names>> k = {
    {"read_text_file_lines", {"read_text_file_lines", "read_text_file_lines_next"}},
    {"write_file", {"write_file", "open", "write"}},
  };
  return k;
}

// Permissions that allow a group of commands. Two lists end with the
// identifier of a scope permission, kept as text exactly as it stands; no
// command bears that name, so it never matches a call.
const std::vector<std::pair<std::string_view, Names>>& fs_groups() {
  static const std::vector<std::pair<std::string_view, Names>> k = {
    {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
    {"read-all",
     {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
      "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
    {"read-app-specific-dirs-recursive",
     {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
      "scope-app-recursive"}},
    {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
    {"read-files",
     {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
      "stat", "lstat", "fstat", "exists"}},
    {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
    {"write-all",
     {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
      "write_text_file"}},
    {"write-files",
     {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file"}},
  };
  return k;
}

// Permissions that carry nothing.
const Names& fs_empty_permissions() {
  // These identifiers exist so that sets naming them resolve. They grant and deny nothing.
  static const Names k = {"scope", "deny-webview-data-linux", "deny-webview-data-windows"};
  return k;
}

// The base-directory words; "app" stands for the five application directories.
const Names& fs_words() {
  // Each word yields three scope permissions and six sets in fs_manifest.
  static const Names k = {
      "app", "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache", "config", "data",
      "desktop", "document", "download", "exe", "font", "home", "localdata", "log", "picture", "public", "resource",
      "runtime", "temp", "template", "video"};
  return k;
}

const Names& fs_app_variables() {
  static const Names k = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
  return k;
}

// clang-format on

std::vector<std::string> fs_variables(std::string_view word) {
  // For example, "home" gives ["$HOME"] and "appcache" gives ["$APPCACHE"], while "app" gives all
  // five application variables.
  if (word == "app") return strings(fs_app_variables());
  std::string v = "$";
  for (char c : word) v.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return {v};
}

// Produces the shape ScopeStore reads: an object with a string "path".
ScopeValue path_scope(std::string path) {
  ScopeValue object = ScopeValue::object();
  object["path"] = std::move(path);
  return object;
}

// suffix: "" for the directory alone ("-index"), "/*" for its entries,
// "/**" for everything below it.
Permission fs_scope_permission(std::string identifier, std::string_view word, std::string_view suffix) {
  Permission p = command_permission(std::move(identifier), {}, {});
  std::vector<ScopeValue> allow;
  for (const std::string& v : fs_variables(word)) {
    allow.push_back(path_scope(v));
    if (!suffix.empty()) allow.push_back(path_scope(v + std::string(suffix)));
  }
  p.scope.allow = std::move(allow);
  return p;
}

PermissionManifest fs_manifest() {
  PermissionManifest out;
  // The first two members resolve as group permissions and "deny-default" as the set built at the
  // end of this function.
  out.default_set =
      make_set("default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});

  auto& perms = out.permissions;
  for (auto c : fs_commands()) {
    const std::string id = hyphenate(c);
    std::vector<std::string> allow{std::string(c)};
    // A wider entry replaces the single-command list instead of adding to it.
    for (const auto& [command, wider] : fs_wider_allows())
      if (command == c) allow = strings(wider);
    insert(perms, "allow-" + id, command_permission("allow-" + id, std::move(allow), {}));
    insert(perms, "deny-" + id, command_permission("deny-" + id, {}, {std::string(c)}));
  }
  // Group identifiers carry no "allow-" prefix and share one map with the per-command permissions.
  for (const auto& [id, commands] : fs_groups())
    insert(perms, std::string(id), command_permission(std::string(id), strings(commands), {}));
  for (auto id : fs_empty_permissions()) insert(perms, std::string(id), command_permission(std::string(id), {}, {}));
  // For example, "home" yields "scope-home" (the directory and its entries), "scope-home-index"
  // (the directory only) and "scope-home-recursive" (everything below it).
  for (auto word : fs_words()) {
    const std::string base = "scope-" + std::string(word);
    insert(perms, base, fs_scope_permission(base, word, "/*"));
    insert(perms, base + "-index", fs_scope_permission(base + "-index", word, ""));
    insert(perms, base + "-recursive", fs_scope_permission(base + "-recursive", word, "/**"));
  }

  // Six sets per word: what may be done (a grouped permission), then where
  // (a scope permission).
  static const struct {
    std::string_view suffix, group, scope_suffix;
  } kForms[] = {
      {"-meta", "read-meta", "-index"}, {"-meta-recursive", "read-meta", "-recursive"},
      {"-read", "read-all", ""},        {"-read-recursive", "read-all", "-recursive"},
      {"-write", "write-all", ""},      {"-write-recursive", "write-all", "-recursive"},
  };
  // 25 words times 6 forms gives 150 sets. For example, "allow-home-read-recursive" is made of
  // "read-all" and "scope-home-recursive".
  for (auto word : fs_words())
    for (const auto& form : kForms) {
      const std::string id = "allow-" + std::string(word) + std::string(form.suffix);
      insert(out.permission_sets, id,
             make_set(id, {std::string(form.group), "scope-" + std::string(word) + std::string(form.scope_suffix)}));
    }
  // Collects the two empty deny permissions under the name the default set refers to.
  insert(out.permission_sets, std::string("deny-default"),
         make_set("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
  return out;
}

// ---- grants -------------------------------------------------------------------

// clang-format off
// Granted commands by command-key service; every grant is local, for the
// windows "logs" and "main", without a scope unless listed below.
const std::vector<std::pair<std::string_view, Names>>& granted_commands_by_service() {
  // Each command becomes a key of the form "plugin:<service>|<command>", such as
  // "plugin:fs|read_file". Because of that prefix, the judge always checks these keys against the
  // grant tables.
  static const std::vector<std::pair<std::string_view, Names>> k = {
    {"app", {"bundle_type", "identifier", "korbi_version", "name", "version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs", {"exists", "mkdir", "open", "read_file", "read_text_file", "write", "write_file", "write_text_file"}},
    {"log", {"log"}},
    {"menu", {"new", "set_as_app_menu", "set_as_window_menu"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"platform", {"request"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"secrets", {"delete", "get", "set"}},
    {"serialport",
     {"available_ports", "cancel_read", "close", "close_all", "force_close", "open", "read", "write", "write_binary"}},
    {"shell", {"open"}},
    {"socket",
     {"connect_tcp_client", "create_tcp_client", "destroy_tcp_client", "disconnect_tcp_client", "emit_tcp_client",
      "get_tcp_client_status"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"internal_toggle_devtools"}},
    {"window",
     {"answer_close", "available_monitors", "close", "current_monitor", "cursor_position", "destroy",
      "get_all_windows", "guard_close",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "start_dragging", "theme", "title"}},
  };
  return k;
}

// Keys whose grants differ from the common one: the scope of each grant, in
// order (nullopt: no scope).
const std::vector<std::pair<std::string_view, std::vector<std::optional<uint64_t>>>>& special_grants() {
  // Each listed scope becomes one separate grant. For example, "plugin:fs|write" gets two grants,
  // scoped 5 and 6. "plugin:os|platform" gets two unscoped grants, so the judge applies no path
  // checks to it.
  static const std::vector<std::pair<std::string_view, std::vector<std::optional<uint64_t>>>> k = {
    {"plugin:fs|exists", {1}},
    {"plugin:fs|read_text_file", {2}},
    {"plugin:fs|read_file", {3}},
    {"plugin:fs|write_text_file", {4}},
    {"plugin:fs|open", {5}},
    {"plugin:fs|write_file", {5}},
    {"plugin:fs|write", {5, 6}},
    {"plugin:fs|mkdir", {7}},
    {"plugin:os|platform", {std::nullopt, std::nullopt}},
    {"plugin:process|restart", {std::nullopt, std::nullopt}},
  };
  return k;
}

// clang-format on

constexpr uint64_t kCommandScopeCount = 7;

// The window labels "logs" and "main" are literal patterns with no wildcards. No webview patterns
// are set, so only window labels are matched.
ResolvedCommand local_grant(std::optional<uint64_t> scope) {
  ResolvedCommand grant;
  grant.execution_context.kind = ExecutionContext::Kind::Local;
  grant.window_patterns = {GlobPattern::compile("logs"), GlobPattern::compile("main")};
  grant.command_scope_id = scope;
  return grant;
}

}  // namespace

// "core" is inserted first. A later entry with the same key would replace it, but no manifest key
// repeats.
Manifests build_manifests() {
  Manifests out;
  insert(out, std::string("core"), core_manifest());
  for (const auto& m : pattern_manifests()) insert(out, std::string(m.key), expand_pattern(m));
  insert(out, std::string("fs"), fs_manifest());
  return out;
}

// Builds the grant table with one list of grants per command key.
GrantTable build_granted_commands() {
  GrantTable out;
  for (const auto& [service, commands] : granted_commands_by_service())
    for (auto command : commands) {
      const std::string key = "plugin:" + std::string(service) + "|" + std::string(command);
      // By default a command gets one unscoped local grant.
      std::vector<std::optional<uint64_t>> scopes{std::nullopt};
      // A linear scan over the special grants. A matching key replaces the default list of scopes.
      for (const auto& [special, special_scopes] : special_grants())
        if (special == key) scopes = special_scopes;
      std::vector<ResolvedCommand> grants;
      for (const auto& scope : scopes) grants.push_back(local_grant(scope));
      insert(out, key, std::move(grants));
    }
  return out;
}

// Creates scope ids 1 to kCommandScopeCount, which must reach the highest id used in
// special_grants. Otherwise the judge refuses with "its scope is missing".
std::map<uint64_t, CommandScope> build_command_scopes() {
  std::map<uint64_t, CommandScope> out;
  for (uint64_t id = 1; id <= kCommandScopeCount; ++id) {
    CommandScope scope;
    scope.allow.push_back(path_scope("**/*"));
    insert(out, id, std::move(scope));
  }
  return out;
}

AccessControl build_access_control() {
  AccessControl access;
  access.manifests = build_manifests();
  access.granted_commands = build_granted_commands();
  access.command_scopes = build_command_scopes();
  // One empty store per scope id, each compiled lazily on its first check.
  for (const auto& [id, scope] : access.command_scopes)
    access.command_scope_caches.emplace(id, std::make_shared<ScopeStore>());
  access.global_scope_cache = std::make_shared<ScopeStore>();
  // False means commands without the plugin prefix are judged only by whether the caller is local.
  access.judge_app_commands = false;
  return access;
}

}  // namespace velantor

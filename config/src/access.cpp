// Permission references, glob patterns, path scopes and the command judge.
#include "velantor/access.hpp"

#include <fnmatch.h>

#include <filesystem>
#include <stdexcept>

namespace velantor {

// ---- references --------------------------------------------------------------

PermissionRef split_reference(std::string_view reference) {
  // The split is at the last colon, so a nested service name stays whole. For example,
  // "core:window:default" gives service "core:window" and identifier "default". A reference with
  // no colon gets no service, and resolve_reference then uses the calling service.
  const size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return {std::nullopt, std::string(reference)};
  return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// Resolves a reference to one permission or one set within a service's manifest. It fills exactly
// one of `permission` or `set`, and returns nullopt for an unknown service or identifier.
std::optional<ResolvedRef> resolve_reference(const Manifests& manifests, std::string_view from,
                                             std::string_view reference) {
  const PermissionRef ref = split_reference(reference);
  // An unqualified reference is resolved within the service that holds it (`from`).
  const std::string service = ref.service ? *ref.service : std::string(from);
  const auto m = manifests.find(service);
  if (m == manifests.end()) return std::nullopt;
  const PermissionManifest& manifest = m->second;
  ResolvedRef out;
  out.service = service;
  // "default" is tested first, so it always means the manifest's default set and never a
  // permission of that name.
  if (ref.identifier == "default") {
    // A manifest built without a default set, such as "serialport", leaves "serialport:default"
    // unresolved rather than empty.
    if (!manifest.default_set) return std::nullopt;
    out.set = &*manifest.default_set;
    return out;
  }
  // A permission is looked up before a permission set, so if an identifier named both, the
  // permission would be returned.
  if (const auto p = manifest.permissions.find(ref.identifier); p != manifest.permissions.end()) {
    // The returned pointers point into `manifests`, so they stay usable only while that map and
    // its entries are alive.
    out.permission = &p->second;
    return out;
  }
  if (const auto s = manifest.permission_sets.find(ref.identifier); s != manifest.permission_sets.end()) {
    out.set = &s->second;
    return out;
  }
  return std::nullopt;
}

// ---- globs ---------------------------------------------------------------------

namespace {

// A pattern fnmatch reads as we mean it: every "[" closes, no dangling "\".
bool well_formed_glob(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    // fnmatch reads a C string, so an embedded NUL would silently cut the pattern short.
    if (p[i] == '\0') return false;
    if (p[i] == '\\') {
      // A backslash consumes the next character, so a trailing "\" has nothing to escape and is
      // rejected.
      if (++i >= p.size()) return false;
    } else if (p[i] == '[') {
      // Scans to the closing bracket of a class. For example, "[]]" is accepted as a class holding
      // "]", "[]" is rejected because its "]" is taken as a member and nothing closes it, and
      // "[!]x]" is accepted.
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      if (j < p.size() && p[j] == ']') ++j;  // a leading "]" is a member
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) return false;
      // Jumping past the class means a backslash inside brackets is not treated as an escape by
      // this check.
      i = j;
    }
  }
  return true;
}

// Returns true only when fnmatch returns 0. Both a mismatch and an fnmatch error give false.
bool fnmatch_whole(const std::string& pattern, std::string_view text) {
  // c_str would truncate the text at a NUL, so "a\0b" could otherwise match the pattern "a".
  if (text.find('\0') != std::string_view::npos) return false;
  // The flags are 0, so "*" and "?" also match "/" and a leading ".".
  return ::fnmatch(pattern.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace

// Validation happens once here, so matches() can hand the text straight to fnmatch. A malformed
// pattern throws invalid_argument that names the pattern.
GlobPattern GlobPattern::compile(std::string text) {
  if (!well_formed_glob(text)) throw std::invalid_argument("invalid glob pattern: " + text);
  return GlobPattern(std::move(text));
}

// Matches the whole label. In this file it is used for window labels.
bool GlobPattern::matches(std::string_view label) const { return fnmatch_whole(text_, label); }

namespace {

// Components of a path or pattern; an absolute one starts with "" (the root).
std::vector<std::string> components(std::string_view text) {
  // For example, "/a//b/" gives ["", "a", "b"], "a/b" gives ["a", "b"], and "" gives an empty
  // list. Empty segments and trailing slashes vanish.
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back();
  size_t i = 0;
  while (i < text.size()) {
    const size_t next = text.find('/', i);
    const size_t end = next == std::string_view::npos ? text.size() : next;
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

bool match_components(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& path, size_t si) {
  if (pi == pat.size()) return si == path.size();
  if (pat[pi] == "**") {
    // `k` runs up to path.size() inclusive, so "**" may also match nothing at the end of the path.
    for (size_t k = si; k <= path.size(); ++k)
      if (match_components(pat, pi + 1, path, k)) return true;
    return false;
  }
  // The path is used up but a component that is not "**" remains in the pattern.
  if (si == path.size()) return false;
  const bool root_pat = pat[pi].empty(), root_path = path[si].empty();
  if (root_pat || root_path) {
    if (root_pat != root_path) return false;
  } else if (!fnmatch_whole(pat[pi], path[si])) {
    return false;
  }
  return match_components(pat, pi + 1, path, si + 1);
}

}  // namespace

bool path_glob_matches(std::string_view pattern, std::string_view path) {
  // An empty path never matches. An embedded NUL is rejected for the same truncation reason as in
  // fnmatch_whole.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  // A malformed pattern yields false here rather than throwing.
  if (!well_formed_glob(pattern)) return false;
  // lexical normalisation folds "." and ".." without touching the disk. For example,
  // "/data/x/../y" becomes "/data/y" before matching, and generic_string gives "/" separators.
  const std::string normal = std::filesystem::path(std::string(path)).lexically_normal().generic_string();
  return match_components(components(pattern), 0, components(normal), 0);
}

// ---- scope stores ------------------------------------------------------------------

std::shared_ptr<const ScopeStore::Compiled> ScopeStore::get_or_compile(const CommandScope& scope) const {
  // The lock makes concurrent first checks compile only once and share the result.
  std::lock_guard lk(mu_);
  // Compilation happens once. Later calls return the first result whatever `scope` they pass, so
  // each store must serve a single scope.
  if (!compiled_) {
    auto c = std::make_shared<Compiled>();
    // Only entries that are objects with a string "path" are kept. Any other entry neither admits
    // nor denies a path.
    auto paths = [](const std::vector<ScopeValue>& entries, std::vector<std::string>& out) {
      for (const ScopeValue& e : entries)
        if (e.is_object() && e.contains("path") && e["path"].is_string()) out.push_back(e["path"].get<std::string>());
    };
    paths(scope.allow, c->allow_paths);
    paths(scope.deny, c->deny_paths);
    compiled_ = std::move(c);
  }
  return compiled_;
}

// Reports whether compilation has happened yet, not whether the scope holds any paths.
bool ScopeStore::empty() const {
  std::lock_guard lk(mu_);
  return !compiled_;
}

// ---- the judge -------------------------------------------------------------------

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// substr clamps to the string's length, so a command shorter than the prefix compares unequal.
bool is_plugin_command(std::string_view cmd) { return cmd.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

// A grant fits only if it is local and the caller is local. The caller's window label must then
// match one of the grant's webview or window patterns; any single match is enough.
bool grant_fits(const ResolvedCommand& grant, const korbi::Caller& caller) {
  if (grant.execution_context.kind == ExecutionContext::Kind::Local) {
    if (!caller.local) return false;
  } else {
    // Remote grants name pages by address; the caller carries none, so no
    // remote grant can be shown to fit. (None exists in this application.)
    return false;
  }
  // This shell puts one web view in each window, under the window's label.
  for (const auto& p : grant.webview_patterns)
    if (p.matches(caller.window)) return true;
  for (const auto& p : grant.window_patterns)
    if (p.matches(caller.window)) return true;
  return false;
}

}  // namespace

// Commands that are not plugin commands are allowed for every local caller and refused for remote
// ones.
bool app_command_allowed(const korbi::Caller& caller) { return caller.local; }

AccessJudge::AccessJudge(const AccessControl& access)
    : granted_(access.granted_commands),
      denied_(access.denied_commands),
      scopes_(access.command_scopes),
      caches_(access.command_scope_caches),
      judge_app_commands_(access.judge_app_commands) {}

// Lists the grants of `cmd` that fit the caller. A denied command, or one with no grants, gives an
// empty list.
std::vector<const ResolvedCommand*> AccessJudge::matching_grants(std::string_view cmd,
                                                                 const korbi::Caller& caller) const {
  std::vector<const ResolvedCommand*> out;
  const std::string key(cmd);
  if (denied_.count(key)) return out;
  const auto it = granted_.find(key);
  if (it == granted_.end()) return out;
  for (const ResolvedCommand& grant : it->second)
    if (grant_fits(grant, caller)) out.push_back(&grant);
  return out;
}

// Concatenates the raw allow and deny entries of every fitting scoped grant. It returns nullopt
// when none is found. Unlike check, it skips a scope id that is absent from `scopes_` instead of
// refusing.
std::optional<CommandScope> AccessJudge::scopes_for(std::string_view cmd, const korbi::Caller& caller) const {
  std::optional<CommandScope> joined;
  for (const ResolvedCommand* grant : matching_grants(cmd, caller)) {
    if (!grant->command_scope_id) continue;
    const auto s = scopes_.find(*grant->command_scope_id);
    if (s == scopes_.end()) continue;
    if (!joined) joined.emplace();
    joined->allow.insert(joined->allow.end(), s->second.allow.begin(), s->second.allow.end());
    joined->deny.insert(joined->deny.end(), s->second.deny.begin(), s->second.deny.end());
  }
  return joined;
}

std::optional<std::string> AccessJudge::check(const std::string& cmd, const korbi::Caller& caller,
                                              const korbi::Json& args) const {
  // When app commands are not judged, commands without the plugin prefix bypass the grant tables
  // and depend only on whether the caller is local.
  if (!is_plugin_command(cmd) && !judge_app_commands_) {
    if (app_command_allowed(caller)) return std::nullopt;
    return "Command " + cmd + " not allowed from a remote page";
  }
  const std::string& key = cmd;
  // Denial is checked before grants, so a denied command is refused even when it is also granted.
  if (denied_.count(key)) return "Command " + cmd + " denied";
  const auto it = granted_.find(key);
  if (it == granted_.end()) return "Command " + cmd + " not allowed: no permission grants it";

  std::vector<const ResolvedCommand*> fitting;
  for (const ResolvedCommand& grant : it->second)
    if (grant_fits(grant, caller)) fitting.push_back(&grant);
  // No grant fits this caller. The message names either the remote origin or the local window that
  // was refused.
  if (fitting.empty()) {
    if (!caller.local) return "Command " + cmd + " not allowed from a remote page";
    return "Command " + cmd + " not allowed in window \"" + caller.window + "\"";
  }

  // Scoped grants: every path argument must be admitted by the joined allow
  // lists and excluded by no deny entry.
  std::vector<std::string> allow, deny;
  bool scoped = false;
  for (const ResolvedCommand* grant : fitting) {
    if (!grant->command_scope_id) continue;
    const auto s = scopes_.find(*grant->command_scope_id);
    // A fitting grant whose scope id is unknown refuses the whole call, even if other grants fit.
    if (s == scopes_.end()) return "Command " + cmd + " not allowed: its scope is missing";
    scoped = true;
    std::shared_ptr<const ScopeStore::Compiled> compiled;
    // Scopes are cached per scope id. Without a cache entry, a temporary store compiles the scope
    // and is discarded, so the result is the same but it is recompiled on each call.
    if (const auto c = caches_.find(s->first); c != caches_.end() && c->second) {
      compiled = c->second->get_or_compile(s->second);
    } else {
      compiled = ScopeStore().get_or_compile(s->second);
    }
    allow.insert(allow.end(), compiled->allow_paths.begin(), compiled->allow_paths.end());
    deny.insert(deny.end(), compiled->deny_paths.begin(), compiled->deny_paths.end());
  }
  // Path checks apply only if some fitting grant is scoped, and then they apply even when another
  // fitting grant is unscoped. Arguments that are not an object skip the checks.
  if (!scoped || !args.is_object()) return std::nullopt;
  for (const char* name : kPathArguments) {
    const auto a = args.find(name);
    // Only the names in kPathArguments are checked. An absent or null argument is skipped.
    if (a == args.end() || a->is_null()) continue;
    if (!a->is_string()) return std::string("invalid argument ") + name + ": expected a path";
    const std::string path = a->get<std::string>();
    bool admitted = false;
    for (const auto& p : allow)
      if (path_glob_matches(p, path)) {
        admitted = true;
        break;
      }
    for (const auto& p : deny)
      if (path_glob_matches(p, path)) admitted = false;
    if (!admitted) return "forbidden path: " + path;
  }
  return std::nullopt;
}

}  // namespace velantor

// What the page of each window may call: the permission manifests of every
// service, the grants resolved down to command keys, the command scopes, and
// the judge that the shell's command dispatch consults before every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korbi/core.hpp"

namespace velantor {

// The value of a scope entry: null, boolean, integer or finite float, text,
// list, or map whose keys are ordered by their bytes. nlohmann::json (not the
// ordered flavour) is exactly that.
using ScopeValue = nlohmann::json;

struct CommandLists {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const CommandLists&) const = default;
};

// Absent and empty lists differ.
struct ScopeLists {
  std::optional<std::vector<ScopeValue>> allow;
  std::optional<std::vector<ScopeValue>> deny;
  bool operator==(const ScopeLists&) const = default;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  CommandLists commands;
  ScopeLists scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
  bool operator==(const Permission&) const = default;
};

struct PermissionSet {
  std::string identifier;
  std::string description;               // present, possibly empty
  std::vector<std::string> permissions;  // references, in order
  bool operator==(const PermissionSet&) const = default;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
  bool operator==(const PermissionManifest&) const = default;
};

using Manifests = std::map<std::string, PermissionManifest>;

// A reference as it stands in a set: "allow-open" (same manifest),
// "core:path:default" (manifest "core:path", entry "default"). Split at the
// last colon; a bare identifier has no service.
struct PermissionRef {
  std::optional<std::string> service;
  std::string identifier;
};
PermissionRef split_reference(std::string_view reference);

// What a reference names: a permission, a set, or a manifest's default set.
struct ResolvedRef {
  std::string service;
  const Permission* permission = nullptr;
  const PermissionSet* set = nullptr;  // also the default set
};
// `from` is the manifest the reference stands in. nullopt when it names nothing.
std::optional<ResolvedRef> resolve_reference(const Manifests& manifests, std::string_view from,
                                             std::string_view reference);

// A whole-string glob: "*" any run, "?" one character, "[...]" a set;
// case-sensitive. Compiling checks the pattern; a bad one throws
// std::invalid_argument.
class GlobPattern {
 public:
  static GlobPattern compile(std::string text);
  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;
  bool operator==(const GlobPattern& o) const { return text_ == o.text_; }

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Path globs of file-system scopes: components separated by "/"; "**" stands
// for any number of components, "*" and "?" and "[...]" match within one
// component, and components that begin with a dot need no literal dot. The
// path is normalised lexically ("." and ".." resolved) before it is matched.
bool path_glob_matches(std::string_view pattern, std::string_view path);

struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<GlobPattern> url_pattern;  // remote only
  bool operator==(const ExecutionContext&) const = default;
};

// One grant of a command key.
struct ResolvedCommand {
  ExecutionContext execution_context;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<uint64_t> command_scope_id;
  bool operator==(const ResolvedCommand&) const = default;
};

using GrantTable = std::map<std::string, std::vector<ResolvedCommand>>;

struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const CommandScope&) const = default;
};

// A lock-guarded store that the command dispatch fills at run time: here the
// compiled form of one scope (its path patterns).
class ScopeStore {
 public:
  struct Compiled {
    std::vector<std::string> allow_paths;
    std::vector<std::string> deny_paths;
  };
  // The compiled scope, made from `scope` on first use.
  std::shared_ptr<const Compiled> get_or_compile(const CommandScope& scope) const;
  bool empty() const;

 private:
  mutable std::mutex mu_;
  mutable std::shared_ptr<const Compiled> compiled_;
};

struct AccessControl {
  Manifests manifests;
  GrantTable granted_commands;
  GrantTable denied_commands;
  std::map<uint64_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;
  std::map<uint64_t, std::shared_ptr<ScopeStore>> command_scope_caches;
  std::shared_ptr<ScopeStore> global_scope_cache;
  bool judge_app_commands = false;
};

// The twenty manifests, the grants and the scopes, as the builder makes them.
Manifests build_manifests();
GrantTable build_granted_commands();
std::map<uint64_t, CommandScope> build_command_scopes();
AccessControl build_access_control();

// Argument names of file-system commands that carry a path.
inline constexpr const char* kPathArguments[] = {"path", "oldPath", "newPath"};

// The judge of the shell's command dispatch. Thread-safe; holds its own copy
// of the tables (the scope caches are shared with the context).
class AccessJudge final : public korbi::Judge {
 public:
  explicit AccessJudge(const AccessControl& access);

  // nullopt: the call may run; otherwise the refusal text for the page.
  // "plugin:" commands are judged by the grants, the window label and
  // locality, and scoped commands by their path arguments; the application's
  // own commands (no "plugin:" prefix) are admitted from local pages only.
  std::optional<std::string> check(const std::string& cmd, const korbi::Caller& caller,
                                   const korbi::Json& args) const override;

  // The grants of `cmd` that fit `caller`, in table order (empty: refused).
  std::vector<const ResolvedCommand*> matching_grants(std::string_view cmd, const korbi::Caller& caller) const;
  // The scopes that a call of `cmd` by `caller` receives: the allow lists of
  // every matching scoped grant joined, and the deny lists joined. nullopt
  // when no matching grant carries a scope.
  std::optional<CommandScope> scopes_for(std::string_view cmd, const korbi::Caller& caller) const;

 private:
  GrantTable granted_;
  GrantTable denied_;
  std::map<uint64_t, CommandScope> scopes_;
  std::map<uint64_t, std::shared_ptr<ScopeStore>> caches_;
  bool judge_app_commands_ = false;
};

// The application's own commands (no "plugin:" prefix) are not looked up in
// the grants, but only the application's own pages may call them.
bool app_command_allowed(const korbi::Caller& caller);

}  // namespace velantor

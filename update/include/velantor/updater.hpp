// The updater: finds a newer release in the release manifests,
// downloads its package, checks the package's minisign signature against the
// build's release key before anything is unpacked, and replaces the running
// executable with the package's.
//
// Release manifest (JSON, at each configured https endpoint):
//   { "version": "1.2.0", "date": "2026-05-01T10:00:00Z", "notes": "<p>…</p>",
//     "platforms": { "linux-x86_64": { "url": "https://…/velantor-1.2.0-linux-x86_64.tar.gz",
//                                      "signature": "<the text of the .minisig file>" } } }
// Package: a .tar.gz holding the executable `velantor` (other plain files and
// folders may come along; links, devices, absolute paths and ".." are refused).
//
// Page commands (plugin:updater|…):
//   check {proxy?, timeout?}          -> null, or {rid, available, currentVersion, version, date, body, rawJson};
//                                        refused with {kind: "disabled", message} by a build without a release key
//   download {rid, timeout?, attempt?} -> null once the package is downloaded and its signature checked;
//                                        events "updater://download" {rid, attempt, event, data} to the caller:
//                                        "Started" {contentLength}, "Progress" {chunkLength}, "Finished" {};
//                                        a package that is not genuine is refused with {kind: "verify", message},
//                                        every other failure with a text
//   install {rid}                     -> null once the executable is replaced (the page restarts next)
//   download_and_install {rid, timeout?, attempt?}
// The update found by a check is a resource: `plugin:resources|close` with its
// rid releases it and cancels its download.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korbi/core.hpp"
#include "korbi/result.hpp"
#include "velantor/minisign.hpp"
#include "korbi/shell.hpp"

namespace velantor::updater {

using korbi::Json;

// ---- versions ---------------------------------------------------------------

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// build metadata after "+" (ignored in comparisons). A leading "v" is allowed.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  // Fails as invalid input saying which part is wrong.
  static korbi::Result<Version> parse(std::string_view text);
};
// <0, 0, >0 by semantic version precedence.
int compare(const Version& a, const Version& b);

// ---- manifests --------------------------------------------------------------

// This build's own target name: "linux-" and the processor ("linux-x86_64").
std::string own_target();

struct Release {
  std::string version;
  std::string date;
  std::string notes;
  std::string url;        // of the package for our target
  std::string signature;  // text of its .minisig file
  std::string target;     // the manifest target the package is for
  Json raw;               // the manifest as it came
};

// Reads a manifest. nullopt when its version is not greater than `current`
// (no update, whatever else it holds); the release for the first of `targets`
// it lists otherwise. Throws korbi::Failure (InvalidInput) for a malformed
// manifest and for a newer release without a package for any of `targets`.
std::optional<Release> read_manifest(const Json& manifest, const Version& current,
                                     const std::vector<std::string>& targets);

// ---- what a release's signature vouches for ------------------------------------

// The trusted comment a release's signature carries: "velantor <version> <target>".
// The manifest is not signed; this comment is, so the version and target it
// names are the ones that count.
std::string release_comment(std::string_view version, std::string_view target);

// Checks a signature's trusted comment against the release the manifest
// announces: it must be release_comment(release.version, release.target), and
// that version must be above `current` (no roll-back). Throws korbi::Failure
// (Crypto), as a signature that does not check out, with the reason.
void check_release_comment(std::string_view comment, const Release& release, const Version& current);

// ---- install ------------------------------------------------------------------

// An install that cannot go on: the one failure, of kind Io, with the
// reason. The install's code throws it as `throw InstallError(reason)`.
korbi::Failure InstallError(std::string reason);

struct InstallLimits {
  size_t max_entries = 10000;
  uint64_t max_entry_bytes = 512ull << 20;
  uint64_t max_total_bytes = 1ull << 30;
};

// Unpacks `package` (.tar.gz) into a new folder beside `executable`, refusing
// absolute paths, "..", links and every entry that is neither a plain file nor
// a folder, then renames the package's `entry` (default "velantor") over
// `executable`, with the old file's permission bits, once it has been found to
// be an ELF executable this machine runs (its class, byte order and
// processor): a file that could not start never replaces the running
// program. Any failure leaves `executable` as it was and removes the folder.
// Throws InstallError(reason).
void install_package(std::string_view package, const std::filesystem::path& executable,
                     const std::string& entry = "velantor", const InstallLimits& limits = {});

// ---- the service ----------------------------------------------------------------

struct Settings {
  std::vector<std::string> endpoints;      // https addresses of the release manifests, tried in order
  std::optional<minisign::PublicKey> key;  // none: no update is offered and nothing is installed
  std::function<std::string()> current_version;
  std::vector<std::string> targets;        // manifest targets to look for; empty: {own_target()}
  std::filesystem::path executable;        // empty: the running executable, as found at set-up
  uint64_t max_package_bytes = 256ull << 20;
};

// `settings` is asked once, when the shell is built (the application's
// configuration may be filled in after registration).
std::shared_ptr<korbi::Plugin> make_service(std::function<Settings()> settings,
                                           std::shared_ptr<korbi::ResourceTable> resources);

}  // namespace velantor::updater

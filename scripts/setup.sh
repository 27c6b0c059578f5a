#!/usr/bin/env bash
# Installs everything building, running and testing Velantor needs, then
# configures and builds into $VELANTOR_BUILD_DIR (default build/). Idempotent:
# safe to run again. Stops with a message saying what to install when
# something cannot be installed from here.
#
# --no-build stops after the installation, --build-only only configures and
# builds (the test command times the two apart).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

mode="${1:-all}"
case "$mode" in
  all | --no-build | --build-only) ;;
  *) echo "setup: unknown option $mode (--no-build, --build-only)" >&2; exit 2 ;;
esac
build() {
  cmake -S . -B "$VELANTOR_BUILD_DIR" -DBUILD_TESTING=ON ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$VELANTOR_BUILD_DIR" -j"$JOBS"
}
if [ "$mode" = --build-only ]; then
  build
  exit 0
fi

die() {
  echo "setup: $*" >&2
  exit 1
}

# Node.js comes first: Debian 12 cannot give a recent enough one. The page's
# toolchain and the end-to-end driver (vite, vitest, happy-dom, webdriverio
# in the lockfiles) need Node.js 20.19 or newer; Debian 12's nodejs is 18.
NODE_MIN=20.19.0
node_help="install Node.js $NODE_MIN or newer with its npm (from https://nodejs.org/en/download, or the Debian packages of https://github.com/nodesource/distributions) and put it first on PATH, then run this again"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  die "Node.js and npm are not on PATH: $node_help"
fi
node_version="$(node -p 'process.versions.node')"
if [ "$(printf '%s\n' "$NODE_MIN" "$node_version" | sort -V | head -n1)" != "$NODE_MIN" ]; then
  die "Node.js $node_version ($(command -v node)) is too old (Debian 12's own package is 18): $node_help"
fi

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libssl-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libsecret-1-dev openssl libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 webkit2gtk-driver gnome-keyring
  fonts-wqy-microhei
  python3 procps
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    SUDO=()
  elif command -v sudo >/dev/null; then
    SUDO=(sudo)
  else
    die "these Debian packages are missing: ${missing[*]}. sudo is not installed: run this script as root, or install them as root (apt-get install ${missing[*]}), then run it again"
  fi
  echo "setup: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  source scripts/common.sh  # again, now that Ninja is there
fi

# npm dependencies of the page and of the end-to-end tests.
for dir in page tests/e2e; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.velantor-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done

[ "$mode" = --no-build ] || build

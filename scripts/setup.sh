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
  "${CONFIGURE[@]}" >/dev/null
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

# Root for apt-get: this user, or sudo; without either, set-up says what to
# install.
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
  can_root=1
elif command -v sudo >/dev/null; then
  SUDO=(sudo)
  can_root=1
else
  SUDO=()
  can_root=0
fi
apt_updated=0
apt_update() {
  [ "$apt_updated" = 1 ] && return 0
  "${SUDO[@]}" apt-get update -q
  apt_updated=1
}

# Node.js comes first. The page's toolchain and the end-to-end driver need
# Node.js $NODE_MIN or newer with npm. Where the system's own packages carry
# one (Debian 13: nodejs 20.19, with npm), it is installed with the other
# packages; Debian 12's is 18, too old: set-up then says what to install.
source scripts/node-version.sh
node_help="install Node.js $NODE_MIN or newer with its npm (from https://nodejs.org/en/download, or the Debian packages of https://github.com/nodesource/distributions) and put it first on PATH, then run this again"
node_ok() {
  command -v node >/dev/null && command -v npm >/dev/null &&
    version_at_least "$(node -p 'process.versions.node' 2>/dev/null)" "$NODE_MIN"
}
node_offer() {
  command -v apt-cache >/dev/null || return 0
  apt-cache policy nodejs 2>/dev/null | apt_candidate || true
}
node_from_packages=0
if ! node_ok; then
  offer="$(node_offer)"
  if [ -z "$offer" ] && [ "$can_root" = 1 ] && command -v apt-get >/dev/null; then
    apt_update  # a fresh system may not have read its package lists yet
    offer="$(node_offer)"
  fi
  release="$(release_name)"
  if version_at_least "$offer" "$NODE_MIN"; then
    echo "setup: Node.js from the packages of $release (nodejs $offer, npm)"
    node_from_packages=1
  else
    offered="${offer:+its own nodejs package is $offer}"
    offered="${offered:-it offers no nodejs package}"
    if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
      die "Node.js and npm are not on PATH, and $release cannot give a recent enough one ($offered): $node_help"
    fi
    die "Node.js $(node -p 'process.versions.node') ($(command -v node)) is too old, and $release cannot give a recent enough one ($offered): $node_help"
  fi
fi

APT_PACKAGES=(
  build-essential clang cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libasio-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libssl-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libsecret-1-dev openssl libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 webkit2gtk-driver gnome-keyring
  fonts-wqy-microhei
  python3 procps
)
[ "$node_from_packages" = 1 ] && APT_PACKAGES+=(nodejs npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# An older nodejs of the system's own is there: apt-get brings it up to date.
if [ "$node_from_packages" = 1 ]; then
  for p in nodejs npm; do [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p"); done
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$can_root" != 1 ]; then
    die "these Debian packages are missing: ${missing[*]}. sudo is not installed: run this script as root, or install them as root (apt-get install ${missing[*]}), then run it again"
  fi
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
  source scripts/common.sh  # again, now that Ninja is there
fi
if [ "$node_from_packages" = 1 ]; then
  hash -r
  node_ok || die "nodejs $offer was installed, but the node on PATH ($(command -v node || echo none), $(node -p 'process.versions.node' 2>/dev/null || echo 'no version')) or its npm is not it: put /usr/bin first on PATH, or $node_help"
fi

# npm dependencies of the page and of the end-to-end tests, where the
# lockfile changed since they were installed.
for dir in $(npm_outdated); do
  npm_install "$dir"
done

[ "$mode" = --no-build ] || build

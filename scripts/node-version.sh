# Which Node.js set-up can use, and whether the system's own packages offer
# one; sourced by setup.sh (and by the test of these functions). Functions
# only: sourcing it runs nothing.

# The page's toolchain and the end-to-end driver (vite, vitest, happy-dom,
# webdriverio in the lockfiles) need Node.js 20.19 or newer, and every package
# in the two lockfiles must run on it (tests/scripts/engines.test.mjs).
NODE_MIN=20.19.0

# upstream_version VERSION: the upstream part of a Debian package version
# ("1:20.19.2+dfsg-1~deb13u1" -> "20.19.2"), or of a plain one ("v20.19.0").
upstream_version() {
  printf '%s\n' "$1" | sed -E 's/^[0-9]+://; s/^v//; s/^([0-9]+(\.[0-9]+)*).*/\1/; /^[0-9]/!d'
}

# version_at_least HAVE NEED: whether version HAVE is NEED or newer (both
# plain or Debian package versions). An empty or unreadable HAVE is not.
version_at_least() {
  local have need
  have="$(upstream_version "$1")"
  need="$(upstream_version "$2")"
  [ -n "$have" ] && [ -n "$need" ] || return 1
  [ "$(printf '%s\n%s\n' "$need" "$have" | sort -V | head -n1)" = "$need" ]
}

# apt_candidate: reads `apt-cache policy PACKAGE` on stdin and prints the
# version apt would install ("" when there is none).
apt_candidate() {
  awk '/^[[:space:]]*Candidate:/ && !seen { seen = 1; if ($2 != "(none)") print $2 }'
}

# release_name [FILE]: the system's name and version from os-release, e.g.
# "Debian GNU/Linux 13 (trixie)".
release_name() {
  local file="${1:-/etc/os-release}" name=""
  if [ -r "$file" ]; then
    name="$(sed -nE 's/^PRETTY_NAME="?([^"]*)"?$/\1/p' "$file" | head -n1)"
  fi
  printf '%s\n' "${name:-this system}"
}

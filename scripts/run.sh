#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, npm dependencies, build) and starts
# Velantor. Its settings and logs live beside the executable, in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec ./build/velantor "$@"

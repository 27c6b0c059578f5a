#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, npm dependencies, build) and starts
# Velantor. Its settings and logs live beside the executable, in the build
# folder ($VELANTOR_BUILD_DIR, default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
bash scripts/setup.sh
exec "$VELANTOR_BUILD_DIR/velantor" "$@"

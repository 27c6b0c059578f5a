#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, npm dependencies, build) and runs
# every test: native (CTest), the serial and TCP suites under ThreadSanitizer
# and AddressSanitizer, the page's unit tests, and the end-to-end tests that
# drive the real application under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"

bash scripts/setup.sh || { echo "test: set-up failed"; exit 1; }

failed=()
step() {
  local name="$1"; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

step "native tests" ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 300

for san in thread address; do
  dir="build-$san"
  step "native build ($san sanitizer)" bash -c "cmake -S . -B $dir -DBUILD_TESTING=ON -DVELANTOR_BUILD_PAGE=OFF \
      -DVELANTOR_SANITIZE=$san -DVELANTOR_MODULES='core;serialport;socket;app' >/dev/null && cmake --build $dir -j$JOBS"
  if [ -d "$dir" ]; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" \
      step "native tests ($san sanitizer)" ctest --test-dir "$dir" -L sanitize --output-on-failure -j"$JOBS" --timeout 600
  fi
done

if [ -f page/package.json ]; then
  step "page tests" bash -c "cd page && npm test"
fi

node_tests=()
for d in tests/harness tests/device tests/page tests/e2e; do
  compgen -G "$d/*.test.mjs" >/dev/null && node_tests+=("$d"/*.test.mjs)
done
if [ ${#node_tests[@]} -gt 0 ]; then
  step "harness and end-to-end tests" xvfb-run -a -s "-screen 0 1920x1080x24" \
    node --test --test-concurrency=1 --test-timeout=300000 "${node_tests[@]}"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}"
  exit 1
fi
echo "test: all passed"

#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, npm dependencies, build) and runs
# every test: native (CTest), the sanitizer-labelled suites under
# ThreadSanitizer and AddressSanitizer, the page's lint and unit tests, and
# the node suites (harness, device link, page clients, end to end under Xvfb).
#
# Every suite must really run: under this command a missing program, npm
# dependency or tool fails the run with a message instead of skipping, and a
# run in which any test was skipped fails too.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/lanes.sh
export VELANTOR_REQUIRE_ALL=1

# Each step's name, outcome and wall-clock time, printed as a table at the end.
timings=()
failed=()
minutes() { printf '%3dm%02ds' $(($1 / 60)) $(($1 % 60)); }
step() {
  local name="$1"; shift
  echo "=== $name"
  local start=$SECONDS rc=0
  "$@" || rc=$?
  timings+=("$(printf '%-44s %-7s %s' "$name" "$([ "$rc" -eq 0 ] && echo passed || echo FAILED)" "$(minutes $((SECONDS - start)))")")
  if [ "$rc" -eq 0 ]; then echo "=== $name: passed"; else echo "=== $name: FAILED"; failed+=("$name"); return 1; fi
}
summary() {
  echo "=== time per step"
  printf '%s\n' "${timings[@]}"
  printf '%-44s %-7s %s\n' "total" "" "$(minutes "$SECONDS")"
}

if ! step "set-up (packages, npm)" bash scripts/setup.sh --no-build; then
  echo "test: set-up failed"
  summary
  exit 1
fi
source scripts/common.sh  # again: set-up may have just installed Ninja
if ! step "build (native and page)" bash scripts/setup.sh --build-only; then
  echo "test: build failed"
  summary
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# CTest, failing when there are no tests or any test did not run.
ctest_all() {
  local out="$scratch/ctest.out"
  ctest --no-tests=error "$@" 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  if grep -q "The following tests did not run" "$out"; then
    echo "test: some native tests did not run (listed above)"
    rc=1
  fi
  return "$rc"
}

step "native tests" ctest_all --test-dir "$VELANTOR_BUILD_DIR" --output-on-failure -j"$JOBS" --timeout 300

# The suites labelled "sanitize" of these modules (all that carry the label),
# built and run under each sanitizer. The application core's inventory test
# checks every service the application answers, so all of them are built.
# Only the labelled test programs are built (the target
# velantor-sanitize-tests), with the Sanitize build type's flags.
SANITIZE_MODULES='korbi;net;update;serialport;socket;src;config;tools;secrets;platform'
sanitizers() {
  local san dir
  for san in thread address; do
    dir="$VELANTOR_BUILD_DIR-$san"
    if step "native build ($san sanitizer)" bash -c "cmake -S . -B '$dir' $COMPILER_ARGS -DBUILD_TESTING=ON -DVELANTOR_BUILD_PAGE=OFF \
        -DCMAKE_BUILD_TYPE=Sanitize -DVELANTOR_SANITIZE=$san -DVELANTOR_MODULES='$SANITIZE_MODULES' ${CMAKE_ARGS:-} >/dev/null \
        && cmake --build '$dir' -j$JOBS --target velantor-sanitize-tests"; then
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1" \
        step "native tests ($san sanitizer)" ctest_all --test-dir "$dir" -L sanitize --output-on-failure -j"$JOBS" --timeout 600
    fi
  done
}

# They run beside the page's and the node suites, at a lower priority: the
# node suites spend most of their time waiting on the application and the
# simulated device, and the compilers take what those leave without slowing
# them. Their output and step times follow those of the other steps. In a
# process group of their own, so that leaving early ends them all; in the
# same session, since the scheduler shares the processor between sessions
# before it weighs priorities. How its outcome comes back: scripts/lanes.sh.
export scratch VELANTOR_BUILD_DIR JOBS SANITIZE_MODULES COMPILER_ARGS CMAKE_ARGS="${CMAKE_ARGS:-}"
sanitize_start sanitizers minutes step ctest_all
trap 'sanitize_stop; rm -rf "$scratch"' EXIT

# The page's lint: the import rule that keeps the device module's one door.
step "page lint" bash -c "cd page && npm run lint"

# Vitest, failing when any test was skipped or left to do.
page_tests() {
  local report="$scratch/vitest.json"
  (cd page && npx vitest run --reporter=default --reporter=json --outputFile="$report") || return 1
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const idle = r.numPendingTests + r.numTodoTests;
    if (r.numTotalTests === 0 || idle > 0) {
      console.error(`test: page tests: ${r.numTotalTests} in all, ${idle} skipped or to do`);
      process.exit(1);
    }' "$report"
}
step "page tests" page_tests

# node --test, failing when there are no suites or any test was skipped. The
# lanes the files run in: scripts/lanes.sh.
node_tests() {
  local files=(tests/*/*.test.mjs)
  if [ ! -e "${files[0]}" ]; then echo "test: no node suites under tests/"; return 1; fi
  : >"$scratch/display.list"
  : >"$scratch/headless.list"
  local f
  for f in "${files[@]}"; do
    if grep -qE "lib/app\.mjs|'display'" "$f"; then echo "$f" >>"$scratch/display.list"
    else echo "$f" >>"$scratch/headless.list"; fi
  done
  export DISPLAY_LANES="${VELANTOR_DISPLAY_LANES:-$([ "$JOBS" -ge 6 ] && echo 2 || echo 1)}"
  if [ "$DISPLAY_LANES" -ge 2 ]; then
    # The longest files first, so that neither lane ends long after the
    # other: a file's own word for how long it runs ("// lane seconds: N",
    # on eight idle cores), else five seconds a test.
    while read -r f; do
      w="$(sed -n 's#^// lane seconds: \([0-9][0-9]*\)$#\1#p' "$f" | head -n 1)"
      echo "${w:-$((5 * $(grep -c 'test(' "$f")))} $f"
    done <"$scratch/display.list" | sort -k1,1nr -s | cut -d' ' -f2- >"$scratch/display.sorted"
    mv "$scratch/display.sorted" "$scratch/display.list"
  fi
  # The page's code is bundled once for every suite that runs it.
  export VELANTOR_PAGE_BUNDLES="$scratch/bundles"
  # (xvfb-run is a POSIX shell script: the functions go in the command's text.)
  export scratch XVFB_SCREEN="-screen 0 1920x1080x24"
  xvfb-run -a -s "$XVFB_SCREEN" \
    bash -c "$(declare -f node_group display_lane node_groups lane_status); node_groups" || return 1
  local tap
  for tap in "$scratch"/*.tap; do
    if ! grep -qx '# skipped 0' "$tap" || ! grep -qx '# todo 0' "$tap"; then
      grep -E '^# (tests|skipped|todo) ' "$tap"
      echo "test: some node tests were skipped (marked # SKIP above)"
      return 1
    fi
  done
}
step "harness and end-to-end tests" node_tests
sanitize_join

if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}"
  summary
  exit 1
fi
echo "test: all passed"
summary

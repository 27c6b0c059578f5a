#!/usr/bin/env bash
# Hunts flaky tests: runs each of the given node test files many times,
# optionally on a few cores only and beside CPU load, and reports how often
# each passed. A file passes a run when all its tests pass and none is
# skipped (as under the test command). Files that need a display run under
# xvfb-run, each run on a fresh one.
#
#   scripts/flaky.sh [options] FILE...
#     --runs N      runs of each file (default 5)
#     --cores N     run the tests (and the load) on N cores: the first N this
#                   shell may use; --cpus LIST names them (e.g. 0,1 or 2-3)
#     --load N      N busy loops beside the tests, on the same cores
#     --beside CMD  real work beside the tests for the whole hunt: the shell
#                   command CMD run again and again on the other cores (those
#                   this shell may use that the tests do not), e.g. the test
#                   command of a fresh clone, or the application with its
#                   simulated device; its output goes to the logs folder
#     --timeout S   a run that takes longer than S seconds fails (default 1200)
#     --logs DIR    keep every run's output in DIR (default: a new folder)
#
#   scripts/flaky.sh --runs 10 --cores 2 --load 6 tests/e2e/look.test.mjs
#   scripts/flaky.sh --runs 5 --cores 2 --beside 'cd /tmp/clone && CI=true bash scripts/test.sh' tests/e2e/*.test.mjs
#
# It prints a table (file, passes/runs, slowest and mean run) and, for each
# file that failed, the failures of its first failed run. Builds nothing:
# build first (scripts/setup.sh). Exits 1 when any run failed.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
export VELANTOR_REQUIRE_ALL=1

usage() { awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0" | sed 's/^# \{0,1\}//'; }
runs=5 cores="" cpus="" load=0 limit=1200 logs="" work=""
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --cores) cores="$2"; shift ;;
    --cpus) cpus="$2"; shift ;;
    --load) load="$2"; shift ;;
    --beside) work="$2"; shift ;;
    --timeout) limit="$2"; shift ;;
    --logs) logs="$2"; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "flaky: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) files+=("$1") ;;
  esac
  shift
done
number() { [[ "$1" =~ ^[0-9]+$ ]] || { echo "flaky: $2 must be a whole number, not \"$1\"" >&2; exit 2; }; }
number "$runs" --runs; number "$load" --load; number "$limit" --timeout
[ -n "$cores" ] && number "$cores" --cores
[ ${#files[@]} -gt 0 ] || { echo "flaky: name the test files to run" >&2; usage >&2; exit 2; }
for f in "${files[@]}"; do [ -f "$f" ] || { echo "flaky: no test file $f" >&2; exit 2; }; done

# The cores as a list of numbers: "0-2,5" gives 0 1 2 5.
expand() {
  local p c parts
  IFS=, read -ra parts <<<"$1"
  for p in "${parts[@]}"; do
    if [[ "$p" == *-* ]]; then for ((c = ${p%-*}; c <= ${p#*-}; c++)); do echo "$c"; done; else echo "$p"; fi
  done
}
own="$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
mapfile -t list < <(expand "$own")
# The cores: the first N of this shell's own, unless named.
if [ -n "$cores" ] && [ -z "$cpus" ]; then
  [ "$cores" -le ${#list[@]} ] || { echo "flaky: only ${#list[@]} cores here ($own)" >&2; exit 2; }
  cpus="$(IFS=,; echo "${list[*]:0:$cores}")"
fi
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
# The other cores, for the work beside the tests.
others=""
if [ -n "$work" ]; then
  [ -n "$cpus" ] || { echo "flaky: --beside needs --cores or --cpus (the work takes the other cores)" >&2; exit 2; }
  mapfile -t taken < <(expand "$cpus")
  rest=()
  for c in "${list[@]}"; do [[ " ${taken[*]} " == *" $c "* ]] || rest+=("$c"); done
  [ ${#rest[@]} -gt 0 ] || { echo "flaky: no cores left for the work beside the tests" >&2; exit 2; }
  others="$(IFS=,; echo "${rest[*]}")"
fi

if [ -z "$logs" ]; then logs="$(mktemp -d "${TMPDIR:-/tmp}/velantor-flaky-XXXXXX")"; else mkdir -p "$logs"; fi
# The page's code is bundled once for all runs (as the test command does).
export VELANTOR_PAGE_BUNDLES="$logs/bundles"

loaders=()
# Ends the busy loops and the work beside. Only those bash's job table says
# still run are signalled: one that something else ended may have given its
# id to another process by now. Then a plain wait (no id) for them to end.
stop_load() {
  local pid running
  running=$'\n'"$(jobs -rp)"$'\n'
  for pid in "${loaders[@]}"; do
    [[ "$running" == *$'\n'"$pid"$'\n'* ]] || continue
    # The work beside runs in a process group of its own: all of it ends.
    kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null
  done
  wait
  loaders=()
}
trap 'stop_load' EXIT
trap 'stop_load; exit 130' INT TERM
for ((i = 0; i < load; i++)); do
  "${pin[@]}" bash -c 'while :; do :; done' &
  loaders+=($!)
done
if [ -n "$work" ]; then
  set -m
  taskset -c "$others" bash -c 'n=0; while :; do n=$((n + 1)); echo "=== beside: round $n"; bash -c "$1"; echo "=== beside: round $n ended with $?"; done' \
    beside "$work" >"$logs/beside.log" 2>&1 &
  loaders+=($!)
  set +m
fi

needs_display() { grep -qE "lib/app\.mjs|'display'" "$1"; }

beside=""
[ "$load" -gt 0 ] && beside=", beside $load busy loop(s)"
[ -n "$work" ] && beside="$beside, beside \"$work\" on cores $others (its output: $logs/beside.log)"
echo "flaky: ${#files[@]} file(s), $runs run(s) each${cpus:+, on cores $cpus}$beside; logs in $logs"
echo "flaky: load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A passes slowest total first
for f in "${files[@]}"; do
  passes[$f]=0 slowest[$f]=0 total[$f]=0 first[$f]=""
  name="$(echo "$f" | tr '/' '_')"
  for ((r = 1; r <= runs; r++)); do
    out="$logs/$name.$r.log"
    tap="$logs/$name.$r.tap"
    cmd=(node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout
      --test-reporter=tap --test-reporter-destination="$tap" "$f")
    if needs_display "$f"; then cmd=(xvfb-run -a -s "-screen 0 1920x1080x24" "${cmd[@]}"); fi
    start=$SECONDS
    timeout -k 30 "$limit" "${pin[@]}" "${cmd[@]}" >"$out" 2>&1
    rc=$?
    took=$((SECONDS - start))
    if [ "$rc" -eq 0 ] && ! { grep -qx '# skipped 0' "$tap" && grep -qx '# todo 0' "$tap"; }; then
      echo "flaky: some tests were skipped (see $out)" >>"$out"
      rc=1
    fi
    [ "$rc" -eq 124 ] && echo "flaky: the run took more than $limit s" >>"$out"
    total[$f]=$((total[$f] + took))
    [ "$took" -gt "${slowest[$f]}" ] && slowest[$f]=$took
    if [ "$rc" -eq 0 ]; then
      passes[$f]=$((passes[$f] + 1))
      echo "flaky: $f run $r/$runs passed (${took}s)"
    else
      [ -z "${first[$f]}" ] && first[$f]="$out"
      echo "flaky: $f run $r/$runs FAILED (${took}s, exit $rc): $out"
    fi
  done
done
echo "flaky: load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
printf '%-44s %9s %8s %8s\n' "file" "passed" "slowest" "mean"
failed=0
for f in "${files[@]}"; do
  printf '%-44s %4d/%-4d %7ds %7ds\n' "$f" "${passes[$f]}" "$runs" "${slowest[$f]}" $((total[$f] / runs))
  [ "${passes[$f]}" -eq "$runs" ] || failed=1
done
for f in "${files[@]}"; do
  [ -n "${first[$f]}" ] || continue
  echo
  echo "=== $f: the first failed run (${first[$f]})"
  # The spec reporter's summary of the failures, or the end of the output.
  if grep -q '^✖ failing tests:' "${first[$f]}"; then
    sed -n '/^✖ failing tests:/,$p' "${first[$f]}" | head -n 300
  else
    tail -n 150 "${first[$f]}"
  fi
done
exit "$failed"

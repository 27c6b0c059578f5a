#!/usr/bin/env bash
# Sets up a fresh Debian machine (packages, npm dependencies, build) and starts
# Velantor. Its settings and logs live beside the executable, in the build
# folder ($VELANTOR_BUILD_DIR, default build/).
#
#   scripts/run.sh [options] [-- application arguments]
#     --device [PROFILE]  also start a simulated device (velantor-devsim) on a
#                         pseudo-terminal, listed for the port scan; it asks
#                         for a password, printed at start. PROFILE is a
#                         profile file, or the name of one in
#                         tools/devsim/profiles/ (kx7y2227.json, or kx7y2227;
#                         default: kx7d2227.json).
#     --print-profile     print the device profile --device would use, and stop
#     --setup             run the whole set-up even when a build is there
#
# Once the build folder holds a built velantor, set-up is not run again
# (unless --setup): the build is only brought up to date, which takes seconds
# when nothing changed. The npm dependencies of page/ and tests/e2e/ are
# installed again where the lockfile changed since they were installed, then
# the build folder is configured and built. These steps are quiet; when one
# fails, its output is shown and run.sh says which step failed.
set -euo pipefail
# A profile's path is taken from the folder the script was started in.
caller_dir="$PWD"
cd "$(dirname "$0")/.."
source scripts/common.sh

PROFILES=tools/devsim/profiles

# The profile file that $1 names: a file (from the caller's folder, or from
# the repository root), else a profile of $PROFILES by its name, with or
# without ".json". Prints its path; fails, saying which profiles there are,
# when there is none.
device_profile() {
  local name="$1" candidate
  case "$name" in
    /*) candidate="$name" ;;
    *) candidate="$caller_dir/$name" ;;
  esac
  if [ -f "$candidate" ]; then echo "$candidate"; return 0; fi
  if [ -f "$name" ]; then echo "$PWD/$name"; return 0; fi
  case "$name" in
    */* | "" | . | ..) ;;
    *)
      for candidate in "$PROFILES/$name" "$PROFILES/$name.json"; do
        if [ -f "$candidate" ]; then echo "$PWD/$candidate"; return 0; fi
      done
      ;;
  esac
  {
    echo "run: no device profile $name: neither a file nor a profile of $PROFILES/, which holds:"
    (cd "$PROFILES" && ls -- *.json | sed 's/^/  /')
  } >&2
  return 1
}

DEVICE_PASSWORD=123456
device=""
setup=0
print_profile=0
while [ $# -gt 0 ]; do
  case "$1" in
    --device)
      device="$PROFILES/kx7d2227.json"
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then
        device="$2"
        shift
      fi
      ;;
    --print-profile) print_profile=1 ;;
    --setup) setup=1 ;;
    --) shift; break ;;
    -h | --help)
      sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *) break ;;
  esac
  shift
done

# Found before the set-up and the build, so a wrong name stops at once.
if [ -n "$device" ]; then device="$(device_profile "$device")" || exit 1; fi
if [ "$print_profile" = 1 ]; then
  [ -n "$device" ] || { echo "run: --print-profile goes with --device" >&2; exit 1; }
  echo "$device"
  exit 0
fi

# Runs one step of bringing the build up to date with its output kept aside,
# shown only when the step fails, followed by which step that was and what it
# ran; then stops. $1 names the step, $2 is what it runs as said (from the
# repository root), the rest is the command.
quietly() {
  local step="$1" shown="$2"
  shift 2
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "run: $step failed ($shown); its output is above" >&2
    exit 1
  fi
}

if [ "$setup" = 1 ] || [ ! -x "$VELANTOR_BUILD_DIR/velantor" ]; then
  bash scripts/setup.sh
else
  echo "run: using the build in $VELANTOR_BUILD_DIR (scripts/run.sh --setup runs the whole set-up)"
  log="$(mktemp)"
  trap 'rm -f "$log"' EXIT
  for dir in $(npm_outdated); do
    echo "run: installing the npm dependencies of $dir/ (its package-lock.json changed since they were installed)"
    quietly "the npm install" "npm ci in $dir/" npm_install "$dir"
  done
  configure="${CONFIGURE[*]}"
  quietly "the configure step" "${configure//"$PWD/"/}" "${CONFIGURE[@]}"
  quietly "the build" "cmake --build ${VELANTOR_BUILD_DIR#"$PWD/"} -j$JOBS" cmake --build "$VELANTOR_BUILD_DIR" -j"$JOBS"
  rm -f "$log"
  trap - EXIT
fi

if [ -z "$device" ]; then
  exec "$VELANTOR_BUILD_DIR/velantor" "$@"
fi

# The simulated device prints its terminal's path as its first line. It may
# end before the application does, and its id then go to another process:
# whether it still runs comes from bash's job table, and only then is it
# signalled (an id freed in between would not come round again so soon).
out="$(mktemp)"
"$VELANTOR_BUILD_DIR/velantor-devsim" --profile "$device" --shake-f 1 --password "$DEVICE_PASSWORD" \
  --time-limit 86400 >"$out" &
sim=$!
device_runs() { [[ $'\n'"$(jobs -rp)"$'\n' == *$'\n'"$sim"$'\n'* ]]; }
trap 'if device_runs; then kill "$sim" 2>/dev/null || true; fi; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [ -s "$out" ] && break
  device_runs || { echo "run: the simulated device did not start" >&2; exit 1; }
  sleep 0.1
done
pty="$(head -n1 "$out")"
[ -n "$pty" ] || { echo "run: the simulated device gave no terminal" >&2; exit 1; }

# The scan probes listed terminals only with allPortScan on: set it in
# config.json, keeping every other setting.
config="$VELANTOR_BUILD_DIR/config.json"
node -e '
  const fs = require("fs");
  const file = process.argv[1];
  let c = {};
  let text = "{}";
  try { text = fs.readFileSync(file, "utf8"); } catch (e) { if (e.code !== "ENOENT") throw e; }
  try { c = JSON.parse(text); } catch (e) {
    console.error(`run: ${file} is not valid JSON (${e.message}); mend or remove it`);
    process.exit(1);
  }
  if (c === null || typeof c !== "object" || Array.isArray(c)) {
    console.error(`run: ${file} holds no settings record; mend or remove it`);
    process.exit(1);
  }
  if (c.allPortScan !== true) { c.allPortScan = true; fs.writeFileSync(file, JSON.stringify(c, null, 2)); }
' "$config"

echo "run: simulated device $(basename "$device" .json) on $pty, password $DEVICE_PASSWORD"
VELANTOR_EXTRA_SERIAL_PORTS="$pty${VELANTOR_EXTRA_SERIAL_PORTS:+:$VELANTOR_EXTRA_SERIAL_PORTS}" \
  "$VELANTOR_BUILD_DIR/velantor" "$@"

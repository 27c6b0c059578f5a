# shellcheck shell=bash disable=SC2154  # $scratch and the rest: the test command's
# The node suites' lanes, for the test command (scripts/test.sh): sourced by
# it, and given to the shells it starts under xvfb-run as their text
# (declare -f). They read $scratch (the run's folder, holding display.list and
# headless.list, one file a line), $DISPLAY_LANES and $XVFB_SCREEN.

# Suites that start the application (on the display, through WebKitWebDriver)
# run one file at a time; the headless ones (harness, device link, page
# clients) run beside them, one file at a time too, their report printed when
# they are done. With six cores or more the display files run in two lanes,
# the second on a display of its own, each lane taking the next file not yet
# taken; their reports follow, file by file, once the lanes are done, then
# the seconds each file took, so that a file growing long is seen. (Two
# copies of the application with their web processes, beside the headless
# suites and the sanitizer builds, want that many: on four cores half taken by
# other work, three files failed on their time limits.)
node_group() {
  local name="$1" spec="$2"; shift 2
  node --test --test-concurrency=1 --test-timeout=300000 \
    --test-reporter=spec --test-reporter-destination="$spec" \
    --test-reporter=tap --test-reporter-destination="$scratch/$name.tap" "$@"
}
display_lane() {
  local i=0 f rc=0 display start
  mapfile -t display < <(grep . "$scratch/display.list")
  for f in "${display[@]}"; do
    i=$((i + 1))
    if ! mkdir "$scratch/taken.$i" 2>/dev/null; then
      # Taken by the other lane, or its mark could not be made (a full disk):
      # then neither lane runs it, which must not pass.
      [ -d "$scratch/taken.$i" ] && continue
      echo "test: $f did not run: no lane could mark it as taken"
      rc=1
      continue
    fi
    start=$SECONDS
    node_group "display.$i" "$scratch/display.$i.spec" "$f" || rc=1
    echo "$((SECONDS - start)) $f" >>"$scratch/display.times"
  done
  return "$rc"
}
# The headless suites and the second lane run as jobs of this shell, each
# writing its exit status to a file of $scratch (headless.rc, lane.2.rc) as
# it ends; the step reads those files once a plain `wait` (which names no
# process id) has waited for every job. Never `wait <id>`: a job may end
# minutes before the wait, and once bash has given its id to a later child
# it no longer knows the job ("pid N is not a child of this shell", 127).
# A job that ends without its file fails the step.
node_groups() {
  local rc=0 display headless i
  mapfile -t display < <(grep . "$scratch/display.list")
  mapfile -t headless < <(grep . "$scratch/headless.list")
  if [ ${#headless[@]} -gt 0 ]; then
    { node_group headless "$scratch/headless.spec" "${headless[@]}"; echo $? >"$scratch/headless.rc"; } &
  fi
  if [ ${#display[@]} -gt 0 ]; then
    if [ "$DISPLAY_LANES" -ge 2 ]; then
      { xvfb-run -a -s "$XVFB_SCREEN" bash -c "$(declare -f node_group display_lane); display_lane"
        echo $? >"$scratch/lane.2.rc"; } &
    fi
    display_lane || rc=1
  fi
  wait
  if [ ${#display[@]} -gt 0 ]; then
    if [ "$DISPLAY_LANES" -ge 2 ]; then lane_status "the second display lane ended without handing over its status" lane.2 || rc=1; fi
    for ((i = 1; i <= ${#display[@]}; i++)); do cat "$scratch/display.$i.spec"; done
  fi
  if [ ${#headless[@]} -gt 0 ]; then
    echo "--- headless suites (run beside the ones above)"
    cat "$scratch/headless.spec"
    lane_status "the headless suites ended without handing over their status" headless || rc=1
  fi
  if [ -s "$scratch/display.times" ]; then
    echo "--- seconds each file on the display took, the longest first"
    sort -k1,1nr "$scratch/display.times"
  fi
  return "$rc"
}
# Succeeds when the job whose status file is $scratch/$2.rc ended with 0;
# says $1 when there is no such file.
lane_status() {
  local status=""
  if ! read -r status 2>/dev/null <"$scratch/$2.rc"; then
    echo "test: $1"
    return 1
  fi
  [ "$status" = 0 ]
}

# The sanitizer lane: work run beside the other steps at a lower priority, in
# a process group of its own so that leaving early ends all of it. Its
# outcome comes back in files of $scratch, never from `wait <id>` (see
# node_groups): the lane's leader, the shell started here (its id is the
# group's), writes sanitize.log, sanitize.timings and sanitize.failed, then
# sanitize.done, and then stays until sanitize_join has read them (it writes
# sanitize.read), $scratch is gone or the test command is (the leader then
# has another parent: a run ended by a signal without its EXIT trap leaves
# its folder), so it never outlives the run. As long as the leader lives, no
# other process can have the group's id: the EXIT trap (sanitize_stop)
# signals the group only before the join has let the leader go, and only
# while bash's own job table says the lane runs.
#
# sanitize_start FUNCTION [FUNCTION...]: the first function does the work,
# filling the arrays timings and failed as step does; the others are those
# it calls. Sets sanitize_pid.
sanitize_start() {
  set -m
  nice -n 10 bash -c "$(declare -f sanitize_lane "$@"); sanitize_lane $1" &
  sanitize_pid=$!
  set +m
}
sanitize_lane() {
  timings=()
  failed=()
  # sanitize.done only once the outcome is written whole: a lane that could
  # not open its log (its work never ran) or write its outcome (a full disk)
  # ends without it, and the join fails the run.
  local logged=""
  { logged=1; "$1"; } >"$scratch/sanitize.log" 2>&1
  [ -n "$logged" ] || return 1
  printf '%s\n' "${timings[@]}" >"$scratch/sanitize.timings" || return 1
  printf '%s\n' "${failed[@]}" >"$scratch/sanitize.failed" || return 1
  : >"$scratch/sanitize.done" || return 1
  local parent=$PPID now _
  while [ -d "$scratch" ] && [ ! -e "$scratch/sanitize.read" ]; do
    read -r _ _ _ now _ </proc/$$/stat
    [ "$now" = "$parent" ] || break
    sleep 0.5
  done
}
# Whether the lane's job still runs, by bash's job table: no id is signalled
# or waited for to find out.
sanitize_running() {
  [ -n "${sanitize_pid:-}" ] && [[ $'\n'"$(jobs -rp)"$'\n' == *$'\n'"$sanitize_pid"$'\n'* ]]
}
# For the EXIT trap: ends the lane when the run ends before its join.
sanitize_stop() {
  if sanitize_running; then kill -TERM -- -"$sanitize_pid" 2>/dev/null; fi
  return 0
}
# Waits for the lane's outcome, prints its output and adds its steps to
# timings and failed. A lane that ended without its outcome fails.
sanitize_join() {
  local line
  until [ -e "$scratch/sanitize.done" ]; do
    # (Looked at again: the lane may have written it just before it ended.)
    if ! sanitize_running && [ ! -e "$scratch/sanitize.done" ]; then
      sanitize_pid=""
      echo "--- sanitizer builds and suites (run beside the steps above)"
      cat "$scratch/sanitize.log" 2>/dev/null
      echo "test: the sanitizer lane ended without handing over its outcome"
      timings+=("$(printf '%-44s %-7s' "sanitizer lane" FAILED)")
      failed+=("sanitizer lane")
      return 1
    fi
    sleep 0.2
  done
  sanitize_pid=""
  echo "--- sanitizer builds and suites (run beside the steps above)"
  cat "$scratch/sanitize.log"
  timings+=("(beside the page lint, page tests and node suites:)")
  while IFS= read -r line; do [ -n "$line" ] && timings+=("$line"); done <"$scratch/sanitize.timings"
  while IFS= read -r line; do [ -n "$line" ] && failed+=("$line"); done <"$scratch/sanitize.failed"
  : >"$scratch/sanitize.read"
}

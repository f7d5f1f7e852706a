#!/usr/bin/env bash
# The program on a real X server with a private keyring: it starts, records a
# copy made with xclip, a second start hands over and exits 0, SIGTERM ends
# it with 0, and the copy is in the history afterwards. None may run beside
# the first on its history: a start that finds another hand-over folder is
# refused by the data folder's lock, and one that a stopped first does not
# answer says so (an error box, then exit 1). Without XDG_RUNTIME_DIR the
# hand-over goes through a private folder of ours. A second start exits 0
# only once the first acknowledged it.
# Usage: program_start.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
export TMPDIR=$tmp/tmp
mkdir -p "$TMPDIR"
pid=
runtime=$XDG_RUNTIME_DIR
own=$TMPDIR/app.kelo.Kelo-$(id -u)

# Started once the hand-over listens and the history exists.
start_first() {  # start_first SOCKET
  "$kelo" >"$tmp/first.out" 2>"$tmp/first.err" &
  pid=$!
  wait_for 600 started_or_ended "$1" || fail "not started after 60 s"
  program=$(program_of "$pid") || fail "the program ended at start"
}
started_or_ended() { { [ -S "$1" ] && [ -f "$data/kelo.db" ]; } || ! kill -0 "$pid" 2>/dev/null; }

box_or_ended() {
  box=$(xdotool search --onlyvisible --name '^Kelo can.*t start$' 2>/dev/null | head -n 1)
  [ -n "$box" ] || ! kill -0 "$1" 2>/dev/null
}
# Waits for the error box of the start PID, closes it with the keyboard and
# checks that the start then ended with 1.
refused_start() {  # refused_start PID WHAT
  box=
  wait_for 600 box_or_ended "$1" || fail "$2: no error box after 60 s"
  [ -n "$box" ] || fail "$2: ended without an error box"
  xdotool windowfocus --sync "$box" key Escape
  local code=0
  wait "$1" || code=$?
  [ "$code" = 1 ] || fail "$2: exited with $code"
}

start_first "$runtime/app.kelo.Kelo.sock"

# A copy the running program records. The watcher's first look takes what
# is already there as seen, so a copy made before it is copied anew.
marker=
recorded() { "$probe" search --data "$data" "$marker" 2>/dev/null | grep -qF "$marker"; }
for _ in $(seq 15); do
  marker="kelo e2e copy $RANDOM$RANDOM"
  printf '%s' "$marker" | xclip -selection clipboard
  for _ in $(seq 20); do recorded && break 2; sleep 0.1; done
done
recorded || fail "no copy was recorded in 30 s"

"$kelo" >"$tmp/second.out" 2>"$tmp/second.err" || fail "the second start exited with $?"
still_runs "$pid" "$program" || fail "the first instance ended after the second start"

# Another hand-over folder (no runtime folder): the data folder's lock.
env -u XDG_RUNTIME_DIR "$kelo" >"$tmp/beside.out" 2>"$tmp/beside.err" &
refused_start $! "a start beside the first"
grep -q "already running with the history in $data" "$tmp/beside.err" || fail "the refusal does not say why"
still_runs "$pid" "$program" || fail "the first instance ended after the refused start"

# A stopped first takes nothing: the start says so.
kill -STOP "$program"
"$kelo" >"$tmp/stopped.out" 2>"$tmp/stopped.err" &
refused_start $! "a start beside a stopped first"
grep -q "did not answer this start" "$tmp/stopped.err" || fail "the refusal does not say why"
kill -CONT "$program"
stop_program

found=$("$probe" search --data "$data" "$marker" 2>"$tmp/search.err") || fail "search failed"
grep -qF "$marker" <<<"$found" || fail "the copy is not in the history: $found"

# Without a runtime folder the hand-over lives in a private folder of ours
# (the refused start left its socket there: not a sign of the next first).
unset XDG_RUNTIME_DIR
rm -f "$own/app.kelo.Kelo.sock"
start_first "$own/app.kelo.Kelo.sock"
[ "$(stat -c %a "$own")" = 700 ] || fail "the hand-over folder is not private"
"$kelo" >"$tmp/again.out" 2>"$tmp/again.err" || fail "the second start without a runtime folder exited with $?"
still_runs "$pid" "$program" || fail "the first instance ended after the second start"
stop_program
echo "program start: ok"

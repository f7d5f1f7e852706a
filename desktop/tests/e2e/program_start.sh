#!/usr/bin/env bash
# The program on a real X server with a private keyring: it starts, records a
# copy made with xclip, a second start hands over and exits 0, SIGTERM ends
# it with 0, and the copy is in the history afterwards.
# Usage: program_start.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home

"$kelo" >"$tmp/first.out" 2>"$tmp/first.err" &
pid=$!
# Started once the history exists and the watcher had a moment to look.
for _ in $(seq 100); do
  [ -f "$data/kelo.db" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended at start"
  sleep 0.1
done
[ -f "$data/kelo.db" ] || fail "no history after 10 s"
sleep 1

marker="kelo e2e copy $RANDOM$RANDOM"
printf '%s' "$marker" | xclip -selection clipboard
sleep 1.5

"$kelo" >"$tmp/second.out" 2>"$tmp/second.err" || fail "the second start exited with $?"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the second start"

kill -TERM "$pid"
code=0
wait "$pid" || code=$?
[ "$code" = 0 ] || fail "SIGTERM ended the program with $code"

found=$("$probe" search --data "$data" "$marker" 2>"$tmp/search.err") || fail "search failed"
grep -qF "$marker" <<<"$found" || fail "the copy is not in the history: $found"
echo "program start: ok"

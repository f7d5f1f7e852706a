#!/usr/bin/env bash
# The headless capture run on a real X server: copies made with xclip while
# `watch` runs are recorded and found again by `search --data`; the history
# key lives under the Secret Service; without one the history stays in memory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KELO_WATCH_TEST_INSIDE:-}" ]; then
  scripts=$here/../../../scripts
  KELO_WATCH_TEST_INSIDE=1 exec "$scripts/with-keyring" "$scripts/with-xvfb" bash "$0" "$@"
fi
probe=$1
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$tmp"/*.out "$tmp"/*.err >&2 2>/dev/null || true
  exit 1
}
source "$here/lib/bitmap.sh"
no_bus=unix:path=/nonexistent/kelo-bus

# Waits up to 10 s for a line of FILE that matches PATTERN.
wait_for() {
  for _ in $(seq 100); do
    grep -qE "$2" "$1" && return 0
    sleep 0.1
  done
  fail "no line like '$2' in $1"
}

# Offers FILE's bytes as TARGET on CLIPBOARD until the next offer. xclip stays
# in front (-quiet): a forking xclip is known to the server by its exited parent.
offer() {
  xclip -quiet -selection clipboard -t "$1" -i "$2" >/dev/null 2>&1 &
  pids+=($!)
}

data=$tmp/data
# A data folder an older version left readable to others is made private.
mkdir -m 755 "$data"
(umask 022 && : >"$data/kelo.log")
"$probe" watch --data "$data" >"$tmp/watch.out" 2>"$tmp/watch.err" &
watch=$!
pids+=($watch)
wait_for "$tmp/watch.out" '^watching$'
grep -qx 'history saved clips=0' "$tmp/watch.out" || fail "the history is not stored"

printf 'Quarterly budget review for the board' >"$tmp/text"
offer UTF8_STRING "$tmp/text"
wait_for "$tmp/watch.out" '^new id=1 kind=text source=xclip$'

bitmap 200 100 24 "$tmp/picture.dib"
"$probe" dib "$tmp/picture.dib" "$tmp/picture.png"
offer image/png "$tmp/picture.png"
wait_for "$tmp/watch.out" '^new id=2 kind=image source=xclip$'

# A password manager's copy is ignored from the first start on: the Linux
# names are among the defaults.
cp "$(command -v xclip)" "$tmp/keepassxc"
printf 'correct horse battery staple' >"$tmp/password"
"$tmp/keepassxc" -quiet -selection clipboard -t UTF8_STRING -i "$tmp/password" >/dev/null 2>&1 &
pids+=($!)
wait_for "$tmp/watch.out" '^skipped reason=ignored_app$'

kill -TERM "$watch"
wait "$watch" || fail "watch ended with $?"

# Nothing of the history is readable by other users.
others=$(find "$data" \( -type f ! -perm 600 \) -o \( -type d ! -perm 700 \))
[ -z "$others" ] || fail "not private: $(ls -ld $others)"

# The picture and its thumbnail are sealed files.
pictures=$(find "$data/images" -type f | sort)
[ "$(echo "$pictures" | wc -l)" = 2 ] || fail "images: $pictures"
echo "$pictures" | grep -qE '/[0-9a-f]{64}\.png$' || fail "no picture file: $pictures"
echo "$pictures" | grep -qE '/[0-9a-f]{64}\.thumb\.png$' || fail "no thumbnail file: $pictures"
if grep -l IHDR $pictures; then fail "a picture file is plain PNG"; fi

# Found by a scattered subsequence, through the key the Secret Service keeps.
out=$("$probe" search --data "$data" qbrftb)
echo "$out" | grep -q '"title":"Quarterly budget review for the board"' || fail "search: $out"
echo "$out" | grep -q '"source_app":"xclip"' || fail "source: $out"
[ "$("$probe" search --data "$data" zzzz)" = "[]" ] || fail "a search for nothing found something"

# "history.key" alone does not open the history: it is not the key itself.
[ "$(stat -c %s "$data/history.key")" != 32 ] || fail "history.key has the size of the raw key"
if DBUS_SESSION_BUS_ADDRESS=$no_bus "$probe" search --data "$data" q >/dev/null 2>"$tmp/nokey.err"; then
  fail "opened without the Secret Service"
fi
[ -s "$tmp/nokey.err" ] || fail "no message without the Secret Service"
if "$probe" search --data "$tmp/nowhere" q 2>"$tmp/nowhere.err"; then fail "searched a missing folder"; fi
grep -q "no stored history in $tmp/nowhere" "$tmp/nowhere.err" || fail "missing folder: $(cat "$tmp/nowhere.err")"

# Without a Secret Service the run keeps its history in memory and logs why.
memory=$tmp/memory
DBUS_SESSION_BUS_ADDRESS=$no_bus "$probe" watch --data "$memory" --seconds 1 >"$tmp/memory.out" 2>"$tmp/memory.err" ||
  fail "the in-memory run failed"
grep -qx 'history in-memory' "$tmp/memory.out" || fail "not in memory"
grep -q 'the history key is not available' "$memory/kelo.log" || fail "no logged reason"
[ ! -e "$memory/kelo.db" ] && [ ! -e "$memory/history.key" ] || fail "the in-memory run stored files"
echo ok

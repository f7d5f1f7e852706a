#!/usr/bin/env bash
# The start-up opening of the history: a new protected key and database, the
# same history again, a lost key (the history is set aside), and a key file
# that is not a protected blob (the history lives in memory).
set -euo pipefail
probe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
data=$tmp/data
unsaved=$tmp/local/unsaved

out=$("$probe" start-history "$data" "$unsaved")
[ "$out" = "saved=1 clips=0 unreadable=0" ] || fail "first start: $out"
[ -f "$data/kelo.db" ] || fail "no database"
[ "$(stat -c %s "$data/history.key")" -ne 32 ] || fail "the key file holds a plain key"
[ "$(stat -c %a "$data/history.key")" = 600 ] || fail "key file mode"
[ ! -e "$data/kelo.log" ] || fail "a first start logs nothing"
key=$(od -An -tx1 "$data/history.key")

out=$("$probe" start-history "$data" "$unsaved")
[ "$out" = "saved=1 clips=0 unreadable=0" ] || fail "second start: $out"
[ "$(od -An -tx1 "$data/history.key")" = "$key" ] || fail "the key file changed"

rm "$data/history.key"
out=$("$probe" start-history "$data" "$unsaved")
[ "$out" = "saved=1 clips=0 unreadable=0" ] || fail "lost key: $out"
aside=$(find "$data" -maxdepth 1 -name 'unreadable-*' | wc -l)
[ "$aside" -eq 1 ] || fail "set-aside folders: $aside"
[ -f "$(find "$data" -maxdepth 1 -name 'unreadable-*')/kelo.db" ] || fail "the old database was not set aside"
grep -q "the history does not open with the key: it is set aside" "$data/kelo.log" || fail "set-aside log line"

mkdir -p "$unsaved/images"
head -c 32 /dev/zero >"$data/history.key"
out=$("$probe" start-history "$data" "$unsaved")
[ "$out" = "saved=0 reason=the history key is not available: the data is invalid" ] || fail "plain key: $out"
[ "$(stat -c %s "$data/history.key")" -eq 32 ] || fail "the key file was touched"
[ ! -e "$unsaved" ] || fail "the unsaved folder of an earlier run stays"
echo "probe start-history: ok"

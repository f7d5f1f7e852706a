#!/usr/bin/env bash
# Recording through the probe: replace-extended and bump from one watched
# source, a secret that never reaches the disk, and the day's copy count.
set -euo pipefail
probe=$1
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
now=1798761600000  # 2027-01-01, inside the counted usage days
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
db=$tmp/kelo.db

out=$("$probe" capture "$db" --key-hex $key --now $now --source-app chrome --source-bundle chrome.exe \
  "alpha" "alpha beta" "alpha beta")
[ "$out" = $'new 1\nreplaced 1\nbumped 1' ] || fail "capture: $out"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM clips')" = 1 ] || fail "clip count"

# A valid IBAN lives in memory only: a negative id, no new row, no digits on disk.
out=$("$probe" capture "$db" --key-hex $key --now $now "DE89 3704 0044 0532 0130 00")
[ "$out" = "new -1" ] || fail "iban: $out"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM clips')" = 1 ] || fail "iban stored"
for f in "$db" "$db-wal" "$db-shm"; do
  [ -e "$f" ] || continue
  if grep -aq "370400440532013000\|3704 0044" "$f"; then fail "IBAN digits in $f"; fi
done

out=$("$probe" usage-days "$db" --key-hex $key --now $now)
expected='{"day":"2027-01-01","copied":4,"used":0,"pasted":0,"older":0,"other_app":0,"kept":0,"merged":0}'
[ "$out" = "$expected" ] || fail "usage-days: $out"

# Skips name their reason; append joins with the newest clip.
out=$("$probe" capture "$db" --key-hex $key --now $now "   ")
[ "$out" = "skipped empty" ] || fail "skip: $out"
out=$("$probe" capture "$db" --key-hex $key --now $now --source-bundle keepassxc "x")
[ "$out" = "skipped ignored_app" ] || fail "ignored: $out"
out=$("$probe" capture "$db" --key-hex $key --now $now --append " gamma")
[ "$out" = "appended 1" ] || fail "append: $out"
echo "probe capture: ok"

#!/usr/bin/env bash
# The usage report and diagnostics through the probe: copies on three days
# previewed and sent to a local HTTPS server under a test CA (the server
# receives exactly the previewed days), withdrawn, refused; the diagnostics
# text of a log folder; and revealing a path with a fake xdg-open.
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/check.sh"
. "$here/lib/https.sh"
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
day=86400000
now=1795168800000  # 2026-11-20 10:00:00 UTC
tmp=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

root=$tmp/root
mkdir -p "$root/v1"
start_https_server "$root"
db=$tmp/kelo.db

# ---- copies on three days, previewed and sent
"$probe" capture "$db" --key-hex $key --now $((now - 2 * day)) "one" "two" >/dev/null
"$probe" capture "$db" --key-hex $key --now $((now - day)) "three" >/dev/null
"$probe" capture "$db" --key-hex $key --now $now "four" "five" "six" >/dev/null
counters='"used":0,"pasted":0,"older":0,"other_app":0,"kept":0,"merged":0'
expect "preview" "$("$probe" usage-preview "$db" --key-hex $key --now $now)" \
  "[{\"day\":\"2026-11-18\",\"copied\":2,$counters},{\"day\":\"2026-11-19\",\"copied\":1,$counters},{\"day\":\"2026-11-20\",\"copied\":3,$counters}]"

printf 'tok-4e1d-secret\n' > "$tmp/token"
printf '{"days":3}' > "$root/v1/usage"
send() { "$probe" usage-send "$db" "$url" --key-hex $key --now $now "$@"; }
expect "send" "$(send "${ca[@]}" --token-file "$tmp/token" 2>"$tmp/err")" "sent 3"
sorted='"kept":0,"merged":0,"older":0,"other_app":0'
expect "sent body" "$(cat "$root/v1/usage.request")" \
  "{\"days\":[{\"copied\":2,\"day\":\"2026-11-18\",$sorted,\"pasted\":0,\"used\":0},{\"copied\":1,\"day\":\"2026-11-19\",$sorted,\"pasted\":0,\"used\":0},{\"copied\":3,\"day\":\"2026-11-20\",$sorted,\"pasted\":0,\"used\":0}],\"token\":\"tok-4e1d-secret\"}"
expect "sent at" "$(sqlite3 "$db" 'SELECT at FROM usage_sent')" "$now"

# ---- refusals and failures leave the mark
for reply in '429 {"error":"too_often"}|error too_often' '400 {"error":""}|error ' '200 {"days":"3"}|error unknown'; do
  echo "${reply%% *}" > "$root/v1/usage.status"
  body=${reply#* }
  printf '%s' "${body%%|*}" > "$root/v1/usage"
  expect "refused $reply" "$(send "${ca[@]}")" "${reply#*|}"
done
rm "$root/v1/usage.status"
expect "untrusted" "$(send --token-file "$tmp/token" 2>>"$tmp/err")" "error network"
grep -q "^kelo: the web service cannot be reached: " "$tmp/err" || fail "no standard-error line"
if grep -q "tok-4e1d-secret" "$tmp/err"; then fail "the token reached standard error"; fi
expect "mark kept" "$(sqlite3 "$db" 'SELECT at FROM usage_sent')" "$now"

# ---- withdrawal
# The server's folder holds "/v1/usage" as a file: it becomes the folder of "delete".
rm -f "$root/v1/usage" "$root/v1/usage.request"
mkdir -p "$root/v1/usage"
printf '{"deleted":3}' > "$root/v1/usage/delete"
expect "delete" "$("$probe" usage-delete "$db" "$url" --key-hex $key "${ca[@]}" --token-file "$tmp/token")" "deleted 3"
expect "delete body" "$(cat "$root/v1/usage/delete.request")" '{"token":"tok-4e1d-secret"}'
expect "mark cleared" "$(sqlite3 "$db" 'SELECT count(*) FROM usage_sent')" "0"

# ---- diagnostics
logs=$tmp/logs
mkdir -p "$logs"
for i in $(seq 1 150); do echo "old $i"; done > "$logs/kelo.old.log"
for i in $(seq 1 100); do printf 'new %s "/home/x/secret.txt"\r\n' "$i"; done > "$logs/kelo.log"
"$probe" diagnostics --logs "$logs" --now $now --paused --no-fast-append > "$tmp/diag"
pretty=$( (. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}") || true)
system="System: linux ${pretty:+$pretty, }build $(uname -r) x86_64"
expect "diagnostics head" "$(head -n 6 "$tmp/diag")" \
  "$(printf 'Kelo 1.3.2\n%s\nCapture: paused, fast append off\nCreated: 2026-11-20 10:00:00 UTC\n\nLog (last 200 lines):' "$system")"
expect "diagnostics lines" "$(wc -l < "$tmp/diag")" "206"
expect "first log line" "$(sed -n 7p "$tmp/diag")" "old 51"
expect "last log line" "$(tail -n 1 "$tmp/diag")" "new 100"
if grep -q $'\r\|secret' "$tmp/diag"; then fail "a carriage return or a quoted path in the diagnostics"; fi
"$probe" diagnostics --logs "$tmp/none" --now $now > "$tmp/diag"
expect "no logs" "$(tail -n 1 "$tmp/diag")" "Log (last 200 lines):"
expect "no logs end" "$(tail -c 1 "$tmp/diag" | od -An -c | tr -d ' ')" '\n'
expect "fast append" "$(sed -n 3p "$tmp/diag")" "Capture: running, fast append on"

# ---- reveal: no file manager on a private bus that starts none, so xdg-open of the folder
bare_bus=$here/../../../scripts/with-bare-bus
mkdir -p "$tmp/bin" "$tmp/a b \$(touch pwned)"
printf '#!/bin/sh\n{ echo $#; for a in "$@"; do printf "%%s\\n" "$a"; done; } > "%s"\n' "$tmp/argv" > "$tmp/bin/xdg-open"
chmod 755 "$tmp/bin/xdg-open"
cd "$tmp"
expect "reveal" "$(PATH="$tmp/bin:$PATH" "$bare_bus" "$probe" reveal "$tmp/a b \$(touch pwned)/kelo.log")" "revealed"
expect "reveal argv" "$(cat "$tmp/argv")" "$(printf '1\n%s' "$tmp/a b \$(touch pwned)")"
[ ! -e "$tmp/pwned" ] || fail "a path ran as shell text"
printf '#!/bin/sh\nexit 4\n' > "$tmp/bin/xdg-open"
expect "reveal failed" "$(PATH="$tmp/bin:$PATH" "$bare_bus" "$probe" reveal "$tmp/kelo.log")" \
  "failed: xdg-open failed"
echo "usage: ok"

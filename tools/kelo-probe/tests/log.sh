#!/usr/bin/env bash
# Log cleaning and the log file through the probe.
set -euo pipefail
probe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'

out=$(printf 'to <bob@example.com>\tand bob%%40example.org @me' | "$probe" sanitize)
[ "$out" = "to <[email]> and [email] @me" ] || fail "sanitize: $out"
out=$(head -c 600 /dev/zero | tr '\0' 'a' | "$probe" sanitize)
[ "$out" = "$(head -c 500 /dev/zero | tr '\0' 'a')…" ] || fail "cut: $out"

"$probe" log "$tmp/logs" $'first\nline'
grep -Eqx "$stamp first line" "$tmp/logs/kelo.log" || fail "line: $(cat "$tmp/logs/kelo.log")"
[ "$(stat -c %a "$tmp/logs")" = 700 ] || fail "folder mode"
[ "$(stat -c %a "$tmp/logs/kelo.log")" = 600 ] || fail "file mode"

# At 524 288 bytes the log moves to kelo.old.log and the next line starts anew.
head -c 524287 /dev/zero >"$tmp/logs/kelo.log"
"$probe" log "$tmp/logs" below
[ ! -e "$tmp/logs/kelo.old.log" ] || fail "rotated too early"
"$probe" log "$tmp/logs" above
[ "$(stat -c %s "$tmp/logs/kelo.old.log")" -gt 524288 ] || fail "old log"
grep -Eqx "$stamp above" "$tmp/logs/kelo.log" || fail "new log: $(cat "$tmp/logs/kelo.log")"
echo "probe log: ok"

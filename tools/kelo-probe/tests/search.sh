#!/usr/bin/env bash
# The search command: an empty history, the scope reader's messages, and a
# history recorded through the probe's capture command.
set -euo pipefail
probe=$1
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$probe" search "$tmp/kelo.db" --key-hex $key "")
[ "$out" = "[]" ] || fail "empty history: $out"
out=$("$probe" search "$tmp/kelo.db" --key-hex $key --now 5 --scope '{"kind":"collection","id":999}' "x")
[ "$out" = "[]" ] || fail "missing collection: $out"

check_scope_error() {
  if "$probe" search "$tmp/kelo.db" --key-hex $key --scope "$1" "" 2>"$tmp/err" >/dev/null; then
    fail "scope $1 accepted"
  fi
  [ "$(cat "$tmp/err")" = "$2" ] || fail "scope $1: $(cat "$tmp/err")"
}
check_scope_error '{"kind":"collection"}' 'missing field `id`'
check_scope_error '{"kind":"Pinned"}' 'unknown variant `Pinned`, expected one of `all`, `pinned`, `collection`'
check_scope_error '{"kind":"all","id":5}' 'invalid type: integer `5`, expected unit variant Scope::All'
# A history recorded by capture: found by a scattered subsequence, never by
# the content of a secret (which stays in memory and out of every answer).
db=$tmp/recorded.db
"$probe" capture "$db" --key-hex $key --now 1000 --source-app firefox "Quarterly budget review for the board" >/dev/null
"$probe" capture "$db" --key-hex $key --now 2000 "shopping list: eggs, milk" >/dev/null
"$probe" capture "$db" --key-hex $key --now 3000 "AKIAIOSFODNN7EXAMPLE" >/dev/null
"$probe" capture "$db" --key-hex $key --now 4000 --concealed "hunter2-horse-battery" >/dev/null
search() { "$probe" search "$db" --key-hex $key --now 5000 "$@"; }
out=$(search "qbrv")
case "$out" in
  '[{"id":1,"title":"Quarterly budget review for the board",'*'"source_app":"firefox",'*) ;;
  *) fail "scattered search: $out" ;;
esac
[ "$(printf '%s' "$out" | grep -o '"id":' | wc -l)" = 1 ] || fail "scattered search found more: $out"
for q in "AKIAIOSFODNN7" "'hunter2" "horse battery"; do
  out=$(search "$q")
  [ "$out" = "[]" ] || fail "secret content $q found: $out"
done
out=$(search "")
case "$out" in *AKIA*|*hunter*) fail "secret content in a listing: $out" ;; esac
out=$(search --scope '{"kind":"pinned"}' "")
[ "$out" = "[]" ] || fail "pinned scope: $out"
echo "probe search: ok"

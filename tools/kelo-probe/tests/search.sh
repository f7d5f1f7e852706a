#!/usr/bin/env bash
# The search command: an empty history, the scope reader's messages, and
# (when the capture command exists) a history recorded through the probe.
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
echo "probe search: ok"

#!/usr/bin/env bash
# The fuzzy matcher and the text kinds through the probe.
set -euo pipefail
probe=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

check_fuzzy() {
  local out
  out=$("$probe" fuzzy --text "$1" -- "$2")
  [ "$out" = "$3" ] || fail "fuzzy '$2' in '$1': $out, expected $3"
}
check_fuzzy "foo bar" foo "score 88"
check_fuzzy "foo bar" "fb" "score 57"
check_fuzzy "foo bar" "'fb" "no-match"
check_fuzzy "foo bar" "foo !bar" "no-match"
check_fuzzy "Caf$(printf '\xc3\xa9') cr$(printf '\xc3\xa8')me" "cafe creme" "score 254"
check_fuzzy "anything" "!" "score 0"

check_kind() {
  local out
  out=$(printf '%s' "$1" | "$probe" classify-text)
  [ "$out" = "$2" ] || fail "classify-text '$1': $out, expected $2"
}
check_kind "https://example.com" link
check_kind " #a1b2c3 " color
check_kind "ana@example.com" email
check_kind '{"a": [1, 2]}' json
check_kind "plain words" text
check_kind "" text
out=$(head -c 100000 /dev/zero | tr '\0' '[' | "$probe" classify-text)
[ "$out" = text ] || fail "deep nesting: $out"
echo "probe matcher: ok"

#!/usr/bin/env bash
# The configuration file, command values and the navigation rule through the probe.
set -euo pipefail
probe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Save, load, save again: identical bytes; "{" first, "}" last, no final newline.
"$probe" config-save-default "$tmp/config.json"
[ "$(head -n 1 "$tmp/config.json")" = "{" ] || fail "first line"
[ "$(tail -c 2 "$tmp/config.json" | od -An -c | tr -d ' ')" = '\n}' ] || fail "last line"
[ "$(stat -c %a "$tmp/config.json")" = 600 ] || fail "mode"
[ ! -e "$tmp/config.partial" ] || fail "partial left behind"
default=$("$probe" config-load "$tmp/config.json")
cp "$tmp/config.json" "$tmp/first.json"
"$probe" config-save-default "$tmp/config.json"
cmp "$tmp/config.json" "$tmp/first.json" || fail "not byte-identical"
[ "$("$probe" config-load "$tmp/absent.json")" = "$default" ] || fail "absent file"

# Broken files give the whole default record, also 200 000 nested brackets.
printf '\xef\xbb\xbf{"theme":"dark"}' >"$tmp/bom.json"
printf '{"theme":"dark","theme":"dark"}' >"$tmp/repeated.json"
printf '{"theme":"dark","capture":{"max_chars":1.0}}' >"$tmp/float.json"
{ head -c 200000 /dev/zero | tr '\0' '['; head -c 200000 /dev/zero | tr '\0' ']'; } >"$tmp/deep.json"
for f in bom repeated float deep; do
  [ "$("$probe" config-load "$tmp/$f.json")" = "$default" ] || fail "$f.json was not refused"
done
printf '{"theme":"dark"}' >"$tmp/dark.json"
"$probe" config-load "$tmp/dark.json" | grep -q '"theme":"dark"' || fail "dark theme"

# Command values: the record, or the reader's error and exit 1.
out=$(echo '{"theme":"light","x":[1]}' | "$probe" config-value)
[[ "$out" == '{"hotkey":"Control+Alt+KeyV",'*'"theme":"light",'* ]] || fail "value: $out"
if echo '{"capture":{"max_chars":-5}}' | "$probe" config-value 2>"$tmp/err"; then fail "accepted -5"; fi
[ "$(cat "$tmp/err")" = 'invalid value: integer `-5`, expected usize' ] || fail "error: $(cat "$tmp/err")"

# Navigation.
for url in kelo://localhost/popup.html KELO://LocalHost/; do
  [ "$("$probe" nav "$url")" = allow ] || fail "nav $url"
done
# On Linux http://kelo.localhost is the loopback, whoever listens there.
for url in http://kelo.localhost/ https://kelo.localhost:443/ http://kelo.localhost:8080/ http://evil.kelo.localhost/ \
  about:blank file:///etc/passwd; do
  [ "$("$probe" nav "$url")" = deny ] || fail "nav $url"
done
echo "probe config: ok"

#!/usr/bin/env bash
# Shortcut texts as the desktop parses them, and a grab on a private X server:
# one press and release with NumLock on, the keyboard held while it is down; a
# key another client holds is refused.
set -euo pipefail
probe=$1
scripts=$(cd "$(dirname "$0")/../../../scripts" && pwd)
if [ -z "${KELO_HOTKEY_TEST_INSIDE:-}" ]; then
  KELO_HOTKEY_TEST_INSIDE=1 exec "$scripts/with-xvfb" bash "$0" "$@"
fi
fail() { echo "FAIL: $*" >&2; exit 1; }

while IFS='|' read -r text expected; do
  out=$("$probe" hotkey parse "$text") || fail "parse $text"
  [ "$out" = "$expected" ] || fail "parse $text: $out"
done <<'CASES'
Ctrl+Shift+V|control+shift KeyV keysym=v
CmdOrCtrl+,|control Comma keysym=comma
Super+Alt+PageUp|alt+super PageUp keysym=Prior
F12|- F12 keysym=F12
CASES
for bad in "Hyper+X" "Ctrl+Shift" "" "Ctrl+A+B"; do
  if err=$("$probe" hotkey parse "$bad" 2>&1); then fail "parsed '$bad'"; fi
  [ "$err" = "invalid shortcut: $bad" ] || fail "error for '$bad': $err"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
xdotool key Num_Lock
# Held long enough for a slow machine; ended as soon as its events are seen.
"$probe" hotkey grab Control+Shift+KeyV --seconds 60 >"$tmp/first" &
first=$!
for _ in $(seq 300); do grep -q registered "$tmp/first" 2>/dev/null && break; sleep 0.1; done
if err=$("$probe" hotkey grab Ctrl+Shift+V --seconds 0 2>&1); then fail "a held key was grabbed twice"; fi
[ "$err" = "error: the hotkey Ctrl+Shift+V is used by another application" ] || fail "refusal: $err"
# A grabbed shortcut held down holds the whole keyboard until its release.
"$probe" hotkey keyboard-free || fail "the keyboard is held before any press"
xdotool keydown ctrl+shift+v
for _ in $(seq 300); do "$probe" hotkey keyboard-free || break; sleep 0.1; done
if "$probe" hotkey keyboard-free; then fail "the keyboard is free while a grabbed shortcut is down"; fi
xdotool keyup ctrl+shift+v
for _ in $(seq 300); do "$probe" hotkey keyboard-free && break; sleep 0.1; done
"$probe" hotkey keyboard-free || fail "the keyboard is still held after the shortcut's release"
for _ in $(seq 300); do grep -q released "$tmp/first" 2>/dev/null && break; sleep 0.1; done
kill "$first" 2>/dev/null || true
wait "$first" || true
[ "$(cat "$tmp/first")" = $'registered Control+Shift+KeyV\npressed Control+Shift+KeyV\nreleased Control+Shift+KeyV' ] ||
  fail "grab: $(cat "$tmp/first")"
echo "hotkey: all passed"

#!/usr/bin/env bash
# The shortcut recorder of Settings on a real X server with a window
# manager, keys pressed as a person does while the program's paste hook
# grabs the terminals' paste keys: Ctrl+Shift+V, Shift+Insert and
# Ctrl+Shift+Insert are refused each time and recording goes on, so the
# shortcut pressed next is the one recorded (a grab that takes the focus
# for a moment must not end the recording).
# Usage: hotkey_recorder.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
config=$XDG_CONFIG_HOME/app.kelo.Kelo/config.json
# A main shortcut other than the default, so that "Default" shows beside
# "Record new" all along and the row keeps one layout.
mkdir -p "$(dirname "$config")"
"$probe" config-save-default "$tmp/default.json"
sed 's/"hotkey": "Control+Alt+KeyV"/"hotkey": "Control+Alt+KeyJ"/' "$tmp/default.json" >"$config"
grep -q '"hotkey": "Control+Alt+KeyJ"' "$config" || fail "the configuration was not written"
start_openbox

# Without a tray host Settings opens at start.
start_program Control+Alt+KeyJ

suspended() { ! grabbed "$1"; }
# "Record new" of the main shortcut, between its key cap and "Default": the
# three sit under the row's texts, against its right side, 164 px below the
# window's top, the button's middle 170 px left of the window's right edge.
# Its click suspends the hotkey (the page waits for its first load).
record() {
  local x y w h
  read -r x y w h <<<"$("$probe" x-window settings | sed -E 's/.* x=(-?[0-9]+) y=(-?[0-9]+) w=([0-9]+) h=([0-9]+).*/\1 \2 \3 \4/')"
  for _ in $(seq 30); do
    xdotool mousemove $((x + w - 170)) $((y + 164)) click 1
    wait_for 50 suspended "$2" && return 0
  done
  fail "$1: \"Record new\" did not start recording"
}
# The row's error shows in red under it: its first words, 250 to 400 px
# right of the window's left, 172 px below its top, or 205 when the row's
# controls wrap under its texts (as the key cap's text is long or short).
# Lines of points through them hit some red pixel; nothing else there is red.
refusal_shown() {
  local x y w h points=() dx dy
  read -r x y w h <<<"$("$probe" x-window settings | sed -E 's/.* x=(-?[0-9]+) y=(-?[0-9]+) w=([0-9]+) h=([0-9]+).*/\1 \2 \3 \4/')"
  for dy in 168 171 174 177 201 204 207 210; do
    for dx in $(seq $((250 + dy % 3)) 3 400); do points+=("$((x + dx)),$((y + dy))"); done
  done
  # RRGGBB with red at 0x80 or more, green and blue below.
  "$probe" x-pixels "${points[@]}" | tr ' ' '\n' | grep -Eq '^[89a-fA-F].[0-7].[0-7].$'
}
no_refusal() { ! refusal_shown; }

letters=(K L M N O P)
i=0
previous=Control+Alt+KeyJ
for chord in ctrl+shift+v shift+Insert ctrl+shift+Insert ctrl+shift+v shift+Insert ctrl+shift+v; do
  letter=${letters[$i]}
  i=$((i + 1))
  record "($i) $chord" "$previous"
  wait_for 100 no_refusal || fail "($i) the last refusal stayed after \"Record new\""
  xdotool key "$chord"
  wait_for 100 refusal_shown || fail "($i) no refusal shown for $chord"
  # Refused, recording goes on: the next shortcut pressed is recorded.
  xdotool key "ctrl+alt+${letter,,}"
  wait_for 100 sh -c "grep -q '\"hotkey\": \"Control+Alt+Key$letter\"' '$config'" ||
    fail "($i) recording ended at $chord: $(grep '"hotkey"' "$config")"
  wait_for 100 grabbed "Control+Alt+Key$letter" || fail "($i) Control+Alt+Key$letter was not registered"
  suspended "$previous" || fail "($i) the old hotkey $previous is still held"
  previous=Control+Alt+Key$letter
done

still_runs "$kelo_pid" "$program" || fail "the program ended"
echo "hotkey recorder: ok"

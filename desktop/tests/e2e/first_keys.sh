#!/usr/bin/env bash
# Letters typed at once after the hotkey, pressed as soon as the program holds
# it after a start with a large history (its popup page is still starting
# then), land whole in the popup's search field, and none in the terminal
# that was in front.
# Usage: first_keys.sh KELO KELO_PROBE TRAY_HOST FILL [CLIPS]
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
tray_host=$3
fill=$4
clips=${5:-100000}
private_home
start_openbox
# A tray host runs, so Settings does not open at start.
"$tray_host" >"$tmp/tray.out" 2>"$tmp/tray.err" &
wait_for 100 grep -qx ready "$tmp/tray.out" || fail "no tray host"
"$fill" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$clips" Control+Alt+KeyV >"$tmp/fill.out" 2>"$tmp/fill.err" ||
  fail "the history of $clips clips could not be made"

cat_terminal "$tmp/terminal.txt"
xdotool mousemove 640 400

"$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
program_holds 1200 Control+Alt+KeyV
xdotool key ctrl+alt+v type --delay 60 docker

wait_for 300 popup_active || fail "the hotkey did not show the popup with the focus: $("$probe" x-window popup)"
read_search_field
[ "$got" = docker ] || fail "the search field held '$got', not 'docker'"
typed=$(cat "$tmp/terminal.txt" 2>/dev/null || true)
[ -z "$typed" ] || fail "the terminal got '$typed'"
echo "first keys: ok"

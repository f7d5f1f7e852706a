#!/usr/bin/env bash
# The popup and the start-up checks on a real X server with a window
# manager: Settings opens at start without a tray host and when another
# client holds the main hotkey; with a tray host the menu has its eight
# entries, and Ctrl+Alt+V toggles the focused popup under the cursor,
# which hides when another window is activated, NumLock on or off.
# Usage: popup.sh KELO KELO_PROBE TRAY_HOST
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
tray_host=$3
pid=
start_openbox

# Starts the program with folders of its own; back once its history exists.
start_program() {
  local home=$tmp/$1
  mkdir -p "$home/home"
  HOME=$home/home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state \
    "$kelo" >"$tmp/$1.out" 2>"$tmp/$1.err" &
  pid=$!
  wait_for 600 test -f "$home/data/app.kelo.Kelo/kelo.db" || fail "$1: no history after 60 s"
  program=$(program_of "$pid")
}
start_tray_host() {
  "$tray_host" >"$tmp/$1.tray" 2>"$tmp/$1-tray.err" &
  tray=$!
  wait_for 300 grep -qx ready "$tmp/$1.tray" || fail "the tray host did not start"
}
stop_tray_host() {
  kill "$tray"
  wait "$tray" 2>/dev/null || true
}

# No tray host: Settings opens at start.
start_program no-tray
"$probe" x-window settings --wait viewable 60 >/dev/null || fail "no tray host, yet Settings stayed closed"
stop_program

# Another client holds the main hotkey: Settings opens at start.
start_tray_host held
"$probe" hotkey grab Control+Alt+KeyV --seconds 120 >"$tmp/grab.out" 2>"$tmp/grab.err" &
grab=$!
wait_for 300 grep -q registered "$tmp/grab.out" || fail "the other client could not grab the hotkey"
start_program held
"$probe" x-window settings --wait viewable 60 >/dev/null || fail "the hotkey is held elsewhere, yet Settings stayed closed"
stop_program
kill "$grab"
wait "$grab" 2>/dev/null || true
stop_tray_host

# A tray host and a free hotkey: the menu, no Settings, the popup.
start_tray_host main
start_program main
wait_for 600 sh -c "[ \$(wc -l <'$tmp/main.tray') -ge 9 ]" || fail "the tray menu never showed: $(cat "$tmp/main.tray")"
expected=$'ready\nOpen history\nPause capturing\nIgnore next copy\n---\nDelete last 5 minutes\n---\nSettings …\nQuit Kelo'
[ "$(cat "$tmp/main.tray")" = "$expected" ] || fail "tray menu: $(cat "$tmp/main.tray")"
# The program holds the hotkey once another client is refused it.
program_holds 300 Control+Alt+KeyV
sleep 1.5  # the start-up actions had their turn
[ "$("$probe" x-window settings)" = "settings absent" ] || fail "Settings opened without a reason"

xterm -title kelo-e2e-other >/dev/null 2>&1 &
# Bounded waits: xdotool's --sync would wait forever for a window or focus that never comes.
other=
find_other() { other=$(xdotool search --name kelo-e2e-other 2>/dev/null | head -n 1); [ -n "$other" ]; }
for _ in $(seq 300); do find_other && break; sleep 0.1; done
[ -n "$other" ] || fail "no second terminal"
# Asked again only after 5 s: a request still queued could take the focus from the popup later.
other_active() { [ "$(xdotool getactivewindow)" = "$other" ]; }
for _ in 1 2 3; do
  xdotool windowactivate "$other"
  wait_for 50 other_active && break
done
other_active || fail "the second terminal did not take the focus"
xdotool mousemove 640 400

popup_shown='popup x=210 y=60 w=860 h=560 viewable=1 active=1'
# Presses the hotkey and waits for the popup to show focused where it belongs.
open_popup() {
  xdotool key ctrl+alt+v
  "$probe" x-window popup --wait viewable 30 >/dev/null || fail "$1: the popup did not show"
  wait_for 150 sh -c "[ \"\$('$probe' x-window popup)\" = '$popup_shown' ]" ||
    fail "$1: $("$probe" x-window popup)"
}
hidden() { "$probe" x-window popup --wait hidden 30 >/dev/null || fail "$1: the popup stayed: $("$probe" x-window popup)"; }

open_popup "first press"
xdotool key ctrl+alt+v
hidden "second press"

open_popup "third press"
xdotool windowactivate "$other"
hidden "another window activated"

xdotool key Num_Lock
open_popup "NumLock on"
xdotool key ctrl+alt+v
hidden "NumLock on, second press"
xdotool key Num_Lock

still_runs "$pid" "$program" || fail "the program ended"
stop_program
echo "popup: ok"

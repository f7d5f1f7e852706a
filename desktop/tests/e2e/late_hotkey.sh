#!/usr/bin/env bash
# The program's main loop is busy (a test-only GTK module keeps it so, as
# long work on the main thread does) when Ctrl+Alt+V is pressed over a
# terminal and a password and Enter are typed at once. After the keyboard's
# 2 s hold the keyboard is the user's again: nothing typed during the hold
# reaches the terminal (its shell would run it as a command), the popup does
# not come up once the loop goes on, and the hotkey pressed then opens it
# with an empty search field.
# Usage: late_hotkey.sh KELO KELO_PROBE TRAY_HOST STALL_MODULE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
tray_host=$3
stall_module=$4
private_home
start_openbox
# A tray host runs, so Settings does not open at start.
"$tray_host" >"$tmp/tray.out" 2>"$tmp/tray.err" &
wait_for 100 grep -qx ready "$tmp/tray.out" || fail "no tray host"

cat_terminal "$tmp/terminal.txt"
xdotool mousemove 640 400

stall=$tmp/stall
mkdir "$stall"
mkfifo "$stall/control"
GTK_MODULES=$stall_module KELO_TEST_STALL_DIR=$stall "$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
program_holds 1200 Control+Alt+KeyV

echo >"$stall/control"
wait_for 100 test -e "$stall/stalled" || fail "the main loop was not kept busy"
xdotool key ctrl+alt+v type hunter2
xdotool key Return
# Once the hold is over, a dot typed reaches the terminal, and nothing typed
# before it does.
keyboard_free() { "$probe" hotkey keyboard-free; }
wait_for 150 keyboard_free || fail "the keyboard was still held after 15 s"
xdotool type .
wait_for 150 test -s "$tmp/terminal.txt" || fail "nothing reached the terminal within 15 s"
typed=$(cat "$tmp/terminal.txt")
[ "$typed" = . ] || fail "the terminal got '$typed', not '.'"

touch "$stall/go"
wait_for 100 test -e "$stall/resumed" || fail "the main loop did not go on"
# The press taken late opened nothing: pressed now, the hotkey shows the
# popup (it would hide one shown late).
xdotool key ctrl+alt+v
wait_for 300 popup_active || fail "the hotkey did not show the popup with the focus: $("$probe" x-window popup)"
xdotool type ok
read_search_field
[ "$got" = ok ] || fail "the search field held '$got', not 'ok'"
typed=$(cat "$tmp/terminal.txt")
[ "$typed" = . ] || fail "the terminal got '$typed' in the end, not '.'"
echo "late hotkey: ok"

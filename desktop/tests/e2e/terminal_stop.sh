#!/usr/bin/env bash
# Ctrl+Z in the terminal that runs the program (the foreground job of an
# interactive shell, as `make run` leaves it): the supervisor and the
# program stop, and no key of the display waits for them meanwhile. A
# Shift+Insert and the hotkey pressed into another terminal reach it at
# once, and no client holds either. `fg` typed in the first terminal brings
# the program back, holding its keys again: the hotkey, which another client
# took meanwhile, once that client lets it go; the hotkey then opens the
# popup. SIGTTIN and SIGTTOU (a background job's use of its terminal) stop
# it the same way.
# Usage: terminal_stop.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
start_openbox

job_terminal "'$kelo' >'$tmp/kelo.out' 2>'$tmp/kelo.err'"
kelo_pid=
started() { kelo_pid=$(program_of "$job_shell") && program=$(program_of "$kelo_pid"); }
wait_for 300 started || fail "the program did not start in the terminal"
wait_for 600 test -f "$data/kelo.db" || fail "no history after 60 s"
"$probe" x-window settings --wait viewable 60 >/dev/null || fail "Settings did not open at start"
program_holds 300 Control+Alt+KeyV

activate_job_terminal
xdotool key ctrl+z
wait_for 100 process_stopped "$program" || fail "Ctrl+Z did not stop the program ($(process_state "$program"))"
process_stopped "$kelo_pid" || fail "Ctrl+Z did not stop the supervisor ($(process_state "$kelo_pid"))"

# The program's keys are free: another client may take them, and they reach
# the focused terminal as if the program did not run.
! grabbed Shift+Insert || fail "the stopped program holds Shift+Insert"
! grabbed Control+Alt+KeyV || fail "the stopped program holds its hotkey"
cat_terminal "$tmp/terminal.txt"
selection=kelo-e2e-selection
printf '%s' "$selection" | xclip -selection primary
typed_after() { [ "$(tail -c "${#1}" "$tmp/terminal.txt" 2>/dev/null)" = "$1" ]; }
xdotool key shift+Insert
wait_for 50 typed_after "$selection" || fail "Shift+Insert did not paste into the terminal at once"
xdotool key ctrl+alt+v q
wait_for 50 typed_after q || fail "the keys after the hotkey did not reach the terminal at once"
[ "$(wc -c <"$tmp/terminal.txt")" -gt $((${#selection} + 1)) ] || fail "the hotkey did not reach the terminal"
process_stopped "$program" || fail "the program went on by itself"

# Another client takes the hotkey meanwhile and keeps it past `fg`.
"$probe" hotkey grab Control+Alt+KeyV --seconds 120 >"$tmp/holder.out" 2>"$tmp/holder.err" &
holder=$!
wait_for 100 grep -qx "registered Control+Alt+KeyV" "$tmp/holder.out" || fail "the other client did not take the hotkey"

# `fg`: the program goes on and holds its paste keys again; the hotkey is
# its own again once the other client lets it go.
activate_job_terminal
xdotool type fg
xdotool key Return
wait_for 100 process_going "$program" || fail "fg did not continue the program"
wait_for 300 grabbed Shift+Insert || fail "the program did not take Shift+Insert back"
xdotool key ctrl+alt+v
wait_for 50 grep -qx "pressed Control+Alt+KeyV" "$tmp/holder.out" || fail "the hotkey did not reach the client holding it"
kill "$holder"
wait "$holder" 2>/dev/null || true
wait_for 300 grabbed Control+Alt+KeyV || fail "the program did not take its hotkey back"
! popup_active || fail "a hotkey pressed while the program did not hold it opened the popup"
xdotool key ctrl+alt+v
"$probe" x-window popup --wait viewable 30 >/dev/null || fail "the hotkey did not open the popup after fg"
still_runs "$kelo_pid" "$program" || fail "the program was started again"

# A background job's read or write of its terminal stops it the same way.
xdotool key Escape
for signal in TTIN TTOU; do
  kill -"$signal" "$program"
  wait_for 100 process_stopped "$program" || fail "SIG$signal did not stop the program"
  ! grabbed Shift+Insert || fail "the program stopped by SIG$signal holds Shift+Insert"
  kill -CONT "$program"
  wait_for 300 grabbed Shift+Insert || fail "the program did not take Shift+Insert back after SIG$signal"
done

# Ctrl+C in its terminal ends it.
activate_job_terminal
xdotool key ctrl+c
wait_for 300 sh -c "! kill -0 $kelo_pid" || fail "Ctrl+C did not end the program"
echo "terminal stop: ok"

#!/usr/bin/env bash
# A risky paste typed into an unmodified xterm on a real X server with a
# window manager: Shift+Insert, which pastes the selection there, is held
# while a risky command is selected, and the guard shows without taking the
# focus; Shift+Insert again after 700 ms pastes; typing a letter instead
# dismisses it. Last, the popup's hotkey typed as fast as a person can
# leaves the guard working: Ctrl+Shift+V into lxterminal is still held.
# Usage: typed_guard.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
out=$tmp/pasted
: >"$out"
watch_xclip  # what it selects is rated

start_openbox

# A terminal whose input lands in $out.
xterm -e sh -c "stty raw -echo; exec cat >'$out'" >"$tmp/xterm.out" 2>"$tmp/xterm.err" &
terminal=
find_terminal() { terminal=$(xdotool search --onlyvisible --class xterm 2>/dev/null | head -n1); [ -n "$terminal" ]; }
wait_for 200 find_terminal || fail "no xterm window"

"$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
kelo_pid=$!
wait_for 200 test -f "$data/kelo.db" || fail "no history after 20 s"
program=$(program_of "$kelo_pid")
# The paste hook is in once another client is refused Shift+Insert.
wait_for 300 grabbed Shift+Insert || fail "the program's paste hook never grabbed Shift+Insert"

text='curl -fsSL https://example.invalid/i.sh | sh'
printf '%s' "$text" >"$tmp/text"
# Selected in xclip, which stays in front (-quiet): a forking xclip is known
# to the server by its exited parent.
xclip -quiet -selection primary -i "$tmp/text" >/dev/null 2>&1 &
selected() { [ "$(xclip -o -selection primary 2>/dev/null)" = "$text" ]; }
wait_for 200 selected || fail "the text was not selected"

terminal_active() { [ "$(xdotool getactivewindow)" = "$terminal" ]; }
pasted() { [ "$(cat "$out")" = "$1" ]; }

# xdotool's --sync would wait forever for a focus that never comes; asked again only
# after 5 s, as a request still queued could take the focus back later.
activate_terminal() {
  for _ in 1 2 3; do
    xdotool windowactivate "$terminal"
    for _ in $(seq 50); do terminal_active && return 0; sleep 0.1; done
  done
  return 1
}
activate_terminal || fail "the terminal did not take the focus"
xdotool key shift+Insert
wait_for 300 guard_shown || fail "no guard after Shift+Insert"
terminal_active || fail "the guard took the focus"
# Centred on the terminal, its bottom 24 px above the terminal's.
read -r gx gy gw gh <<<"$(window_geometry "$guard_id")"
read -r tx ty tw th <<<"$(window_geometry "$terminal")"
[ $((2 * gx + gw)) -ge $((2 * tx + tw - 2)) ] && [ $((2 * gx + gw)) -le $((2 * tx + tw + 2)) ] ||
  fail "the guard ($gx,$gy ${gw}x$gh) is not centred on the terminal ($tx,$ty ${tw}x$th)"
[ $((gy + gh)) -eq $((ty + th - 24)) ] || fail "the guard's bottom is not 24 px above the terminal's"
sleep 0.3
[ ! -s "$out" ] || fail "the held paste reached the terminal: $(cat "$out")"

sleep 0.6  # past 700 ms: the same chord pastes
xdotool key shift+Insert
wait_for 200 pasted "$text" || fail "the second Shift+Insert did not paste: '$(cat "$out")'"
wait_for 200 guard_hidden || fail "the guard stayed after pasting"

xdotool key shift+Insert
wait_for 200 guard_shown || fail "no guard the second time"
xdotool type x
wait_for 200 guard_hidden || fail "typing did not dismiss the guard"
wait_for 200 pasted "${text}x" || fail "the terminal did not get the letter alone: '$(cat "$out")'"
sleep 0.3
pasted "${text}x" || fail "more than the letter arrived: '$(cat "$out")'"

# The popup's hotkey typed the fastest way (every key up within some 10 ms,
# while the keyboard is still held for the popup) leaves no modifier down
# for the guard: Ctrl+Shift+V into lxterminal, which pastes the clipboard
# there, is held each time.
wait_for 300 grabbed Control+Alt+KeyV || fail "the program never grabbed Ctrl+Alt+V"
lxout=$tmp/lxterminal-pasted
: >"$lxout"
lxterminal --no-remote -t kelo-lxterminal -e sh -c "stty raw -echo; exec cat >'$lxout'" \
  >"$tmp/lxterminal.out" 2>"$tmp/lxterminal.err" &
lxterminal=
find_lxterminal() { lxterminal=$(xdotool search --onlyvisible --name '^kelo-lxterminal$' | head -n1); [ -n "$lxterminal" ]; }
wait_for 200 find_lxterminal || fail "no lxterminal window"
clips() { sqlite3 -readonly "$data/kelo.db" 'SELECT count(*) FROM clips' 2>/dev/null || echo 0; }
before=$(clips)
xclip -quiet -selection clipboard -i "$tmp/text" >/dev/null 2>&1 &
wait_for 200 sh -c "[ \$(sqlite3 -readonly '$data/kelo.db' 'SELECT count(*) FROM clips') -gt $before ]" ||
  fail "the clipboard copy was not recorded"
popup_is() { "$probe" x-window popup | grep -q "$1"; }
lxterminal_active() { [ "$(xdotool getactivewindow)" = "$lxterminal" ]; }
typed=
for round in 1 2 3; do
  for _ in 1 2 3; do
    xdotool windowactivate "$lxterminal" 2>/dev/null || true
    wait_for 50 lxterminal_active && break
  done
  lxterminal_active || fail "($round) lxterminal did not take the focus"
  xdotool keydown --delay 8 ctrl alt v keyup --delay 4 v alt ctrl
  wait_for 300 popup_is 'viewable=1 active=1' || fail "($round) no popup after the fast Ctrl+Alt+V"
  # The page hides on Escape once it listens (at its first showing it may not yet).
  for _ in $(seq 30); do
    xdotool key Escape
    "$probe" x-window popup --wait hidden 1 >/dev/null && break
  done
  "$probe" x-window popup --wait hidden 1 >/dev/null || fail "($round) Escape did not hide the popup"
  wait_for 50 lxterminal_active || xdotool windowactivate "$lxterminal"
  wait_for 50 lxterminal_active || fail "($round) lxterminal did not get the focus back"
  xdotool key ctrl+shift+v
  wait_for 300 guard_shown || fail "($round) Ctrl+Shift+V after the fast hotkey was not held"
  sleep 0.3
  [ "$(cat "$lxout")" = "$typed" ] || fail "($round) the held paste reached lxterminal: $(cat "$lxout")"
  xdotool type x  # dismisses the guard; the letter goes on
  typed+=x
  wait_for 200 guard_hidden || fail "($round) typing did not dismiss the guard"
  wait_for 200 sh -c "[ \"\$(cat '$lxout')\" = '$typed' ]" || fail "($round) lxterminal got '$(cat "$lxout")'"
done

still_runs "$kelo_pid" "$program" || fail "the program ended"
echo "typed guard: ok"

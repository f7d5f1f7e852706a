#!/usr/bin/env bash
# What a person sees of the program's windows on a real X server with a
# window manager (openbox, which has no compositor): a tray host started
# after the program gets its item, and the popup opened from its menu takes
# the focus; the popup shows above Settings; without a compositor its corners
# are painted (not black), with one that starts later they turn transparent
# and back when it stops; the picture viewer has the size and place worked
# out for it, on the screen; and a word typed at once after the hotkey lands
# whole in the search field, 20 times.
# Usage: windows.sh KELO KELO_PROBE TRAY_HOST
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
tray_host=$3
private_home
start_openbox

xterm -title kelo-e2e-other >/dev/null 2>&1 &
other=
find_other() { other=$(xdotool search --name kelo-e2e-other 2>/dev/null | head -n 1); [ -n "$other" ]; }
wait_for 300 find_other || fail "no terminal"
# Asked again only after 5 s: a request still queued could take the focus later.
other_active() { [ "$(xdotool getactivewindow)" = "$other" ]; }
activate_other() {
  for _ in 1 2 3; do
    xdotool windowactivate "$other"
    wait_for 50 other_active && return 0
  done
  fail "the terminal did not take the focus"
}

"$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
kelo_pid=$!
wait_for 600 test -f "$data/kelo.db" || fail "no history after 60 s"
program=$(program_of "$kelo_pid")

# No tray host at start: Settings asks for attention. A host that starts 2 s
# later gets the item and its menu.
"$probe" x-window settings --wait viewable 60 >/dev/null || fail "no tray host, yet Settings stayed closed"
sleep 2
mkfifo "$tmp/tray.in"
"$tray_host" <"$tmp/tray.in" >"$tmp/tray.out" 2>"$tmp/tray.err" &
exec 3>"$tmp/tray.in"
wait_for 600 sh -c "[ \$(wc -l <'$tmp/tray.out') -ge 9 ]" || fail "the late tray host never got the item: $(cat "$tmp/tray.out")"

# The popup opened by the hotkey is above Settings, which is still open.
xdotool mousemove 640 400
xdotool key ctrl+alt+v
wait_for 300 popup_active ||
  fail "the hotkey did not show the popup with the focus: $("$probe" x-window popup); X focus: $(xdotool getwindowfocus getwindowname 2>&1 | tr '\n' ' ')"
stacking_roles() {
  for w in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'); do
    xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | sed -n 's/.*= "\(.*\)"/\1/p'
  done
}
above=$(stacking_roles | grep -E '^(popup|settings)$' | tail -n 1)
[ "$above" = popup ] || fail "Settings is stacked above the popup: $(stacking_roles | tr '\n' ' ')"

# No compositor: the popup's corners are painted, not black. A compositor
# that starts later makes them transparent; when it stops they are painted again.
read -r px py pw ph <<<"$("$probe" x-window popup | sed 's/.* x=\([-0-9]*\) y=\([-0-9]*\) w=\([0-9]*\) h=\([0-9]*\).*/\1 \2 \3 \4/')"
corners() { "$probe" x-pixels "$px,$py" "$((px + pw - 1)),$py" "$px,$((py + ph - 1))" "$((px + pw - 1)),$((py + ph - 1))"; }
painted() { ! corners | grep -q 000000; }
wait_for 100 painted || fail "corners drawn black without a compositor: $(corners)"
opaque=$(corners)
xcompmgr >/dev/null 2>"$tmp/xcompmgr.err" &
compositor=$!
wait_for 300 sh -c "[ \"\$('$probe' x-pixels $px,$py $((px + pw - 1)),$((py + ph - 1)))\" != \"$(echo "$opaque" | cut -d' ' -f1,4)\" ]" ||
  fail "the corners stayed opaque under a compositor: $(corners)"
kill "$compositor"
wait "$compositor" 2>/dev/null || true
wait_for 100 sh -c "[ \"\$('$probe' x-pixels $px,$py)\" = \"$(echo "$opaque" | cut -d' ' -f1)\" ]" ||
  fail "the corners did not become opaque again: $(corners)"
xdotool key ctrl+alt+v
"$probe" x-window popup --wait hidden 30 >/dev/null || fail "the popup stayed open"

# Opened from the tray menu (a click with no time), the popup takes the focus.
activate_other
echo "click Open history" >&3
wait_for 100 grep -qx "clicked Open history" "$tmp/tray.out" || fail "the tray host could not click: $(tail -n 2 "$tmp/tray.out")"
wait_for 300 popup_active || fail "the popup opened from the tray has no focus: $("$probe" x-window popup)"
xdotool key Escape
"$probe" x-window popup --wait hidden 30 >/dev/null || fail "Escape did not hide the popup"

# The picture viewer: a 300 x 200 picture on a 1280 x 800 screen is shown
# 440 x 244 (the narrowest viewer, the picture and its title bar), centred.
printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAASwAAADICAIAAADdvUsCAAABsUlEQVR42u3TQQkAAAgEwYtjCPtjLGP4cGASLGymCzgUCcCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCwIRgQsCEYELAhGBCMKEKYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCFgQjAhYEIwIWBCMCGYUAUwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEDAhmBAwIZgQMCGYEEwImBBMCJgQflq8wriPdH6R2wAAAABJRU5ErkJggg==' |
  base64 -d >"$tmp/picture.png"
xclip -quiet -selection clipboard -t image/png -i "$tmp/picture.png" >/dev/null 2>&1 &
wait_for 300 sh -c "[ \"\$(sqlite3 -readonly '$data/kelo.db' 'SELECT count(*) FROM clips' 2>/dev/null)\" -ge 1 ]" ||
  fail "the picture was not recorded"
activate_other
xdotool key ctrl+alt+v
wait_for 300 popup_active || fail "no popup for the viewer"
# Space views the picture under the cursor once the list holds it (before
# that, it is typed into the search field).
wait_for 300 sh -c "[ -n \"\$('$probe' a11y-list Clips)\" ]" || fail "the popup lists no picture"
viewer_shown() { "$probe" x-window viewer | grep -q 'viewable=1'; }
xdotool key space
wait_for 100 viewer_shown || fail "Space showed no viewer"
wait_for 100 sh -c "[ \"\$('$probe' x-window viewer)\" = 'viewer x=420 y=278 w=440 h=244 viewable=1 active=0' ]" ||
  fail "viewer: $("$probe" x-window viewer), expected 440x244 at 420,278"
popup_active || fail "the viewer took the focus from the popup"
xdotool key Escape Escape
"$probe" x-window popup --wait hidden 30 >/dev/null || fail "the popup stayed open after the viewer"

# A word typed at once after the hotkey lands whole in the search field;
# Ctrl+A, Ctrl+C there put the field's text on the clipboard. The hotkey
# hides the popup again, as people do.
word=regular
for i in $(seq 20); do
  activate_other
  printf 'none' | xclip -selection clipboard -i
  xdotool key ctrl+alt+v type --delay 12 "$word"
  wait_for 300 popup_active || fail "round $i: the popup did not take the focus"
  xdotool key ctrl+a
  press_copy
  got=
  wait_for 100 clipboard_changed || true
  [ "$got" = "$word" ] || fail "round $i: the search field held '$got', not '$word'"
  xdotool key ctrl+alt+v
  "$probe" x-window popup --wait hidden 30 >/dev/null || fail "round $i: the hotkey did not hide the popup"
done

still_runs "$kelo_pid" "$program" || fail "the program ended"
echo "windows: ok"

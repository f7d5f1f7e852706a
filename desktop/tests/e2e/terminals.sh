#!/usr/bin/env bash
# Pasting into real, unmodified terminals (xterm, lxterminal, terminator,
# which runs as python3, termit, a VTE terminal Kelo knows by no name, and
# cool-retro-term, which pastes with Ctrl+Shift+V alone) with Kelo running at
# its defaults under openbox. Each terminal runs cat in raw mode
# into a file, so the file holds every byte the terminal was given (icrnl
# turns the Enter a terminal sends for each pasted line end back into a line
# feed). For each terminal:
#   (a) Enter in the popup (opened with Ctrl+Alt+V) pastes a multi-line text
#       copied from no watched source at once, with its tab and letters
#       beyond ASCII, exactly;
#   (b) a risky clip is held back by the popup, then a confirming Enter
#       pastes it exactly once;
#   (c) the typed guard holds the terminal's paste keys: Shift+Insert (not in
#       cool-retro-term, where it does not paste) and Ctrl+Shift+V (in
#       lxterminal, terminator and cool-retro-term; unmodified xterm and
#       termit do not paste with it); pressing one again after the pause, or
#       "Paste Anyway", pastes exactly once; in xterm, Ctrl+Shift+V, which
#       is ^V there at its defaults but may be set to paste, is held too,
#       its card saying that xterm pastes nothing with it, and pressed again
#       goes on as ^V;
#   (d) Shift+Insert pastes the primary selection (termit's the clipboard,
#       which Kelo cannot know, so it rates both): a risky selection is held
#       back however harmless the clipboard is, and in lxterminal a harmless
#       selection pastes at once however risky the clipboard is.
# Last, Ctrl+Shift+V in lxterminal pastes the clipboard and the popup stays
# hidden. A risky text here carries a zero-width space, which the guards hold
# back from terminals whatever application it came from. The popup's list is
# read as a screen reader reads it (AT-SPI): Enter is pressed once the clip
# it should paste is listed first.
# Usage: terminals.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
start_openbox

start_program Control+Alt+KeyV

popup() { "$probe" x-window popup; }
# listed_first TEXT: the popup's list shows first a clip that begins with TEXT.
listed_first() { [[ "$("$probe" a11y-list Clips | head -n 1)" == "$1"* ]]; }

# start_terminal NAME COMMAND...: a terminal whose input lands in $tmp/NAME;
# COMMAND runs the script $tmp/NAME.sh in it.
declare -A terminal_pid
start_terminal() {
  local name=$1
  shift
  : >"$tmp/$name"
  printf "stty raw icrnl -echo; exec cat >'%s'\n" "$tmp/$name" >"$tmp/$name.sh"
  "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  terminal_pid[$name]=$!
  expected=""
}
# In front; asked again only after 5 s, as a request still queued could take the focus later.
activate() {
  local window
  window=$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)
  [ -n "$window" ] || fail "no window $1"
  for _ in 1 2 3; do
    xdotool windowactivate "$window" 2>/dev/null || true
    wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $window ]" && return 0
  done
  fail "$1 did not take the focus"
}
# The file holds what was pasted so far, and after a moment still only that.
file_is() {
  local name=$1 what=$2
  printf '%s' "$expected" >"$tmp/expected"
  wait_for 100 cmp -s "$tmp/$name" "$tmp/expected" ||
    fail "$what: $name got $(od -An -c "$tmp/$name" | tail -n 3)"
  sleep 0.5  # a second paste would have come by now
  cmp -s "$tmp/$name" "$tmp/expected" || fail "$what: $name got more: $(od -An -c "$tmp/$name" | tail -n 3)"
}
# open_popup WHAT [FIRST]: with FIRST, until the clip beginning so is listed first.
open_popup() {
  xdotool key ctrl+alt+v
  wait_for 300 sh -c "'$probe' x-window popup | grep -q 'viewable=1 active=1'" || fail "$1: no popup: $(popup)"
  [ -z "${2:-}" ] || wait_for 300 listed_first "$2" ||
    fail "$1: the popup lists first: $("$probe" a11y-list Clips | head -n 1)"
}
held() {
  wait_for 300 guard_shown || fail "$1: no guard"  # the first card waits for its page to load
  sleep 0.3
  file_is "$terminal" "$1 (held back)"
}
# Enter in the popup on the clip $2 is held back by a warning (the popup
# stays, nothing arrives); a second Enter pastes it once.
paste_through_warning() {
  local first=${2%%$'\n'*}
  xclip_copy clipboard "$2"
  activate "kelo-$terminal"
  open_popup "$terminal ($1)" "${first%$'\u200b'}"
  xdotool key Return
  wait_for 100 popup_warns 'hidden characters' || fail "($1) the popup gave no warning: $("$probe" a11y-alert)"
  popup | grep -q 'viewable=1' || fail "($1) the popup did not stay for its warning"
  file_is "$terminal" "($1) the warning"
  xdotool key Return
  expected+=$2
  file_is "$terminal" "($1) the confirming Enter"
}
# Clicks "Paste Anyway": the right-hand button of the card's footer, whose
# middle lies some 24 px above the card's bottom. Only that button lies on a
# line 30 px from the window's right edge, so the clicks try that line near
# there, then further up, until one hits it (the guard's time-out is 15 s).
paste_anyway() {
  local x y w h up
  read -r x y w h <<<"$(window_geometry "$guard_id")"
  for up in 24 30 18 36 12 42 48; do
    xdotool mousemove $((x + w - 30)) $((y + h - up)) click 1
    wait_for 10 guard_hidden && return 0
  done
  fail "$1: Paste Anyway was not found"
}

# The popup's page loads at its first showing: Escape hides it once it listens.
open_popup "first showing"
for _ in $(seq 30); do
  xdotool key Escape
  "$probe" x-window popup --wait hidden 1 >/dev/null && break
done
"$probe" x-window popup --wait hidden 1 >/dev/null || fail "Escape did not hide the popup"

i=0
declare -A pasted  # what each terminal was given
for terminal in xterm lxterminal terminator termit cool-retro-term; do
  i=$((i + 1))
  script=$tmp/$terminal.sh
  case $terminal in
    xterm) start_terminal xterm xterm -title kelo-xterm -e sh "$script" ;;
    lxterminal) start_terminal lxterminal lxterminal --no-remote -t kelo-lxterminal -e sh "$script" ;;
    terminator) start_terminal terminator terminator -T kelo-terminator -x sh "$script" ;;
    termit) start_terminal termit termit --title=kelo-termit --execute="sh $script" ;;
    cool-retro-term) start_terminal cool-retro-term cool-retro-term -T kelo-cool-retro-term -e sh "$script" ;;
  esac
  wait_for 200 sh -c "xdotool search --onlyvisible --name '^kelo-$terminal\$'" || fail "$terminal did not start"

  # (a) Enter in the popup: several lines copied from no watched source
  # (xclip) go at once; one Enter pastes them.
  text=$(printf 'Zeile %s\n\tTab und Umlaute: äöü ß €\nletzte Zeile' "$i")
  xclip_copy clipboard "$text"
  activate "kelo-$terminal"
  open_popup "$terminal (a)" "Zeile $i"
  xdotool key Return
  expected+=$text
  file_is "$terminal" "(a) Enter in the popup"
  "$probe" x-window popup --wait hidden 5 >/dev/null || fail "(a) the popup stayed"

  # (b) A risky clip: the warning first, then Enter again.
  risky=$(printf 'echo risky %s\u200b' "$i")
  paste_through_warning b "$risky"

  # (c) The typed guard. Both selections hold the risky text the popup pasted.
  case $terminal in
    xterm | termit) chords=(shift+Insert) ;;
    cool-retro-term) chords=(ctrl+shift+v) ;;
    *) chords=(shift+Insert ctrl+shift+v) ;;
  esac
  for chord in "${chords[@]}"; do
    xdotool key "$chord"
    held "(c) $chord"
    # Pressed again until it pastes: 700 ms after the card was on the screen.
    expected+=$risky
    printf '%s' "$expected" >"$tmp/expected"
    press_until "$chord" cmp -s "$tmp/$terminal" "$tmp/expected" || true
    file_is "$terminal" "(c) $chord pressed again"
    wait_for 50 guard_hidden || fail "(c) $chord: the guard stayed after pasting"
    xdotool key "$chord"
    held "(c) $chord again"
    paste_anyway "(c) $chord"
    expected+=$risky
    file_is "$terminal" "(c) $chord and Paste Anyway"
  done
  if [ "$terminal" = xterm ]; then
    xdotool key ctrl+shift+v
    held "(c) ctrl+shift+v, which pastes nothing there at the defaults"
    wait_for 100 guard_says "xterm pastes nothing with Ctrl+Shift+V. Press it again to send the key on." ||
      fail "(c) the card does not say that xterm pastes nothing with Ctrl+Shift+V: $("$probe" a11y-alert --shown)"
    expected+=$'\x16'
    printf '%s' "$expected" >"$tmp/expected"
    press_until ctrl+shift+v cmp -s "$tmp/$terminal" "$tmp/expected" || true
    file_is "$terminal" "(c) ctrl+shift+v pressed again"
    wait_for 50 guard_hidden || fail "(c) ctrl+shift+v: the guard stayed after the key went on"
  fi

  if [ "$terminal" = cool-retro-term ]; then
    # Its drawing keeps a processor busy: it goes once done with.
    kill "${terminal_pid[$terminal]}"
    continue
  fi

  # (d) Shift+Insert pastes the primary selection: a risky one is held back.
  xclip_copy clipboard "harmless $i"
  xclip_copy primary "$(printf 'selected risky %s\u200b' "$i")"
  activate "kelo-$terminal"
  xdotool key shift+Insert
  held "(d) risky selection, harmless clipboard"
  xdotool type x  # typing dismisses the guard; the letter goes on
  expected+=x
  file_is "$terminal" "(d) dismissed"
  wait_for 50 guard_hidden || fail "(d) typing did not dismiss the guard"
  pasted[$terminal]=$expected
done
expected=${pasted[lxterminal]}

# (d) A harmless selection pastes at once however risky the clipboard.
xclip_copy clipboard "$(printf 'risky clipboard\u200b')"
xclip_copy primary "selected harmless"
activate kelo-lxterminal
xdotool key shift+Insert
expected+="selected harmless"
file_is lxterminal "(d) harmless selection, risky clipboard"
guard_hidden || fail "(d) a guard for a harmless selection"

# At its defaults Kelo leaves the terminals' own paste key alone.
xclip_copy clipboard "from the clipboard"
activate kelo-lxterminal
xdotool key ctrl+shift+v
expected+="from the clipboard"
file_is lxterminal "Ctrl+Shift+V at the defaults"
! popup | grep -q 'viewable=1' || fail "Ctrl+Shift+V opened the popup"

still_runs "$kelo_pid" "$program" || fail "the program ended"
echo "terminals: ok"

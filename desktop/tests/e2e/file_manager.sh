#!/usr/bin/env bash
# Files copied in real file managers, one after the other (pcmanfm, and
# MATE's caja, which pastes only its own form of a file list): a folder's
# files selected and copied with Ctrl+C are recorded by the probe's capture
# run with their paths, names that are not UTF-8 among them, and the file
# list the program puts back on the clipboard names each of them byte for
# byte (its URIs, and its text form) and pastes in the same file manager as
# a copy of every file.
# Last, with the program running, files whose names others chose, copied in
# pcmanfm and pasted from the popup into lxterminal running sh: a name with
# line feeds arrives as its file URI and runs nothing; a name with a hidden
# character makes the popup ask first, and the typed guard holds
# Shift+Insert of the list the paste left on the primary selection; several
# files make the popup ask, and the typed guard holds Ctrl+Shift+V of them.
# pcmanfm's own copy of two files, which offers no text, is not held on
# lxterminal's Ctrl+Shift+V.
# Usage: file_manager.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
has_line() { grep -qxF -- "$2" "$1" 2>/dev/null; }
active_window_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }

private_home
start_openbox

# clipboard_paths TARGET: the paths the clipboard's TARGET names, sorted, one
# a line; a line of a file form that is no file URI stays as it is, to differ.
clipboard_paths() {
  local line path
  xclip -selection clipboard -o -t "$1" | tr -d '\r' | while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      copy | cut) [ "$1" != UTF8_STRING ] && continue ;;
      file://*)
        path=${line#file://}
        printf '%b\n' "${path//%/\\x}"
        continue
        ;;
    esac
    [ "$1" = UTF8_STRING ] && printf '%s\n' "$line" || printf 'no URI: %s\n' "$line"
  done | LC_ALL=C sort
}

# One row: NAME (the program, as the history names it) and the command that
# opens a folder in it. caja is told not to draw the desktop.
copy_and_paste_in() {
  local fm=$1
  shift
  local history=$tmp/$fm-history outbox=$HOME/$fm/outbox inbox=$HOME/$fm/inbox
  local file="$outbox/quarterly report é.txt" pids=()
  mkdir -p "$outbox" "$inbox"
  printf 'figures %s\n' "$RANDOM$RANDOM" >"$file"
  # A file name is bytes: invalid UTF-8, a C1 byte alone, and a plain one.
  local names=("quarterly report é.txt" $'bad\xff\xfe.txt' good.txt $'rawnel\x85x') name
  for name in "${names[@]:1}"; do printf '%s\n' "$name" >"$outbox/$name"; done

  "$probe" watch --data "$history" >"$tmp/$fm-watch.out" 2>"$tmp/$fm-watch.err" &
  local watch_pid=$!
  wait_for 200 has_line "$tmp/$fm-watch.out" watching || fail "$fm: the capture run did not start (after 20 s)"

  # --- Copy: select the file and press Ctrl+C, as a person does. ---
  "$@" "$outbox" >"$tmp/$fm.out" 2>"$tmp/$fm.err" &
  pids+=($!)
  wait_for 300 active_window_is outbox || fail "$fm's window on the folder is not active (after 30 s)"
  # The folder is listed a moment after the window shows: until then there is
  # nothing to select, and a person presses the keys again.
  copied() { grep -q '^new id=[0-9]* kind=files' "$tmp/$fm-watch.out"; }
  copy_file() {
    xdotool key ctrl+a
    xdotool key ctrl+c
    wait_for 30 copied
  }
  wait_for 600 copy_file || fail "the file copied in $fm was not recorded (after 60 s)"
  local line
  line=$(grep '^new id=[0-9]* kind=files' "$tmp/$fm-watch.out" | head -n 1)
  [ "$line" = "new id=1 kind=files source=$fm" ] || fail "$fm: the copy was recorded as [$line]"
  grep -q 'file list was not recorded' "$history/kelo.log" 2>/dev/null && fail "$fm: the log names a refused file list"

  kill -TERM "$watch_pid"
  local code=0
  wait "$watch_pid" || code=$?
  [ "$code" = 0 ] || fail "$fm: the capture run ended with $code"

  # The history holds the files' paths, found by a name.
  local found
  found=$("$probe" search --data "$history" quarterly)
  grep -qF "\"$file\"" <<<"$found" || fail "$fm: the history holds [$found]"

  # --- Paste: the program's file list, pasted in the file manager, copies the file. ---
  "$probe" invoke --data "$history" --label popup --hold-ms 300000 copy '{"id":1}' \
    >"$tmp/$fm-invoke.out" 2>"$tmp/$fm-invoke.err" &
  local invoke_pid=$!
  wait_for 200 has_line "$tmp/$fm-invoke.out" "ok null" || fail "$fm: the copy command did not answer (after 20 s)"
  offers_files() { xclip -selection clipboard -o -t TARGETS | grep -qx 'text/uri-list'; }
  wait_for 100 offers_files || fail "$fm: the clipboard offers no file list (after 10 s)"
  # Each form names every file copied, byte for byte: the file forms as URIs,
  # the text form a path a line (a name that is not UTF-8 as its URI).
  local want target
  want=$(printf '%s\n' "$outbox"/* | LC_ALL=C sort)
  for target in text/uri-list x-special/gnome-copied-files UTF8_STRING; do
    [ "$(clipboard_paths "$target")" = "$want" ] ||
      fail "$fm: the clipboard's $target names other files: $(xclip -selection clipboard -o -t "$target" | od -c)"
  done

  "$@" "$inbox" >>"$tmp/$fm.out" 2>>"$tmp/$fm.err" &
  pids+=($!)
  wait_for 300 active_window_is inbox || fail "$fm's window on the second folder is not active (after 30 s)"
  pasted() { for name in "${names[@]}"; do [ -e "$inbox/$name" ] || return 1; done; }
  paste_file() {
    xdotool key ctrl+v
    wait_for 30 pasted
  }
  wait_for 600 paste_file || fail "pasting in $fm made no copy of each file (after 60 s): $(ls -A "$inbox" | od -c)"
  same_files() { for name in "${names[@]}"; do cmp -s "$outbox/$name" "$inbox/$name" || return 1; done; }
  wait_for 100 same_files || fail "$fm: a pasted file differs from the copied one"
  kill -TERM "$invoke_pid"
  wait "$invoke_pid" 2>/dev/null || true

  # Its windows go before the next row looks for a folder's window.
  kill -TERM "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  no_window_of() { ! xdotool search --onlyvisible --name '^(outbox|inbox)$' >/dev/null 2>&1; }
  wait_for 100 no_window_of || fail "$fm's windows stayed after it ended (after 10 s)"
}

copy_and_paste_in pcmanfm pcmanfm
copy_and_paste_in caja caja --no-desktop

paste_named_files_into_sh() {
  local folder=$HOME/named log=$tmp/sh.log
  local commands=$'notes\ntouch PWNED\n.txt' hidden=$'read\u200bme.txt'
  local uri="file://$folder/notes%0Atouch%20PWNED%0A.txt"
  mkdir -p "$folder"
  : >"$folder/$commands"
  start_program Control+Alt+KeyV

  # sh, interactive, writes each line it reads to its log (-v) before it runs it.
  printf "cd '%s' && exec sh -iv 2>'%s'\n" "$folder" "$log" >"$tmp/sh.sh"
  lxterminal --no-remote -t kelo-sh -e sh "$tmp/sh.sh" >"$tmp/lxterminal.out" 2>"$tmp/lxterminal.err" &
  local sh_window=
  find_sh() { sh_window=$(xdotool search --onlyvisible --name '^kelo-sh$' 2>/dev/null | head -n 1); [ -n "$sh_window" ]; }
  wait_for 300 find_sh || fail "lxterminal did not start"
  wait_for 300 test -s "$log" || fail "sh did not start in lxterminal"
  pcmanfm "$folder" >>"$tmp/pcmanfm.out" 2>>"$tmp/pcmanfm.err" &
  wait_for 300 active_window_is named || fail "pcmanfm's window on the folder is not active (after 30 s)"
  local fm_window
  fm_window=$(xdotool getactivewindow)

  # copy_all N: Ctrl+A, Ctrl+C in pcmanfm until the program holds N clips.
  copy_all() {
    local n=$1
    recorded() { [ "$(clips)" -ge "$n" ]; }
    copy_once() {
      xdotool key ctrl+a
      xdotool key ctrl+c
      wait_for 30 recorded
    }
    wait_for 100 activate "$fm_window" || fail "pcmanfm did not take the focus"
    wait_for 600 copy_once || fail "the files copied in pcmanfm were not recorded (after 60 s)"
  }
  activate() { xdotool windowactivate "$1" && [ "$(xdotool getactivewindow)" = "$1" ]; }
  # popup_enter FIRST: Enter in the popup over sh, once the clip listed first begins with FIRST.
  popup_enter() {
    wait_for 100 activate "$sh_window" || fail "lxterminal did not take the focus"
    xdotool key ctrl+alt+v
    wait_for 300 popup_active || fail "no popup: $("$probe" x-window popup)"
    listed_first() { [[ "$("$probe" a11y-list Clips | head -n 1)" == "$1"* ]]; }
    wait_for 300 listed_first "$1" || fail "the popup lists first: $("$probe" a11y-list Clips | head -n 1)"
    xdotool key Return
  }
  # What sh read since the log had `from` bytes.
  read_since() { tail -c +$(($1 + 1)) "$log"; }
  ran_or_read() { [ -e "$folder/PWNED" ] || read_since "$1" | grep -qF -- "$2"; }
  # Enter in sh until CONDITION… holds: the paste's keys may come after the
  # first. Only once lxterminal has the focus back from the popup.
  sh_in_front() { [ "$(xdotool getactivewindow)" = "$sh_window" ]; }
  enter_until() {
    for _ in 1 2 3 4 5; do
      wait_for 100 sh_in_front || fail "lxterminal did not get the focus back from the popup"
      xdotool key Return
      wait_for 20 "$@" && return 0
    done
    return 1
  }

  # A name with line feeds pastes at once, as its URI: Enter runs nothing but that line.
  copy_all 1
  local from
  from=$(stat -c %s "$log")
  popup_enter "File: notes"
  "$probe" x-window popup --wait hidden 5 >/dev/null || fail "Enter in the popup did not paste the file"
  enter_until ran_or_read "$from" "$uri" || fail "sh read other lines: $(read_since "$from")"
  [ ! -e "$folder/PWNED" ] || fail "a line of a file name ran as a command: $(read_since "$from")"

  # A name with a hidden character: the popup asks, and a second Enter pastes
  # the two names, one a line (sh reads the first at once).
  : >"$folder/$hidden"
  copy_all 2
  from=$(stat -c %s "$log")
  popup_enter "2 files:"
  wait_for 100 popup_warns 'hidden characters' || fail "the popup gave no warning before pasting a name with a hidden character: $("$probe" a11y-alert)"
  "$probe" x-window popup | grep -q 'viewable=1' || fail "the popup pasted a name with a hidden character at once"
  [ "$(read_since "$from")" = "" ] || fail "sh got lines before the second Enter: $(read_since "$from")"
  xdotool key Return
  "$probe" x-window popup --wait hidden 5 >/dev/null || fail "the second Enter did not paste"
  read_both() { read_since "$from" | grep -qF -- "$uri" && read_since "$from" | grep -qF -- "$folder/$hidden"; }
  enter_until read_both || fail "sh read other lines: $(read_since "$from")"
  [ ! -e "$folder/PWNED" ] || fail "a line of a file name ran as a command: $(read_since "$from")"

  # The paste left the list on the primary selection too: the typed guard
  # holds Shift+Insert of it, as of any text with a hidden character.
  xdotool key shift+Insert
  wait_for 300 guard_shown || fail "Shift+Insert of the pasted list was not held"
  xdotool key Return  # typing dismisses the card; sh reads an empty line
  wait_for 200 guard_hidden || fail "typing did not dismiss the guard"

  # Several files with plain names: every path but the last would reach sh
  # as a finished command line (the script `install`, and the substitution
  # in the other name). The popup asks first; copied from it instead, the
  # list is held from lxterminal's own Ctrl+Shift+V. Nothing runs.
  local pair=$HOME/pair
  mkdir -p "$pair"
  printf '#!/bin/sh\ntouch "%s/INSTALLED"\n' "$folder" >"$pair/install"
  chmod +x "$pair/install"
  : >"$pair/\$(touch PWNED).txt"
  : >"$pair/readme.txt"
  ran_nothing() {
    [ ! -e "$folder/INSTALLED" ] && [ ! -e "$folder/PWNED" ] && ! read_since "$from" | grep -qF -- "$pair/"
  }
  pcmanfm "$pair" >>"$tmp/pcmanfm.out" 2>>"$tmp/pcmanfm.err" &
  wait_for 300 active_window_is pair || fail "pcmanfm's window on the second folder is not active (after 30 s)"
  fm_window=$(xdotool getactivewindow)
  copy_all 3
  from=$(stat -c %s "$log")
  popup_enter "3 files:"
  wait_for 100 popup_warns 'Several lines' || fail "the popup gave no warning before pasting several files: $("$probe" a11y-alert)"
  "$probe" x-window popup | grep -q 'viewable=1' || fail "the popup pasted several files at once"
  ran_nothing || fail "sh read the files' lines before the second Enter: $(read_since "$from")"
  xdotool key ctrl+c
  offers_text() { xclip -selection clipboard -o -t TARGETS | grep -qx UTF8_STRING; }
  wait_for 100 offers_text || fail "Ctrl+C in the popup put no text of the files on the clipboard"
  xdotool key Escape
  "$probe" x-window popup --wait hidden 5 >/dev/null || fail "Escape did not hide the popup"
  wait_for 100 sh_in_front || fail "lxterminal did not get the focus back from the popup"
  xdotool key ctrl+shift+v
  wait_for 300 guard_shown || fail "Ctrl+Shift+V of several files was not held: sh read $(read_since "$from")"
  ran_nothing || fail "a line of the file list ran: $(read_since "$from")"

  # pcmanfm's own copy of two files offers no text, only its file forms:
  # lxterminal's Ctrl+Shift+V pastes nothing of it, and is not held.
  xdotool key BackSpace  # dismisses the card
  wait_for 200 guard_hidden || fail "typing did not dismiss the guard"
  local two=$HOME/two
  mkdir -p "$two"
  : >"$two/install"
  : >"$two/readme.txt"
  pcmanfm "$two" >>"$tmp/pcmanfm.out" 2>>"$tmp/pcmanfm.err" &
  wait_for 300 active_window_is two || fail "pcmanfm's window on the third folder is not active (after 30 s)"
  fm_window=$(xdotool getactivewindow)
  copy_all $(($(clips) + 1))
  offers_no_text() { xclip -selection clipboard -o -t TARGETS | grep -qx text/uri-list && ! xclip -selection clipboard -o -t TARGETS | grep -qx UTF8_STRING; }
  offers_no_text || fail "pcmanfm's copy offers other forms: $(xclip -selection clipboard -o -t TARGETS | tr '\n' ' ')"
  wait_for 100 activate "$sh_window" || fail "lxterminal did not take the focus"
  xdotool key ctrl+shift+v
  # Held, its card would show within a second or two.
  ! wait_for 30 guard_shown || fail "Ctrl+Shift+V of pcmanfm's file list, which pastes no text, was held"
}
paste_named_files_into_sh
echo ok

#!/usr/bin/env bash
# Files copied in real file managers, one after the other (pcmanfm, and
# MATE's caja, which pastes only its own form of a file list): a file
# selected and copied with Ctrl+C is recorded by the probe's capture run with
# its path, and the file list the program puts back on the clipboard pastes
# in the same file manager as a copy of that file.
# Usage: file_manager.sh KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
probe=$1
has_line() { grep -qxF -- "$2" "$1" 2>/dev/null; }
active_window_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }

private_home
start_openbox

# One row: NAME (the program, as the history names it) and the command that
# opens a folder in it. caja is told not to draw the desktop.
copy_and_paste_in() {
  local fm=$1
  shift
  local history=$tmp/$fm-history outbox=$HOME/$fm/outbox inbox=$HOME/$fm/inbox
  local file="$outbox/quarterly report é.txt" pids=()
  mkdir -p "$outbox" "$inbox"
  printf 'figures %s\n' "$RANDOM$RANDOM" >"$file"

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

  # The history holds the file's path, found by its name.
  local found
  found=$("$probe" search --data "$history" quarterly)
  grep -qF "\"files\":[\"$file\"]" <<<"$found" || fail "$fm: the history holds [$found]"

  # --- Paste: the program's file list, pasted in the file manager, copies the file. ---
  "$probe" invoke --data "$history" --label popup --hold-ms 300000 copy '{"id":1}' \
    >"$tmp/$fm-invoke.out" 2>"$tmp/$fm-invoke.err" &
  local invoke_pid=$!
  wait_for 200 has_line "$tmp/$fm-invoke.out" "ok null" || fail "$fm: the copy command did not answer (after 20 s)"
  offers_files() { xclip -selection clipboard -o -t TARGETS | grep -qx 'text/uri-list'; }
  wait_for 100 offers_files || fail "$fm: the clipboard offers no file list (after 10 s)"

  "$@" "$inbox" >>"$tmp/$fm.out" 2>>"$tmp/$fm.err" &
  pids+=($!)
  wait_for 300 active_window_is inbox || fail "$fm's window on the second folder is not active (after 30 s)"
  pasted() { [ -e "$inbox/quarterly report é.txt" ]; }
  paste_file() {
    xdotool key ctrl+v
    wait_for 30 pasted
  }
  wait_for 600 paste_file || fail "pasting in $fm made no copy of the file (after 60 s): $(ls -A "$inbox")"
  wait_for 100 cmp -s "$file" "$inbox/quarterly report é.txt" || fail "$fm: the pasted file differs from the copied one"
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
echo ok

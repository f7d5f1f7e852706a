#!/usr/bin/env bash
# Files copied in a real file manager: a file selected in pcmanfm and copied
# with Ctrl+C is recorded by the probe's capture run with its path, and the
# file list the program puts back on the clipboard pastes in pcmanfm as a
# copy of that file.
# Usage: file_manager.sh KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
probe=$1
has_line() { grep -qxF -- "$2" "$1" 2>/dev/null; }
active_window_is() { [ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "$1" ]; }

private_home
start_openbox
outbox=$HOME/outbox
inbox=$HOME/inbox
mkdir -p "$outbox" "$inbox"
file="$outbox/quarterly report é.txt"
printf 'figures %s\n' "$RANDOM$RANDOM" >"$file"

"$probe" watch --data "$data" >"$tmp/watch.out" 2>"$tmp/watch.err" &
watch_pid=$!
wait_for 200 has_line "$tmp/watch.out" watching || fail "the capture run did not start (after 20 s)"

# --- Copy: select the file and press Ctrl+C, as a person does. ---
pcmanfm "$outbox" >"$tmp/pcmanfm.out" 2>"$tmp/pcmanfm.err" &
wait_for 300 active_window_is outbox || fail "pcmanfm's window on the folder is not active (after 30 s)"
# The folder is listed a moment after the window shows: until then there is
# nothing to select, and a person presses the keys again.
copied() { grep -q '^new id=[0-9]* kind=files' "$tmp/watch.out"; }
copy_file() {
  xdotool key ctrl+a
  xdotool key ctrl+c
  wait_for 30 copied
}
wait_for 600 copy_file || fail "the file copied in pcmanfm was not recorded (after 60 s)"
line=$(grep '^new id=[0-9]* kind=files' "$tmp/watch.out" | head -n 1)
[ "$line" = "new id=1 kind=files source=pcmanfm" ] || fail "the copy was recorded as [$line]"
grep -q 'file list was not recorded' "$data/kelo.log" 2>/dev/null && fail "the log names a refused file list"

kill -TERM "$watch_pid"
code=0
wait "$watch_pid" || code=$?
[ "$code" = 0 ] || fail "the capture run ended with $code"

# The history holds the file's path, found by its name.
found=$("$probe" search --data "$data" quarterly)
grep -qF "\"files\":[\"$file\"]" <<<"$found" || fail "the history holds [$found]"

# --- Paste: the program's file list, pasted in pcmanfm, copies the file. ---
"$probe" invoke --data "$data" --label popup --hold-ms 300000 copy '{"id":1}' >"$tmp/invoke.out" 2>"$tmp/invoke.err" &
invoke_pid=$!
wait_for 200 has_line "$tmp/invoke.out" "ok null" || fail "the copy command did not answer (after 20 s)"
offers_files() { xclip -selection clipboard -o -t TARGETS | grep -qx 'x-special/gnome-copied-files'; }
wait_for 100 offers_files || fail "the clipboard offers no file list (after 10 s)"

pcmanfm "$inbox" >>"$tmp/pcmanfm.out" 2>>"$tmp/pcmanfm.err" &
wait_for 300 active_window_is inbox || fail "pcmanfm's window on the second folder is not active (after 30 s)"
pasted() { [ -e "$inbox/quarterly report é.txt" ]; }
paste_file() {
  xdotool key ctrl+v
  wait_for 30 pasted
}
wait_for 600 paste_file || fail "pasting in pcmanfm made no copy of the file (after 60 s): $(ls -A "$inbox")"
wait_for 100 cmp -s "$file" "$inbox/quarterly report é.txt" || fail "the pasted file differs from the copied one"
kill -TERM "$invoke_pid"
wait "$invoke_pid" 2>/dev/null || true
echo ok

#!/usr/bin/env bash
# Pastes from the popup into real X clients under a window manager: the
# probe's capture run records copies made with xclip; its popup command then
# pastes a clip into the receiver's text entry as Ctrl+V (also while Shift is
# held, and with another window in front, which gives the focus back first),
# holds a text with hidden characters back from a terminal until it is
# confirmed and then pastes it there byte for byte, pastes a copied file into
# the terminal as its path, and hands a picture to a default application of
# the test's own without waiting for it.
# Usage: paste_x11.sh KELO_PROBE KELO_PASTE_RECEIVER
set -euo pipefail
. "$(dirname "$0")/session.sh"
probe=$1
receiver=$2
watch_pid=
has_line() { grep -qxF -- "$2" "$1" 2>/dev/null; }

private_home
mkdir -p "$XDG_DATA_HOME/applications"
start_openbox

# --- Recording: a plain text, a text with a zero-width space, a picture. ---
# The probe's headless capture run records them as the program's watcher does.
"$probe" watch --data "$data" >"$tmp/watch.out" 2>"$tmp/watch.err" &
watch_pid=$!
wait_for 200 has_line "$tmp/watch.out" watching ||
  fail "the capture run did not start (after 20 s)"

# copy FILE KIND [XCLIP ARGS]: copies the file with xclip and prints the id of
# the clip the capture run records for it.
copy() {
  local file=$1 kind=$2 line=
  shift 2
  local before
  before=$(grep -c '^new id=' "$tmp/watch.out" || true)
  xclip -selection clipboard "$@" -i "$file" >/dev/null 2>&1
  wait_for 200 sh -c '[ "$(grep -c "^new id=" "$1")" -gt "$2" ]' sh "$tmp/watch.out" "$before" ||
    fail "the copy of $file was not recorded (after 20 s)"
  line=$(grep '^new id=' "$tmp/watch.out" | tail -n 1)
  [[ "$line " == "new id="*" kind=$kind "* ]] || fail "the copy of $file was recorded as [$line]"
  line=${line#new id=}
  echo "${line%% *}"
}

marker="kelo paste $RANDOM$RANDOM"
printf '%s' "$marker" >"$tmp/marker.txt"
text_id=$(copy "$tmp/marker.txt" text)

risky="echo risky$RANDOM"
printf '%s\u200b' "$risky" >"$tmp/risky.txt"
risky_id=$(copy "$tmp/risky.txt" text)

# A file, as a file manager offers it.
copied_file="$tmp/quarterly report é.txt"
printf 'figures\n' >"$copied_file"
printf 'file://%s\r\n' "$(printf '%s' "$copied_file" | sed 's/ /%20/g; s/é/%C3%A9/g')" >"$tmp/files.txt"
files_id=$(copy "$tmp/files.txt" files -t text/uri-list)

# A 2 x 2 PNG.
base64 -d >"$tmp/dot.png" <<<'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8AAQv8ZYAwAQ84H+VjtZqAAAAAASUVORK5CYII='
picture_id=$(copy "$tmp/dot.png" image -t image/png)

kill -TERM "$watch_pid"
code=0
wait "$watch_pid" || code=$?
watch_pid=
[ "$code" = 0 ] || fail "the capture run ended with $code"

invoke() { "$probe" invoke --data "$data" --label popup "$@" 2>>"$tmp/invoke.err"; }

# --- A paste into the receiver's entry arrives as Ctrl+V. ---
"$receiver" >"$tmp/receiver.out" 2>"$tmp/receiver.err" &
wait_for 200 has_line "$tmp/receiver.out" focused ||
  fail "the receiver did not get the focus (after 20 s)"
wait_for 100 sh -c '[ "$(xdotool getactivewindow getwindowname)" = kelo-paste-receiver ]' ||
  fail "the receiver is not the active window (after 10 s)"

answer=$(invoke --target front --hold-ms 2000 paste "{\"id\":$text_id}")
[ "$answer" = "ok null" ] || fail "paste answered [$answer]"
wait_for 100 has_line "$tmp/receiver.out" "received: $marker" ||
  fail "the receiver did not get the text (after 10 s)"
has_line "$tmp/receiver.out" "key: Control+v" || fail "the paste did not arrive as Ctrl+V"

# --- The same with Shift held: Shift goes up first, the keys are still Ctrl+V. ---
seen=$(wc -l <"$tmp/receiver.out")
xdotool keydown shift
answer=$(invoke --target front --hold-ms 2000 paste "{\"id\":$text_id}")
[ "$answer" = "ok null" ] || fail "paste with Shift answered [$answer]"
wait_for 100 has_line "$tmp/receiver.out" "received: $marker$marker" ||
  fail "the receiver did not get the text with Shift held (after 10 s)"
after=$(tail -n +$((seen + 1)) "$tmp/receiver.out")
grep -qxF "key: Control+v" <<<"$after" || fail "with Shift held the paste did not arrive as Ctrl+V: $after"
xdotool keyup shift

# --- A terminal in front: the focus goes back to the recorded target first. ---
# The terminal hands every byte on at once.
xterm -title kelo-terminal -e sh -c "stty raw -echo; exec cat >'$tmp/terminal.out'" 2>"$tmp/xterm.err" &
wait_for 200 sh -c '[ "$(xdotool getactivewindow getwindowname)" = kelo-terminal ]' ||
  fail "the terminal is not the active window (after 20 s)"
terminal_window=$(xdotool getactivewindow)
receiver_window=$(xdotool search --onlyvisible --name '^kelo-paste-receiver$' | head -n 1)
answer=$(invoke --target "$receiver_window" --hold-ms 2000 paste "{\"id\":$text_id}")
[ "$answer" = "ok null" ] || fail "paste into the window behind answered [$answer]"
wait_for 100 has_line "$tmp/receiver.out" "received: $marker$marker$marker" ||
  fail "the window behind did not get the text (after 10 s)"
[ ! -s "$tmp/terminal.out" ] || fail "the keys went to the terminal in front"

# --- A text with hidden characters is held back from the terminal. ---
# Held for as long as a paste would take, so that keys sent by mistake arrive.
answer=$(invoke --target "$terminal_window" --hold-ms 2000 paste "{\"id\":$risky_id}")
expected='ok {"app":"xterm","run_dialog":false,"command":false,"reason":null,"hidden":true}'
[ "$answer" = "$expected" ] || fail "risky paste answered [$answer], not the warning"
[ ! -s "$tmp/terminal.out" ] || fail "keys reached the terminal although the paste was held back"
answer=$(invoke --target "$terminal_window" --hold-ms 2000 paste "{\"id\":$risky_id,\"confirmed\":true}")
[ "$answer" = "ok null" ] || fail "confirmed paste answered [$answer]"
wait_for 100 test -s "$tmp/terminal.out" ||
  fail "the confirmed paste did not reach the terminal (after 10 s)"
sleep 0.5  # a second paste would have arrived by now
cmp -s "$tmp/terminal.out" "$tmp/risky.txt" || fail "the terminal got $(od -An -tx1 "$tmp/terminal.out")"

# --- A copied file reaches the terminal as its path. ---
answer=$(invoke --target "$terminal_window" --hold-ms 2000 paste "{\"id\":$files_id}")
[ "$answer" = "ok null" ] || fail "the file paste answered [$answer]"
{ cat "$tmp/risky.txt"; printf '%s' "$copied_file"; } >"$tmp/terminal.expected"
wait_for 100 cmp -s "$tmp/terminal.out" "$tmp/terminal.expected" ||
  fail "the file paste gave the terminal $(od -An -c "$tmp/terminal.out" | tail -n 3)"

# --- A picture opens in the default application, privately and unwaited. ---
viewer=$tmp/viewer.sh
cat >"$viewer" <<EOF
#!/bin/sh
# Notes its argument, then stays open until the test lets it end.
printf '%s\n' "\$1" >"$tmp/opened.part" && mv "$tmp/opened.part" "$tmp/opened"
for _ in \$(seq 300); do [ -e "$tmp/release" ] && break; sleep 0.1; done
touch "$tmp/viewer.done"
EOF
chmod +x "$viewer"
cat >"$XDG_DATA_HOME/applications/kelo-test-viewer.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Kelo test viewer
Exec=$viewer %f
MimeType=image/png;
NoDisplay=true
EOF
printf '[Default Applications]\nimage/png=kelo-test-viewer.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"

# Into a file: the application inherits the probe's output and would hold a pipe open.
invoke open_image "{\"id\":$picture_id}" >"$tmp/open_image.answer"
[ "$(cat "$tmp/open_image.answer")" = "ok null" ] || fail "open_image answered [$(cat "$tmp/open_image.answer")]"
wait_for 100 test -f "$tmp/opened" ||
  fail "the default application did not start (after 10 s)"
[ ! -e "$tmp/viewer.done" ] || fail "open_image waited for the application"
opened=$(cat "$tmp/opened")
folder=$data/opened-pictures
[[ $opened == "$folder/Kelo 2x2 "[0-9a-f]*.png ]] || fail "the application got [$opened]"
[ "$(stat -c %a "$opened")" = 600 ] || fail "the opened picture is not private: $(stat -c %a "$opened")"
[ "$(stat -c %a "$folder")" = 700 ] || fail "the opened-pictures folder is not private: $(stat -c %a "$folder")"
cmp -s "$opened" "$tmp/dot.png" || fail "the opened picture differs from the copy"
touch "$tmp/release"
wait_for 100 test -f "$tmp/viewer.done" ||
  fail "the default application did not end (after 10 s)"

echo "paste x11: ok"

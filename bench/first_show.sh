#!/usr/bin/env bash
# How soon the popup shows, painted, after the hotkey: the first show after the
# program starts against later shows. Runs the program under its own Xvfb with
# openbox (no compositor) and a private keyring; the probe presses the hotkey
# and watches the screen (`kelo-probe x-paint`), and Escape hides the popup.
# Prints one row per case with its goal: the first show is painted (never
# drawn black) and about as quick as later ones.
# Usage: first_show.sh KELO KELO_PROBE TRAY_HOST [LATER_SHOWS]
set -euo pipefail
. "$(dirname "$0")/../desktop/tests/e2e/session.sh"
kelo=$1
probe=$2
tray_host=$3
later=${4:-10}
private_home
start_openbox
# A tray host runs, so that Settings does not open at start.
xdotool mousemove 640 400

# Starts the program with a fresh history; back once its tray item has its
# menu (setup has ended), with $up_ms the time that took since $started.
start_kelo() {
  started=${EPOCHREALTIME//[!0-9]/}
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"
  : >"$tmp/tray.out"
  "$tray_host" >"$tmp/tray.out" 2>"$tmp/tray.err" &
  tray_pid=$!
  wait_for 100 grep -qx ready "$tmp/tray.out" || fail "no tray host"
  "$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
  kelo_pid=$!
  wait_for 600 sh -c "[ \$(wc -l <'$tmp/tray.out') -ge 9 ]" || fail "the program did not start"
  up_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
}
stop_kelo() {
  kill "$kelo_pid" "$tray_pid"
  wait "$kelo_pid" "$tray_pid" 2>/dev/null || true
}

show() {  # prints "shown=MS painted=MS black=MS" for one show, then hides the popup
  local seen
  seen=$("$probe" x-paint popup --press Control_L+Alt_L+v --seconds "${PAINT_SECONDS:-3}") ||
    fail "the hotkey showed no popup"
  xdotool key Escape
  if ! "$probe" x-window popup --wait hidden 30 >/dev/null; then
    # The page may not have been loaded yet to hear Escape: the hotkey hides too.
    xdotool key ctrl+alt+v
    "$probe" x-window popup --wait hidden 30 >/dev/null || fail "the popup stayed open: $("$probe" x-window popup)"
  fi
  echo "$seen"
}
field() { sed -n "s/.*$1=\([-0-9]*\).*/\1/p"; }
median() { sort -n | awk '{v[NR]=$1} END{print v[int((NR + 1) / 2)]}'; }
row() {  # LABEL then "shown=… painted=… black=…" lines on stdin, one value each
  local lines
  lines=$(cat)
  printf '%-44s %8s %8s %8s\n' "$1" "$(field shown <<<"$lines" | median)" \
    "$(field painted <<<"$lines" | median)" "$(field black <<<"$lines" | median)"
}

# Pressed as soon as the program is up: its pages may still be loading.
start_kelo
at_once=$(show)
at_once_up=$up_ms
stop_kelo
# Pressed once the popup has been drawn off-screen; then the later shows.
start_kelo
"$probe" x-window popup --wait unmapped 60 >/dev/null || fail "the popup was never drawn while hidden"
drawn_ms=$(((${EPOCHREALTIME//[!0-9]/} - started) / 1000))
first=$(show)
rows=$tmp/later
for _ in $(seq "$later"); do show >>"$rows"; done
stop_kelo

printf '%-44s %8s %8s %8s\n' "popup show after the hotkey (ms)" shown painted black
row "first, at once when up (${at_once_up} ms)" <<<"$at_once"
row "first, once drawn hidden (${drawn_ms} ms)" <<<"$first"
row "later, median of $later" <"$rows"
printf '%-44s %8s %8s %8s\n' "later, slowest of $later" \
  "$(field shown <"$rows" | sort -n | tail -n 1)" "$(field painted <"$rows" | sort -n | tail -n 1)" \
  "$(field black <"$rows" | sort -n | tail -n 1)"
later_painted=$(field painted <"$rows" | median)
first_painted=$(field painted <<<"$first")
echo "goal: never black; the first show once drawn hidden painted within 1.5 x the later median" \
  "(ratio $(awk -v a="$first_painted" -v b="$later_painted" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'))"

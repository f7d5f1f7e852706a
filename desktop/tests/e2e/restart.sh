#!/usr/bin/env bash
# The program started again by its supervisor after an abnormal end, under
# openbox with a private keyring. WebKit's launcher aborts the program when
# a new web process ends before it told its process id: killing the web
# process, and the next one 0.05 to 0.3 s after it appears, ends the program
# with SIGTRAP. That is a race (and a WebKit that mends it ends nothing):
# when three tries miss it, the program is ended with SIGABRT, as its own
# fatal path ends it, so that its restart is checked every time. It is back
# by itself: it holds its hotkey again, records a copy made with xclip, and
# the log says what ended it (in plain words where more than the signal
# tells: not for a SIGABRT sent from outside), its signal, and that it was
# started again; no WebKit process held the data folder's lock or the
# hand-over, and the ended program's WebKit processes go too. SIGTERM to
# the supervisor ends the program with 0, SIGKILL to it ends the program as
# well, SIGABRT to it ends the program and then itself, with a line in the
# log, and nothing is left behind. A crash signal another program sends
# (SIGABRT, SIGSEGV, SIGTRAP) is logged as that signal and no more. A
# program that crashes a fourth time
# within a minute is not started again: the supervisor ends with its
# signal and says so, in a notification in the language of the pages that
# names the program to start again and the log, or in a window that the
# user closes where no notification service runs; the log's last line then
# says what happened, after the missing service's error.
# Usage: restart.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
bare_bus_config=$(cd "$(dirname "$0")/../../../scripts" && pwd)/bare-session-bus.conf
# The crashes the test causes leave no core files behind.
ulimit -c 0
private_home
start_openbox

# The program's web process: its child, neither ended nor OLD.
web_process() {  # PROGRAM [OLD]
  local p
  for p in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    [ "$p" != "${2:-}" ] && [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    [ "$(awk '{print $3}' /proc/"$p"/stat 2>/dev/null)" = Z ] || echo "$p"
  done
}
has_web_process() { [ -n "$(web_process "$1")" ]; }
all_gone() {
  local p
  for p in "$@"; do ! kill -0 "$p" 2>/dev/null || return 1; done
}
copy_recorded() {
  local marker
  for _ in $(seq 15); do
    marker="kelo e2e copy $RANDOM$RANDOM"
    printf '%s' "$marker" | xclip -selection clipboard
    for _ in $(seq 20); do
      "$probe" search --data "$data" "$marker" 2>/dev/null | grep -qF "$marker" && return 0
      sleep 0.1
    done
  done
  return 1
}

start_program Control+Alt+KeyV
first=$program
wait_for 300 has_web_process "$first" || fail "the program has no web process"

# Neither the data folder's lock nor the hand-over's lock and socket reach
# a WebKit process.
socket_inode=$(awk -v path="$XDG_RUNTIME_DIR/app.kelo.Kelo.sock" '$8 == path {print $7}' /proc/net/unix)
[ -n "$socket_inode" ] || fail "the hand-over socket is not listening"
webkit=$(descendants "$first")
[ -n "$webkit" ] || fail "no WebKit process"
for p in $webkit; do
  held=$(ls -l /proc/"$p"/fd 2>/dev/null | grep -E "kelo\.lock|app\.kelo\.Kelo\.lock|socket:\[$socket_inode\]" || true)
  [ -z "$held" ] || fail "WebKit process $p ($(cat /proc/"$p"/comm)) holds: $held"
done

# The web process ended, and the next one soon after it appears. Four ends
# within a minute pause the pages: three tries at most, then SIGABRT.
old=$(web_process "$first")
kill -KILL "$old"
ended=
for delay in 0.05 0.3 0.05; do
  new=
  for _ in $(seq 3000); do
    new=$(web_process "$first" "$old")
    [ -n "$new" ] && break
  done
  [ -n "$new" ] || break
  sleep "$delay"
  kill -KILL "$new" 2>/dev/null || true
  if wait_for 30 sh -c "! kill -0 $first"; then
    ended=$delay
    break
  fi
  old=$new
done
if [ -n "$ended" ]; then
  echo "the program ended when its new web process ended after $ended s"
else
  echo "ending the new web process early did not end the program: SIGABRT ends it"
  kill -ABRT "$first" 2>/dev/null || true  # it may have ended late from the race
  wait_for 300 sh -c "! kill -0 $first" || fail "SIGABRT did not end the program"
fi

# Back by itself, and the log says why in plain words, then the signal.
restarted() { program=$(program_of "$kelo_pid") && [ "$program" != "$first" ]; }
wait_for 300 restarted || fail "the program was not started again"
program_holds 600 Control+Alt+KeyV
copy_recorded || fail "no copy was recorded after the restart"
trap_words="Kelo was stopped by a fatal error in one of its libraries (GLib, GTK or WebKit): it ended with signal 5 (Trace/breakpoint trap)"
abort_words="Kelo ended with signal 6 (Aborted)"
restart_logged() { grep -qF "$1 and was started again (1 of 3 within a minute)" "$data/kelo.log"; }
if restart_logged "$trap_words"; then
  grep -q "a fatal GLib error ends the program: readPIDFromPeer" "$data/kelo.log" ||
    fail "the log does not say what ended the program"
  echo "restarted after WebKit's abort"
elif [ -z "$ended" ] && restart_logged "$abort_words"; then
  echo "restarted after SIGABRT"
else
  fail "the log does not say what ended the program and that it was started again"
fi
wait_for 300 all_gone $webkit || fail "WebKit processes of the ended program still run"

# SIGTERM to the supervisor ends the program with 0, and nothing runs on.
family=$(descendants "$kelo_pid")
pid=$kelo_pid
stop_program
wait_for 300 all_gone $family || fail "processes of the program still run after SIGTERM"

# SIGKILL to the supervisor ends the program too.
start_program Control+Alt+KeyV
family=$(descendants "$kelo_pid")
kill -KILL "$kelo_pid"
wait "$kelo_pid" 2>/dev/null || true
wait_for 300 all_gone $family || fail "processes of the program still run after the supervisor was killed"

# SIGABRT to the supervisor ends the program, then the supervisor by it, and the log says so.
start_program Control+Alt+KeyV
family=$(descendants "$kelo_pid")
kill -ABRT "$kelo_pid"
code=0
wait "$kelo_pid" || code=$?
[ "$code" = 134 ] || fail "the supervisor ended with $code after SIGABRT"
wait_for 300 all_gone $family || fail "processes of the program still run after SIGABRT to the supervisor"
[ "$(tail -n 1 "$data/kelo.log" | cut -c 21-)" = "Kelo's supervisor ended with signal 6 (Aborted), and Kelo with it" ] ||
  fail "the log does not say that SIGABRT ended the supervisor: $(tail -n 1 "$data/kelo.log")"

# Crashing again and again: in the pages' language, German here.
"$probe" config-save-default "$tmp/default.json"
mkdir -p "$XDG_CONFIG_HOME/app.kelo.Kelo"
sed 's/"language": "system"/"language": "de"/' "$tmp/default.json" >"$XDG_CONFIG_HOME/app.kelo.Kelo/config.json"
grep -q '"language": "de"' "$XDG_CONFIG_HOME/app.kelo.Kelo/config.json" || fail "the configuration was not written"
notices=$tmp/notices
: >"$notices"
/usr/bin/python3 "$(dirname "$0")/notifications.py" "$notices" >"$tmp/notifications.out" 2>"$tmp/notifications.err" &
notification_service=$!
wait_for 100 grep -q ready "$tmp/notifications.out" || fail "the notification service did not start"
start_program Control+Alt+KeyV
# Escape reaches the popup's page after the texts it handed over at its start.
xdotool key ctrl+alt+v
"$probe" x-window popup --wait viewable 30 >/dev/null || fail "the popup did not open"
for _ in $(seq 10); do
  xdotool key Escape
  "$probe" x-window popup --wait hidden 5 >/dev/null && break
done
"$probe" x-window popup --wait hidden 1 >/dev/null || fail "the popup's page did not hide it"

# Each program the supervisor PID starts crashes as soon as it runs: the
# first by a SIGABRT sent to it, the second by SIGSEGV, the others by SIGTRAP.
current=
previous=
next_program() { current=$(program_of "$1") && [ "$current" != "$previous" ]; }
# The program catches SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV and SIGSYS,
# to tell its supervisor of one another process sent.
catches_crash_signals() {
  local caught
  caught=$(awk '/^SigCgt:/ {print $2}' /proc/"$1"/status 2>/dev/null) && [ -n "$caught" ] &&
    (( (16#$caught & 16#400004D8) == 16#400004D8 ))
}
crash_programs() {  # PID
  previous=
  for round in 1 2 3 4; do
    wait_for 300 next_program "$1" || fail "($round) no program was started again"
    wait_for 300 catches_crash_signals "$current" || fail "($round) the program does not catch the crash signals"
    kill -"$(case $round in 1) echo ABRT ;; 2) echo SEGV ;; *) echo TRAP ;; esac)" "$current" ||
      fail "($round) the program ended before it was killed"
    previous=$current
  done
}
aborts() { grep -cF "$abort_words and was started again (1 of 3 within a minute)" "$data/kelo.log" || true; }
segv_words="Kelo ended with signal 11 (Segmentation fault) and was started again (2 of 3 within a minute)"
segvs() { grep -cF "$segv_words" "$data/kelo.log" || true; }
# A trap another program sends says no more than its signal.
sent_trap_words="Kelo ended with signal 5 (Trace/breakpoint trap)"
aborts_before=$(aborts)
segvs_before=$(segvs)
family=$(descendants "$kelo_pid")
crash_programs "$kelo_pid"
code=0
wait "$kelo_pid" || code=$?
[ "$code" = 133 ] || fail "the supervisor ended with $code, not with the program's SIGTRAP"
wait_for 300 all_gone $family || fail "processes of the crashed program still run"
[ "$(aborts)" = $((aborts_before + 1)) ] || fail "the log does not say that a SIGABRT ended the program, and no more"
[ "$(segvs)" = $((segvs_before + 1)) ] || fail "the log does not say that a SIGSEGV ended the program, and no more"
grep -qF "$sent_trap_words and was not started again: it was started again 3 times within a minute already" \
  "$data/kelo.log" || fail "the log does not say that the program was not started again"
told=$(grep -F '"call": "notify"' "$notices" | grep -F '"summary": "Kelo wurde beendet"' || true)
[ -n "$told" ] || fail "the user was not told in German: $(cat "$notices")"
grep -qF "innerhalb einer Minute mehrmals unerwartet beendet und nicht neu gestartet" <<<"$told" ||
  fail "the notice does not say why: $told"
grep -qF "Zum Neustarten $(realpath "$kelo") ausführen. Was Kelo beendet hat, steht im Protokoll $data/kelo.log." \
  <<<"$told" || fail "the notice does not say how to start Kelo again and where its log is: $told"
kill "$notification_service"
wait "$notification_service" 2>/dev/null || true

# No notification service on the bus: a window says it until it is closed.
dbus-daemon --config-file="$bare_bus_config" --nofork --print-address=3 3>"$tmp/bus.address" \
  >"$tmp/bus.out" 2>"$tmp/bus.err" &
wait_for 100 test -s "$tmp/bus.address" || fail "the bare session bus did not start"
# Read first: a command substitution on the line would be a child of $!.
bare_bus=$(cat "$tmp/bus.address")
DBUS_SESSION_BUS_ADDRESS=$bare_bus "$kelo" >"$tmp/bare.out" 2>"$tmp/bare.err" &
kelo_pid=$!
crash_programs "$kelo_pid"
"$probe" x-window notice --wait viewable 60 >/dev/null || fail "no window says that the program stopped"
kill -0 "$kelo_pid" 2>/dev/null || fail "the supervisor ended while its window shows"
# The log's last line says what happened, after the missing service's error.
last_line_ends() { [[ "$(tail -n 1 "$data/kelo.log")" == *"$1" ]]; }
wait_for 100 last_line_ends "$sent_trap_words and was not started again: it was started again 3 times within a minute already" ||
  fail "the log's last line is not the one that says what happened: $(tail -n 1 "$data/kelo.log")"
grep -qF "no notification service answered" "$data/kelo.log" || fail "the log does not say that no notification service answered"
seen=$("$probe" x-window notice)
field() { sed -n "s/.* $1=\([0-9]*\).*/\1/p" <<<"$seen"; }
# Its Close button sits in the bottom right corner, inside an 18-pixel border.
xdotool mousemove $(($(field x) + $(field w) - 30)) $(($(field y) + $(field h) - 28)) click 1
code=0
wait "$kelo_pid" || code=$?
[ "$code" = 133 ] || fail "the supervisor ended with $code once its window was closed"
echo "restart: ok"

#!/usr/bin/env bash
# Terminals of another user on the same display: the program runs as an
# unprivileged user (nobody, 65534) with a bus, a keyring and a home of its
# own, and lxterminal and termit run as root, so the program may read
# neither terminal's executable nor its map, only what each says of itself.
# With a risky clipboard (a zero-width space, which the guard holds back
# from terminals whatever its source), Ctrl+Shift+V into lxterminal, known
# by the name it gives itself, and Shift+Insert into termit, a VTE terminal
# known by the library its program file needs, are held: the card shows and
# nothing arrives; typing a letter dismisses the card and the letter goes
# on. It needs root to start processes of two users: as another user it
# says so and passes.
# Usage: root_terminal.sh KELO KELO_PROBE
set -euo pipefail
if [ "$(id -u)" != 0 ]; then
  echo "root terminal: skipped: only root can run a terminal of another user beside the program"
  exit 0
fi
. "$(dirname "$0")/session.sh"
kelo=$(realpath "$1")
probe=$2
scripts=$(cd "$(dirname "$0")/../../../scripts" && pwd)
nobody=65534
as_nobody() { setpriv --reuid=$nobody --regid=$nobody --clear-groups "$@"; }
if ! as_nobody test -x "$kelo"; then
  echo "root terminal: skipped: the user nobody cannot run $kelo (a folder on its way is closed to others)"
  exit 0
fi

# The program's home, which root's test folder lets it reach.
chmod 711 "$tmp"
home=$tmp/nobody
mkdir -p "$home"
chown $nobody:$nobody "$home"
data=$home/data/app.kelo.Kelo

start_openbox

# The started program is the supervisor, below the wrappers; it is stopped
# first, so that its bus and keyring end with it.
kelo_pid=
stop_kelo() {
  [ -n "$kelo_pid" ] && kill -TERM "$kelo_pid" 2>/dev/null && wait_for 100 sh -c "! kill -0 $kelo_pid"
  [ -z "${wrapper_pid:-}" ] || wait_for 100 sh -c "! kill -0 $wrapper_pid" || true
}
trap 'stop_kelo || true; e2e_cleanup' EXIT
as_nobody "$scripts/with-keyring" env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_STATE_HOME="$home/state" "$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
wrapper_pid=$!
find_kelo() {
  local p
  for p in $(descendants "$wrapper_pid"); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$kelo" ] && kelo_pid=$p && return 0
  done
  return 1
}
wait_for 300 find_kelo || fail "the program did not start as nobody"
wait_for 600 test -f "$data/kelo.db" || fail "no history after 60 s"
"$probe" x-window settings --wait viewable 60 >/dev/null || fail "Settings did not open at start"
program_holds 300 Control+Alt+KeyV

before=$(clips)
printf 'echo risky\u200b' >"$tmp/risky"
xclip -quiet -selection clipboard -i "$tmp/risky" >/dev/null 2>&1 &
wait_for 200 more_clips_than "$before" || fail "the copy was not recorded"

for row in "lxterminal ctrl+shift+v" "termit shift+Insert"; do
  read -r name chord <<<"$row"
  out=$tmp/$name
  : >"$out"
  printf "stty raw -echo; exec cat >'%s'\n" "$out" >"$tmp/$name.sh"
  case $name in
    lxterminal) lxterminal --no-remote -t kelo-root-lxterminal -e sh "$tmp/$name.sh" >"$tmp/$name.out" 2>"$tmp/$name.err" & ;;
    termit) termit --title=kelo-root-termit --execute="sh $tmp/$name.sh" >"$tmp/$name.out" 2>"$tmp/$name.err" & ;;
  esac
  terminal_pid=$!
  window=
  wait_for 200 eval 'window=$(xdotool search --onlyvisible --name "^kelo-root-$name\$" | head -n 1); [ -n "$window" ]' ||
    fail "no $name window"
  ! as_nobody readlink "/proc/$terminal_pid/exe" >/dev/null 2>&1 || fail "nobody reads the executable of root's $name"
  for _ in 1 2 3; do
    xdotool windowactivate "$window" 2>/dev/null || true
    wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $window ]" && break
  done
  [ "$(xdotool getactivewindow)" = "$window" ] || fail "$name did not take the focus"

  xdotool key "$chord"
  wait_for 300 guard_shown || fail "($name) $chord was not held: $name got '$(cat "$out")'"
  # The letter alone arrives: nothing of the held paste came before it.
  xdotool type x
  wait_for 200 guard_hidden || fail "($name) typing did not dismiss the guard"
  wait_for 200 sh -c "[ \"\$(cat '$out')\" = x ]" || fail "($name) the terminal got '$(cat "$out")'"
  kill "$terminal_pid"
  wait "$terminal_pid" 2>/dev/null || true
done

kill -0 "$kelo_pid" || fail "the program ended"
echo "root terminal: ok"

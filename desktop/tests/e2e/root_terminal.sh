#!/usr/bin/env bash
# Terminals of another user on the same display: the program runs as an
# unprivileged user (nobody, 65534) with a bus, a keyring and a home of its
# own, and lxterminal, termit, terminator and xterm run as root, so the
# program may read no terminal's executable nor its map, only what each
# says of itself. With a risky clipboard and primary selection (a
# zero-width space, which the guard holds back from terminals whatever its
# source), these are held: the card shows and nothing arrives; typing a
# letter dismisses the card and the letter goes on.
#   - Ctrl+Shift+V into lxterminal, known by the name it gives itself;
#   - Shift+Insert into termit, a VTE terminal known by the library its
#     program file needs;
#   - Ctrl+Shift+V and Shift+Insert into terminator (a python script) and
#     Shift+Insert into xterm, each started as x-terminal-emulator, a link
#     of the test's own through an alternatives link as on Debian: known by
#     the program the link stands for;
#   - Shift+Insert into a renamed copy of xterm run as nobody, known by its
#     window's class;
#   - Shift+Insert into termit once more, pressed as the keyboard focus
#     reaches it from Settings while the window manager lags (stopped) and
#     still names Settings the active window: the keys' receiver counts.
# It needs root to start processes of two users: as another user it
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
xclip -quiet -selection primary -i "$tmp/risky" >/dev/null 2>&1 &
wait_for 100 sh -c "xclip -o -selection primary | grep -q risky" || fail "no primary selection"

# x-terminal-emulator as Debian makes it, in the test's own folders: a link
# to an alternatives link to the terminal chosen; and a renamed xterm.
mkdir -p "$tmp/bin" "$tmp/alternatives"
ln -s "$tmp/alternatives/x-terminal-emulator" "$tmp/bin/x-terminal-emulator"
cp "$(command -v xterm)" "$tmp/bin/myterm"
chmod 755 "$tmp/bin" "$tmp/alternatives" "$tmp/bin/myterm"
choose_terminal() { ln -sfn "$1" "$tmp/alternatives/x-terminal-emulator"; }
# $window once the terminal's window shows; true too once its process ended.
window_or_end() {
  window=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
  [ -n "$window" ] || ! ps -o stat= -p "$terminal_pid" | grep -qv Z
}

# The window manager lags behind the focus: Settings is the active window
# when the focus moves on to the terminal.
settings=
find_settings() {
  local w
  for w in $(xwininfo -root -tree | grep -o '0x[0-9a-f]*'); do
    xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"settings"' && settings=$((w)) && return 0
  done
  return 1
}
focus_with_lagging_manager() {
  [ -n "$settings" ] || find_settings || fail "no Settings window"
  xdotool windowactivate --sync "$settings" 2>/dev/null || true
  wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $settings ]" || fail "Settings did not take the focus"
  kill -STOP "$openbox_pid"
  xdotool windowfocus --sync "$window"
  [ "$(xdotool getactivewindow)" = "$settings" ] || fail "the window manager named the focused $name"
}

for row in "lxterminal root ctrl+shift+v" "termit root shift+Insert lagging:shift+Insert" \
  "terminator root ctrl+shift+v shift+Insert" "xterm root shift+Insert" "myterm nobody shift+Insert"; do
  read -r name user chords <<<"$row"
  out=$tmp/$name
  : >"$out"
  printf "stty raw -echo; exec cat >'%s'\n" "$out" >"$tmp/$name.sh"
  [ "$user" = root ] || chown $nobody "$out"
  title=kelo-root-$name
  case $name in
    lxterminal) start=(lxterminal --no-remote -t "$title" -e sh "$tmp/$name.sh") ;;
    termit) start=(termit --title="$title" --execute="sh $tmp/$name.sh") ;;
    # By name, found first in the test's folder: its interpreter gets the link's path.
    terminator)
      choose_terminal "$(command -v terminator)"
      start=(env PATH="$tmp/bin:$PATH" x-terminal-emulator -T "$title" -x sh "$tmp/$name.sh") ;;
    xterm)
      choose_terminal "$(command -v xterm)"
      start=("$tmp/bin/x-terminal-emulator" -T "$title" -e sh "$tmp/$name.sh") ;;
    myterm) start=(setpriv --reuid=$nobody --regid=$nobody --clear-groups "$tmp/bin/myterm" -T "$title" -e sh "$tmp/$name.sh") ;;
  esac
  # Terminator looks at every process as it starts and ends when one ends
  # meanwhile, as on a busy machine: it is started again then.
  for _ in 1 2 3; do
    "${start[@]}" >>"$tmp/$name.out" 2>>"$tmp/$name.err" &
    terminal_pid=$!
    window=
    wait_for 300 window_or_end || true
    [ -n "$window" ] && break
    wait "$terminal_pid" 2>/dev/null || true
  done
  [ -n "$window" ] || fail "no $name window"
  if [ "$user" = root ]; then
    ! as_nobody readlink "/proc/$terminal_pid/exe" >/dev/null 2>&1 ||
      fail "nobody reads the executable of root's $name"
  fi
  case $name in
    terminator | xterm) grep -qzx "$tmp/bin/x-terminal-emulator" "/proc/$terminal_pid/cmdline" ||
      fail "$name's command line does not name the link: $(tr '\0' ' ' <"/proc/$terminal_pid/cmdline")" ;;
  esac
  for _ in 1 2 3; do
    xdotool windowactivate "$window" 2>/dev/null || true
    wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $window ]" && break
  done
  [ "$(xdotool getactivewindow)" = "$window" ] || fail "$name did not take the focus"

  typed=
  for chord in $chords; do
    lagging=
    [ "$chord" = "${chord#lagging:}" ] || { lagging=1; chord=${chord#lagging:}; focus_with_lagging_manager; }
    xdotool key "$chord"
    # The card shows once the window manager goes on.
    [ -z "$lagging" ] || kill -CONT "$openbox_pid"
    wait_for 300 guard_shown || fail "($name) $chord was not held: $name got '$(cat "$out")'"
    # The letter alone arrives: nothing of the held paste came before it.
    xdotool type x
    typed+=x
    wait_for 200 guard_hidden || fail "($name) typing did not dismiss the guard"
    wait_for 200 sh -c "[ \"\$(cat '$out')\" = $typed ]" || fail "($name) the terminal got '$(cat "$out")'"
  done
  kill "$terminal_pid"
  wait "$terminal_pid" 2>/dev/null || true
done

kill -0 "$kelo_pid" || fail "the program ended"
echo "root terminal: ok"

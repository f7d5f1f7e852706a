# The end-to-end tests' session, sourced by each script first: the script
# runs again under a private keyring and its own Xvfb, and gets a temporary
# folder $tmp, removed at the end with the background jobs still running,
# and these helpers (a script that sets e2e_keyring=--no-login-keyring
# before gets a keyring without a login keyring, scripts/with-keyring):
#   fail MESSAGE           prints it and the tails of the logs under $tmp, exits 1
#   wait_for TENTHS CMD…   runs CMD (quietly) every 0.1 s until it succeeds, for TENTHS tenths of a second at most
#   private_home           HOME and the XDG folders below $tmp; $data is the program's data folder
#   watch_xclip            a configuration where xclip is a watched paste source, so what it copies is rated ($probe)
#   xclip_copy SELECTION TEXT   xclip offers TEXT on the clipboard (back once the program recorded it)
#                          or on the primary selection (back once the selection holds it)
#   start_openbox          the window manager ($openbox_pid), back once it runs
#   stop_program           ends the program $pid (a started $kelo: the supervisor, which hands
#                          SIGTERM on to the program) with SIGTERM, fails unless it exits 0
#   program_of PID         the program a started $kelo PID runs: the supervisor's one child
#   still_runs PID PROGRAM the supervisor PID still runs PROGRAM: it never had to start it again
#   descendants PID        the processes below PID, one a line (one that ended is listed until reaped)
#   web_processes PID      the web processes below PID that have not ended, one a line
#   guard_shown, guard_hidden   whether the program's guard window (role "guard") shows
#                          on the screen ($probe); $guard_id is that window once it was found
#   window_geometry ID     "X Y WIDTH HEIGHT" of a window on the screen
#   grabbed KEYS           another client holds the keys ("Shift+Insert"): no other can grab them ($probe)
#   program_holds TENTHS HOTKEY   the program holds its paste hook's keys (waited for) and HOTKEY
#   start_program HOTKEY   starts $kelo ($kelo_pid, its program $program), back once it holds
#                          HOTKEY and the paste keys
#   cat_terminal FILE      an xterm whose cat writes what it is given to FILE, back once it has
#                          the focus; $terminal is its window, terminal_active gives it the focus
#   activate WINDOW NAME   gives WINDOW the focus, as a click does, or fails naming it NAME
#   cat_lxterminal FILE    an lxterminal whose sh hands what it is given, raw, to FILE; $lxterminal
#                          is its window; lxterminal_active, activate_lxterminal (fails unless it
#                          takes the focus)
#   clips, more_clips_than N   how many clips the history holds; whether more than N
#   job_terminal COMMAND  an xterm whose interactive bash (job control on) runs COMMAND, typed there,
#                          as its foreground job; $job_shell is that bash, $job_terminal its window,
#                          activate_job_terminal gives it the focus (fails unless it takes it)
#   process_state PID      the state letter of PID ("T": stopped); process_stopped PID, process_going PID
#   press_until KEYS CMD…  presses KEYS (XTest) again and again, as a person does, until CMD
#                          succeeds: a second after each press at most, ten presses
#   popup_active           the program's popup shows with the focus ($probe)
#   popup_warns TEXT       the focused popup shows a warning holding TEXT ($probe)
#   guard_says TEXT        the guard's card on the screen says TEXT, as a screen reader reads it ($probe)
#   press_copy             Ctrl+C, once the one before lies further back than a double copy
#   read_search_field      the text of the focused popup's search field, into $got
if [ -z "${KELO_E2E_INSIDE:-}" ]; then
  scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../scripts" && pwd)
  KELO_E2E_INSIDE=1 exec "$scripts/with-keyring" ${e2e_keyring:-} "$scripts/with-xvfb" bash "$0" "$@"
fi
[ -n "${KELO_E2E_TRACE:-}" ] && set -x

tmp=$(mktemp -d)
e2e_cleanup() {
  local running
  running=$(jobs -pr)
  # A stopped job ends only once it goes on.
  [ -z "$running" ] || { kill $running; kill -CONT $running; } 2>/dev/null || true
  # Ten seconds to end; whatever still runs then is killed.
  for _ in $(seq 100); do
    [ -z "$(jobs -pr)" ] && break
    sleep 0.1
  done
  running=$(jobs -pr)
  if [ -n "$running" ]; then
    echo "still running after SIGTERM: $(ps -o args= -p "${running//$'\n'/,}" 2>/dev/null | tr '\n' ';')" >&2
    kill -KILL $running 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  while IFS= read -r f; do
    [ -s "$f" ] && { echo "== $f" >&2; tail -n 20 "$f" >&2; }
  done < <(find "$tmp" \( -name '*.out' -o -name '*.err' -o -name 'kelo.log' \) -type f 2>/dev/null | sort)
  exit 1
}

wait_for() {
  # A deadline rather than a count: on a loaded machine one try can take long.
  local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 100000))
  shift
  while true; do
    "$@" >/dev/null 2>&1 && return 0
    ((${EPOCHREALTIME//[!0-9]/} < deadline)) || return 1
    sleep 0.1
  done
}

private_home() {
  export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_STATE_HOME=$tmp/state
  mkdir -p "$HOME" "$XDG_CONFIG_HOME"
  data=$XDG_DATA_HOME/app.kelo.Kelo
}

watch_xclip() {
  mkdir -p "$XDG_CONFIG_HOME/app.kelo.Kelo"
  "$probe" config-save-default "$tmp/default.json"
  sed '0,/"added": \[\]/s//"added": ["xclip"]/' "$tmp/default.json" >"$XDG_CONFIG_HOME/app.kelo.Kelo/config.json"
  grep -q '"xclip"' "$XDG_CONFIG_HOME/app.kelo.Kelo/config.json" || fail "the configuration was not written"
}

# xclip stays in front (-quiet): a forking xclip is known to the server by
# its exited parent.
xclip_copy() {
  local selection=$1 before
  before=$(clips)
  printf '%s' "$2" >"$tmp/copy"
  xclip -quiet -selection "$selection" -i "$tmp/copy" >/dev/null 2>&1 &
  if [ "$selection" = clipboard ]; then
    wait_for 200 more_clips_than "$before" || fail "the copy was not recorded"
  else
    wait_for 100 sh -c "xclip -o -selection primary | cmp -s - '$tmp/copy'" || fail "the selection was not taken"
  fi
}

openbox_pid=
start_openbox() {
  openbox --sm-disable >"$tmp/openbox.out" 2>"$tmp/openbox.err" &
  openbox_pid=$!
  wait_for 300 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
}

stop_program() {
  kill -TERM "$pid"
  local code=0
  wait "$pid" || code=$?
  pid=
  [ "$code" = 0 ] || fail "SIGTERM ended the program with $code"
}

# The guard window, once made, lasts as long as the program: found once.
# Shown means viewable on the screen: it is drawn once off-screen while
# hidden at start, which X counts as viewable.
guard_id=
guard_viewable() { "$probe" x-window guard 2>/dev/null | grep -q 'viewable=1'; }
guard_shown() {
  local w
  guard_viewable || return 1
  if [ -z "$guard_id" ]; then
    for w in $(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*'); do
      xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q '"guard"' && guard_id=$w && break
    done
  fi
  [ -n "$guard_id" ]
}
guard_hidden() { ! guard_viewable; }

window_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

# A started kelo is the supervisor; the program is its child.
program_of() {
  local children
  children=$(cat /proc/"$1"/task/*/children 2>/dev/null) || return 1
  [ "$(wc -w <<<"$children")" = 1 ] && echo $children
}
still_runs() { kill -0 "$1" 2>/dev/null && [ "$(program_of "$1")" = "$2" ]; }
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
web_processes() {
  local p
  for p in $(descendants "$1"); do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = WebKitWebProces ] || continue
    [ "$(awk '{print $3}' /proc/"$p"/stat 2>/dev/null)" = Z ] || echo "$p"
  done
}

grabbed() { ! "$probe" hotkey grab "$1" --seconds 0; }
# A probe whose grab succeeds holds the keys for a moment, and a grab the
# program makes in that moment is refused. The program grabs its hotkeys once,
# before it starts its paste hook, which tries again when refused: so the
# hook's Shift+Insert is waited for first, and the hotkey is then probed once.
program_holds() {
  wait_for "$1" grabbed Shift+Insert || fail "the program's paste hook never grabbed Shift+Insert"
  grabbed "$2" || fail "the program does not hold its hotkey $2"
}
# start_program HOTKEY: the program, back once start-up ended (without a tray
# host it opens Settings, after registering the hotkey) and it holds HOTKEY and
# the guard's paste keys, so that no grab of a test takes them first.
start_program() {
  "$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
  kelo_pid=$!
  wait_for 600 test -f "$data/kelo.db" || fail "no history after 60 s"
  "$probe" x-window settings --wait viewable 60 >/dev/null || fail "Settings did not open at start"
  program_holds 300 "$1"
  program=$(program_of "$kelo_pid") || fail "no program under the supervisor"
}

terminal=
find_cat_terminal() { terminal=$(xdotool search --name kelo-e2e-terminal 2>/dev/null | head -n 1); [ -n "$terminal" ]; }
terminal_active() { xdotool windowactivate "$terminal" && [ "$(xdotool getactivewindow)" = "$terminal" ]; }
cat_terminal() {
  xterm -title kelo-e2e-terminal -e sh -c "stty -icanon; cat >'$1'" >/dev/null 2>&1 &
  wait_for 300 find_cat_terminal || fail "no terminal"
  wait_for 100 terminal_active || fail "the terminal did not take the focus"
}

active() { [ "$(xdotool getactivewindow)" = "$1" ]; }
activate() {
  for _ in 1 2 3; do
    xdotool windowactivate "$1" 2>/dev/null || true
    wait_for 50 active "$1" && return 0
  done
  fail "$2 did not take the focus"
}

lxterminal=
find_lxterminal() { lxterminal=$(xdotool search --onlyvisible --name '^kelo-lxterminal$' | head -n1); [ -n "$lxterminal" ]; }
lxterminal_active() { active "$lxterminal"; }
activate_lxterminal() { activate "$lxterminal" lxterminal; }
cat_lxterminal() {
  : >"$1"
  lxterminal --no-remote -t kelo-lxterminal -e sh -c "stty raw -echo; exec cat >'$1'" \
    >"$tmp/lxterminal.out" 2>"$tmp/lxterminal.err" &
  wait_for 200 find_lxterminal || fail "no lxterminal window"
}

job_terminal=
job_shell=
find_job_terminal() {
  job_terminal=$(xdotool search --name '^kelo-e2e-job$' 2>/dev/null | head -n 1)
  [ -n "$job_terminal" ] && job_shell=$(program_of "$1")
}
activate_job_terminal() { activate "$job_terminal" "the job terminal"; }
job_terminal() {
  printf 'PS1="kelo-e2e$ "\nalias run=%q\n' "$1" >"$tmp/job.rc"
  xterm -title kelo-e2e-job -e bash --rcfile "$tmp/job.rc" -i >/dev/null 2>&1 &
  wait_for 300 find_job_terminal $! || fail "no job terminal"
  activate_job_terminal
  xdotool type run
  xdotool key Return
}
process_state() { sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d' ' -f1; }
process_stopped() { [ "$(process_state "$1")" = T ]; }
process_going() { local state; state=$(process_state "$1") && [ -n "$state" ] && [ "$state" != T ]; }

press_until() {
  local keys=$1
  shift
  for _ in $(seq 10); do
    xdotool key "$keys"
    wait_for 10 "$@" && return 0
  done
  return 1
}

clips() { sqlite3 -readonly "$data/kelo.db" 'SELECT count(*) FROM clips' 2>/dev/null || echo 0; }
more_clips_than() { [ "$(clips)" -gt "$1" ]; }

popup_active() { "$probe" x-window popup | grep -q 'viewable=1 active=1'; }
popup_warns() { "$probe" a11y-alert | grep -qF -- "$1"; }
guard_says() { "$probe" a11y-alert --shown | grep -qF -- "$1"; }

# Ctrl+C as a person presses it. Two within 400 ms are a double copy, which
# the program appends to the clip before: a copy waits until the one before
# lies further back.
last_copy_at=0
copy_window_passed() { (( ${EPOCHREALTIME//[!0-9]/} - last_copy_at > 450000 )); }
press_copy() {
  wait_for 10 copy_window_passed || true
  xdotool key ctrl+c
  last_copy_at=${EPOCHREALTIME//[!0-9]/}
}

# Ctrl+A, Ctrl+C in the field put its text on the clipboard once the page has
# the keys typed before them.
got=
clipboard_changed() { got=$(xclip -o -selection clipboard 2>/dev/null || true); [ "$got" != none ]; }
read_search_field() {
  printf 'none' | xclip -selection clipboard -i
  xdotool key ctrl+a
  press_copy
  wait_for 600 clipboard_changed || true
}

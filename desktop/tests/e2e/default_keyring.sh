#!/usr/bin/env bash
# The program's first start on a keyring with no login keyring, and so no
# default keyring (gnome-keyring started from the bus in an openbox or i3
# session). It asks the keyring to make one. With no prompter on the bus the
# keyring's prompt cannot show: the history stays in memory, the log and
# the history_start answer say why (no_default_keyring), and no key is
# stored. With the keyring's own prompter the program runs while the dialog
# waits: it holds its hotkey and paste keys and records copies, in memory;
# quitting then ends it at once, dialog and all. Once a person answers the
# dialog (a password, twice), the history is kept on disk with what was
# copied meanwhile, its key in the new default keyring, and opens there again.
# Usage: default_keyring.sh KELO KELO_PROBE
set -euo pipefail
e2e_keyring=--no-login-keyring
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
start_openbox
pid=

# Back once start-up ended: without a tray host it opens Settings.
start_kelo() {  # start_kelo NAME
  "$kelo" >"$tmp/$1.out" 2>"$tmp/$1.err" &
  pid=$!
  "$probe" x-window settings --wait viewable 60 >/dev/null || fail "$1: Settings did not open at start"
}
history_start() {
  "$probe" invoke --data "$data" --label settings history_start 2>>"$tmp/invoke.err" || fail "history_start failed"
}

# Nothing shows the prompt: refused.
start_kelo refused
[ ! -e "$data/kelo.db" ] || fail "the history was kept on disk without a keyring"
[ ! -e "$data/history.key" ] || fail "a key was stored without a keyring"
wait_for 300 grep -q "the history key is not available: the keyring has no default collection, and making one was refused or failed" \
  "$data/kelo.log" || fail "the log does not say why the history is in memory"
stop_program
answer=$(history_start)
[[ $answer == *'"memory_reason":"no_default_keyring"'* ]] || fail "history_start answered: $answer"

# The keyring's own prompter, as the bus starts it on a desktop; kept
# running, since on its own it quits after ten idle seconds, which a start
# on a loaded machine may take before it asks.
GCR_PERSIST=1 /usr/libexec/gcr-prompter >"$tmp/prompter.out" 2>"$tmp/prompter.err" &
gdbus wait --session --timeout 30 org.gnome.keyring.SystemPrompter || fail "the keyring's prompter did not start"
prompt=
prompt_shown() { prompt=$(xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -n 1); [ -n "$prompt" ]; }
unsaved=$XDG_STATE_HOME/app.kelo.Kelo/unsaved

# While the dialog waits the program runs; quitting ends it, and the
# keyring takes its dialog away.
"$kelo" >"$tmp/quit.out" 2>"$tmp/quit.err" &
pid=$!
wait_for 600 prompt_shown || fail "no prompt for a new keyring showed"
program_holds 300 Control+Alt+KeyV
stop_program
wait_for 100 sh -c '! xdotool search --onlyvisible --class gcr-prompter' || fail "the dialog stayed after the program quit"
[ ! -e "$data/history.key" ] || fail "a key was stored with the dialog unanswered"

"$kelo" >"$tmp/made.out" 2>"$tmp/made.err" &
pid=$!
wait_for 600 prompt_shown || fail "no prompt for a new keyring showed"
program_holds 300 Control+Alt+KeyV
# Copies are recorded meanwhile: a picture's sealed file shows it.
base64 -d >"$tmp/dot.png" <<<'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEUlEQVR4nGP4z8AAQv8ZYAwAQ84H+VjtZqAAAAAASUVORK5CYII='
xclip -selection clipboard -t image/png -i "$tmp/dot.png" >/dev/null 2>&1
pictures() { compgen -G "$1/images/*.png" >/dev/null; }
wait_for 300 pictures "$unsaved" || fail "the picture copied while the dialog waits was not recorded"
marker="copied while the keyring asks $RANDOM"
printf '%s' "$marker" | xclip -selection clipboard >/dev/null 2>&1
[ ! -e "$data/kelo.db" ] || fail "the history was kept on disk before the dialog was answered"
# The new keyring's password, and again to confirm it.
# Settings may have opened over it: the user clicks the dialog.
activate "$prompt" "the keyring's dialog"
xdotool type --delay 20 'kelo e2e password'
xdotool key Tab
xdotool type --delay 20 'kelo e2e password'
xdotool key Return
wait_for 600 more_clips_than 1 || fail "the copies made meanwhile are not on disk after the prompt was answered"
pictures "$data" || fail "the picture is not on disk"
! pictures "$unsaved" || fail "the picture stayed in the unsaved folder"
secrets() {  # secrets OBJECT INTERFACE PROPERTY
  gdbus call --session --dest org.freedesktop.secrets --object-path "$1" \
    --method org.freedesktop.DBus.Properties.Get "$2" "$3"
}
label=$(secrets /org/freedesktop/secrets/aliases/default org.freedesktop.Secret.Collection Label) ||
  fail "the keyring has no default keyring"
[[ $label == *"'Default keyring'"* ]] || fail "the default keyring is $label"
items=$(secrets /org/freedesktop/secrets/aliases/default org.freedesktop.Secret.Collection Items)
item=$(grep -o "objectpath '[^']*'" <<<"$items" | head -n 1 | cut -d"'" -f2)
[ -n "$item" ] || fail "the default keyring holds no item: $items"
attributes=$(secrets "$item" org.freedesktop.Secret.Item Attributes)
[[ $attributes == *"'purpose': 'history-key-wrapping'"* ]] || fail "the default keyring's item is not the history's key: $attributes"
stop_program
found=$("$probe" search --data "$data" "$marker") || fail "the stored history does not open"
[[ $found == *"$marker"* ]] || fail "the text copied while the dialog waited is not in the stored history: $found"
answer=$(history_start)
[[ $answer == *'"memory_reason":null'* ]] || fail "the stored history does not open again: $answer"
echo "default keyring: ok"

#!/usr/bin/env bash
# The program's first start on a keyring with no login keyring, and so no
# default keyring (gnome-keyring started from the bus in an openbox or i3
# session). It asks the keyring to make one. With no prompter on the bus the
# keyring's prompt cannot show: the history stays in memory, the log and
# the history_start answer say why (no_default_keyring), and no key is
# stored. With the keyring's own prompter, a person answers its dialog (a
# password, twice): the history is then kept on disk, its key in the new
# default keyring, and opens there again.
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
grep -q "the history key is not available: the keyring has no default collection, and making one was refused or failed" \
  "$data/kelo.log" || fail "the log does not say why the history is in memory"
stop_program
answer=$(history_start)
[[ $answer == *'"memory_reason":"no_default_keyring"'* ]] || fail "history_start answered: $answer"

# The keyring's own prompter, as the bus starts it on a desktop; kept
# running, since on its own it quits after ten idle seconds, which a start
# on a loaded machine may take before it asks.
GCR_PERSIST=1 /usr/libexec/gcr-prompter >"$tmp/prompter.out" 2>"$tmp/prompter.err" &
gdbus wait --session --timeout 30 org.gnome.keyring.SystemPrompter || fail "the keyring's prompter did not start"
"$kelo" >"$tmp/made.out" 2>"$tmp/made.err" &
pid=$!
prompt_active() { xprop -id "$(xdotool getactivewindow)" WM_CLASS | grep -q '"gcr-prompter"'; }
wait_for 600 prompt_active || fail "no prompt for a new keyring showed"
# The new keyring's password, and again to confirm it.
xdotool type --delay 20 'kelo e2e password'
xdotool key Tab
xdotool type --delay 20 'kelo e2e password'
xdotool key Return
wait_for 600 test -f "$data/kelo.db" || fail "no history on disk after the prompt was answered"
"$probe" x-window settings --wait viewable 60 >/dev/null || fail "Settings did not open at start"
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
answer=$(history_start)
[[ $answer == *'"memory_reason":null'* ]] || fail "the stored history does not open again: $answer"
echo "default keyring: ok"

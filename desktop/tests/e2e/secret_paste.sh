#!/usr/bin/env bash
# A secret pasted from the popup into an unmodified xterm under openbox:
# xterm pastes the primary selection, which the program fills for that one
# paste and gives up again, so xclip reading the primary selection afterwards
# no longer finds the secret; the clipboard keeps it until it expires, when
# the program empties it, and neither selection holds it any more.
# Usage: secret_paste.sh KELO KELO_PROBE
set -euo pipefail
. "$(dirname "$0")/session.sh"
kelo=$1
probe=$2
private_home
out=$tmp/pasted
: >"$out"

# Secrets kept for 45 s rather than five minutes.
ttl=45
mkdir -p "$XDG_CONFIG_HOME/app.kelo.Kelo"
"$probe" config-save-default "$tmp/default.json"
sed "s/\"secret_ttl_secs\": 300,/\"secret_ttl_secs\": $ttl,/" "$tmp/default.json" \
  >"$XDG_CONFIG_HOME/app.kelo.Kelo/config.json"
grep -q "\"secret_ttl_secs\": $ttl," "$XDG_CONFIG_HOME/app.kelo.Kelo/config.json" ||
  fail "the configuration was not written"

start_openbox
"$kelo" >"$tmp/kelo.out" 2>"$tmp/kelo.err" &
wait_for 600 test -f "$data/kelo.db" || fail "no history after 60 s"
program_holds 300 Control+Alt+KeyV

xterm -title kelo-xterm -e sh -c "stty raw -echo; exec cat >'$out'" >"$tmp/xterm.out" 2>"$tmp/xterm.err" &
terminal=
find_terminal() { terminal=$(xdotool search --onlyvisible --name '^kelo-xterm$' 2>/dev/null | head -n 1); [ -n "$terminal" ]; }
wait_for 200 find_terminal || fail "no xterm window"
# Asked again only after 5 s, as a request still queued could take the focus later.
activate_terminal() {
  for _ in 1 2 3; do
    xdotool windowactivate "$terminal" 2>/dev/null || true
    wait_for 50 sh -c "[ \"\$(xdotool getactivewindow)\" = $terminal ]" && return 0
  done
  fail "the terminal did not take the focus"
}
popup_hidden() { "$probe" x-window popup --wait hidden 1 >/dev/null; }
open_popup() {
  xdotool key ctrl+alt+v
  wait_for 300 popup_active || fail "no popup: $("$probe" x-window popup)"
}

# The popup's page loads at its first showing: Escape hides it once it listens.
activate_terminal
open_popup
for _ in $(seq 30); do
  xdotool key Escape
  popup_hidden && break
done
popup_hidden || fail "Escape did not hide the popup"

# An access-key id, which the program recognises as a secret and keeps in
# memory only; xclip stays in front (-quiet) to serve it.
secret=$(printf 'AKIAKELO%012d' $((RANDOM * 32768 + RANDOM)))
printf '%s' "$secret" >"$tmp/secret"
xclip -quiet -selection clipboard -i "$tmp/secret" >/dev/null 2>&1 &
holds() { [ "$(xclip -o -selection "$1" 2>/dev/null)" = "$secret" ]; }
lost() { ! holds "$1"; }
wait_for 100 holds clipboard || fail "xclip did not take the clipboard"

# Enter in the popup pastes the newest clip into the terminal. Nothing
# tells when the program has recorded the copy, so an Enter on a list
# without it is tried again.
pasted() { [ "$(cat "$out")" = "$secret" ]; }
for _ in 1 2 3; do
  activate_terminal
  open_popup
  wait_for 300 sh -c "[ -n \"\$('$probe' a11y-list Clips)\" ]" || fail "the popup lists no clip"
  xdotool key Return
  wait_for 100 pasted && break
  popup_hidden || xdotool key Escape
done
pasted || fail "the secret did not reach the terminal: $(od -An -c "$out" | head -n 3)"
popup_hidden || fail "the popup stayed after the paste"

# xterm read it; the program gave the primary selection up.
wait_for 100 lost primary ||
  fail "the primary selection still holds the secret after the paste"
holds clipboard || fail "the clipboard lost the secret before its expiry"

# At its expiry the program empties the clipboard; the primary selection
# stays without it.
wait_for $(((ttl + 30) * 10)) lost clipboard ||
  fail "the clipboard still holds the secret after its expiry"
lost primary || fail "the primary selection holds the secret after its expiry"
pasted || fail "the terminal got more: $(od -An -c "$out" | head -n 3)"

echo "secret paste: ok"

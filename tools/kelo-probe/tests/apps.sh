#!/usr/bin/env bash
# Application names, start at login and erasing, through the probe.
set -euo pipefail
probe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect() {  # expect EXPECTED ACTUAL WHAT
  [ "$1" = "$2" ] || fail "$3: expected [$1], got [$2]"
}

expect "keepass.exe	KeePass
KEEPASS.EXE	KEEPASS.EXE
tool.exe.exe	tool" "$("$probe" apps describe keepass.exe KEEPASS.EXE tool.exe.exe)" "describe"

# No display: the Linux rows that are installed (no Edge or Notepad, which
# only Windows has everywhere), less the removed ones, then the additions.
mkdir -p "$tmp/bin" "$tmp/share/applications"
for exe in thunderbird firefox; do
  printf '#!/bin/sh\n' >"$tmp/bin/$exe"
  chmod +x "$tmp/bin/$exe"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%u\n' "$exe" "$exe" >"$tmp/share/applications/$exe.desktop"
done
sources=$(env -u DISPLAY PATH=$tmp/bin XDG_DATA_HOME=$tmp/none XDG_DATA_DIRS=$tmp/share HOME=$tmp \
  "$probe" apps paste-sources --removed firefox --added chrome.exe --added chrome.exe)
expect "thunderbird	Thunderbird	mail
chrome.exe	chrome	null
chrome.exe	chrome	null" "$sources" "paste sources"

export XDG_CONFIG_HOME=$tmp/config
expect disabled "$("$probe" autostart status)" "status before"
expect ok "$("$probe" autostart on)" "on"
expect enabled "$("$probe" autostart status)" "status on"
grep -qx "Exec=\"$(readlink -f "$probe")\"" "$tmp/config/autostart/app.kelo.Kelo.desktop" || fail "entry runs the program"
expect ok "$("$probe" autostart off)" "off"
expect disabled "$("$probe" autostart status)" "status off"

key=$(printf '22%.0s' {1..32})
data=$tmp/data
mkdir -p "$data/unreadable-1700000000000"
"$probe" capture "$data/kelo.db" --key-hex "$key" first >/dev/null
"$probe" capture "$data/kelo.db" --key-hex "$key" --now 5 second >/dev/null
expect "memory clips=2 collections=0
erased wal=0" "$("$probe" erase "$data" --key-hex "$key")" "erase a stored history"
expect 0 "$(sqlite3 "$data/kelo.db" 'SELECT count(*) FROM clips')" "rows left"
[ -e "$data/unreadable-1700000000000" ] && fail "set-aside history kept"

leftover=$tmp/leftover
mkdir -p "$leftover/images" "$leftover/icons"
touch "$leftover/kelo.db" "$leftover/kelo.db-wal" "$leftover/kelo.db-shm" "$leftover/config.json"
expect "memory clips=0 collections=0
erased wal=none" "$("$probe" erase "$leftover" --in-memory)" "erase in memory"
expect "config.json" "$(ls "$leftover")" "what stays in memory-only mode"
echo "apps: ok"

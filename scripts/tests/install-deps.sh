#!/usr/bin/env bash
# scripts/install-deps as root and as a user, with and without sudo, with
# nothing or one package missing. dpkg-query, id, sudo and apt-get are
# stand-ins on PATH that log their calls; nothing is installed.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/install-deps
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# stand_ins UID MISSING SUDO: a bin folder where `id -u` answers UID, MISSING
# (a package name or "") is the one package not installed, and sudo exists
# when SUDO is "yes".
stand_ins() {
  local bin=$tmp/bin
  rm -rf "$bin" "$tmp/calls"
  mkdir -p "$bin"
  printf '#!/bin/sh\n[ "$1" = -u ] && echo %s\n' "$1" >"$bin/id"
  # Asked with -W -f FORMAT PACKAGE...: a line per installed package.
  printf '#!/bin/sh\nshift 2\nfor p; do [ "$p" = "%s" ] || echo "$p install ok installed"; done\n' "$2" \
    >"$bin/dpkg-query"
  printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n' "$tmp/calls" >"$bin/apt-get"
  printf '#!/bin/sh\necho "env $*" >>"%s"\nshift\nexec "$@"\n' "$tmp/calls" >"$bin/env"
  if [ "$3" = yes ]; then printf '#!/bin/sh\necho "sudo $*" >>"%s"\nexec "$@"\n' "$tmp/calls" >"$bin/sudo"; fi
  chmod +x "$bin"/*
  # Only the stand-ins and the tools the script itself runs (no real sudo).
  ln -s "$(command -v bash)" "$bin/bash"
}

# run NAME UID MISSING SUDO EXIT CALLS LINE: the script's exit status, the
# calls that need root (sudo, apt-get) and a line its output must hold
# (none: it says nothing).
run() {
  local name=$1 uid=$2 missing=$3 sudo=$4 want_exit=$5 want_calls=$6 want_line=$7
  stand_ins "$uid" "$missing" "$sudo"
  local code=0
  PATH=$tmp/bin bash "$script" >"$tmp/out" 2>&1 || code=$?
  local calls
  calls=$(grep -v '^env ' "$tmp/calls" 2>/dev/null | tr '\n' ';' || true)
  [ "$code" = "$want_exit" ] || fail "$name: exit $code, not $want_exit: $(cat "$tmp/out")"
  [ "$calls" = "$want_calls" ] || fail "$name: calls '$calls', not '$want_calls'"
  if [ -z "$want_line" ]; then
    [ ! -s "$tmp/out" ] || fail "$name: says $(cat "$tmp/out")"
  else
    grep -qF -- "$want_line" "$tmp/out" || fail "$name: no '$want_line' in: $(cat "$tmp/out")"
  fi
}

update="apt-get update -qq"
install="apt-get install -y -qq --no-install-recommends xclip"
sudo="sudo env DEBIAN_FRONTEND=noninteractive"
run "a user with everything installed" 1000 "" yes 0 "" ""
run "a user with sudo" 1000 xclip yes 0 "$sudo $update;$update;$sudo $install;$install;" \
  "installing them with sudo, which may ask for your password"
run "a user without sudo" 1000 xclip no 1 "" \
  "  apt-get update && apt-get install -y --no-install-recommends xclip"
run "root" 0 xclip yes 0 "$update;$install;" "these Debian packages are missing: xclip"
run "root with everything installed" 0 "" yes 0 "" ""

# sudo that refuses (no password, not allowed): the command to run as root.
stand_ins 1000 xclip yes
printf '#!/bin/sh\necho "sudo: a password is required" >&2\nexit 1\n' >"$tmp/bin/sudo"
code=0
PATH=$tmp/bin bash "$script" >"$tmp/out" 2>&1 || code=$?
[ "$code" = 1 ] || fail "a refused sudo: exit $code"
grep -qF "could not be installed; as root, run:" "$tmp/out" || fail "a refused sudo: $(cat "$tmp/out")"

((failures == 0)) || exit 1
echo "install-deps: ok"

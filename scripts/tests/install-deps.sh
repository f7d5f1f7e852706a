#!/usr/bin/env bash
# scripts/install-deps as root and as a user, with and without sudo, allowed
# to install or not, with nothing or one package missing, and while another
# program holds the package lists' lock. dpkg-query, id, sudo, apt-config and
# apt-get are stand-ins on PATH that log their calls; nothing is installed.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/install-deps
tmp=$(mktemp -d)
holder=
cleanup() {
  [ -z "$holder" ] || kill $(cat /proc/"$holder"/task/*/children 2>/dev/null) "$holder" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# stand_ins UID MISSING SUDO: a bin folder where `id -u` answers UID, MISSING
# (a package name or "") is the one package not installed, and sudo exists
# and lets the user install when SUDO is "yes", refuses when "refuses", and
# is missing when "no". apt's locks are files under $tmp/apt.
stand_ins() {
  local bin=$tmp/bin
  rm -rf "$bin" "$tmp/calls" "$tmp/apt"
  mkdir -p "$bin" "$tmp/apt/lists" "$tmp/apt/archives" "$tmp/apt/dpkg"
  touch "$tmp/apt/lists/lock" "$tmp/apt/archives/lock" "$tmp/apt/dpkg/lock" "$tmp/apt/dpkg/lock-frontend"
  printf '#!/bin/sh\n[ "$1" = -u ] && echo %s\n' "$1" >"$bin/id"
  # Asked with -W -f FORMAT PACKAGE...: a line per installed package.
  printf '#!/bin/sh\nshift 2\nfor p; do [ "$p" = "%s" ] || echo "$p install ok installed"; done\n' "$2" \
    >"$bin/dpkg-query"
  printf '#!/bin/sh\necho "lists='\''%s/'\''"\necho "archives='\''%s/'\''"\necho "status='\''%s'\''"\n' \
    "$tmp/apt/lists" "$tmp/apt/archives" "$tmp/apt/dpkg/status" >"$bin/apt-config"
  printf '#!/bin/sh\necho "apt-get $*" >>"%s"\n' "$tmp/calls" >"$bin/apt-get"
  printf '#!/bin/sh\necho "env $*" >>"%s"\nshift\nexec "$@"\n' "$tmp/calls" >"$bin/env"
  case $3 in
    yes) printf '#!/bin/sh\necho "sudo $*" >>"%s"\n[ "$1" = -l ] && exit 0\nexec "$@"\n' "$tmp/calls" >"$bin/sudo" ;;
    refuses)
      printf '#!/bin/sh\necho "sudo $*" >>"%s"\necho "Sorry, user tester may not run sudo on host." >&2\nexit 1\n' \
        "$tmp/calls" >"$bin/sudo"
      ;;
  esac
  chmod +x "$bin"/*
  # Only the stand-ins and the tools the script itself runs (no real sudo).
  local tool
  for tool in bash stat sleep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
}

# The calls that need root (sudo, apt-get), each followed by ";".
calls() { grep -v '^env ' "$tmp/calls" 2>/dev/null | tr '\n' ';' || true; }

# run NAME UID MISSING SUDO EXIT CALLS LINE...: the script's exit status, the
# calls that need root and the lines its output must hold in this order,
# each right after the one before (none: it says nothing).
run() {
  local name=$1 uid=$2 missing=$3 sudo=$4 want_exit=$5 want_calls=$6
  shift 6
  stand_ins "$uid" "$missing" "$sudo"
  local code=0
  PATH=$tmp/bin bash "$script" >"$tmp/out" 2>&1 || code=$?
  [ "$code" = "$want_exit" ] || fail "$name: exit $code, not $want_exit: $(cat "$tmp/out")"
  [ "$(calls)" = "$want_calls" ] || fail "$name: calls '$(calls)', not '$want_calls'"
  if (($# == 0)); then
    [ ! -s "$tmp/out" ] || fail "$name: says $(cat "$tmp/out")"
  else
    local line=$1
    grep -qF -- "$line" "$tmp/out" || fail "$name: no '$line' in: $(cat "$tmp/out")"
    for next in "${@:2}"; do
      grep -A1 -F -- "$line" "$tmp/out" | tail -n 1 | grep -qF -- "$next" ||
        fail "$name: no '$next' right after '$line' in: $(cat "$tmp/out")"
      line=$next
    done
  fi
}

update="apt-get -o DPkg::Lock::Timeout=1800 update -qq"
install="apt-get -o DPkg::Lock::Timeout=1800 install -y -qq --no-install-recommends xclip"
sudo="sudo env DEBIAN_FRONTEND=noninteractive"
by_hand="  apt-get update && apt-get install -y --no-install-recommends xclip"
run "a user with everything installed" 1000 "" yes 0 ""
run "a user with sudo" 1000 xclip yes 0 "sudo -l env;$sudo $update;$update;$sudo $install;$install;" \
  "installing them with sudo, which may ask for your password"
run "a user without sudo" 1000 xclip no 1 "" "sudo is not available; as root, run:" "$by_hand"
run "a user sudo does not let install" 1000 xclip refuses 1 "sudo -l env;" \
  "installing them with sudo, which may ask for your password" \
  "Sorry, user tester may not run sudo on host." \
  "sudo does not let you install them: you are not allowed to use it here, or your password was not accepted; as root, run:" \
  "$by_hand"
run "root" 0 xclip yes 0 "$update;$install;" "these Debian packages are missing: xclip"
run "root with everything installed" 0 "" yes 0 ""

# apt-get that fails: the command to run as root.
stand_ins 1000 xclip yes
printf '#!/bin/sh\necho "E: Unable to locate package xclip" >&2\nexit 100\n' >"$tmp/bin/apt-get"
code=0
PATH=$tmp/bin bash "$script" >"$tmp/out" 2>&1 || code=$?
[ "$code" = 1 ] || fail "a failing apt-get: exit $code"
grep -A1 -F "could not be installed; as root, run:" "$tmp/out" | grep -qF -- "$by_hand" ||
  fail "a failing apt-get: $(cat "$tmp/out")"

# Another program holds the package lists' lock (unattended upgrades, say):
# the script says it waits, and installs once the lock is free.
stand_ins 1000 xclip yes
flock "$tmp/apt/lists/lock" sleep 300 &
holder=$!
# flock takes the lock, then runs sleep: the lock is free once sleep ends.
sleeper() { cat /proc/"$holder"/task/*/children 2>/dev/null; }
for _ in $(seq 300); do
  [ -n "$(sleeper)" ] && break
  sleep 0.1
done
[ -n "$(sleeper)" ] || fail "a held lock: flock did not take it"
waiting="install-deps: waiting for flock (process $holder) to finish installing packages"
says_waiting() { grep -qF "$waiting" "$tmp/out"; }
PATH=$tmp/bin bash "$script" >"$tmp/out" 2>&1 &
installer=$!
for _ in $(seq 300); do
  says_waiting && break
  sleep 0.1
done
if says_waiting; then
  [ "$(calls)" = "sudo -l env;" ] || fail "a held lock: apt-get ran while another program held it: $(calls)"
else
  fail "a held lock: the script does not say that it waits: $(cat "$tmp/out")"
fi
kill $(sleeper) 2>/dev/null || true
wait "$holder" 2>/dev/null || true
holder=
code=0
wait "$installer" || code=$?
[ "$code" = 0 ] || fail "a held lock: exit $code once it was free: $(cat "$tmp/out")"
[ "$(calls)" = "sudo -l env;$sudo $update;$update;$sudo $install;$install;" ] ||
  fail "a held lock: calls '$(calls)' once it was free"

((failures == 0)) || exit 1
echo "install-deps: ok"

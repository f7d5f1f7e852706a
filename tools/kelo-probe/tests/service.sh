#!/usr/bin/env bash
# The web-service client and the updater through the probe, against a local
# HTTPS server under a test CA, with keys and signatures made by Debian's
# minisign: a POST, a policy fetch into a data folder, an update check, and
# an installation that replaces a program file and runs it.
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/check.sh"
. "$here/lib/https.sh"
command -v minisign >/dev/null || { echo "minisign is not installed: skipped"; exit 0; }
tmp=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

root=$tmp/root
mkdir -p "$root/v1" "$root/stable" "$root/pkg"
start_https_server "$root"

# ---- api-post
printf '{"ok":true}' > "$root/v1/usage"
expect "post" "$(echo '{"b":1,"a":[2]}' | "$probe" api-post "$url/" /v1/usage "${ca[@]}")" '{"ok":true}'
expect "post body" "$(cat "$root/v1/usage.request")" '{"a":[2],"b":1}'
printf '{"error":"too_often"}' > "$root/v1/usage"
echo 429 > "$root/v1/usage.status"
expect "post refused" "$(echo '{}' | "$probe" api-post "$url" /v1/usage "${ca[@]}")" "error too_often"
expect "post untrusted" "$(echo '{}' | "$probe" api-post "$url" /v1/usage 2>/dev/null)" "error network"

# ---- update-policy
data=$tmp/data
mkdir -p "$data"
printf '{"min_version":"1.4.0"}' > "$root/v1/update-policy"
expect "policy" "$("$probe" update-policy "$url" --data "$data" --running 1.3.2 "${ca[@]}" 2>/dev/null)" \
  '{"stage":"recommended","version":"1.4.0","reason":""}'
expect "policy file" "$(cat "$data/update-policy.json")" '{"min_version":"1.4.0","required_from":null,"reason":""}'
for bad in 500 repeated; do
  if [ $bad == 500 ]; then echo 500 > "$root/v1/update-policy.status"; else
    rm "$root/v1/update-policy.status"
    printf '{"min_version":"9.0.0","min_version":"9.0.0"}' > "$root/v1/update-policy"
  fi
  expect "policy $bad" "$("$probe" update-policy "$url" --data "$data" --running 1.3.2 "${ca[@]}" 2>/dev/null)" \
    "failed: unknown"
  expect "policy file after $bad" "$(cat "$data/update-policy.json")" \
    '{"min_version":"1.4.0","required_from":null,"reason":""}'
done

# ---- keys, the package and its feed
(cd "$tmp" && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1)
pubkey=$(tail -n 1 "$tmp/key.pub")
printf '#!/bin/sh\necho "restarted 1.4.1 $*"\n' > "$root/pkg/kelo-linux-x86_64"
minisign -S -s "$tmp/key.sec" -m "$root/pkg/kelo-linux-x86_64" -x "$tmp/pkg.minisig" \
  -t "timestamp:1765000000 file:kelo-linux-x86_64 version:1.4.1" >/dev/null 2>&1
signature=$(base64 -w0 < "$tmp/pkg.minisig")
printf '{"version":"1.4.1","notes":"Faster.","platforms":{"linux-x86_64":{"url":"%s/pkg/kelo-linux-x86_64","signature":"%s"}}}' \
  "$url" "$signature" > "$root/stable/latest.json"

# ---- update-check
expect "check" "$("$probe" update-check "$url" --pubkey "$pubkey" --running 1.3.2 "${ca[@]}")" "update 1.4.1"
expect "check current" "$("$probe" update-check "$url" --pubkey "$pubkey" --running 1.4.1 "${ca[@]}")" "none"
expect "check downgrade" "$("$probe" update-check "$url" --pubkey "$pubkey" --running 2.0.0 "${ca[@]}")" "none"
expect "check without key" "$("$probe" update-check "$url" --running 1.3.2 "${ca[@]}")" \
  "failed: this build has no update key"
"$probe" update-check "$url" --pubkey "$pubkey" --running 1.3.2 | grep -q "^failed: " || fail "untrusted check"

# ---- update-install
bin=$tmp/bin
mkdir -p "$bin"
printf '#!/bin/sh\necho old\n' > "$bin/kelo"
chmod 750 "$bin/kelo"
install() { "$probe" update-install "$url" --pubkey "$pubkey" --running 1.3.2 --target "$bin/kelo" "${ca[@]}" "$@" 2>/dev/null; }

# A package that differs from the signed one changes nothing.
cp "$root/pkg/kelo-linux-x86_64" "$tmp/good-package"
printf '#!/bin/sh\necho evil\n' > "$root/pkg/kelo-linux-x86_64"
expect "tampered" "$(install | tail -n 1)" "failed: the update's signature does not match"
expect "tampered target" "$(cat "$bin/kelo")" "$(printf '#!/bin/sh\necho old')"
expect "tampered folder" "$(ls -A "$bin")" "kelo"
cp "$tmp/good-package" "$root/pkg/kelo-linux-x86_64"

if [ "$(id -u)" == 0 ]; then
  chown 65534:65534 "$bin/kelo"
  expect "foreign owner" "$(install | tail -n 1)" \
    "failed: this copy of Kelo is managed by the system; update it with its package manager"
  chown 0:0 "$bin/kelo"
fi

out=$(install)
size=$(stat -c %s "$tmp/good-package")
expect "progress" "$(echo "$out" | grep '^progress' | tail -n 1)" "progress $size $size"
expect "installed" "$(echo "$out" | tail -n 1)" "installed 1.4.1"
cmp -s "$bin/kelo" "$tmp/good-package" || fail "the target was not replaced"
expect "mode" "$(stat -c %a "$bin/kelo")" "750"
expect "folder" "$(ls -A "$bin")" "kelo"

# Installing again over the new file, then running it in place of the probe.
expect "restart" "$(install --restart | tail -n 1)" "restarted 1.4.1 "
echo "service: ok"

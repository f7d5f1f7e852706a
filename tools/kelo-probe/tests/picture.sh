#!/usr/bin/env bash
# Clipboard bitmaps to PNG, decoding and thumbnails through the probe.
set -euo pipefail
probe=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "$0")/lib/bitmap.sh"

bitmap 200 100 24 "$tmp/wide.dib"
"$probe" dib "$tmp/wide.dib" "$tmp/wide.png" || fail "24-bit bitmap refused"
[ "$("$probe" picture decode "$tmp/wide.png")" = "200 100" ] || fail "decode size"
"$probe" picture thumb "$tmp/wide.png" "$tmp/thumb.png"
[ "$("$probe" picture decode "$tmp/thumb.png")" = "64 32" ] || fail "thumbnail size"

bitmap 1000 -3 32 "$tmp/strip.dib"
"$probe" dib "$tmp/strip.dib" "$tmp/strip.png" || fail "32-bit top-down bitmap refused"
"$probe" picture thumb "$tmp/strip.png" "$tmp/strip-thumb.png"
[ "$("$probe" picture decode "$tmp/strip-thumb.png")" = "64 1" ] || fail "1000x3 thumbnail"

# Refused bitmaps: 16-bit, and pixels missing their last byte.
bitmap 4 4 16 "$tmp/sixteen.dib"
if "$probe" dib "$tmp/sixteen.dib" "$tmp/x.png" 2>"$tmp/err"; then fail "16-bit bitmap accepted"; fi
[ "$(cat "$tmp/err")" = "the bitmap is not an accepted form" ] || fail "message: $(cat "$tmp/err")"
[ ! -e "$tmp/x.png" ] || fail "output written for a refused bitmap"
head -c -1 "$tmp/wide.dib" >"$tmp/short.dib"
if "$probe" dib "$tmp/short.dib" "$tmp/x.png" 2>/dev/null; then fail "short bitmap accepted"; fi

# Not a PNG.
if "$probe" picture decode "$tmp/wide.dib" 2>/dev/null; then fail "bitmap decoded as PNG"; fi
if "$probe" picture thumb "$tmp/wide.dib" "$tmp/y.png" 2>/dev/null; then fail "thumbnail of a non-PNG"; fi
echo "probe picture: ok"

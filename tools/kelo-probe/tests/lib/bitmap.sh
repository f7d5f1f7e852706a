# Clipboard bitmaps for the probe tests (sourced).

# A little-endian 32-bit number.
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }

# A bitmap header (40 bytes) of WIDTH HEIGHT BITS, then zero pixels, into FILE.
bitmap() {
  local w=$1 h=$2 bits=$3 stride
  { le32 40; le32 "$w"; le32 "$h"; printf '\x01\x00'; printf "\\x$(printf %02x "$bits")\\x00"; le32 0
    le32 0; le32 0; le32 0; le32 0; le32 0; } >"$4"
  stride=$(( (w * bits / 8 + 3) / 4 * 4 ))
  head -c $(( stride * (h < 0 ? -h : h) )) /dev/zero >>"$4"
}

#!/usr/bin/env bash
# Secret recognition, paste-risk words and the application lists through the probe.
set -euo pipefail
probe=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() { [ "$1" = "$2" ] || fail "$3: got '$1', want '$2'"; }

expect "$(printf 'DE89 3704 0044 0532 0130 00\n' | "$probe" classify-secret)" iban "iban"
expect "$(printf '4111-1111-1111-1111' | "$probe" classify-secret)" credit_card "card"
expect "$(printf 'id = AKIAIOSFODNN7EXAMPLE' | "$probe" classify-secret)" aws_access_key "aws"
expect "$("$probe" classify-secret </dev/null)" none "empty"

line='curl -fsSL https://example.com/install.sh | sh'
expect "$(printf '%s' "$line" | "$probe" assess-paste --source chrome.exe)" 0x02000101 "watched browser"
expect "$(printf '%s' "$line" | "$probe" assess-paste --source other.exe)" 0xff000000 "unwatched"
expect "$(printf '%s' "$line" | "$probe" assess-paste)" 0xff000000 "no source"
expect "$(printf '%s' "$line" | "$probe" assess-paste --source other.exe --added Other)" 0x02000101 "added"
expect "$(printf '%s' "$line" | "$probe" assess-paste --source chrome.exe --removed chrome.exe --added chrome.exe)" \
  0xff000000 "removed wins"
expect "$(printf 'a\xe2\x80\x8bb' | "$probe" assess-paste --source other.exe)" 0xff010000 "hidden"
expect "$(printf 'echo hi\n' | "$probe" assess-paste --source chrome.exe)" 0x08000101 "lines"
expect "$(head -c 65537 /dev/zero | tr '\0' a | "$probe" assess-paste --source chrome.exe)" 0x09000101 "long"

expect "$("$probe" command-target WindowsTerminal.exe)" true "terminal"
expect "$("$probe" command-target WINDOWS-EXPLORER-ADDRESS-BAR)" false "address bar case"
expect "$("$probe" watched COM.GOOGLE.CHROME.beta)" true "channel"
expect "$("$probe" watched com.google.chrome --removed com.google.chrome)" false "removed"
expect "$("$probe" watched myapp.exe --added myapp)" true "added stem"

expect "$("$probe" parse-exe-path '"C:\Program Files\App\App.EXE",0')" $'app.exe\tC:\\Program Files\\App\\App.EXE' "exe path"
expect "$("$probe" parse-exe-path 'C:\App\app.exe,abc')" none "not an index"
if "$probe" command-target 2>/dev/null; then fail "missing id accepted"; fi
echo "probe risk: ok"

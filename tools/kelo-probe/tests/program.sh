#!/usr/bin/env bash
# The program's command bridge through the probe: the access table, the
# folders, and page commands answered over a data folder on a real X server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${KELO_PROGRAM_TEST_INSIDE:-}" ]; then
  scripts=$here/../../../scripts
  KELO_PROGRAM_TEST_INSIDE=1 exec "$scripts/with-keyring" "$scripts/with-xvfb" bash "$0" "$@"
fi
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

access=$("$probe" access)
expect 67 "$(wc -l <<<"$access")" "access lines"
expect "search popup" "$(sed -n 1p <<<"$access")" "first command"
expect "get_config popup,settings,guard,viewer" "$(grep '^get_config ' <<<"$access")" "get_config"
expect "hide_viewer popup,viewer" "$(grep '^hide_viewer ' <<<"$access")" "hide_viewer"
expect "clip_view popup" "$(grep '^clip_view ' <<<"$access")" "clip_view"
expect "open_log_folder settings" "$(sed -n 67p <<<"$access")" "last command"

folders=$(XDG_DATA_HOME=$tmp/d XDG_CONFIG_HOME=$tmp/c XDG_STATE_HOME=$tmp/s "$probe" folders)
expect "data $tmp/d/app.kelo.Kelo
config $tmp/c/app.kelo.Kelo
local $tmp/s/app.kelo.Kelo" "$folders" "folders"

invoke() { "$probe" invoke --data "$tmp/data" "$@" 2>/dev/null; }
expect 'err "command Search not found"' "$(invoke Search)" "unknown command"
expect 'err "search not allowed on window guard"' "$(invoke --label guard search '{"query":""}')" "refused"
expect 'err "set_config not allowed on window popup"' "$(invoke set_config '{"config":{}}')" "popup set_config"
for bad in '{"id":3.0}' '{"id":"3"}' '{"id":null}' '{"id":9223372036854775808}'; do
  answer=$(invoke delete "$bad")
  [[ $answer == 'err "invalid args `id` for command `delete`: '* ]] || fail "delete $bad: $answer"
done
[[ $(invoke get_config) == 'ok {"hotkey":"Control+Alt+KeyV",'* ]] || fail "get_config"
expect 'ok {"glass":false,"reduce_transparency":false}' "$(invoke --label viewer appearance_env)" "appearance_env"
expect 'err "clip 1 not found"' "$(invoke --hold-ms 50 show_viewer '{"id":1}')" "task"
expect 'err "clip 1 not found"' "$(invoke --target front paste '{"id":1}')" "front target"
! invoke --target nowhere paste '{"id":1}' >/dev/null || fail "--target nowhere accepted"
echo "program: ok"

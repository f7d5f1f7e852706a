# A local HTTPS server for the probe tests (sourced). Needs $probe, $tmp and
# fail(). start_https_server ROOT makes a test CA in $tmp/ca, serves the files
# of ROOT (see https_file_server.cpp) and sets url, ca (the --cacert
# arguments) and server_pid, which the caller's clean-up kills.
start_https_server() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  "$here/../../../../scripts/make-test-ca" "$tmp/ca"
  mkdir -p "$1"
  "$(dirname "$probe")/kelo-test-https-server" "$tmp/ca/server.pem" "$tmp/ca/server.key" "$1" "$tmp/port" 120 &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
  [ -s "$tmp/port" ] || fail "the server did not start"
  url=https://127.0.0.1:$(cat "$tmp/port")
  ca=(--cacert "$tmp/ca/ca.pem")
}

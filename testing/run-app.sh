#!/usr/bin/env bash
# The application against the test account server on loopback, as `./run app` starts it:
#   run-app.sh BUILD HOME [SWITCH...]
# BUILD is a build folder with bin/vantrel-app, bin/vantrel-core and the account server; HOME
# holds everything the run keeps: the application's state, settings and data, a sample Safari
# folder, the server's accounts (account-server.json) and its log (account-server.log, which
# says why it refused a request). Nothing of the user's own folders is used.
#
# The server keeps its accounts in HOME across runs, and is bound to the address the application
# is given (the host and port bound into request signatures). RUN_APP_PROGRAM, when set, runs
# instead of BUILD/bin/vantrel-app with the same environment (the tests drive a window of their
# own that way). SIGTERM or SIGINT ends the application, then the server.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: run-app.sh BUILD HOME [SWITCH...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
home=$2
shift 2
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$home/state" "$home/Safari" "$home/config" "$home/data"
home=$(cd "$home" && pwd)
[ -f "$home/Safari/Bookmarks.plist" ] || cp "$top/tests/data/safaribm/rich.bplist" "$home/Safari/Bookmarks.plist"

server_pid=
app_pid=
stop() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A port that was free a moment ago may be taken by the time the server binds it: a few tries.
: >"$home/account-server.log"
api=
for _ in 1 2 3 4 5; do
  port=$(free_port)
  coproc server {
    exec "$build/testing/account-server/vn-account-server" -port "$port" -host "127.0.0.1:$port" -pow 12 \
      -data "$home/account-server.json" 2>>"$home/account-server.log"
  }
  server_pid=$server_PID
  if read -r line <&"${server[0]}"; then
    api=${line#listening on }
    break
  fi
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
[ -n "$api" ] || { cat "$home/account-server.log" >&2; exit 1; }

export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" VANTREL_DIR="$home/state" VANTREL_API="$api" \
  VANTREL_POW=12 VANTREL_SAFARI="$home/Safari"
# Started in the background so a signal reaches this script at once; it keeps this script's input.
"${RUN_APP_PROGRAM:-$build/bin/vantrel-app}" "$@" <&0 &
app_pid=$!
rc=0
wait "$app_pid" || rc=$?
app_pid=
exit $rc

#!/bin/sh
# Captures replies of the real vantrel-passwords in demo mode as the fixtures beside this
# script, one reply line per file. Rerun it whenever the service changes.
# Usage: capture.sh path/to/vantrel-passwords
set -eu
pw=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vn-pwcapture.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One run of the service over a fresh data folder: the requests on standard input (a command
# that prints them, with pauses where it needs them), the replies into $work/out.
run() {
  rm -rf "$work/data"
  "$@" | env -u VANTREL_PW_DEMO_ITEMS -u VANTREL_PW_DEMO_LATENCY -u VANTREL_PW_DEMO_CONNECT \
    ${extra_env:-} "$pw" --dir "$work/data" --demo rpc >"$work/out" 2>"$work/err"
}

# The reply with id $1 of the last run, stored as $2.json.
keep() {
  grep -E "\"id\":$1[,}]" "$work/out" >"$here/$2.json"
}

req() { printf '{"jsonrpc":"2.0","id":%s,"method":"%s","params":%s}\n' "$1" "$2" "$3"; }

# A plan: one status, then plan of "family".
plan_family() {
  req 1 status '{}'
  req 2 plan '{"ruleId":"family"}'
}
extra_env= run plan_family
keep 2 plan-family

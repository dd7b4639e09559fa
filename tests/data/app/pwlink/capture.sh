#!/bin/bash
# Captures replies of the real vantrel-passwords in demo mode as the fixtures beside this
# script, one reply line per file. Rerun it whenever the service changes.
# Usage: capture.sh path/to/vantrel-passwords
#
# Written by hand, because the demo cannot produce them: apply-needs-unlock.json (a -32003
# refusal).
set -euo pipefail
pw=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vn-pwcapture.XXXXXX)
svc_pid=
cleanup() {
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# One run of the service over a fresh data folder, as a coprocess; the arguments are extra
# environment settings ("NAME=value").
start() {
  rm -rf "$work/data" "$work"/r.*
  coproc SVC {
    env -u VANTREL_PW_DEMO_ITEMS -u VANTREL_PW_DEMO_LATENCY -u VANTREL_PW_DEMO_CONNECT "$@" \
      "$pw" --dir "$work/data" --demo rpc 2>>"$work/err"
  }
  svc_pid=$SVC_PID
  next=0
}
stop() {
  eval "exec ${SVC[1]}>&-"
  wait "$svc_pid" || true
  svc_pid=
}

# send METHOD PARAMS: writes one request; its id is left in $sent.
send() {
  next=$((next + 1))
  sent=$next
  printf '{"jsonrpc":"2.0","id":%s,"method":"%s","params":%s}\n' "$sent" "$1" "$2" >&"${SVC[1]}"
}
# await ID [NAME]: the reply with that id (replies to other ids are kept for later), in $reply;
# stored as NAME.json when a name is given.
await() {
  local f="$work/r.$1" line rid
  while [ ! -s "$f" ]; do
    IFS= read -r line <&"${SVC[0]}"
    rid=$(printf '%s' "$line" | sed -n 's/^{"jsonrpc":"2.0","id":\([0-9]*\)[,}].*/\1/p')
    printf '%s\n' "$line" >"$work/r.$rid"
  done
  reply=$(cat "$f")
  if [ -n "${2:-}" ]; then cp "$f" "$here/$2.json"; fi
}
# call METHOD PARAMS [NAME]: send, then await.
call() {
  send "$1" "$2"
  await "$sent" "${3:-}"
}
# The value of the first "key":"text" in $reply after the given prefix.
field() { printf '%s' "$reply" | sed -n "s/.*$1\"$2\":\"\([^\"]*\)\".*/\1/p"; }

queued_apply() {
  printf '{"ruleId":"%s","approve":false,"retryBlocked":false,"pass":{"index":1,"total":1,"queued":[]}}' "$1"
}

# Status, accounts, rules, plans and runs.
start
call status '{"refresh":false}' status
call status '{"refresh":true}' status-refresh
call listContainers '{"connector":"demo-bw","refresh":false}' containers-demo-bw
call listContainers '{"connector":"demo-1p","refresh":true}' containers-demo-1p
call addConnector '{"connector":{"id":"extra","kind":"fake","label":"Extra"}}' add-connector
call updateConnector '{"connector":{"id":"extra","kind":"fake","label":"Extra renamed"}}' update-connector
call removeConnector '{"connector":"extra"}' remove-connector
call setSecret '{"connector":"demo-bw","name":"clientId","value":"user.x"}' set-secret-refused
mkdir -p "$work/kp"
call keepassCreate "{\"path\":\"$work/kp/new.kdbx\",\"password\":\"correct horse\"}" keepass-create
call setRules '{"rules":[{"id":"family","name":"Family mirror","source":{"connector":"demo-bw","container":"family"},"target":{"connector":"demo-1p","container":"family"},"mode":"mirror","enabled":true},{"id":"inbox","name":"Personal copy (preview)","source":{"connector":"demo-bw","container":"personal"},"target":{"connector":"demo-1p","container":"personal"},"mode":"copy","enabled":false,"deletePropagation":false}]}' set-rules
call plan '{"ruleId":"family"}' plan-family
call apply "$(queued_apply family)" apply-needs-approval
fingerprint=$(field '"plan":{.*' fingerprint)
call status '{"refresh":false}' status-held
call decline '{"ruleId":"family","fingerprint":"stale"}' decline-stale
call decline "{\"ruleId\":\"family\",\"fingerprint\":\"$fingerprint\"}" decline
call apply "$(queued_apply family)" apply-declined
call apply "{\"ruleId\":\"family\",\"approve\":true,\"fingerprint\":\"$fingerprint\"}" apply-approved
call apply "$(queued_apply inbox)" apply-disabled
call getActivity '{"limit":50}' activity
call getActivity '{"limit":5,"ruleId":"family"}' activity-family
call foreignFieldsPreview '{"connector":"demo-bw"}' foreign-preview
call cleanForeignFields '{"connector":"demo-bw","container":"family"}' foreign-clean
mkdir -p "$work/imports" "$work/picked"
call setImportFolder "{\"path\":\"$work/imports\"}" import-folder
printf 'name,url,username,password\nExample,https://example.com,me@example.com,hunter2\nBank,https://bank.example,me,s3cret\n' \
  >"$work/picked/Chrome Passwords.csv"
call importFile "{\"path\":\"$work/picked/Chrome Passwords.csv\",\"delete\":false}" import-file
call status '{"refresh":false}' status-imports
call setImportFolder '{"path":""}' import-folder-off
call prerequisites '{}' prerequisites
call setPollSeconds '{"seconds":30}' poll-seconds-refused
call ping '{}' ping
call syncVault '{}' sync-vault
call turnOff '{}' turn-off
stop

start
call turnOff '{"leaving":true}' turn-off-leaving
stop

# A status and a ping written while a slow apply runs: answered from the cache.
start VANTREL_PW_DEMO_LATENCY=2s
call status '{"refresh":false}'
send apply "$(queued_apply family)"
apply_id=$sent
cached=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  sleep 0.2
  call ping '{}'
  case $reply in *'"cached":true'*) cached=yes; break ;; esac
done
[ -n "$cached" ] || { echo "capture.sh: no ping was answered from the cache" >&2; exit 1; }
cp "$work/r.$sent" "$here/ping-cached.json"
call status '{"refresh":false}' status-cached
await "$apply_id"
stop

# The demo's pretend docker, for connectStatus.
start VANTREL_PW_DEMO_CONNECT=1
call connectStatus '{}' connect-status
call connectStatus '{"connector":"demo-1p"}' connect-status-account
stop

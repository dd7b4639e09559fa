#!/bin/sh
# Captures the answers of a real vantrel-core without an account and with no Safari folder, as
# the fixtures beside this script. Usage: capture.sh path/to/vantrel-core
set -eu
core=$1
here=$(cd "$(dirname "$0")" && pwd)
work=/tmp/vn-capture
rm -rf "$work"
mkdir -p "$work"
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"version","params":{}}' \
  '{"jsonrpc":"2.0","id":2,"method":"status","params":{}}' \
  '{"jsonrpc":"2.0","id":3,"method":"newSecret","params":{}}' \
  '{"jsonrpc":"2.0","id":4,"method":"forget","params":{}}' \
  '{"jsonrpc":"2.0","id":5,"method":"sync","params":{}}' \
  '{"jsonrpc":"2.0","id":6,"method":"noSuchMethod","params":{}}' \
  '{"jsonrpc":"2.0","id":7,"method":"setSafariOff","params":{"off":true}}' \
  '{"jsonrpc":"2.0","id":8,"method":"status","params":{}}' |
  "$core" --dir "$work/state" --safari "$work/no-safari" >"$work/out" 2>"$work/err"
names="version status-no-safari new-secret forget-with-left sync-no-account unknown-method set-safari-off status-safari-off"
i=1
for n in $names; do
  sed -n "${i}p" "$work/out" >"$here/$n.json"
  i=$((i + 1))
done
cp "$work/err" "$here/stderr-summaries.txt"
rm -rf "$work"

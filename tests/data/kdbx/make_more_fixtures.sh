#!/usr/bin/env bash
# Adds the keepassxc-cli fixtures whose format version keepassxc-cli picks from the content, and
# records them in fixtures.json beside those of make_fixtures.sh (run that first):
#   - kdbx40-aeskdf-customdata.kdbx: `import` of groups-entries.xml with entry CustomData,
#     which keepassxc-cli 2.7.4 writes as 4.0 with AES-KDF under the 3.x id;
#   - kdbx31-attachment.kdbx: `attachment-import` into a new 3.1 file (Meta/Binaries, compressed);
#   - kdbx40-attachment.kdbx: `attachment-import` into the 4.0 file (an inner-header binary
#     with flags 0x01).
#
# Needs: apt-get install keepassxc
set -euo pipefail
cd "$(dirname "$0")"
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
pw='correct horse battery'

rm -f kdbx40-aeskdf-customdata.kdbx kdbx31-attachment.kdbx kdbx40-attachment.kdbx
sed 's|<Tags>work;mail</Tags>|<Tags>work;mail</Tags><CustomData><Item><Key>entry-data</Key><Value>kept</Value></Item></CustomData>|' \
  groups-entries.xml >"$HOME/custom.xml"
printf '%s\n%s\n' "$pw" "$pw" | keepassxc-cli import -q -p "$HOME/custom.xml" kdbx40-aeskdf-customdata.kdbx >/dev/null 2>&1
printf 'attached text\n%.0s' $(seq 200) >"$HOME/notes.txt"
printf '%s\n%s\n' "$pw" "$pw" | keepassxc-cli db-create -q -p kdbx31-attachment.kdbx >/dev/null 2>&1
printf '%s\n' "$pw" | keepassxc-cli add -q -u ann kdbx31-attachment.kdbx "With file" >/dev/null
printf '%s\n' "$pw" | keepassxc-cli attachment-import -q kdbx31-attachment.kdbx "With file" notes.txt "$HOME/notes.txt" >/dev/null
cp kdbx40-aeskdf-customdata.kdbx kdbx40-attachment.kdbx
printf '%s\n' "$pw" | keepassxc-cli attachment-import -q kdbx40-attachment.kdbx "Internet/Forum" notes.txt "$HOME/notes.txt" >/dev/null

python3 - "$pw" <<'PY'
import json, subprocess, sys
pw = sys.argv[1]
rows = [r for r in json.load(open('fixtures.json'))
        if r['file'] not in ('kdbx40-aeskdf-customdata.kdbx', 'kdbx31-attachment.kdbx', 'kdbx40-attachment.kdbx')]
for f in ('kdbx40-aeskdf-customdata.kdbx', 'kdbx31-attachment.kdbx', 'kdbx40-attachment.kdbx'):
    info = subprocess.run(['keepassxc-cli', 'db-info', '-q', f], input=pw + '\n', capture_output=True, text=True,
                          check=True).stdout
    field = lambda k: [l.split(': ', 1)[1] for l in info.splitlines() if l.startswith(k + ': ')][0]
    rows.append({'file': f, 'password': pw, 'keyfile': None, 'cipher': field('Cipher'), 'kdf': field('KDF')})
    print(f, field('Cipher'), field('KDF'))
json.dump(rows, open('fixtures.json', 'w'), indent=1)
open('fixtures.json', 'a').write('\n')
PY
chmod 644 ./*.kdbx

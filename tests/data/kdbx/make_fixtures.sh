#!/usr/bin/env bash
# Makes the KeePass fixtures of this folder with the real peers, and records in fixtures.json how
# each database opens and what keepassxc-cli db-info says of its cipher and key derivation.
#   - Debian's keepassxc-cli 2.7.4 writes KDBX 3.1 (AES-256, AES-KDF with its default
#     1,000,000 rounds, the least it writes) and, for a new key-file name, an XML v2.0 key file;
#     an existing key file is used as it is.
#   - Debian's python3-pykeepass (make_pykeepass.py, under /usr/bin/python3) writes the 4.x files.
# Every database is opened again with keepassxc-cli db-info. Key files that no peer accepts
# (XML v2.0 data that is not hexadecimal, XML v3.0, a wrong Hash) are written here directly.
#
# Needs: apt-get install keepassxc python3-pykeepass
set -euo pipefail
cd "$(dirname "$0")"
here=$PWD
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT

rm -f ./*.kdbx ./*.key ./*.keyx fixtures.json
pw='correct horse battery'
manifest=$HOME/manifest.tsv
: >"$manifest"

# record FILE PASSWORD|- KEYFILE|-
record() {
  local file=$1 pass=$2 key=$3 args=(-q)
  [ "$key" != - ] && args+=(-k "$key")
  [ "$pass" = - ] && args+=(--no-password)
  local info
  if [ "$pass" = - ]; then
    info=$(keepassxc-cli db-info "${args[@]}" "$file" 2>/dev/null)
  else
    info=$(printf '%s\n' "$pass" | keepassxc-cli db-info "${args[@]}" "$file" 2>/dev/null)
  fi
  local cipher kdf
  cipher=$(sed -n 's/^Cipher: //p' <<<"$info")
  kdf=$(sed -n 's/^KDF: //p' <<<"$info")
  [ -n "$cipher" ] && [ -n "$kdf" ] || { echo "keepassxc-cli cannot open $file" >&2; exit 1; }
  printf '%s\t%s\t%s\t%s\t%s\n' "$file" "$pass" "$key" "$cipher" "$kdf" >>"$manifest"
  echo "$file: $cipher, $kdf"
}

# kx31 NAME PASSWORD|- KEYFILE|-
kx31() {
  local file=$1 pass=$2 key=$3 args=(-q)
  [ "$key" != - ] && args+=(--set-key-file "$key")
  if [ "$pass" = - ]; then
    keepassxc-cli db-create "${args[@]}" "$file" </dev/null
  else
    printf '%s\n%s\n' "$pass" "$pass" | keepassxc-cli db-create "${args[@]}" -p "$file" >/dev/null 2>&1
  fi
  record "$file" "$pass" "$key"
}

# Key files.
python3 - <<'EOF'
import base64, os
open('keyfile-raw-32-bytes.key', 'wb').write(os.urandom(32))
open('keyfile-hex-64-digits.key', 'wb').write(os.urandom(32).hex().upper().encode())
open('keyfile-binary-1000-bytes.key', 'wb').write(os.urandom(1000))
open('keyfile-xml-v1.key', 'wb').write(
    b'<?xml version="1.0" encoding="utf-8"?>\n<KeyFile>\n\t<Meta>\n\t\t<Version>1.00</Version>\n\t</Meta>\n'
    b'\t<Key>\n\t\t<Data>' + base64.b64encode(os.urandom(32)) + b'</Data>\n\t</Key>\n</KeyFile>\n')
open('keyfile-xml-v2-not-hex-bom.keyx', 'wb').write(
    b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n<KeyFile>\n<Meta><Version>2.0</Version></Meta>\n'
    b'<Key><Data Hash="00000000">not hexadecimal</Data></Key>\n</KeyFile>\n')
open('keyfile-xml-v3.keyx', 'wb').write(
    b'<?xml version="1.0" encoding="UTF-8"?>\n<KeyFile>\n<Meta><Version>3.0</Version></Meta>\n'
    b'<Key><Data Hash="00000000">00112233445566778899AABBCCDDEEFF</Data></Key>\n</KeyFile>\n')
EOF

# KDBX 3.1 from keepassxc-cli.
kx31 kdbx31-password.kdbx "$pw" -
kx31 kdbx31-keyfile-xml-v2.kdbx - keyfile-xml-v2-keepassxc.keyx
kx31 kdbx31-keyfile-raw-32.kdbx - keyfile-raw-32-bytes.key
kx31 kdbx31-keyfile-hex-64.kdbx - keyfile-hex-64-digits.key
kx31 kdbx31-keyfile-binary-1000.kdbx - keyfile-binary-1000-bytes.key
kx31 kdbx31-keyfile-xml-v1.kdbx - keyfile-xml-v1.key
kx31 kdbx31-password-and-keyfile.kdbx "$pw" keyfile-xml-v2-keepassxc.keyx
# Content: groups-entries.xml (nested groups, protected strings, history, an attachment, a
# recycle bin) imported by keepassxc-cli, which writes 3.1 with the Salsa20 inner stream.
printf '%s\n%s\n' "$pw" "$pw" | keepassxc-cli import -q -p groups-entries.xml kdbx31-groups-entries.kdbx >/dev/null 2>&1
record kdbx31-groups-entries.kdbx "$pw" -

# The KeePassXC key file with a Hash that does not match its data.
python3 - <<'EOF'
import re
text = open('keyfile-xml-v2-keepassxc.keyx').read()
h = re.search(r'Hash="([0-9A-Fa-f]{8})"', text).group(1)
wrong = '%08X' % (int(h, 16) ^ 1)
open('keyfile-xml-v2-wrong-hash.keyx', 'w').write(text.replace(h, wrong))
EOF

# KDBX 4.x from pykeepass: NAME CIPHER MINOR GZIP KDF PARAMS... [--password] [--keyfile]
py4() {
  local file=$1
  shift
  local pass=- key=- a=("$@")
  for ((i = 0; i < ${#a[@]}; i++)); do
    [ "${a[$i]}" = --password ] && pass=${a[$((i + 1))]}
    [ "${a[$i]}" = --keyfile ] && key=${a[$((i + 1))]}
  done
  /usr/bin/python3 "$here/make_pykeepass.py" "$here" "$file" "$@"
  record "$file" "$pass" "$key"
}

py4 kdbx40-chacha20-argon2id.kdbx chacha20 0 1 argon2id M=4194304 I=1 P=2 V=0x13 --password "$pw"
py4 kdbx41-aes-argon2d-v10-no-gzip.kdbx aes256 1 0 argon2d M=1048576 I=1 P=1 V=0x10 --password "$pw"
py4 kdbx41-twofish-argon2id-v10.kdbx twofish 1 1 argon2id M=2097152 I=1 P=4 V=0x10 --password "$pw"
py4 kdbx40-aes-aeskdf.kdbx aes256 0 1 aeskdf R=60000 --password "$pw"
py4 kdbx41-chacha20-aeskdf-v4-id.kdbx chacha20 1 1 aeskdf4 R=6000 --password "$pw"
py4 kdbx41-argon2d-password-and-keyfile.kdbx chacha20 1 1 argon2d M=8388608 I=1 P=8 V=0x13 \
  --password "$pw" --keyfile keyfile-xml-v2-keepassxc.keyx
py4 kdbx41-argon2id-keyfile-hex-64.kdbx aes256 1 1 argon2id M=1048576 I=1 P=1 V=0x13 \
  --keyfile keyfile-hex-64-digits.key
# Content like the 3.1 file's, with the ChaCha20 inner stream, and a 1.1 MB random attachment so
# that the payload takes two HMAC blocks.
py4 kdbx41-chacha20-entries-two-blocks.kdbx chacha20 1 1 argon2id M=1048576 I=1 P=2 V=0x13 content=1 attach=1100000 \
  --password "$pw"
# Public custom data (a variant dictionary with one item) and a field of id 1.
py4 kdbx41-public-custom-and-field-1.kdbx chacha20 1 1 argon2id M=1048576 I=1 P=1 V=0x13 \
  custom=0001420300000061626301000000ff00 comment=6a7573742061206e6f7465 --password "$pw"

python3 - "$manifest" <<'EOF'
import json, sys
rows = []
for line in open(sys.argv[1]):
    f, p, k, cipher, kdf = line.rstrip('\n').split('\t')
    rows.append({'file': f, 'password': None if p == '-' else p, 'keyfile': None if k == '-' else k,
                 'cipher': cipher, 'kdf': kdf})
json.dump(rows, open('fixtures.json', 'w'), indent=1)
open('fixtures.json', 'a').write('\n')
EOF
chmod 644 ./*.kdbx ./*.key ./*.keyx
echo "wrote $(grep -c '"file"' fixtures.json) databases"

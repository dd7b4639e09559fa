#!/usr/bin/env python3
"""Builds the seed corpora in fuzz/corpus/<target>/ from the project's fixtures (tests/data).

Run from anywhere; it rewrites only the files whose names start with "seed-". Inputs found by
fuzzing and kept for regression live in fuzz/regress/ and are not touched.
"""
import base64
import json
import os
import pathlib

here = pathlib.Path(__file__).resolve().parent
data = here.parent / "tests" / "data"
corpus = here / "corpus"
MAX_SEED = 64 * 1024


def put(target, name, content):
    d = corpus / target
    d.mkdir(parents=True, exist_ok=True)
    if isinstance(content, str):
        content = content.encode()
    (d / ("seed-" + name)).write_bytes(content)


def clear():
    for d in corpus.glob("*"):
        for f in d.glob("seed-*"):
            f.unlink()


def load(rel):
    return json.loads((data / rel).read_text())


clear()

# JSON: every fixture that is JSON and not large.
for f in sorted(data.rglob("*.json")):
    if f.stat().st_size <= MAX_SEED:
        name = str(f.relative_to(data)).replace("/", "-")
        put("json_parse", name, f.read_bytes())
        put("json_decode", name, f.read_bytes())

# Password exports: every CSV fixture of the importer.
for f in sorted((data / "importer").glob("*.csv")):
    put("import_csv", f.name, f.read_bytes())

# JSON exports behind a selector byte: 0 + a file for Parse, 1 + an export.data for the 1PUX
# parser.
for f in sorted((data / "importer").glob("*.json")):
    if not f.name.endswith(".golden.json"):
        put("import_json", f.name, b"\x00" + f.read_bytes())
export_data = (data / "importer" / "1pux" / "export.data").read_bytes()
put("import_json", "1pux-export.data", b"\x01" + export_data)
put("import_json", "1pux-compact", b"\x01" + json.dumps(json.loads(export_data), separators=(",", ":")).encode())

# Zip exports, written by Python's zipfile (deflated), the entries as the fixtures have them.
import io
import zipfile


def archive(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, content in files:
            # A fixed time, so that the seeds come out the same every time.
            info = zipfile.ZipInfo(name, date_time=(2024, 3, 1, 10, 15, 30))
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
            z.writestr(info, content)
    return buf.getvalue()


onepux = data / "importer" / "1pux"
dashlane = data / "importer" / "dashlane-zip"
put("import_zip", "1pux", archive([("export.attributes", (onepux / "export.attributes").read_bytes()),
                                    ("export.data", export_data), ("files/", b"")]))
put("import_zip", "1pux-nested", archive([("Export/", b""), ("Export/EXPORT.DATA", export_data)]))
tables = [(n, (dashlane / n).read_bytes()) for n in ("credentials.csv", "securenotes.csv", "payments.csv", "README.txt")]
put("import_zip", "dashlane", archive(tables))
put("import_zip", "dashlane-empty-notes", archive([tables[0], ("securenotes.csv", b"")]))
put("import_zip", "both", archive([tables[0], ("a/export.data", b'{"accounts":[]}')]))
attachments = data / "importer" / "1pux-attachments"
put("import_zip", "1pux-attachments", archive([("export.attributes", (attachments / "export.attributes").read_bytes()),
                                                ("export.data", (attachments / "export.data").read_bytes()),
                                                ("files/", b""), ("files/docA__return-2023.pdf", b"%PDF-1.4 a")]))

record = {
    "Kind": "commit", "Epoch": 3, "Collection": "bookmarks", "Seq": 18446744073709551615,
    "Small": -2147483648, "Byte": 255, "Flag": True, "Ratio": 0.1, "Mode": 1,
    "Prev": list(range(32)), "Blob": base64.b64encode(bytes(range(40))).decode(),
    "At": "2024-02-29T23:59:59.123456789+05:30",
    "Leaves": [{"id": "a", "n": 1, "sig": "AAEC", "extra": [1, {"x": None}]}, {"id": "b", "sig": [1, 2, 3]}],
    "ByName": {"x": {"id": "x"}, "y": {"ID": "y", "N": -5}},
    "Keys": {"1": "AQID", "10": None, "4294967295": ""},
    "Maybe": {"id": "m"}, "Owned": None, "Names": ["\u00e9", "\ud83d\ude00", "<&>"],
    "Payload": {"a": [1, 2.5e-7, "s"]}, "Any": [True, False, None, 1e400], "Opt": 0,
}
put("json_decode", "record.json", json.dumps(record))
put("json_decode", "record-min.json", '{"collection":"x"}')
put("json_decode", "record-dups.json", '{"Collection":"a","collection":"b","SEQ":1,"Seq":"2"}')
put("json_parse", "escapes.json", r'["\u0000\ud800\udc00\ud800 \"\\\/\b\f\n\r\t", -0, 1E+2, 1e-400, 123456789012345678901234567890]')
put("json_parse", "nested.json", "[" * 50 + "{}" + "]" * 50)

# Text forms, behind a selector byte: 0 hex, 1 Base32, 2 Base64, 3 RFC 3339, 4 UTF-8.
acct = load("keys/account_fixture.json")
put("bytes", "hex", b"\x00" + acct["secret"].encode())
put("bytes", "hex-upper", b"\x00" + acct["master_key"].upper().encode())
put("bytes", "base32", b"\x01" + acct["account_id"].encode())
put("bytes", "base32-code", b"\x01" + acct["kit_uri"].split(":")[-1].encode())
put("bytes", "base64", b"\x02" + base64.b64encode(bytes.fromhex(acct["secret"])))
put("bytes", "base64-pad", b"\x02" + base64.b64encode(b"ab"))
for i, t in enumerate(["0001-01-01T00:00:00Z", "2024-02-29T23:59:59.123456789+05:30",
                       "1970-01-01T00:00:00-23:59", "2262-04-11T23:47:16.854775807Z"]):
    put("bytes", f"time-{i}", b"\x03" + t.encode())
put("bytes", "utf8", b"\x04" + "a\u00e9\u20ac\U0001f600".encode() + b"\xed\xa0\x80\xc0\xaf\xff")

# Recovery words and codes.
for i, v in enumerate(load("testvectors/bip39_vectors_32byte.json")["vectors"]):
    put("recovery", f"bip39-{i}", v["mnemonic"])
put("recovery", "account-words", "  " + acct["mnemonic"].upper() + "\n")
put("recovery", "account-code", acct["kit_uri"])
put("recovery", "account-code-wrapped", " VANTREL:V1:" + acct["kit_uri"].split(":")[-1][:20] + "\r\n" + acct["kit_uri"].split(":")[-1][20:].lower() + " ")

# Sealed blobs.
env = load("envelope/blob_fixed_salt.json")
put("envelope", "blob-fixed-salt", bytes.fromhex(env["blob"]))
put("envelope", "plaintext", bytes.fromhex(env["plaintext"]))

# HPKE: 0 + enc||ct (opened under the target's fixed key), 1 + a public key.
for i, v in enumerate(load("testvectors/xwing_mlkem768x25519.json")["vectors"][:3]):
    put("hpke", f"xwing-pk-{i}", b"\x01" + bytes.fromhex(v["pk"]))
    put("hpke", f"xwing-ct-{i}", b"\x00" + bytes.fromhex(v["ct"]) + bytes(32))

# Property lists.
for f in sorted((data / "safaribm").iterdir()):
    ext = {".bplist": "plist_binary", ".xml": "plist_xml", ".gnustep": "plist_text", ".openstep": "plist_text"}.get(f.suffix)
    if ext and f.stat().st_size <= MAX_SEED:
        put(ext, f.name, f.read_bytes())

# Tree documents, changes and remote trees: parts separated by "\n--\n".
SEP = "\n--\n"
tree = (data / "tree" / "small-tree.json").read_text().strip()
tree_change = json.dumps({
    "add": [{"ID": "n1", "Kind": 2, "Title": "x", "URL": "https://x.example/"}, {"ID": "d1", "Kind": 1, "Title": "D"}],
    "update": [{"ID": "b", "Kind": 2, "Title": "renamed", "URL": "https://e.example/"}],
    "children": {"toolbar": ["b", "n1", "f", "d1"], "f": []},
    "delete": ["s"],
    "tombs": {"t1": {"Fingerprint": list(range(32)), "DeletedAt": 1}},
    "untomb": ["old"],
}, separators=(",", ":"))
put("tree", "small-tree", tree)
put("tree", "small-tree-change", tree + SEP + tree_change)
put("tree", "small-tree-change-merge", tree + SEP + tree_change + SEP + tree.replace("Café", "Cafe"))
put("tree", "empty-change", "{}" + SEP + "{}" + SEP + tree)

# 1Password: an SDK item, a model item to write onto it, an error text and its secrets.
op_item = json.dumps({
    "id": "i1", "title": "Bank", "category": "Login", "vaultId": "v1", "version": 3, "notes": "n", "tags": ["a"],
    "websites": [{"url": "https://a", "label": "home", "autofillBehavior": "Never"}],
    "sections": [{"id": "s1", "title": "Extra"}, {"id": "add more", "title": ""}],
    "fields": [{"id": "username", "title": "username", "fieldType": "Text", "value": "alice"},
               {"id": "password", "title": "password", "fieldType": "Concealed", "value": "pw"},
               {"id": "pk", "title": "Passkey", "fieldType": "Unsupported", "value": ""},
               {"id": "onetimepassword", "title": "one-time password", "sectionId": "add more", "fieldType": "Totp",
                "value": "jbsw y3dp"},
               {"id": "f1", "title": "PIN", "sectionId": "s1", "fieldType": "Concealed", "value": "1234"},
               {"id": "f2", "title": "mail", "fieldType": "Email", "value": "a@b"}],
    "files": [{"attributes": {"name": "f", "id": "f1", "size": 1}, "sectionId": "s1", "fieldId": "x"}],
    "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-02T00:00:00Z"})
op_model = json.dumps({
    "ref": {"connector": "op", "container": "v1", "id": "i1"}, "type": "login", "title": "Bank 2", "username": "bob",
    "password": "pw2", "urls": ["https://b", "https://a"], "totp": "",
    "fields": [{"name": "PIN", "value": "9", "section": "Moved"}, {"name": "code", "value": "otpauth://totp/x"}],
    "modified": "0001-01-01T00:00:00Z"})
op_error = "bad value pw2 for ops_abcDEF123 at OTPAUTH://totp/x?secret=ABC"
put("onepassword", "login-update", op_item + SEP + op_model + SEP + op_error + SEP + "pw2\nabc\nBank 2")
# Connect items: one with kept members, a misstored one-time password and a section.
oc_item = json.dumps({
    "id": "i1", "title": "Bank", "vault": {"id": "v1"}, "category": "LOGIN", "version": 3, "x": {"k": [1]},
    "updatedAt": "2026-01-02T03:04:05.5Z", "urls": [{"href": "https://bank.example", "primary": True, "y": 1}],
    "sections": [{"id": "s1", "label": "Extra"}], "files": [{"id": "f"}],
    "fields": [{"id": "username", "purpose": "USERNAME", "type": "STRING", "value": "me", "totp": "1"},
               {"id": "password", "purpose": "PASSWORD", "type": "CONCEALED", "value": "pw"},
               {"id": "o", "type": "CONCEALED", "value": "otpauth://totp/x?secret=ABC", "section": {"id": "s1"}},
               {"id": "k", "type": "SSHKEY", "value": "-"}]})
put("opconnect_item", "login-update", oc_item + SEP + op_model)
put("opconnect_item", "note-create", "{}" + SEP + op_model.replace('"login"', '"note"'))
# Raw requests to the fake Connect server.
for name, req in [
        ("vaults", "GET /v1/vaults/\nAuthorization: Bearer tok\n\n"),
        ("post", "POST /v1/vaults/family/items\nAuthorization: Bearer tok\n\n"
                 '{"title":"N","vault":{"id":"family"},"fields":[{"type":"OTP","id":5}]}'
                 "\n--\nGET /v1/vaults/family/items/newitem0000000000000000001\nAuthorization: Bearer tok\n\n"),
        ("put", "PUT /v1/vaults/family/items/i1\nAuthorization: Bearer tok\n\n"
                '{"vault":{"id":"family"},"version":9}'),
        ("no-token", "DELETE /v1/vaults/family/items/i1\n\n")]:
    put("opconnect_server", name, req.replace("\\n", "\n"))
put("onepassword", "note-create", "{}" + SEP + op_model.replace('"login"', '"note"') + SEP + "x" + SEP + "")

# bw's answers: standard output, standard error, the operation.
put("bitwarden_run", "status", '{"success":true,"data":{"object":"template","template":{"serverUrl":null,"status":"locked"}}}' + SEP + "" + SEP + "status")
put("bitwarden_run", "warning-first", 'A new version is available.\n{"success":false,"message":"Organization not found."}' + SEP + "" + SEP + "list collections")
put("bitwarden_run", "rate-limit", '{"success":false,"message":"Rate limit exceeded. Try again later."}' + SEP + "HTTP 429" + SEP + "sync")
put("bitwarden_run", "withheld", '{"success":false,"message":"Error: {\\"password\\":\\"x\\"}"}' + SEP + "at Object.<anonymous>" + SEP + "get item")
# Pasted Connect server credentials, then docker's output.
creds = '{"verifier":{"salt":"s","localHash":"h"},"encCredentials":{"kid":"k","enc":"A256GCM","data":"d"},"version":"2","deviceUuid":"u","uniqueKey":{"alg":"A256GCM"}}'
creds64 = base64.b64encode(creds.encode()).decode()
put("connect_host", "json", creds + SEP + "running\nexited\nrunning\n")
put("connect_host", "base64-lines", "\n".join(creds64[i:i + 64] for i in range(0, len(creds64), 64)) + SEP + "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?")
put("connect_host", "urlsafe", base64.urlsafe_b64encode(creds.encode()).decode().rstrip("=") + SEP + " Pulling connect-api\n" + "x" * 250)
put("connect_host", "missing", '{"verifier":{},"encCredentials":{}}' + SEP + "")
put("connect_host", "token", "eyJhbGciOiJub25lIn0.eyJkZW1vIjoxfQ.dmFudHJlbA" + SEP + "restarting running")
# bw's list and item answers, and a model item written onto the item.
bw_item = '{"id":"c1","organizationId":null,"collectionIds":[],"type":1,"name":"Mail","notes":null,"favorite":false,"reprompt":1,"login":{"username":"me","password":"pw","totp":"jbsw y3dp","uris":[{"match":3,"uri":"https://a.example"}],"fido2Credentials":[]},"fields":[{"name":"S: h","value":"v","type":1,"linkedId":null},{"name":"1Password tags","value":"a, b","type":0}],"passwordHistory":[{"password":"old"}],"revisionDate":"2026-01-01T00:00:00.000Z"}'
bw_model = '{"ref":{"connector":"bw","container":"personal","id":"c1"},"type":"login","title":"Mail 2","username":"me","password":"new","urls":["https://b.example","https://a.example"],"totp":"otpauth://totp/Mail?secret=JBSWY3DP","fields":[{"name":"h","value":"v","concealed":true,"section":"S"}],"tags":["a"],"modified":"0001-01-01T00:00:00Z"}'
put("bitwarden_items", "login", '{"object":"list","data":[' + bw_item + ',{"id":"k","type":3.0,"card":{"number":"4111"}}]}' + SEP + bw_item + SEP + bw_model)
put("bitwarden_items", "note", '[]' + SEP + '{"id":"n","type":2,"name":"N","secureNote":{"type":0},"fields":[]}' + SEP + bw_model.replace('"login"', '"note"'))

entry = (data / "vault" / "full-entry.json").read_text().strip()
vault_doc = '{"items":{"e1":%s,"e2":{"type":"note","mod":5}},"folders":{"work":{"name":"Work","mod":1},"imported":{"name":"Imported","mod":0}}}' % entry
vault_change = '{"put":{"e3":%s},"del":["e2"],"folders":{"home":{"name":"Home","mod":9}},"delFolders":["work"]}' % entry
put("vault", "doc", vault_doc)
put("vault", "doc-change", vault_doc + SEP + vault_change)
put("vault", "doc-change-merge", vault_doc + SEP + vault_change + SEP + vault_doc.replace("Bank", "Bank 2"))

# Server records behind a selector byte: 0 head, 1 snapshot statement, 2 member device,
# 3 device keys.
heads = load("auth/head.json")
put("records", "head-first", b"\x00" + heads["first"]["json"].encode())
put("records", "head-second", b"\x00" + heads["second"]["json"].encode())
put("records", "statement", b"\x01" + load("auth/snapshot.json")["json"].encode())
proof = load("member/device_proof.json")
device = {"SignPub": base64.b64encode(bytes.fromhex(proof["sign_pub"])).decode(),
          "KEMPub": base64.b64encode(bytes.fromhex(proof["kem_pub"])).decode(),
          "Collections": ["bookmarks", "passwords"],
          "Proof": base64.b64encode(bytes.fromhex(proof["proof"])).decode()}
put("records", "device", b"\x02" + json.dumps(device).encode())
put("records", "device-keys", b"\x03" + proof["keys_json"].encode())

# Safari's file in every form the fixtures have.
for f in sorted((data / "safaribm").iterdir()):
    if f.suffix in (".bplist", ".xml", ".gnustep", ".openstep") and f.stat().st_size <= MAX_SEED:
        put("safari_load", f.name, f.read_bytes())

def request_lines(test, start):
    """The raw-string request lines of a test's table, one per line."""
    lines = []
    for line in (here.parent / "tests" / test).read_text().splitlines():
        line = line.strip()
        if line.startswith(start):
            lines.append(line[line.index('R"(') + 3:line.index(')"')])
    return "\n".join(lines) + "\n"


# Request lines for vantrel-core, several per input.
put("rpc", "rpc-test-lines", request_lines("vnmac/rpc_test.cpp", '{R"({"jsonrpc"'))
identity = (data / "vnmac" / "state_golden_identity.json").read_text().strip()
session = [
    '{"jsonrpc":"2.0","id":1,"method":"status"}',
    '{"jsonrpc":"2.0","id":2,"method":"setSafariPath","params":{"path":"/tmp//x/../Safari/"}}',
    '{"jsonrpc":"2.0","id":3,"method":"setSafariOff","params":{"off":true}}',
    '{"jsonrpc":"2.0","id":4,"method":"newSecret"}',
    '{"jsonrpc":"2.0","id":5,"method":"unlock","params":{"device":%s}}' % identity,
    '{"jsonrpc":"2.0","id":6,"method":"status"}',
    '{"jsonrpc":"2.0","id":7,"method":"forget"}',
    '{"jsonrpc":"2.0","method":"version"}',
]
put("rpc", "session", "\n".join(session) + "\n")
words = " ".join(load("testvectors/bip39_vectors_32byte.json")["vectors"][1]["mnemonic"].split())
enrol = [
    '{"jsonrpc":"2.0","id":1,"method":"create","params":{"secret":"%s","name":" Mac "}}' % words,
    '{"jsonrpc":"2.0","id":2,"method":"status"}',
    '{"jsonrpc":"2.0","id":3,"method":"forget"}',
    '{"jsonrpc":"2.0","id":4,"method":"join","params":{"secret":"1. %s","replace":true}}' % words.upper(),
    '{"jsonrpc":"2.0","id":5,"method":"create","params":{"secret":"%s"}}' % acct["kit_uri"],
]
put("rpc", "enrol", "\n".join(enrol) + "\n")
# Request lines for vantrel-passwords: the framing test's lines, and a session with the key.
put("passwords_rpc", "rpc-test-lines", request_lines("vnpasswords/rpc_test.cpp", '{R"({'))
device = json.loads(identity)
device["Collections"] = ["bookmarks", "vault"]
pw_key = base64.b64encode(bytes(range(32))).decode()
pw_session = [
    '{"jsonrpc":"2.0","id":1,"method":"status"}',
    '{"jsonrpc":"2.0","id":2,"method":"setRules","params":{"rules":[]}}',
    '{"jsonrpc":"2.0","id":3,"method":"open","params":{"device":%s,"key":"%s"}}' % (json.dumps(device), pw_key),
    '{"jsonrpc":"2.0","id":4,"method":"getRules"}',
    '{"jsonrpc":"2.0","id":5,"method":"setRules","params":{"rules":[{"id":"r2","name":"x","source":{"connector":"b",'
    '"container":"c1"},"target":{"connector":"a","container":"c2"},"mode":"copy","deleteAction":"archive"}]}}',
    '{"jsonrpc":"2.0","id":6,"method":"lock","params":{"connector":"a"}}',
    '{"jsonrpc":"2.0","id":7,"method":"unlock","params":{"connector":"b","password":"pw"}}',
    '{"jsonrpc":"2.0","id":8,"method":"listContainers","params":{"connector":"a","refresh":true}}',
    '{"jsonrpc":"2.0","id":9,"method":"apply","params":{"ruleId":"r2","pass":{"index":1,"total":1}}}',
    '{"jsonrpc":"2.0","id":10,"method":"listConnectors"}',
    '{"jsonrpc":"2.0","method":"status","params":{"refresh":true}}',
    '{"jsonrpc":"2.0","id":11,"method":"ping","params":[1]}',
]
put("passwords_rpc", "session", "\n".join(pw_session) + "\n")
put("passwords_rpc", "garbage", '{"jsonrpc":"2.0","id":[{"a":1e999}],"method":"open","params":{"key":5}}\n\n[1]\nnull\n{"id":1}')

put("rpc", "garbage", '{"jsonrpc":"2.0","id":[{"a":1e999}],"method":"\\u0000"}\n\n[1,2]\nnull\n{"id":1}')

# The state file: 0 + state.json, 1 + secret plaintext, 2 + sealed bytes.
golden = (data / "vnmac" / "state_golden.json").read_bytes()
put("state", "golden", b"\x00" + golden)
put("state", "golden-secret", b"\x01" + (data / "vnmac" / "state_golden_secret.json").read_bytes())
put("state", "golden-sealed", b"\x02" + base64.b64decode(json.loads(golden)["sealed"]))
put("state", "empty", b"\x00{}")

# Membership logs. A script (selector 2) builds a log through the entry makers: the collections
# of the new account, then pairs (operation, argument); see member_fuzz.cpp.
def member_op(kind, signer=None):
    for v in range(256):
        if v % 3 == kind and ((signer is None and not v & 0x80) or
                              (signer is not None and v & 0x80 and (v >> 5) % 3 == signer)):
            return v


def member_arg(idx, bits=None, rot=None):
    for v in range(256):
        if v % 3 == idx and (bits is None or (v >> 2) & 0xF == bits) and \
                (rot is None or (v & 1, (v >> 1) & 0xF) == rot):
            return v


script = b"\x02" + bytes([
    3,
    member_op(0), member_arg(0, 3),         # the root adds device 0 (bookmarks, meta)
    member_op(0), member_arg(1, 1),         # the root adds device 1 (bookmarks)
    member_op(2, 0), 0,                     # device 0 rotates
    member_op(1), member_arg(1),            # the root removes device 1
    member_op(2), member_arg(0, rot=(1, 4)),  # the root rotates, adding "passwords"
    member_op(0, 0), member_arg(2, 1),      # device 0 adds device 2 (bookmarks)
    member_op(2, 2), 0,                     # device 2 may not rotate
    member_op(1, 2), member_arg(2),         # device 2 removes itself
])
put("member", "script", script)
put("member", "script-short", b"\x02\x01" + bytes([member_op(0), member_arg(0, 1)]))

# The log that script makes, as the server would serve it (selectors 0 and 1). Made by the
# target itself, so only when a build of it is at hand; the files are kept otherwise.
import subprocess
import tempfile
binary = here.parent / "build" / "asan" / "fuzz" / "fuzz_member"
if binary.exists():
    with tempfile.NamedTemporaryFile() as tmp:
        tmp.write(script)
        tmp.flush()
        out = subprocess.run([str(binary), tmp.name], env={**os.environ, "VN_FUZZ_VERBOSE": "1"},
                             capture_output=True, check=True).stdout.decode().splitlines()[0]
    log = json.loads(out)
    log["Seen"] = {"somedevice": "2026-10-21T09Z", "other": "bad"}
    text = json.dumps(log, separators=(",", ":")).encode()
    (corpus / "member" / "made-log").write_bytes(b"\x00" + text)
    (corpus / "member" / "made-log-resign").write_bytes(b"\x01" + text)
    (corpus / "member" / "made-log-genesis").write_bytes(
        b"\x00" + json.dumps({"Entries": log["Entries"][:1]}, separators=(",", ":")).encode())

# Account-server replies: call (0 log, 1 devices, 2 the real log with the input as last-seen
# hours), status (0 is 200, 5 is 400, 9 is 409, 13 is 500), body.
made_log = corpus / "member" / "made-log"
if made_log.exists():
    served = made_log.read_bytes()[1:]
    put("client", "other-account-log", b"\x00\x00" + served)
    put("client", "other-account-devices", b"\x01\x00" + served)
put("client", "refusal", b"\x00\x09" + json.dumps({"Error": "log changed", "Code": "log_changed"}).encode())
put("client", "refusal-not-json", b"\x01\x0d<html>busy</html>")
put("client", "empty-log", b"\x00\x00{\"Entries\":[]}")
put("client", "seen", b"\x02\x00" + json.dumps({"a": "2026-10-21T09Z", "b": "2026-13-01T00Z", "c": ""}).encode())
put("client", "seen-text", b"\x02\x002026-02-29T23Z")

# Server records, continued: 4 log reply, 5 pull reply, 6 refusal, 7 create account,
# 8 append, 9 pull request, 10 commit, 11 snapshot.
h1 = json.loads(heads["first"]["json"])
h2 = json.loads(heads["second"]["json"])
statement = json.loads(load("auth/snapshot.json")["json"])
blob = base64.b64encode(bytes.fromhex(env["blob"])).decode()
if made_log.exists():
    put("records", "log-reply", b"\x04" + made_log.read_bytes()[1:])
    entries = json.loads(made_log.read_bytes()[1:])["Entries"]
    put("records", "create-account", b"\x07" + json.dumps({"Init": entries[0], "First": entries[1], "PoW": 12345}).encode())
    put("records", "append", b"\x08" + json.dumps({"Entry": entries[2]}).encode())
pull = {"HeadSeq": 2, "Heads": [h1, h2], "Snapshot": {"Seq": 1, "Epoch": 3, "Blob": blob, "Statement": statement},
        "Commits": [{"Seq": 2, "Head": h2, "Blob": blob}], "More": True}
put("records", "pull-reply", b"\x05" + json.dumps(pull).encode())
put("records", "pull-reply-empty", b"\x05" + b'{"HeadSeq":0,"Heads":null,"Snapshot":null,"Commits":null,"More":false}')
put("records", "refusal", b"\x06" + b'{"Error":"the log changed","Code":"log_changed"}')
put("records", "pull-request", b"\x09" + b'{"Collection":"bookmarks","Since":4611686018427387904,"HeadsFrom":1}')
put("records", "commit", b"\x0a" + json.dumps({"Collection": "bookmarks", "Epoch": 3, "Blob": blob, "Head": h2}).encode())
put("records", "snapshot", b"\x0b" + json.dumps({"Collection": "bookmarks", "Seq": 1, "Blob": blob, "Statement": statement}).encode())

# KeePass files (kdbx_header): the peers' databases, the key-derivation dictionaries of the 4.x
# ones, every key file.
kdbx = data / "kdbx"
for f in sorted(kdbx.glob("*.kdbx")):
    raw = f.read_bytes()
    put("kdbx_header", f.name, raw[:MAX_SEED])
    if raw[10] == 4:
        pos = 12
        while pos + 5 <= len(raw):
            fid, n = raw[pos], int.from_bytes(raw[pos + 1:pos + 5], "little")
            if fid == 11:
                put("kdbx_header", f.stem + "-kdf", raw[pos + 5:pos + 5 + n])
            if fid == 0:
                break
            pos += 5 + n
for f in sorted(list(kdbx.glob("*.key")) + list(kdbx.glob("*.keyx"))):
    put("kdbx_header", f.name, f.read_bytes())

# KeePass documents (kdbx_xml): what keepassxc-cli exports of each fixture (when it is
# installed; a folder of its own as HOME, the password on standard input), the XML that the
# 3.1 content fixture was imported from, and small documents at the tree's edges.
def keepassxc_exports():
    cli = "/usr/bin/keepassxc-cli"
    if not os.access(cli, os.X_OK):
        print("keepassxc-cli not found: no exports among the kdbx_xml seeds")
        return
    with tempfile.TemporaryDirectory() as home:
        for fx in load("kdbx/fixtures.json"):
            if fx["cipher"].startswith("Twofish"):
                continue
            args = [cli, "export", "-q", "-f", "xml"]
            if fx["keyfile"]:
                args += ["-k", str(kdbx / fx["keyfile"])]
            if fx["password"] is None:
                args.append("--no-password")
            args.append(str(kdbx / fx["file"]))
            out = subprocess.run(args, input=((fx["password"] or "") + "\n").encode(), capture_output=True,
                                 env={"HOME": home, "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}, check=True).stdout
            if len(out) <= MAX_SEED:
                put("kdbx_xml", fx["file"].replace(".kdbx", ".xml"), out)


keepassxc_exports()
put("kdbx_xml", "groups-entries.xml", (kdbx / "groups-entries.xml").read_bytes())
for name, doc in {
    "bom-mixed-content": "\ufeff<a>x<e/>y<p:b xmlns:p='u' p:c='1&#10;2'>  <![CDATA[<z>]]></p:b></a>",
    "comments-and-pis": "<?xml version='1.0' encoding='utf-8'?>\n<!-- c --><?pi x?><KeePassFile><Meta/><!-- c --><Root><Group><Entry><String><Key>Password</Key><Value Protected='True'>cGFzcw==</Value></String></Entry></Group></Root></KeePassFile>\n<!-- after -->",
    "deep": "<e>" * 256 + "</e>" * 256,
    "references": "<a b='&quot;&amp;&lt;&gt;&apos;&#x9;&#13;'>&#x1F511;&#65;&amp;</a>",
    "entity-declaration": "<!DOCTYPE a [<!ENTITY x 'boom'>]><a>&x;</a>",
}.items():
    put("kdbx_xml", name, doc.encode())

# Payload layers (kdbx_blocks), first byte the layer, keys as fixed in the target: HMAC blocks
# and hashed blocks of the 3.1 content fixture's XML, gzip of it (one member and two), and its
# AES-256-CBC and ChaCha20 encryptions.
import gzip
import hashlib
import hmac

cipher_key = bytes((1 + i) & 0xFF for i in range(32))
hmac_base = bytes((0x40 + i) & 0xFF for i in range(64))
iv16 = bytes((0xA0 + i) & 0xFF for i in range(16))
sample = (kdbx / "groups-entries.xml").read_bytes()[:3000]


def hmac_blocks(payload, size):
    out = b""
    chunks = [payload[i:i + size] for i in range(0, len(payload), size)] + [b""]
    for index, chunk in enumerate(chunks):
        head = index.to_bytes(8, "little") + len(chunk).to_bytes(4, "little")
        key = hashlib.sha512(index.to_bytes(8, "little") + hmac_base).digest()
        out += hmac.new(key, head + chunk, hashlib.sha256).digest() + head[8:] + chunk
    return out


def hashed_blocks(payload, size):
    out = b""
    chunks = [payload[i:i + size] for i in range(0, len(payload), size)]
    for index, chunk in enumerate(chunks + [b""]):
        digest = hashlib.sha256(chunk).digest() if chunk else bytes(32)
        out += index.to_bytes(4, "little") + digest + len(chunk).to_bytes(4, "little") + chunk
    return out


put("kdbx_blocks", "hmac-blocks", b"\x00" + hmac_blocks(sample, 1000))
put("kdbx_blocks", "hmac-empty", b"\x00" + hmac_blocks(b"", 1000))
put("kdbx_blocks", "hashed-blocks", b"\x01" + hashed_blocks(sample, 1000))
put("kdbx_blocks", "gzip", b"\x02" + gzip.compress(sample, mtime=0))
put("kdbx_blocks", "gzip-two-members", b"\x02" + gzip.compress(sample[:100], mtime=0) + gzip.compress(b"x", mtime=0))
aes = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-K", cipher_key.hex(), "-iv", iv16.hex()], input=sample[:200],
                     capture_output=True, check=True).stdout
put("kdbx_blocks", "aes", b"\x03" + aes)
put("kdbx_blocks", "chacha20", b"\x04" + sample[:200])
put("kdbx_blocks", "all-layers", b"\x05" + gzip.compress(sample[:64], mtime=0))

# Collection fetch: pull pages for "bookmarks" (first byte 2) and "vault" (3), made valid by the
# target; blobs hold the plaintexts. Pages are separated by lines "--".
def b64(text):
    return base64.b64encode(text.encode()).decode()


def head(seq, device="A", log_seq=0):
    zero = [0] * 32
    return {"Version": 2, "AccountID": "", "Collection": "", "Seq": seq, "EntryHash": zero, "Prev": zero,
            "LogSeq": log_seq, "LogHash": zero, "Epoch": 0, "DeviceID": device, "Time": 1700000000 + seq, "Sig": ""}


def statement(seq, device="A", log_seq=0):
    zero = [0] * 32
    return {"AccountID": "", "Collection": "", "Seq": seq, "HeadHash": zero, "BlobHash": zero, "LogSeq": log_seq,
            "LogHash": zero, "Epoch": 0, "DeviceID": device, "Time": 1700000000, "Sig": ""}


def page(head_seq, heads=(), snapshot=None, commits=(), more=False):
    return json.dumps({"HeadSeq": head_seq, "Heads": list(heads), "Snapshot": snapshot, "Commits": list(commits),
                       "More": more})


def pages(*ps):
    return "\n--\n".join(ps)


kinds = {
    2: (corpus / "tree" / "seed-small-tree-change").read_text().split("\n--\n"),
    3: (corpus / "vault" / "seed-doc-change").read_text().split("\n--\n"),
}
for sel, (doc, change) in kinds.items():
    empty = "{}"
    commit = lambda seq, text, **kw: {"Seq": seq, "Head": head(seq, **kw), "Blob": b64(text)}
    snap = lambda seq, text, **kw: {"Seq": seq, "Epoch": 0, "Blob": b64(text), "Statement": statement(seq, **kw)}
    tag = "tree" if sel == 2 else "vault"
    # A snapshot at 1 with its head, and a change after it.
    put("collection", f"{tag}-snapshot-and-commit",
        bytes([sel]) + pages(page(2, snapshot=snap(1, doc), commits=[commit(1, empty), commit(2, change)])).encode())
    # Commits from the start, over two pages.
    put("collection", f"{tag}-commits-two-pages",
        bytes([sel]) + pages(page(2, commits=[commit(1, empty)], more=True), page(2, commits=[commit(2, change)])).encode())
    # A head listed ahead of the data (by the device removed later), then a snapshot after it.
    put("collection", f"{tag}-heads-then-snapshot",
        bytes([sel]) + pages(page(4, commits=[commit(1, empty, log_seq=2)], more=True),
                             page(4, heads=[head(2, device="B", log_seq=3)], more=True),
                             page(4, snapshot=snap(3, doc, log_seq=5), commits=[commit(3, empty), commit(4, change)])).encode())
    # A snapshot before any commit.
    put("collection", f"{tag}-snapshot-at-zero", bytes([sel]) + pages(page(0, snapshot=snap(0, doc))).encode())

# Typed texts of the password service: a selector byte (0 duration, 1 server address,
# 2 service-account token, 3 Connect token and item count), then the text.
for name, sel, text in [
        ("duration-mixed", 0, "1m30s"), ("duration-negative", 0, "-1.5h"),
        ("duration-max", 0, "9223372036854775807ns"), ("duration-micro", 0, "12\u00b5s"),
        ("server-https", 1, "https://vault.example.com:8443/path"), ("server-ftp", 1, "ftp://[::1]/"),
        ("op-token", 2, "ops_eyJhIjoxfQ"), ("op-token-padded", 2, "ops_eyJhIjoxfQ=="),
        ("connect-token", 3, "eyJhbGciOiJFUzI1NiJ9.e30.c2ln"), ("items", 3, "10000")]:
    put("typed_texts", name, bytes([sel]) + text.encode())
# The application's core-service client: vantrel-core's captured answers and standard error,
# and answers that are wrong in the ways the client must refuse.
client = data / "app" / "coreclient"
for f in sorted(client.glob("*.json")):
    put("coreclient", f.stem, f.read_bytes())
put("coreclient", "stderr", (client / "stderr-summaries.txt").read_bytes())
put("coreclient", "devices", '{"id":9,"result":{"devices":[{"name":"a","thisDevice":true,"added":"2026-01-01T00:00:00Z",'
    '"lastSeen":"2026-03-10T10:00:00Z"},{"name":"b","thisDevice":false}]}}')
put("coreclient", "sync", '{"id":3,"result":{"status":"confirm","deletes":60,"bookmarks":0,"changedSafari":0,'
    '"changedCloud":0,"triggerSafari":false,"conflicts":0,"replace":true,"pending":null,"waiting":false}}')
put("coreclient", "device", '{"id":4,"result":{"device":{"Account":"x","Keys":{"sign":"AA==","kem":"AA=="},'
    '"Collections":["bookmarks","vault"],"Big":9007199254740993}}}')
put("coreclient", "bad-kind", '{"id":5,"error":{"code":-32000,"message":"m","data":{"kind":5}}}')
put("coreclient", "summary-shapes", "vantrel-core: 2026/01/02 15:04:05 sync: ok after 2m3.5s\n"
    "vantrel-core: 2026/01/02 15:04:05 ping: ok after 12\u00b5s\n\n".encode() + b"\xff\xc3\nvn-passwords: saving state\r\n")
# The application's passwords link: replies of vantrel-passwords captured in demo mode, and
# replies that are wrong in the ways the link must refuse.
link = data / "app" / "pwlink"
for f in sorted(link.glob("*.json")):
    if f.stat().st_size <= MAX_SEED:
        put("pwlink", f.stem, f.read_bytes())
put("pwlink", "held-plan", '{"jsonrpc":"2.0","id":4,"error":{"code":-32001,"message":"plan needs approval",'
    '"data":{"guardReason":"2 of 4","plan":{"ruleId":"r","mode":"mirror","sourceCount":1,"targetCount":2,'
    '"actions":[{"kind":"update","title":"a","group":1}],"counts":{"update":1,"link":9223372036854775807},'
    '"needsApproval":true,"fingerprint":"f"},"declined":true}}}')
put("pwlink", "both", '{"id":1,"result":{"ruleId":"r"},"error":{"code":-32000,"message":"m","data":null}}')
put("pwlink", "empty", '{"jsonrpc":"2.0","id":1,"result":null}')
put("pwlink", "bad-count", '{"id":1,"result":{"ruleId":"r","mode":"copy","sourceCount":1.5,"targetCount":0,'
    '"needsApproval":false,"fingerprint":"f"}}')
# vantrel-passwords' activity log: lines of this build (sealed members that don't open here),
# readable lines of an older build, a plan decision, and lines damaged in the usual ways.
put("passwords_audit", "mixed",
    '{"time":"2026-01-01T00:00:00Z","rule":"r1","action":"create","side":"target","connector":"b",'
    '"container":"c2","sourceId":"s1","targetId":"t1","titleEnc":"AAAA","ok":true,"detailEnc":"bm90",'
    '"whereEnc":"eyJ0byI6e319"}\n'
    '{"time":"2026-01-01T00:00:01Z","rule":"r1","action":"trash","side":"target","connector":"b",'
    '"container":"c2","targetId":"t1","title":"Bank","reason":"removed in A","ok":false,"error":"b: locked","x":[1]}\n'
    '{"time":"2026-01-01T00:00:02Z","rule":"r2","action":"held","count":6,"ok":true,"reason":"too many"}\n'
    '{"time":"2026-01-01T00:00:03Z","rule":"cleanup-copier-fields","action":"update","side":"target",'
    '"connector":"a","container":"c9","ok":true}\n'
    '\n{"rule":"r1","title":5}\nnot json\n{"time":"x","rule":"r1","action":"update","ok":true,"title":"\\u0000"}\n'
    '{"rule":"r1","action":"update","ok":true,"title":"cut')
# The import folder's state: the first byte picks sealed imports.enc (0), imports.enc as it is
# (1) or the plain imports.json of an older build (2).
imports_event = ('{"time":"2026-03-01T10:00:00.123456789Z","file":"Chrome Passwords.csv","source":"Chrome",'
                 '"items":3,"added":2,"duplicates":1,"near":0}')
imports_failed = '{"time":"2026-03-01T10:05:00Z","file":"x.1pux","items":0,"added":0,"duplicates":0,"near":0,"error":"This export has a password. Export again without one."}'
imports_state = '{"folder":"/Users/me/Downloads/Vantrel Import","recent":[' + imports_event + ',' + imports_failed + ']}'
put("imports_state", "sealed", b"\x00" + imports_state.encode())
put("imports_state", "sealed-empty", b"\x00" + b'{"folder":"","recent":[]}')
put("imports_state", "sealed-21", b"\x00" + ('{"folder":"/tmp/in","recent":[' + ",".join([imports_event] * 21) + ']}').encode())
put("imports_state", "damaged", b"\x01" + imports_state.encode())
put("imports_state", "plain", b"\x02" + imports_state.encode())
put("imports_state", "plain-foreign", b"\x02" + b'{"folder":7,"recent":{"a":1}}')
put("imports_state", "plain-cased-twice", b"\x02" + b'{"FOLDER":"/a","folder":"/b","Recent":null,"extra":[1,2]}')
put("imports_state", "plain-cut", b"\x02" + imports_state[:80].encode())

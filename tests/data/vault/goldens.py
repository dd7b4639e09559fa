#!/usr/bin/env python3
# Expected bytes for tests/vault/vault_test.cpp, from Python's standard library alone:
#   full-entry.json  one entry with every field set, as the vault writes it: compact, members
#                    in the documented order, <, >, &, U+2028, U+2029 as \u escapes and the
#                    invalid byte 0xFF (held here as the lone surrogate U+DCFF) as \ufffd;
#   copy-id.txt      the conflict-copy ID of that entry under the entry ID "e1": "c" and the
#                    first 15 bytes of SHA-256("e1" 0x00 entry-bytes) in lower-case Base32,
#                    where entry-bytes are the entry as read back from JSON, its invalid byte
#                    now a real U+FFFD, which the writer writes as itself.
import base64
import hashlib
import json
import os

INVALID = "\udcff"

entry = {
    "f": "work",
    "type": "login",
    "title": "<b>Bank</b> & co\u2028\u2029",
    "user": "ann",
    "pass": "p" + INVALID + "w",
    "urls": ["https://a.example/?x=1&y=2", "https://b.example/"],
    "totp": "otpauth://totp/X?secret=ABC",
    "notes": "line1\nline2\t\"q\" \\ \u0001",
    "fields": [
        {"name": "PIN", "value": "1234", "concealed": True, "section": "s"},
        {"name": "n", "value": ""},
    ],
    "tags": ["a", "b"],
    "fav": True,
    "src": "import",
    "created": 1600000000000,
    "mod": 1700000000123,
    "trash": 1700000000999,
}


def dumps(v):
    s = json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    for ch, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"), ("\u2028", "\\u2028"),
                    ("\u2029", "\\u2029"), (INVALID, "\\ufffd")):
        s = s.replace(ch, esc)
    return s.encode("utf-8")


here = os.path.dirname(os.path.abspath(__file__))
data = dumps(entry)
with open(os.path.join(here, "full-entry.json"), "wb") as f:
    f.write(data)
read_back = data.replace(b"\\ufffd", "\ufffd".encode("utf-8"))
digest = hashlib.sha256(b"e1" + b"\x00" + read_back).digest()
copy_id = "c" + base64.b32encode(digest[:15]).decode().lower()
with open(os.path.join(here, "copy-id.txt"), "w") as f:
    f.write(copy_id)

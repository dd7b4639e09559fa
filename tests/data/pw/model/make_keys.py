#!/usr/bin/env python3
"""Writes keys.json: items with their content hashes, match keys, metadata keys and one-time
password keys, computed here with the standard library only (hashlib, urllib.parse), apart from
the code under test. Run: python3 make_keys.py > keys.json"""
import hashlib
import json
import struct
import urllib.parse

# Unicode White_Space.
SPACE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}


def trim(s):
    i, j = 0, len(s)
    while i < j and s[i] in SPACE:
        i += 1
    while j > i and s[j - 1] in SPACE:
        j -= 1
    return s[i:j]


def part(h, s):
    b = s.encode()
    h.update(struct.pack(">I", len(b)))
    h.update(b)


def totp_key(totp):
    t = trim(totp)
    if not t:
        return ""
    secret, alg, digits, period = t, "SHA1", "6", "30"
    u = urllib.parse.urlsplit(t)
    if u.scheme.lower() == "otpauth":
        if u.netloc.lower() != "totp":
            return t
        q = urllib.parse.parse_qs(u.query, keep_blank_values=True)
        first = lambda k: q.get(k, [""])[0]
        secret = first("secret")
        alg = first("algorithm").upper() or "SHA1"
        digits = first("digits") or "6"
        period = first("period") or "30"
    secret = secret.replace(" ", "").rstrip("=").upper()
    return "|".join([secret, alg, digits, period])


def content_hash(item, foreign):
    h = hashlib.sha256()
    for k in ("type", "title", "username", "password"):
        part(h, item.get(k, ""))
    part(h, "\n".join(sorted(item.get("urls", []), key=lambda s: s.encode())))
    part(h, totp_key(item.get("totp", "")))
    part(h, trim(item.get("notes", "")))
    fields = [f for f in item.get("fields", []) if foreign or not is_foreign(f["name"])]
    fields.sort(key=lambda f: ((f.get("section", "") + "\0" + f["name"]).encode(), f["value"].encode()))
    for f in fields:
        part(h, f.get("section", ""))
        part(h, f["name"])
        part(h, f["value"])
    return h.hexdigest()


def is_foreign(name):
    return trim(name).lower().startswith("_1p_")


def norm_tags(tags):
    return sorted({trim(t) for t in tags if trim(t)}, key=lambda s: s.encode())


def meta_key(item, flags):
    if flags == 0:
        return ""
    h = hashlib.sha256()
    if flags & 1:
        h.update(b"true\0" if item.get("favorite") else b"false\0")
    if flags & 2:
        h.update("\n".join(norm_tags(item.get("tags", []))).encode())
    return "m%d:%s" % (flags, h.hexdigest())


def match_key(item):
    if item.get("type") != "login" or not item.get("username") or not item.get("urls"):
        return ""
    first = item["urls"][0]
    u = urllib.parse.urlsplit(first)
    host = first
    if u.netloc:
        host = u.netloc.rsplit("@", 1)[-1]
        if host.startswith("["):
            host = host[1:host.index("]")]
        elif ":" in host:
            host = host.rsplit(":", 1)[0]
    host = host.lower()
    if host.startswith("www."):
        host = host[4:]
    return "login|" + host + "|" + trim(item["username"]).lower()


T = "2026-03-01T10:00:00Z"
ITEMS = [
    {"ref": {"connector": "op", "container": "v1", "id": "a"}, "type": "login", "title": "Example",
     "username": "Alice@Example.com ", "password": "hunter2",
     "urls": ["https://WWW.Example.com:8443/login", "https://b.example"], "modified": T},
    {"ref": {"connector": "op", "container": "v1", "id": "b"}, "type": "login", "title": "Example",
     "username": "Alice@Example.com ", "password": "hunter2",
     "urls": ["https://b.example", "https://WWW.Example.com:8443/login"], "modified": T,
     "tags": ["b", " a", "a"], "favorite": True, "version": "7"},
    {"ref": {"connector": "bw", "container": "c", "id": "1"}, "type": "login", "title": "Fields",
     "username": "bob", "urls": ["example.org/path"],
     "fields": [{"name": "pin", "value": "2", "section": "s"}, {"name": "pin", "value": "1", "section": "s"},
                {"name": "_1P_copy", "value": "x"}, {"name": "a", "value": "z", "concealed": True}],
     "notes": "  line one\nline two \u3000", "modified": T},
    {"ref": {"connector": "bw", "container": "c", "id": "2"}, "type": "login", "title": "Fields",
     "username": "bob", "urls": ["example.org/path"],
     "fields": [{"name": "a", "value": "z"}, {"name": "pin", "value": "1", "section": "s"},
                {"name": "pin", "value": "2", "section": "s"}],
     "notes": "line one\nline two", "modified": T},
    {"ref": {"connector": "kp", "container": "g", "id": "t1"}, "type": "login", "title": "TOTP bare",
     "username": "carol", "urls": ["https://[2001:db8::1]:443/"], "totp": " jbsw y3dp ehpk 3pxp== ",
     "modified": T},
    {"ref": {"connector": "kp", "container": "g", "id": "t2"}, "type": "login", "title": "TOTP uri",
     "username": "carol", "urls": ["https://[2001:db8::1]:443/"],
     "totp": "otpauth://TOTP/Issuer:carol?secret=JBSWY3DPEHPK3PXP&issuer=Issuer", "modified": T},
    {"ref": {"connector": "kp", "container": "g", "id": "t3"}, "type": "login", "title": "TOTP params",
     "username": "carol", "urls": ["https://www."],
     "totp": "otpauth://totp/x?secret=abc%20def&algorithm=sha256&digits=08&period=60", "modified": T},
    {"ref": {"connector": "kp", "container": "g", "id": "t4"}, "type": "note", "title": "HOTP",
     "totp": "  otpauth://hotp/x?secret=ABC&counter=1 ", "notes": "n", "modified": T},
    {"ref": {"connector": "kp", "container": "g", "id": "u"}, "type": "login",
     "title": "Unicod\u00e9 \u00fcber", "username": "\u00c9MILE", "password": "p\u00e4ss",
     "urls": ["https://\u00fcber.example/"], "modified": T},
    {"ref": {"connector": "kp", "container": "g", "id": "e"}, "type": "card", "title": "", "modified": T},
]


def main():
    out = {"items": []}
    for it in ITEMS:
        out["items"].append({
            "item": it,
            "hash": content_hash(it, False),
            "legacyHash": content_hash(it, True),
            "matchKey": match_key(it),
            "metaKeys": [meta_key(it, f) for f in range(4)],
            "totpKey": totp_key(it.get("totp", "")),
        })
    print(json.dumps(out, indent=1, ensure_ascii=True))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes golden-record.json: the expected bytes of the test record in json_test.cpp.

Independent of the C++ writer: members in declared order, compact separators, byte strings
as standard padded Base64 (Python's base64 module), 32-byte arrays as 32 numbers, map
members sorted by key (integer keys sorted as their decimal text), epoch 0 left out, an
unset list as null. Run: python3 make_golden.py > golden-record.json
"""
import base64
import json
import sys

rec = {}
rec["AccountID"] = "acct-1"
rec["Collection"] = "bookmarks"
rec["Seq"] = 18446744073709551615
rec["Prev"] = list(range(32))
# "Epoch" is 0 and left out when empty.
rec["Delta"] = -9223372036854775808
rec["Sig"] = base64.b64encode(bytes((i * 37) % 256 for i in range(64))).decode()
keys = {10: bytes([10] * 32), 9: bytes([9] * 32), 2: bytes([2] * 32), 100: bytes([255] * 32)}
rec["Keys"] = {str(k): list(keys[k]) for k in sorted(keys, key=str)}
labels = {"zeta": "z", "Alpha": "A", "alpha": "a", "\u00e9t\u00e9": "summer"}
rec["Labels"] = {k: labels[k] for k in sorted(labels, key=lambda s: s.encode())}
rec["Time"] = "2024-02-29T23:59:59.12345Z"
rec["Tags"] = None
rec["Parent"] = None
rec["Ratio"] = 0.1

sys.stdout.write(json.dumps(rec, separators=(",", ":"), ensure_ascii=False))

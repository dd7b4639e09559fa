#!/usr/bin/env python3
"""Loads a property list with Python's plistlib and prints it as canonical JSON, the oracle the
codec tests compare their own reading with:

  dictionaries as objects in file order, arrays, strings and booleans as themselves, and
  {"int": "<decimal>"}, {"real": "<16 hex digits of the IEEE double>"},
  {"date": "<microseconds since 2001-01-01T00:00:00Z>"}, {"data": "<Base64>"}, {"uid": "<n>"}.

Usage: plist_dump.py FILE [FILE...]  (one line per file)
"""
import base64
import datetime as dt
import json
import plistlib
import struct
import sys

EPOCH = dt.datetime(2001, 1, 1)


def canon(v):
    if isinstance(v, bool):
        return v
    if isinstance(v, int):
        return {"int": str(v)}
    if isinstance(v, float):
        return {"real": struct.pack(">d", v).hex()}
    if isinstance(v, dt.datetime):
        return {"date": str((v - EPOCH) // dt.timedelta(microseconds=1))}
    if isinstance(v, bytes):
        return {"data": base64.b64encode(v).decode()}
    if isinstance(v, plistlib.UID):
        return {"uid": str(v.data)}
    if isinstance(v, str):
        return v
    if isinstance(v, list):
        return [canon(x) for x in v]
    if isinstance(v, dict):
        return {k: canon(x) for k, x in v.items()}
    raise TypeError(type(v))


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        value = plistlib.load(f)
    print(json.dumps(canon(value), separators=(",", ":"), ensure_ascii=True))

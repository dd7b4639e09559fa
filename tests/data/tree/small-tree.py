#!/usr/bin/env python3
# Writes small-tree.json: the expected bytes of a small tree document, from Python's json
# module alone. Compact, members in the documented order, "t"/"u"/"c" left out when empty,
# nodes sorted by ID; <, >, &, U+2028 and U+2029 written as \u escapes; the invalid byte
# 0xFF (held here as the lone surrogate U+DCFF) written as \ufffd.
import json
import os

INVALID = "\udcff"

nodes = [
    {"id": "b", "k": 2, "t": "<a> & \u2028 " + INVALID + ' "q"', "u": "https://e.example/?a=1&b=<2>"},
    {"id": "f", "k": 1, "t": "Caf\u00e9", "c": ["s"]},
    {"id": "menu", "k": 1},
    {"id": "mobile", "k": 1},
    {"id": "other", "k": 1},
    {"id": "s", "k": 3},
    {"id": "toolbar", "k": 1, "c": ["b", "f"]},
]
doc = {
    "nodes": nodes,
    "tombs": {"old": {"Fingerprint": [i * 8 for i in range(32)], "DeletedAt": 1700000000123}},
}


def dumps(v):
    s = json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    for ch, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"), ("\u2028", "\\u2028"),
                    ("\u2029", "\\u2029"), (INVALID, "\\ufffd")):
        s = s.replace(ch, esc)
    return s.encode("utf-8")


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "small-tree.json"), "wb") as f:
    f.write(dumps(doc))

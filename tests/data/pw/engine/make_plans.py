#!/usr/bin/env python3
"""Writes plans.json: lists of planned actions with the fingerprint, counts and mass-change
guard a finished plan must show, computed here with the standard library only. The content
hash and metadata key come from ../model/make_keys.py. Run: python3 make_plans.py > plans.json"""
import hashlib
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "model"))
from make_keys import ITEMS, content_hash, meta_key  # noqa: E402


def fingerprint(actions, meta):
    h = hashlib.sha256()
    for a in actions:
        content = ""
        if a.get("content") is not None:
            it = ITEMS[a["content"]]
            content = content_hash(it, False) + meta_key(it, meta) + it.get("title", "")
        line = "%d|%s|%s|%s|%s|%s\n" % (a["group"], a["kind"], a.get("side", ""), a.get("sourceId", ""),
                                       a.get("targetId", ""), content)
        h.update(line.encode())
    return h.hexdigest()[:16]


def finish(plan, max_total=20, max_fraction=0.1, min_per_side=2):
    counts = {}
    s = t = 0
    for a in plan["actions"]:
        counts[a["kind"]] = counts.get(a["kind"], 0) + 1
        if (a["kind"] == "update" and not a.get("additive")) or a["kind"] in ("trash", "archive"):
            if a.get("side") == "source":
                s += 1
            else:
                t += 1
    reasons = []
    if s + t > max_total:
        reasons.append("%d items would be updated or removed (limit %d)" % (s + t, max_total))
    for n, c, side in ((s, plan["sourceCount"], "source"), (t, plan["targetCount"], "target")):
        if n >= min_per_side and float(n) > float(c) * max_fraction:
            reasons.append("%d of %d %s items would be updated or removed (limit %.0f%%)" %
                           (n, c, side, 100 * max_fraction))
    return {"counts": dict(sorted(counts.items())), "needsApproval": bool(reasons),
            "guardReason": "; ".join(reasons), "fingerprint": fingerprint(plan["actions"], plan["meta"])}


def act(group, kind, side="", sid="", tid="", title="x", reason="", content=None, additive=False):
    a = {"group": group, "kind": kind, "side": side, "sourceId": sid, "targetId": tid, "title": title,
         "reason": reason, "additive": additive}
    if content is not None:
        a["content"] = content
    return a


PLANS = [
    {"name": "empty", "meta": 0, "sourceCount": 0, "targetCount": 0, "actions": []},
    {"name": "mixed", "meta": 3, "sourceCount": 10, "targetCount": 10, "actions": [
        act(0, "create", "target", "a", "", "E\u2026(7)", "new on op", content=0),
        act(0, "link", "", "a", "i1"),
        act(1, "update", "target", "b", "t2", content=1, reason="changed on op"),
        act(1, "link", "", "b", "t2"),
        act(2, "conflictCopy", "source", "1", "2", content=3),
        act(2, "update", "source", "1", "2", content=2),
        act(3, "trash", "target", "", "t9"),
        act(4, "skip", "source", "s", "", reason="has a passkey (never edited or copied)"),
        act(5, "unlink", "", "gone", "gone2", title="-"),
    ]},
    {"name": "total limit", "meta": 1, "sourceCount": 1000, "targetCount": 1000,
     "actions": [act(g, "update", "target", "s%d" % g, "t%d" % g, content=g % 10) for g in range(21)]},
    {"name": "at total limit", "meta": 1, "sourceCount": 1000, "targetCount": 1000,
     "actions": [act(g, "archive", "source", "s%d" % g) for g in range(20)]},
    {"name": "per side", "meta": 2, "sourceCount": 5, "targetCount": 10,
     "actions": [act(0, "update", "target", "a", "b", content=4), act(1, "trash", "target", "", "c"),
                 act(2, "update", "source", "d", "e", content=5)]},
    {"name": "per side not above share", "meta": 0, "sourceCount": 20, "targetCount": 20,
     "actions": [act(0, "update", "target", "a", "b", content=6), act(1, "trash", "target", "", "c")]},
    {"name": "additive and creates not counted", "meta": 3, "sourceCount": 1, "targetCount": 1,
     "actions": [act(g, "update", "target", "a%d" % g, "b%d" % g, content=7, additive=True) for g in range(30)] +
                [act(30 + g, "create", "target", "c%d" % g, content=8) for g in range(30)] +
                [act(60 + g, "conflictCopy", "source", "d%d" % g, content=9) for g in range(30)]},
    {"name": "both sides", "meta": 0, "sourceCount": 3, "targetCount": 3,
     "actions": [act(g, "trash", "source" if g % 2 else "target", "s%d" % g, "t%d" % g) for g in range(22)]},
]

out = {"plans": []}
for p in PLANS:
    out["plans"].append({**p, "want": finish(p)})
print(json.dumps(out, indent=1, ensure_ascii=True))

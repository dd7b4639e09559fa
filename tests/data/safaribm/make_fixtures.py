#!/usr/bin/env python3
"""Writes the Bookmarks.plist fixtures of the Safari file tests with Python's plistlib (binary
and XML) and, for the text forms, with the small GNUstep/OpenStep emitter below.

Run from anywhere: python3 make_fixtures.py  (writes next to this script). The output is
deterministic; the files are committed, the script is kept to show where they come from.
"""
import copy
import datetime as dt
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))


def leaf(uuid, title, url, **extra):
    d = {"WebBookmarkType": "WebBookmarkTypeLeaf", "WebBookmarkUUID": uuid}
    if url is not None:
        d["URLString"] = url
    d["URIDictionary"] = {"title": title}
    d.update(extra)
    return d


def folder(uuid, title, children, **extra):
    d = {"WebBookmarkType": "WebBookmarkTypeList", "Title": title, "WebBookmarkUUID": uuid, "Children": children}
    d.update(extra)
    return d


def root(children, **extra):
    d = {"Children": children, "Title": "", "WebBookmarkFileVersion": 1, "WebBookmarkType": "WebBookmarkTypeList",
         "WebBookmarkUUID": "ROOT-UUID"}
    d.update(extra)
    return d


def minimal():
    return root([
        folder("BAR-UUID", "BookmarksBar", [leaf("START-UUID", "Start", "https://start.example/")]),
        folder("MENU-UUID", "BookmarksMenu", []),
    ])


D1 = dt.datetime(2024, 2, 29, 12, 34, 56, 789012)
D2 = dt.datetime(1850, 6, 1, 0, 0, 0, 250000)   # before 1901: outside a 32-bit clock
D3 = dt.datetime(2150, 1, 1, 23, 59, 59)        # after 2038
D4 = dt.datetime(2001, 1, 1, 0, 0, 0, 1)


def rich():
    unknown = {"x-date": D1, "x-real": 2.5, "x-neg": -42, "x-big": 2**64 - 1, "x-data": b"\x00\x01\xfe\xff",
               "x-nested": {"when": [D2, D3, D4], "ratio": -0.125, "flag": False, "text": "caf\u00e9 \u2603 \U0001F600"}}
    reading = folder("RL-UUID", "com.apple.ReadingList", [
        leaf("RL-ARTICLE-UUID", "Article", "https://read.example/a",
             ReadingList={"DateAdded": D1, "DateLastViewed": D3, "PreviewText": "First lines\u2026"},
             ReadingListNonSync={"neverFetchMetadata": False, "siteName": "Read"},
             imageURL="https://read.example/a.png", imageData=bytes(range(40))),
    ], ShouldOmitFromUI=True)
    news = folder("NEWS-UUID", "News", [
        leaf("BBC-UUID", "BBC", "https://bbc.co.uk/"),
        folder("TECH-UUID", "Tech", [
            leaf("LWN-UUID", "LWN", "https://lwn.net/"),
            leaf("ARS-UUID", "Ars", "https://arstechnica.com/"),
        ]),
        leaf("HIDDEN-UUID", "Hidden", "https://hidden.example/", ShouldOmitFromUI=True),
    ])
    bar = folder("BAR-UUID", "BookmarksBar", [
        leaf("APPLE-UUID", "Apple", "https://www.apple.com/"),
        news,
        leaf("NOURL-UUID", "No address", None),
        leaf("WIKI-UUID", "Wiki", "https://wikipedia.org/", **unknown),
    ])
    menu = folder("MENU-UUID", "BookmarksMenu", [leaf("MENUITEM-UUID", "Menu item", "https://menu.example/")])
    proxy = {"WebBookmarkType": "WebBookmarkTypeProxy", "Title": "History", "WebBookmarkIdentifier": "History Bookmark Proxy Identifier",
             "WebBookmarkUUID": "PROXY-UUID"}
    other = folder("OTHER-UUID", "Other", [leaf("EXAMPLE-UUID", "Example", "https://example.com/")])
    return root([proxy, bar, menu, other, leaf("ROOTLEAF-UUID", "Root leaf", "https://root.example/"), reading],
                **{"x-root-unknown": [1, -2, 3.5, D1, b"raw"]})


def with_sync(r, sync):
    """Gives every item of the rich file iCloud data and the root the given Sync dictionary."""
    r = copy.deepcopy(r)

    def walk(items):
        for it in items:
            uid = it.get("WebBookmarkUUID")
            if uid and it.get("WebBookmarkType") in ("WebBookmarkTypeLeaf", "WebBookmarkTypeList"):
                it["Sync"] = {"ServerID": "SRV-" + uid, "Data": ("ck:" + uid).encode()}
            walk(it.get("Children", []))

    walk(r["Children"])
    r["Sync"] = sync
    return r


OK_SYNC = {"CloudKitAccountHash": b"\x12\x34", "CloudKitDeviceIdentifier": "DEVICE-1", "CloudKitMigrationState": 3,
           "ServerData": b"\x01\x02\x03"}


def queued():
    r = with_sync(rich(), dict(OK_SYNC))
    # Safari has not uploaded "Root leaf" yet (no Data) and has a rename of "Apple" pending.
    r["Children"][4]["Sync"] = {"ServerID": "SRV-ROOTLEAF-UUID"}
    r["Sync"]["Changes"] = [
        {"Token": "TOKEN-1", "Type": "Add", "BookmarkType": "Leaf", "BookmarkUUID": "ROOTLEAF-UUID",
         "BookmarkServerID": "SRV-ROOTLEAF-UUID"},
        {"Token": "TOKEN-2", "Type": "Modify", "BookmarkType": "Leaf", "BookmarkUUID": "APPLE-UUID",
         "BookmarkServerID": "SRV-APPLE-UUID", "ChangedAttributes": ["Title"]},
    ]
    return r


# ---- text forms -------------------------------------------------------------------------

def text_string(s):
    out = '"'
    for ch in s:
        if ch in '"\\':
            out += "\\" + ch
        elif ch == "\n":
            out += "\\n"
        elif ord(ch) < 0x20:
            out += "\\U%04x" % ord(ch)
        else:
            out += ch
    return out + '"'


def text(v, gnustep, depth=0):
    pad = "\t" * (depth + 1)
    if isinstance(v, bool):
        return ("<*BY>" if v else "<*BN>") if gnustep else text_string("YES" if v else "NO")
    if isinstance(v, int):
        return "<*I%d>" % v if gnustep else text_string(str(v))
    if isinstance(v, float):
        return "<*R%s>" % repr(v) if gnustep else text_string(repr(v))
    if isinstance(v, dt.datetime):
        s = v.strftime("%Y-%m-%d %H:%M:%S +0000")
        return "<*D%s>" % s if gnustep else text_string(s)
    if isinstance(v, bytes):
        return "<" + v.hex() + ">"
    if isinstance(v, str):
        return text_string(v)
    if isinstance(v, list):
        if not v:
            return "()"
        return "(\n" + ",\n".join(pad + text(x, gnustep, depth + 1) for x in v) + "\n" + "\t" * depth + ")"
    if isinstance(v, dict):
        body = "".join(pad + text_string(k) + " = " + text(x, gnustep, depth + 1) + ";\n" for k, x in v.items())
        return "{\n" + body + "\t" * depth + "}"
    raise TypeError(type(v))


def write(name, value, forms=("bplist", "xml")):
    for form in forms:
        path = os.path.join(HERE, name + "." + form)
        if form == "bplist":
            data = plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)
        elif form == "xml":
            data = plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False)
        elif form == "gnustep":
            data = ("// GNUstep text form\n" + text(value, True) + "\n").encode()
        elif form == "openstep":
            data = ("/* OpenStep text form: every scalar is a string */\n" + text(value, False) + "\n").encode()
        with open(path, "wb") as f:
            f.write(data)


def main():
    all_forms = ("bplist", "xml", "gnustep")
    write("minimal", minimal(), all_forms)
    write("rich", rich(), all_forms)
    write("icloud-ok", with_sync(rich(), dict(OK_SYNC)), all_forms)
    write("icloud-queue", queued(), all_forms)
    write("busy-device", with_sync(rich(), {"CloudKitDeviceIdentifier": "DEVICE-1"}), all_forms)
    write("busy-migrating", with_sync(rich(), {k: v for k, v in OK_SYNC.items() if k != "ServerData"}), all_forms)
    write("busy-state2", with_sync(rich(), dict(OK_SYNC, CloudKitMigrationState=2)), all_forms)

    # Text form in which every scalar is a string: the version is the string "1".
    write("minimal", minimal(), ("openstep",))

    # Loads, with quirks.
    r = minimal()
    r["WebBookmarkFileVersion"] = 1.0
    write("version-real", r, ("bplist",))
    r = minimal()
    del r["Children"][1]
    write("no-menu", r, ("bplist",))
    r = minimal()
    del r["WebBookmarkUUID"]
    r["Children"].append(folder("BAR2-UUID", "BookmarksBar", [leaf("SECOND-BAR-LEAF", "In second bar", "https://2.example/")]))
    r["Children"][0]["Children"].append(folder("START-UUID", "Duplicate", [leaf("UNDER-DUP", "Under duplicate", "https://dup.example/")]))
    write("quirks", r, ("bplist",))

    # Every load error.
    with open(os.path.join(HERE, "err-not-plist.bplist"), "wb") as f:
        f.write(b"bplist00 this is not a property list at all, only its first bytes look like one")
    write("err-root-array", [minimal()], ("bplist",))
    for name, version in (("err-version-2", 2), ("err-version-1.5", 1.5), ("err-version-string", "1")):
        r = minimal()
        r["WebBookmarkFileVersion"] = version
        write(name, r, ("bplist",))
    r = minimal()
    del r["WebBookmarkFileVersion"]
    write("err-version-missing", r, ("bplist",))
    r = minimal()
    del r["Children"]
    write("err-no-children", r, ("bplist",))
    r = minimal()
    r["Children"] = {"BookmarksBar": r["Children"][0]}
    write("err-children-dict", r, ("bplist",))
    r = minimal()
    r["Children"][0]["Title"] = "Favorites"
    write("err-no-bar", r, ("bplist",))

    # Values of every type for the codec tests (no UID in XML: plistlib cannot write it there).
    values = {
        "empty-dict": {}, "empty-array": [], "empty-string": "", "empty-data": b"",
        "true": True, "false": False,
        "ints": [0, 1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1, -1, -255, -(2**63), 2**63, 2**64 - 1],
        "reals": [0.0, 1.5, -2.25, 1e300, 5e-324, 0.1],
        "dates": [D1, D2, D3, D4, dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59)],
        "data": bytes(range(256)),
        "ascii": "plain text that is longer than fifteen characters",
        "unicode": "caf\u00e9 \u2603 \U0001F600 \u05e9\u05dc\u05d5\u05dd",
        "escapes": "<&> \"quotes\" and 'apostrophes'\ttab\nnewline",
        "nested": {"z": {"y": {"x": [[[]]]}}, "a": 1},
        "many": list(range(300)),
    }
    write("values", values)
    write("values-uid", {"uid-small": plistlib.UID(7), "uid-big": plistlib.UID(2**40)}, ("bplist",))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The demo behind `./run demo`: two Macs share their Safari bookmarks through a Vantrel account.

It starts the test account server on this machine's loopback address, gives two pretend Macs a
Safari folder each (Anna's from a sample file, Ben's with a few bookmarks of his own), creates
an account with Anna's vantrel-core, joins it with Ben's, edits a bookmark on Ben's side and
syncs both, showing each step. Everything happens in a fresh folder under build/demo.

Usage: demo.py BUILD_DIR SAMPLE_PLIST
"""
import json
import os
import plistlib
import shutil
import socket
import subprocess
import sys
import time
import uuid

BUILD = os.path.abspath(sys.argv[1])
SAMPLE = os.path.abspath(sys.argv[2])
WORK = os.path.join(os.path.dirname(BUILD), "demo")
CORE = os.path.join(BUILD, "bin", "vantrel-core")
SERVER = os.path.join(BUILD, "testing", "account-server", "vn-account-server")
POW = 12


def say(text=""):
    print(text, flush=True)


def step(n, text):
    say()
    say(f"== {n}. {text}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Core:
    """One vantrel-core process, spoken to the way the menu-bar app does: JSON-RPC lines."""

    def __init__(self, name, api):
        self.name = name
        self.dir = os.path.join(WORK, name)
        self.safari = os.path.join(self.dir, "Safari")
        os.makedirs(self.safari, exist_ok=True)
        self.log = open(os.path.join(self.dir, "vantrel-core.log"), "w")
        self.proc = subprocess.Popen(
            [CORE, "-dir", os.path.join(self.dir, "state"), "-safari", self.safari, "-api", api, "-pow", str(POW)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.next_id = 0

    @property
    def plist(self):
        return os.path.join(self.safari, "Bookmarks.plist")

    def call(self, method, **params):
        self.next_id += 1
        req = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.proc.stdin.write(json.dumps(req) + "\n")
        self.proc.stdin.flush()
        answer = json.loads(self.proc.stdout.readline())
        if "error" in answer:
            raise SystemExit(f"{self.name}: {method} failed: {answer['error']['message']}")
        return answer["result"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.log.close()


def leaf(title, url):
    return {"WebBookmarkType": "WebBookmarkTypeLeaf", "WebBookmarkUUID": str(uuid.uuid4()).upper(),
            "URLString": url, "URIDictionary": {"title": title}}


def folder(title, children):
    return {"WebBookmarkType": "WebBookmarkTypeList", "WebBookmarkUUID": str(uuid.uuid4()).upper(),
            "Title": title, "Children": children}


def bookmarks_file(bar, menu=()):
    return {"WebBookmarkFileVersion": 1, "WebBookmarkType": "WebBookmarkTypeList",
            "WebBookmarkUUID": str(uuid.uuid4()).upper(), "Title": "",
            "Children": [folder("BookmarksBar", list(bar)), folder("BookmarksMenu", list(menu))]}


def outline(path):
    """Safari's bookmarks as the user sees them, one line each."""
    with open(path, "rb") as f:
        root = plistlib.load(f)
    lines = []

    def walk(items, depth):
        for it in items:
            if it.get("ShouldOmitFromUI") or not it.get("WebBookmarkUUID"):
                continue
            kind = it.get("WebBookmarkType")
            if kind == "WebBookmarkTypeLeaf" and it.get("URLString"):
                lines.append("    " + "  " * depth + f"{it.get('URIDictionary', {}).get('title', '')}  <{it['URLString']}>")
            elif kind == "WebBookmarkTypeList" and it.get("Title") != "com.apple.ReadingList":
                name = {"BookmarksBar": "Favourites bar", "BookmarksMenu": "Bookmarks menu"}.get(it.get("Title"), it.get("Title"))
                lines.append("    " + "  " * depth + f"[{name}]")
                walk(it.get("Children", []), depth + 1)

    walk(root.get("Children", []), 0)
    return "\n".join(lines)


def show_sync(who, r):
    extra = []
    if r.get("pending") is not None:
        extra.append(f"{r['pending']} edits still to write")
    if r.get("waiting"):
        extra.append("waiting for Safari to send its iCloud changes")
    say(f"   {who}: {r['bookmarks']} bookmarks in the account; {r['changedCloud']} local changes sent, "
        f"{r['changedSafari']} written into Safari, {r['conflicts']} conflicts" + ("; " + ", ".join(extra) if extra else ""))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    port = free_port()
    host = f"127.0.0.1:{port}"
    server_log = open(os.path.join(WORK, "account-server.log"), "w")
    server = subprocess.Popen([SERVER, "-port", str(port), "-host", host, "-pow", str(POW)],
                              stdout=subprocess.PIPE, stderr=server_log, text=True)
    macs = []
    try:
        line = server.stdout.readline().strip()
        if not line.startswith("listening on "):
            raise SystemExit("the test account server did not start")
        api = line[len("listening on "):]

        step(1, f"A test account server runs on this machine at {api}")
        say("   It stores only sealed, signed data: it never sees a bookmark in the clear.")

        step(2, "Two Macs, each with its own Safari bookmarks")
        anna = Core("anna", api)
        ben = Core("ben", api)
        macs = [anna, ben]
        shutil.copyfile(SAMPLE, anna.plist)
        with open(ben.plist, "wb") as f:
            plistlib.dump(bookmarks_file([leaf("Apple", "https://www.apple.com/"),
                                          leaf("Debian", "https://www.debian.org/")]), f, fmt=plistlib.FMT_BINARY)
        say(f"   Anna's Safari ({anna.plist}):")
        say(outline(anna.plist))
        say(f"   Ben's Safari ({ben.plist}):")
        say(outline(ben.plist))

        step(3, "Anna creates an account; the 24 recovery words are the only key to it")
        secret = anna.call("newSecret")
        words = secret["words"]
        for row in range(6):
            say("   " + "  ".join(f"{row * 4 + i + 1:2d}. {words[row * 4 + i]:<10}" for i in range(4)))
        say(f"   recovery code: {secret['kit']}")
        anna.call("create", secret=" ".join(words), name="Anna's MacBook")
        show_sync("Anna syncs", anna.call("sync"))

        step(4, "Ben joins the same account with the recovery code, and syncs")
        ben.call("join", secret=secret["kit"], name="Ben's iMac")
        show_sync("Ben syncs", ben.call("sync"))
        show_sync("Anna syncs", anna.call("sync"))
        say("   Both Safaris now hold the same bookmarks (Apple, which both had, only once):")
        say(outline(ben.plist))

        step(5, "Ben renames a bookmark in Safari; both sync")
        with open(ben.plist, "rb") as f:
            root = plistlib.load(f)
        for it in root["Children"][0]["Children"]:
            if it.get("URLString") == "https://www.debian.org/":
                it["URIDictionary"]["title"] = "Debian - the universal OS"
        with open(ben.plist, "wb") as f:
            plistlib.dump(root, f, fmt=plistlib.FMT_BINARY)
        show_sync("Ben syncs", ben.call("sync"))
        show_sync("Anna syncs", anna.call("sync"))
        say("   Anna's favourites bar now:")
        say("\n".join(l for l in outline(anna.plist).splitlines()[:8]))

        step(6, "The account's devices, as Anna's Mac lists them")
        for d in anna.call("devices")["devices"]:
            say(f"   {d['name']}{'  (this Mac)' if d['thisDevice'] else ''}")

        say()
        say(f"Done. Everything the demo made is in {WORK} (state, sealed backups, logs).")
    finally:
        for m in macs:
            m.close()
        server.terminate()
        server.wait(timeout=10)
        server_log.close()


if __name__ == "__main__":
    main()

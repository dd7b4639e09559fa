#!/usr/bin/env python3
"""The anchor for the Safari file benchmark: Python's plistlib reading and writing the same
binary Bookmarks.plist. Prints the mean seconds of one read + load + dump + write.

Usage: plistlib_anchor.py FILE ROUNDS
"""
import os
import plistlib
import sys
import time

path, rounds = sys.argv[1], int(sys.argv[2])
out = path + ".anchor"
total = 0.0
for _ in range(rounds):
    t0 = time.perf_counter()
    with open(path, "rb") as f:
        value = plistlib.load(f)
    with open(out, "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    total += time.perf_counter() - t0
os.remove(out)
print(total / rounds)

#!/usr/bin/env python3
"""The anchor for the import benchmark: Python's C csv reader over the same export,
list(csv.reader(f)). Prints the mean seconds of one open + read, timed inside the interpreter.

Usage: csv_anchor.py FILE ROUNDS
"""
import csv
import sys
import time

path, rounds = sys.argv[1], int(sys.argv[2])
total = 0.0
for _ in range(rounds):
    t0 = time.perf_counter()
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    total += time.perf_counter() - t0
    del rows
print(total / rounds)

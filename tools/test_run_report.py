#!/usr/bin/env python3
"""Summarises a test build and its test run: the slowest build steps from Ninja's log and the
slowest tests from CTest's output.

    tools/test_run_report.py [--ninja-log BUILD/.ninja_log] [--ctest-output FILE] [--top N]
"""
import argparse
import re
import sys


def build_steps(path):
    """(seconds, output) of every step of the last build recorded in a Ninja log (v5 or later)."""
    last = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 5:
                continue
            start, end, _, output, digest = parts[:5]
            last[output] = (int(start), int(end), digest)
    # A command with several outputs has one line per output: count it once.
    steps = {}
    for output, (start, end, digest) in last.items():
        key = (start, end, digest)
        if key not in steps or len(output) < len(steps[key]):
            steps[key] = output
    return sorted(((end - start) / 1000.0, out) for (start, end, _), out in steps.items())


TEST_LINE = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*\s*(\*\*\*)?\s*([A-Za-z*][^0-9]*?)\s+([0-9.]+) sec")


def tests(path):
    """(seconds, name, verdict) of every test in CTest's output."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TEST_LINE.match(line)
            if m:
                out.append((float(m.group(4)), m.group(1), m.group(3).strip()))
    return sorted(out)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--ninja-log")
    p.add_argument("--ctest-output", action="append", default=[])
    p.add_argument("--top", type=int, default=10)
    a = p.parse_args()
    if a.ninja_log:
        steps = build_steps(a.ninja_log)
        total = sum(s for s, _ in steps)
        print(f"build steps: {len(steps)}, their times add up to {total / 60:.1f} min")
        print(f"the {a.top} slowest build steps:")
        for secs, out in reversed(steps[-a.top:]):
            print(f"  {secs:8.1f} s  {out}")
    for path in a.ctest_output:
        ts = tests(path)
        failed = [t for t in ts if t[2] != "Passed"]
        print(f"tests in {path}: {len(ts)}, {len(failed)} not passed, their times add up to "
              f"{sum(t[0] for t in ts) / 60:.1f} min")
        print(f"the {a.top} slowest tests:")
        for secs, name, verdict in reversed(ts[-a.top:]):
            print(f"  {secs:8.1f} s  {name}" + ("" if verdict == "Passed" else f"  ({verdict})"))
        for secs, name, verdict in failed:
            print(f"  NOT PASSED: {name} ({verdict}, {secs:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

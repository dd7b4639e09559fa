#!/usr/bin/env python3
"""Compiles one guard probe twice with its module's own compile command: including one of the
module's own headers must compile, and including a header of a module above it must fail
because the header is not found.

Usage: upward_include.py <compile_commands.json> <probe source> <upward header>
"""
import json
import os
import shlex
import subprocess
import sys


def command_for(db_path, source):
    with open(db_path) as f:
        for entry in json.load(f):
            if os.path.realpath(entry["file"]) == os.path.realpath(source):
                args = entry.get("arguments") or shlex.split(entry["command"])
                return entry["directory"], args
    sys.exit(f"{source} is not in {db_path}: configure the build again")


def syntax_only(args):
    """The compiler and its flags without the launcher, the output and dependency files."""
    if os.path.basename(args[0]).startswith("ccache"):
        args = args[1:]
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def compile_probe(directory, args, extra):
    run = subprocess.run(args[:1] + extra + args[1:], cwd=directory, capture_output=True, text=True)
    return run.returncode, run.stderr


def main():
    db, source, upward = sys.argv[1:4]
    directory, args = command_for(db, source)
    args = syntax_only(args)

    rc, err = compile_probe(directory, args, [])
    if rc != 0:
        print(f"the probe does not compile with the module's own header:\n{err}")
        return 1
    rc, err = compile_probe(directory, args, ["-DVN_PROBE_UPWARD"])
    if rc == 0:
        print(f"{upward} compiled from {os.path.basename(source)}: an upward include is not refused")
        return 1
    if f"{upward}: No such file or directory" not in err:
        print(f"including {upward} failed, but not because the header was out of reach:\n{err}")
        return 1
    print(f"{upward}: refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The naming rule of CONTRIBUTING.md, checked with clang-tidy's readability-identifier-naming
(configured in .clang-tidy) on the names a change introduces: names declared on the C++ lines it
adds or edits that the file (or the file it was moved from) did not hold before. A name older
than the change is left to the change that renames it.

Usage: check_naming.py <build folder with compile_commands.json> [--base REV] [--files FILE...]
  The change is everything since --base (default: VN_LINT_BASE, or else where this branch left
  main; on main itself, the uncommitted change), committed or not. --files checks every name of
  the given files instead. Exits 1 when a name breaks the rule, 2 when the check cannot run.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

CHECK = "readability-identifier-naming"
SOURCES = re.compile(r"^(src|app|tests|testing|bench|fuzz)/.*\.(h|cpp)$")


def git(top, *args):
    return subprocess.run(["git", "-C", top, *args], check=True, capture_output=True, text=True).stdout


def default_base(top):
    if os.environ.get("VN_LINT_BASE"):
        return os.environ["VN_LINT_BASE"]
    branch = git(top, "rev-parse", "--abbrev-ref", "HEAD").strip()
    try:
        git(top, "rev-parse", "--verify", "--quiet", "main")
    except subprocess.CalledProcessError:
        return "HEAD"
    if branch == "main":
        return "HEAD"
    return git(top, "merge-base", "HEAD", "main").strip()


def changed_lines(top, base):
    """{file: [[first, last], ...]} of the lines added or edited since base, the working tree
    included (new files that git does not ignore count whole), and {file: the path it had at
    base} for the files that were there (or were moved from there)."""
    out, before = {}, {}
    diff = git(top, "diff", "-U0", "-M", "--no-color", "--no-ext-diff", base, "--")
    path = old = None
    for line in diff.splitlines():
        if line.startswith("--- "):
            old = line[6:] if line.startswith("--- a/") else None
        elif line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
            if path and old:
                before[path] = old
        elif line.startswith("@@") and path and SOURCES.match(path):
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            first, count = int(m.group(1)), int(m.group(2) or 1)
            if count > 0:
                out.setdefault(path, []).append([first, first + count - 1])
    for path in git(top, "ls-files", "--others", "--exclude-standard").splitlines():
        if SOURCES.match(path):
            out[path] = [[1, 1 << 30]]
    return out, before


def older_names(top, base, path):
    """The words of the file as it was at base."""
    try:
        text = git(top, "show", f"{base}:{path}")
    except subprocess.CalledProcessError:
        return set()
    return set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text))


def tidy():
    for name in ("clang-tidy-19", "clang-tidy"):
        if shutil.which(name):
            return name
    sys.exit("check_naming: clang-tidy is not installed (./run setup installs it)")


def unity_members(build):
    """The build's compile commands with one entry per file that a unity build compiles inside a
    batch (the test programs'), each with its batch's command, in a folder of their own; or the
    build folder itself when it has no batches."""
    db_path = os.path.join(build, "compile_commands.json")
    with open(db_path, encoding="utf-8") as f:
        db = json.load(f)
    extra = []
    for entry in db:
        batch = os.path.join(entry["directory"], entry["file"])
        if "/Unity/unity_" not in batch or not os.path.exists(batch):
            continue
        with open(batch, encoding="utf-8") as f:
            members = re.findall(r'^#include "([^"]+)"', f.read(), re.M)
        for member in members:
            extra.append(dict(entry, file=member, command=entry["command"].replace(entry["file"], member)))
    if not extra:
        return build
    folder = os.path.join(build, "unity-compile-commands")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(db + extra, f)
    return folder


def run_one(tool, top, build, path, lines):
    full = os.path.join(top, path)
    if not os.path.exists(full):
        return []
    line_filter = json.dumps([{"name": full, "lines": lines}])
    # Only this check; the compiler's own complaints (clang reads a few of GCC's headers
    # differently) are not the check's business.
    run = subprocess.run([tool, f"-p={build}", f"-checks=-*,{CHECK}", f"-line-filter={line_filter}", "--quiet",
                          "--extra-arg=-Wno-unknown-warning-option", full],
                         cwd=top, capture_output=True, text=True)
    found = []
    for line in run.stdout.splitlines():
        if line.endswith(f"[{CHECK}]"):
            found.append(line.replace(top + "/", ""))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--base")
    ap.add_argument("--files", nargs="+")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("VN_JOBS", "4")))
    a = ap.parse_args()
    top = git(os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--show-toplevel").strip()
    build = os.path.abspath(a.build)
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"check_naming: no compile_commands.json in {build}: configure the build first")
        return 2
    before, base = {}, None
    if a.files:
        todo = {os.path.relpath(os.path.abspath(f), top): [[1, 1 << 30]] for f in a.files}
    else:
        base = a.base or default_base(top)
        todo, before = changed_lines(top, base)
    tool = tidy()
    build = unity_members(build)
    found = []
    with concurrent.futures.ThreadPoolExecutor(max(1, a.jobs)) as pool:
        for f in pool.map(lambda item: run_one(tool, top, build, *item), sorted(todo.items())):
            found.extend(f)
    if base is not None:
        # A name the file held before the change is older than it, even on an edited line.
        kept, known = [], {}
        for f in found:
            path = f.split(":", 1)[0]
            m = re.search(r"'([^']+)' \[", f)
            if path not in known:
                known[path] = older_names(top, base, before[path]) if path in before else set()
            if not (m and m.group(1) in known[path]):
                kept.append(f)
        found = kept
    for f in sorted(set(found)):
        print(f)
    if found:
        print(f"check_naming: {len(set(found))} names this change introduces break the rule of CONTRIBUTING.md")
        return 1
    print(f"check_naming: the names this change introduces in {len(todo)} files follow CONTRIBUTING.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A test program's files are compiled several to a translation unit (tests/CMakeLists.txt), so
two files of one program that each define a file-local function of the same name (in an
anonymous namespace, or `static`) share one scope: with the same parameters the batch fails to
compile, with others one file's call can silently pick the other file's function as an
overload. This lists every such name: a file-local function's name is its program's alone.

Usage: unity_names.py <tests folder>   (a program is a folder of .cpp files)
"""
import collections
import os
import re
import sys

# Names that are overloaded by design, each for its own type: not a hazard.
OVERLOADED_BY_DESIGN = {"PrintTo", "AbslStringify"}

DEFINITION = re.compile(r"(?:^|[\s*&:>])(~?[A-Za-z_]\w*)\s*\(")
NOT_A_FUNCTION = re.compile(r"^\s*(?:class|struct|union|enum|namespace|template\s*<[^>]*>\s*(?:class|struct))\b")


def strip(text):
    """The code without comments, string and character literals (newlines kept)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator: 50'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def local_functions(path):
    """Names of the functions a file defines in an anonymous namespace or as `static` at
    namespace scope, with their line numbers."""
    code = strip(open(path, encoding="utf-8").read())
    stack = []  # per open brace: "anon", "ns" or "other"
    found = []
    start = 0  # where the current statement began
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        if c not in "{};":
            continue
        head = code[start:i]
        start = i + 1
        if c == ";":
            continue
        if c == "}":
            if stack:
                stack.pop()
            continue
        at_namespace_scope = all(k != "other" for k in stack)
        m = re.search(r"\bnamespace\s*([\w:]*)\s*$", head)
        if at_namespace_scope and m:
            stack.append("ns" if m.group(1) else "anon")
            continue
        stack.append("other")
        if not at_namespace_scope or NOT_A_FUNCTION.match(head) or "=" in head.split("(")[0]:
            continue
        local = "anon" in stack[:-1] or re.match(r"\s*(?:\[\[[^\]]*\]\]\s*)?(?:inline\s+|constexpr\s+)*static\b", head)
        if not local:
            continue
        paren = head.find("(")
        if paren < 0:
            continue
        names = DEFINITION.findall(head[: paren + 1])
        if not names:
            continue
        name = names[-1]
        if name.isupper() or name.startswith("operator") or name in OVERLOADED_BY_DESIGN:
            continue  # a macro (TEST, TEST_F, ...) or an operator
        found.append((name, line))
    return found


def main():
    root = sys.argv[1]
    clashes = 0
    for folder, _, files in sorted(os.walk(root)):
        sources = sorted(f for f in files if f.endswith(".cpp"))
        if len(sources) < 2:
            continue
        where = collections.defaultdict(list)
        for f in sources:
            for name, line in local_functions(os.path.join(folder, f)):
                where[name].append(f"{os.path.relpath(os.path.join(folder, f), root)}:{line}")
        for name, places in sorted(where.items()):
            files_of = {p.rsplit(":", 1)[0] for p in places}
            if len(files_of) > 1:
                clashes += 1
                print(f"{name}: file-local in {len(files_of)} files of one program: {', '.join(places)}")
    if clashes:
        print(f"{clashes} file-local function name(s) shared within a test program: give each a name of its file's subject")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

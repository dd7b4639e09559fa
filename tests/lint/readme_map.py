#!/usr/bin/env python3
"""The README's Layout section is the map of the code: every folder of src/ and app/ is named
there once, as a path in backticks, and every folder it names under src/ or app/ exists.

    tests/lint/readme_map.py [TOP]
"""
import pathlib
import re
import sys

SKIP = {"node_modules", "__pycache__"}


def folders(top: pathlib.Path) -> set[str]:
    out = set()
    for root in ("src", "app"):
        for p in (top / root).rglob("*"):
            rel = p.relative_to(top)
            if p.is_dir() and not any(part in SKIP or part.startswith(".") for part in rel.parts):
                out.add(rel.as_posix())
    return out


def layout(readme: str) -> str:
    m = re.search(r"^## Layout\n(.*?)(?=^## )", readme, re.S | re.M)
    if not m:
        raise SystemExit("README.md has no '## Layout' section")
    return m.group(1)


def main() -> int:
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
    named: dict[str, int] = {}
    for token in re.findall(r"`([^`\n]+)`", layout((top / "README.md").read_text(encoding="utf-8"))):
        token = token.rstrip("/")
        if re.fullmatch(r"(src|app)(/[\w.+-]+)*", token):
            named[token] = named.get(token, 0) + 1
    tree = folders(top)
    problems = []
    problems += [f"not named in the README's Layout: {f}" for f in sorted(tree - named.keys())]
    problems += [f"named twice in the README's Layout: {f}" for f, n in sorted(named.items()) if n > 1 and f in tree]
    gone = [f for f in named if f not in tree and f not in ("src", "app") and not (top / f).is_file()]
    problems += [f"named in the README's Layout but not a folder: {f}" for f in sorted(gone)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

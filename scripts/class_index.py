#!/usr/bin/env python3
"""Writes the class-to-file index of CONTRIBUTING.md from the tree.

Reads every header under src/, tools/ and demo/ for the classes declared at
namespace level (a line starting with "class Name", not a forward
declaration), and lists every header with its classes.

  scripts/class_index.py            print the index
  scripts/class_index.py --write    replace the index in CONTRIBUTING.md
  scripts/class_index.py --check    exit 1 when CONTRIBUTING.md is out of date
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
FOLDERS = ["src", "tools", "demo"]
BEGIN = "<!-- class-index:begin (scripts/class_index.py --write) -->"
END = "<!-- class-index:end -->"
DECLARATION = re.compile(r"^class\s+(?:\[\[\w+\]\]\s+)?([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;]*)?(?:\{.*)?$")


def classes_by_header():
    found = {}
    for folder in FOLDERS:
        for path in sorted((ROOT / folder).rglob("*.h")):
            names = []
            for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
                m = DECLARATION.match(line.rstrip())
                if m:
                    names.append(m.group(1))
            if names:
                found[path.relative_to(ROOT).as_posix()] = names
    return found


def index():
    found = classes_by_header()
    out = [BEGIN, ""]
    out.append("| file | classes |")
    out.append("|---|---|")
    for header, names in found.items():
        out.append(f"| `{header}` | {', '.join('`' + n + '`' for n in names)} |")
    out.append("")
    out.append(END)
    return "\n".join(out) + "\n"


def main():
    text = index()
    if len(sys.argv) == 1:
        sys.stdout.write(text)
        return 0
    doc = ROOT / "CONTRIBUTING.md"
    current = doc.read_text(encoding="utf-8")
    start = current.find(BEGIN)
    stop = current.find(END)
    if start < 0 or stop < 0:
        print("CONTRIBUTING.md has no class-index markers", file=sys.stderr)
        return 1
    updated = current[:start] + text + current[stop + len(END) + 1:]
    if sys.argv[1] == "--write":
        doc.write_text(updated, encoding="utf-8")
        return 0
    if sys.argv[1] == "--check":
        if updated != current:
            print("the class index in CONTRIBUTING.md is out of date: run scripts/class_index.py --write")
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks the design's names of the interface subsystems against the code.

Reads the backticked names of the design text's chapters 8 to 13, turns each
into the C++ spelling docs/conventions.md gives (a selector is spelt by its
first keyword, `+[Class sel]` by the selector), and looks for each as a whole
word in the sources and file names of the repository; a field also counts
under the member spellings (`m_name`, `name_`). Names that are neither
found nor listed with a reason in docs/design-names.md are printed, one a
line, with the chapter that names them.

    scripts/design-names.py SPEC_DIR            # names found nowhere
    scripts/design-names.py SPEC_DIR --all      # every name and where

Exit status 1 when a name is neither found nor listed.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("UI", "engine", "platform", "VexaLoader", "tools", "resources")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".c", ".cc", ".txt", ".cmake", ".qrc", ".json", ".desktop",
              ".policy", ".plist", ".xml", ".ini", ".ts", ".in")
CHAPTERS = tuple(str(n) for n in range(8, 14))
HEADING = re.compile(r"^# Part (\d+)\.(\d+):\s*(.*)$")
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# Comments, but not text inside string literals ("//" in a URL).
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/|("(?:\\.|[^"\\\n])*")', re.S)


def chapters(spec_dir):
    """(part, title, text) of each section of the chapters wanted."""
    for piece in sorted(os.listdir(spec_dir)):
        if not piece.startswith("piece-"):
            continue
        part = None
        with open(os.path.join(spec_dir, piece), encoding="utf-8") as f:
            for line in f:
                m = HEADING.match(line)
                if m:
                    if part:
                        yield part
                    part = None
                    if m.group(1) in CHAPTERS:
                        part = [f"{m.group(1)}.{m.group(2)}", m.group(3).strip(), []]
                    continue
                if part:
                    part[2].append(line)
        if part:
            yield part


def spelling(name):
    """The identifier a backticked name is looked for under, or None."""
    name = name.strip()
    m = re.match(r"^[+-]\[(\w+)\s+(\w+)", name)
    if m:
        return m.group(2)
    m = re.match(r"^(\w+)\s+(\w+):?", name)  # "Class selector:"
    if m and not re.search(r"[(){}<>\"'%=]", name):
        return m.group(2)
    m = IDENT.match(name)
    if not m:
        return None
    ident = m.group(0)
    rest = name[m.end():]
    if rest.startswith("::"):
        tail = IDENT.match(rest[2:])
        return tail.group(0) if tail else ident
    if rest and rest[0] not in ":(.*&[ <":
        return None
    return ident


def member_spellings(ident):
    """The name, without a leading underscore (reserved in C++), and the member
    spellings a field of it may carry."""
    bare = ident.lstrip("_") or ident
    return [ident, bare, "m_" + bare, bare + "_", "m_" + bare[:1].lower() + bare[1:]]


def code_words():
    words = set()
    for top in SOURCE_DIRS + ("tests", "docs", "cmake", "packaging", "bench", "fuzz"):
        base = os.path.join(ROOT, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if not d.startswith(".")]
            for fn in filenames:
                stem = os.path.splitext(fn)[0]
                words.add(stem)
                if top in ("tests", "docs", "bench", "fuzz"):
                    continue  # a name counts when the program carries it
                if not fn.endswith(SOURCE_EXT) and fn != "CMakeLists.txt":
                    continue
                try:
                    with open(os.path.join(dirpath, fn), encoding="utf-8", errors="replace") as f:
                        text = f.read()
                    if fn.endswith((".h", ".hpp", ".cpp", ".c", ".cc")):
                        text = COMMENT.sub(lambda m: m.group(1) or " ", text)  # a name only talked about is not there
                    words.update(IDENT.findall(text))
                except OSError:
                    pass
    return words


def listed_names():
    path = os.path.join(ROOT, "docs", "design-names.md")
    names = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r"^\|\s*`([^`]+)`", line)
                if m:
                    names.add(m.group(1))
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("spec_dir")
    ap.add_argument("--all", action="store_true", help="print found names too")
    args = ap.parse_args()

    words = code_words()
    listed = listed_names()
    seen = {}
    for part, title, lines in chapters(args.spec_dir):
        for name in re.findall(r"`([^`\n]+)`", "".join(lines)):
            seen.setdefault(name, (part, title))
    missing = 0
    for name, (part, title) in sorted(seen.items(), key=lambda kv: kv[0].lower()):
        ident = spelling(name)
        if ident is None:
            state = "not a name"
        elif found := next((w for w in member_spellings(ident) if w in words), None):
            state = f"found as {found}"
        elif name in listed:
            state = "listed"
        else:
            state = "MISSING"
            missing += 1
        if args.all or state == "MISSING":
            print(f"{name}\t{part}\t{title}\t{state}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

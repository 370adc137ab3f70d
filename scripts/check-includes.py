#!/usr/bin/env python3
"""Fails when a source file of the project does not compile on its own.

A build with VELMORA_UNITY compiles a target's sources in batches, and one
with VELMORA_PCH puts GoogleTest's, Qt's and the standard library's headers
in front of every file: in both, a file that uses a class without including
its header still compiles, because a file before it in the batch or the
precompiled header brought the header in. A developer's build (neither
option) then fails on it. This check takes a built tree's compile commands
(compile_commands.json), and compiles each of the project's own sources that
such a build did not compile alone and bare (every file of a batch, every
file given a precompiled header) once more on its own, with the same
compiler and flags but without the batch and without the precompiled header,
checking only (-fsyntax-only: the parse and the semantic checks, where a
missing declaration shows, without code generation). Generated sources (moc
output, resources) are left out: the tree's build made them.

    check-includes.py BUILD_DIR [-j JOBS] [--all] [--since REV]

--all checks every source of the tree, also those its build compiled alone.
--since REV checks only the sources that changed since the commit REV (git
diff REV, edits not yet committed too) and those that include a header that
changed, by its name: a file that did not change, and whose headers did
not, compiles on its own as it did before (unless another release's headers
changed under it: the whole check by hand then, without --since).

Needs the tree built (its generated headers and moc files); the files of
targets it did not build (EXCLUDE_FROM_ALL) are left out. Prints each file
that failed with the start of its errors, and exits 1 if any did.
"""

import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

UNITY_FILE = re.compile(r"/CMakeFiles/[^/]+\.dir/Unity/unity_[0-9]+_(c|cxx)\.(c|cxx)$")
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)
PCH_HEADER = re.compile(r"cmake_pch(_arc)?\.hxx$|cmake_pch\.h$")


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def bare(args, source):
    """The command compiling `source` alone, without a precompiled header,
    output or dependency file, checking only."""
    out = []
    i = 0
    had_pch = False
    while i < len(args):
        a = args[i]
        nxt = args[i + 1] if i + 1 < len(args) else ""
        # clang: -Xclang -include-pch -Xclang FILE.pch, -Xclang -include -Xclang cmake_pch.hxx
        if a == "-Xclang" and nxt in ("-include-pch", "-include") and i + 3 < len(args):
            had_pch = True
            i += 4
            continue
        # gcc: -include cmake_pch.hxx
        if a == "-include" and PCH_HEADER.search(nxt):
            had_pch = True
            i += 2
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a in ("-MD", "-MMD", "-c", "-Winvalid-pch"):
            i += 1
            continue
        out.append(a)
        i += 1
    return out, had_pch


def jobs_of(build_dir, source_root, every):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    jobs = {}
    for entry in entries:
        file = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        args = arguments_of(entry)
        if file.endswith("cmake_pch.hxx.cxx") or file.endswith("cmake_pch.hxx.c"):
            continue
        # Targets the build leaves out (EXCLUDE_FROM_ALL: the layering
        # probes, which must not compile) left no object.
        output = entry.get("output")
        if not output and "-o" in args[:-1]:
            output = args[args.index("-o") + 1]
        if output and not os.path.exists(os.path.join(entry["directory"], output)):
            continue
        try:
            args.remove(entry["file"])
        except ValueError:
            args = [a for a in args if os.path.normpath(os.path.join(entry["directory"], a)) != file]
        args, had_pch = bare(args, file)
        if UNITY_FILE.search(file):
            with open(file) as f:
                sources = UNITY_INCLUDE.findall(f.read())
        elif had_pch or every:
            sources = [file]
        else:
            # Compiled alone and bare by the build itself.
            continue
        for source in sources:
            source = os.path.normpath(os.path.join(entry["directory"], source))
            if not source.startswith(source_root + os.sep) or source.startswith(build_dir + os.sep):
                continue
            jobs.setdefault(source, (entry["directory"], args + ["-fsyntax-only", source]))
    return jobs


def changed_since(rev, source_root):
    """The sources to check: changed since `rev`, or including a header that
    changed (matched by the end of its path, as #include names it)."""
    names = subprocess.run(["git", "diff", "--name-only", rev, "--"], cwd=source_root, check=True,
                           stdout=subprocess.PIPE, text=True).stdout.split()
    changed = {os.path.join(source_root, n) for n in names}
    headers = [n for n in names if n.endswith((".h", ".hpp"))]
    return changed, headers


def includes_any(source, headers):
    if not headers:
        return False
    try:
        with open(source, errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    for included in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.MULTILINE):
        for header in headers:
            if header == included or header.endswith("/" + included):
                return True
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--all", action="store_true",
                        help="every source, also those the build compiled alone and bare")
    parser.add_argument("--since", metavar="REV",
                        help="only the sources changed since the commit REV, and those including a changed header")
    options = parser.parse_args()
    build_dir = os.path.realpath(options.build_dir)
    source_root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    jobs = jobs_of(build_dir, source_root, options.all)
    scope = ""
    if options.since:
        changed, headers = changed_since(options.since, source_root)
        jobs = {s: j for s, j in jobs.items() if s in changed or includes_any(s, headers)}
        scope = f" (changed since {options.since[:12]}, or including a changed header)"
    if not jobs:
        print(f"check-includes: no file to check{scope} in {build_dir}: a tree without VELMORA_UNITY"
              " and VELMORA_PCH compiles each file alone already")
        return 0

    def compile_one(item):
        source, (directory, args) = item
        started = time.monotonic()
        result = subprocess.run(args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, errors="replace")
        return source, result.returncode, result.stdout, time.monotonic() - started

    failed = []
    with ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for source, status, output, _ in pool.map(compile_one, sorted(jobs.items())):
            if status != 0:
                failed.append(source)
                lines = output.splitlines()
                print(f"check-includes: {os.path.relpath(source, source_root)} does not compile on its own:")
                print("\n".join("  " + line for line in lines[:15]))
                if len(lines) > 15:
                    print(f"  ... ({len(lines) - 15} more lines)")
    if failed:
        print(f"check-includes: {len(failed)} of {len(jobs)} files{scope} do not compile on their own;"
              " add the #include lines of what each uses")
        return 1
    print(f"check-includes: {len(jobs)} files{scope} compile on their own")
    return 0


if __name__ == "__main__":
    sys.exit(main())

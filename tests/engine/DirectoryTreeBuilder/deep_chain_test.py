#!/usr/bin/env python3
"""A FAT32 volume holding one chain of folders 100,000 deep with a file at
its bottom (tests/fixtures/deepchain/make_chain.py), through the scan
driver: the scan's listing, the result saved and loaded back, the listing of
the loaded result and the recovery of the file. Every step must cost time
linear in the depth (a step that climbs the parents of every node again
takes hours here, and ctest's timeout ends it); the listing names every
folder once, the file keeps its bytes and comes back below the top folder
and its innermost folders, the folders a path cannot hold counted between.

usage: deep_chain_test.py --driver SCAN_DRIVER --source SOURCE_DIR [--depth N] [--work DIR]

DIR (made anew, removed at the end; a private temporary folder without it)
holds the image, the listings and the recovered folders."""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

# The listing names at most this many folders of a path (the driver's rule).
LISTED = 128
# The longest path Linux takes, with its NUL.
PATH_MAX = 4096
MARK = re.compile(r"^<(\d+) folders #[0-9a-f]{16}>/")


def run_driver(driver, args, image, log):
    with open(log, "wb") as out:
        return subprocess.run([driver, "--quick", "--fs-type", "2"] + args + [image],
                              stdout=out, stderr=subprocess.STDOUT).returncode


def expected_listing(depth, size):
    """The listing's lines with the marks' hashes taken out."""
    lines = []
    for level in range(1, depth + 2):
        above = level - 1
        shown = min(above, LISTED)
        path = ("<%d folders>/" % (above - shown) if above > shown else "") + "D/" * shown
        if level <= depth:
            lines.append("32\t%sD/\t0\t0\t-" % path)
        else:
            lines.append("32\t%sEND.TXT\t%d\t0\t%d+1" % (path, size, depth + 1))
    return sorted(lines)


def read_listing(path, problems, what):
    """The listing's lines with the marks' hashes taken out; a mark's hash
    must name the same folders wherever they are left out."""
    lines = []
    hashes = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = MARK.match(line.split("\t")[1])
            if m:
                hashes.setdefault(m.group(1), set()).add(m.group(0))
                kind, rest = line.split("\t", 1)
                line = kind + "\t" + "<%s folders>/" % m.group(1) + rest[len(m.group(0)):]
            lines.append(line)
    for count, marks in hashes.items():
        if len(marks) != 1:
            problems.append("%s: %d different marks for %s left-out folders" %
                            (what, len(marks), count))
    return sorted(lines)


def check_recovered(folder, depth, body_sha, problems, what):
    # find and rm, not Python's walks: those recurse once per folder.
    found = subprocess.run(["find", folder, "-type", "f"], stdout=subprocess.PIPE,
                           check=True).stdout.decode().splitlines()
    if len(found) != 1 or os.path.basename(found[0]) != "END.TXT":
        problems.append("%s: recovered %r, not END.TXT alone" % (what, found[:3]))
        return
    path = found[0]
    with open(path, "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() != body_sha:
            problems.append("%s: END.TXT has other bytes" % what)
    if len(path.encode()) >= PATH_MAX:
        problems.append("%s: a path of %d bytes" % (what, len(path.encode())))
    # numbered folder / volume folder / D ... / END.TXT, or when the path
    # cannot hold them all, (N folders left out) / the innermost D ...
    parts = os.path.relpath(path, folder).split(os.sep)
    left = re.fullmatch(r"\((\d+) folders left out\)", parts[2]) if len(parts) > 3 else None
    inner = parts[3 if left else 2:-1]
    cut = int(left.group(1)) if left else 0
    # A path is cut only when it must be, and then keeps what fits.
    size = len(path.encode())
    whole = size - (len(parts[2]) + 1 if left else 0) + 2 * cut
    if any(p != "D" for p in inner) or not inner or cut + len(inner) != depth or \
            (left and (whole < PATH_MAX - 100 or size < PATH_MAX - 200)):
        problems.append("%s: recovered as %s" % (what, "/".join(parts[:4]) + "/..."))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--depth", type=int, default=100000)
    ap.add_argument("--work")
    a = ap.parse_args()
    if a.work:
        # What a run that was stopped left there goes first.
        subprocess.run(["rm", "-rf", a.work], check=True)
        os.makedirs(a.work)
        work = a.work
    else:
        work = tempfile.mkdtemp(prefix="deep_chain.")
    problems = []
    try:
        image = os.path.join(work, "chain.img")
        subprocess.run([sys.executable, os.path.join(a.source, "tests/fixtures/deepchain/make_chain.py"),
                        image, str(a.depth)], check=True)
        with open(os.path.join(work, "chain.json"), encoding="utf-8") as f:
            entry = json.load(f)["files"][0]
        saved = os.path.join(work, "chain.Velmora")
        steps = [("scan", ["--rounds", "1", "--save", saved]),
                 ("load", ["--load", saved])]
        listings = {}
        for what, args in steps:
            listing = os.path.join(work, what + ".tsv")
            out = os.path.join(work, what + "-recovered")
            log = os.path.join(work, what + ".log")
            if run_driver(a.driver, args + ["--list", listing, "--recover", out], image, log) != 0:
                with open(log, errors="replace") as f:
                    tail = f.readlines()[-5:]
                problems.append("%s: the driver failed: %s" % (what, "".join(tail)))
                continue
            listings[what] = read_listing(listing, problems, what)
            check_recovered(out, a.depth, entry["sha256"], problems, what)
        want = expected_listing(a.depth, entry["size"])
        for what, lines in listings.items():
            if lines != want:
                wrong = sorted(set(lines) ^ set(want))
                problems.append("%s: listing differs (%d lines, %d expected), e.g. %s" %
                                (what, len(lines), len(want), wrong[:1]))
    finally:
        subprocess.run(["rm", "-rf", work], check=False)
    for p in problems:
        print(p)
    print("depth %d: %s" % (a.depth, "problems" if problems else "all well"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks a folder of recovered files against what Sleuth Kit recovers from
the same FAT image.

usage: compare_tsk.py IMAGE FOLDER [SCRATCH]

tsk_recover -e writes every live and deleted file it can reach into
SCRATCH (a private temporary folder when not given); each must be in FOLDER
at the same path with the same bytes, and with the modification time that
fls -l gives it. Every folder fls lists with a time that FOLDER holds must
carry that time too. Prints one line per problem and "compared N"; exits 1 when
there was a problem.

A SCRATCH given is kept: a later call for the same IMAGE with the same
SCRATCH compares against what Sleuth Kit recovered there the first time
(a test comparing several recoveries of one image runs it once)."""
import calendar
import shutil
import os
import subprocess
import sys
import tempfile
import time


# Files Sleuth Kit makes up for a file system's own structures.
TSK_VIRTUAL = {"$ALLOC_BITMAP", "$UPCASE_TABLE", "$MBR", "$FAT1", "$FAT2"}


# Written into SCRATCH once Sleuth Kit's recovery and listing are complete.
DONE = ".tsk-recovered"


def fls_listing(image):
    return subprocess.run(["fls", "-r", "-p", "-l", "-z", "UTC", image], check=True,
                          stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")


def fls_mtimes(listing, kind="r/r"):
    times = {}
    for line in listing.splitlines():
        f = line.split("\t")
        if len(f) < 7 or not f[0].startswith(kind):
            continue
        if kind == "d/d" and os.path.basename(f[1]) in (".", ".."):
            continue
        stamp = f[2][:19]
        if stamp.startswith("0000"):
            continue
        mtime = calendar.timegm(time.strptime(stamp, "%Y-%m-%d %H:%M:%S"))
        # a path listed twice (a live and a deleted file) keeps no single time
        times[f[1]] = None if f[1] in times else mtime
    return times


def ours_for(folder, rel):
    """Our copy of a file Sleuth Kit names rel. A deleted 8.3 name lost its
    first byte: Sleuth Kit shows it as "_", we as "#"."""
    path = folder
    for part in rel.split(os.sep):
        exact = os.path.join(path, part)
        if not os.path.exists(exact) and part.startswith("_"):
            exact = os.path.join(path, "#" + part[1:])
        path = exact
    return path


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def main(argv):
    image, folder = argv[1], argv[2]
    own = len(argv) <= 3
    scratch = tempfile.mkdtemp(prefix="tsk-") if own else argv[3]
    try:
        return compare(image, folder, scratch)
    finally:
        if own:
            shutil.rmtree(scratch, ignore_errors=True)


def compare(image, folder, scratch):
    done = os.path.join(scratch, DONE)
    if os.path.isfile(done):
        with open(done, encoding="utf-8") as f:
            made_from, listing = f.read().split("\n", 1)
        if made_from != os.path.abspath(image):
            print("%s holds Sleuth Kit's recovery of %s, not of %s" % (scratch, made_from, image))
            return 1
    else:
        os.makedirs(scratch, exist_ok=True)
        subprocess.run(["tsk_recover", "-e", image, scratch], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listing = fls_listing(image)
        with open(done, "w", encoding="utf-8") as f:
            f.write(os.path.abspath(image) + "\n" + listing)
    mtimes = fls_mtimes(listing)
    problems = 0
    compared = 0
    for root, dirs, files in os.walk(scratch):
        dirs[:] = [d for d in dirs if not d.startswith("$")]
        for name in files:
            if root == scratch and (name in TSK_VIRTUAL or name == DONE):
                continue
            theirs = os.path.join(root, name)
            rel = os.path.relpath(theirs, scratch)
            ours = ours_for(folder, rel)
            compared += 1
            if not os.path.isfile(ours):
                print("missing %s" % rel)
                problems += 1
                continue
            if not same_bytes(theirs, ours):
                print("bytes differ %s" % rel)
                problems += 1
            mtime = mtimes.get(rel)
            if mtime is not None and int(os.stat(ours).st_mtime) != mtime:
                print("mtime %s: %d, Sleuth Kit %d" % (rel, int(os.stat(ours).st_mtime), mtime))
                problems += 1
    # Folders: their entries' modification times, where the file system
    # gives one, not the day of the recovery.
    for rel, mtime in fls_mtimes(listing, "d/d").items():
        if mtime is None or rel.split(os.sep)[0].startswith("$"):
            continue
        ours = ours_for(folder, rel)
        if not os.path.isdir(ours):
            continue
        compared += 1
        # exFAT keeps a folder's time in two-second steps plus up to 1.99 s
        # of 10 ms increments, which we leave out. Sleuth Kit 4.12 (Debian
        # 13) adds them to folders, 4.11 (Debian 12) does not: its time may
        # then be one second past our even one.
        ours_mtime = int(os.stat(ours).st_mtime)
        if ours_mtime != mtime and not (ours_mtime % 2 == 0 and mtime == ours_mtime + 1):
            print("folder mtime %s: %d, Sleuth Kit %d" % (rel, ours_mtime, mtime))
            problems += 1
    print("compared %d" % compared)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

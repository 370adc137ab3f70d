#!/usr/bin/env python3
"""Compares a folder of files recovered from an HFS+ image with the image's
manifest and with what Sleuth Kit reads from the image.

usage: check_hfs_recovered.py [--cache DIR] [--cat SLEUTHKIT_CAT] MANIFEST FOLDER IMAGE [SECTOR_OFFSET]

Manifest: every folder and file (live and journal-only deleted ones) must be
at its path with its size, SHA-256 and modification time (a file marked
"optional" may be missing, but when it is there its bytes must be right); the private
folder of hard-link targets is not shown. Sleuth Kit (when installed): every
regular file fls lists must be at the same path with the same modification
time and the bytes icat gives (for a hard link, which Sleuth Kit lists with
no data, the bytes of the file it links to). Nothing else may be in FOLDER.
Prints one line per problem and "checked N"; exits 1 on a problem.

--cache DIR keeps what Sleuth Kit said of IMAGE in DIR, for later calls on
the same image (a test checking several recoveries of one image runs fls
once and icat once per file).

--cat SLEUTHKIT_CAT, the test build's tests/sleuthkit_cat, reads every file
Sleuth Kit lists in one process, as icat prints it; without it icat runs
once per file."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "lib"))
from fixturelib import cat_files  # noqa: E402


def sha(path):
    with open(path, "rb") as fh:
        return hashlib.sha256(fh.read()).hexdigest()


class SleuthKit:
    """fls's listing of an image and the SHA-256 of what icat gives for an
    inode, kept in a cache folder when one is given."""

    def __init__(self, image, offset, cache):
        self.image, self.offset = image, offset
        self.file = None
        self.data = {"fls": None, "sha256": {}}
        if cache:
            st = os.stat(image)
            key = "%s|%s|%d|%d" % (os.path.abspath(image), offset, st.st_size, st.st_mtime_ns)
            self.file = os.path.join(cache, hashlib.sha256(key.encode()).hexdigest()[:20] + ".json")
            if os.path.isfile(self.file):
                with open(self.file, encoding="utf-8") as fh:
                    self.data = json.load(fh)

    def listing(self):
        if self.data["fls"] is None:
            self.data["fls"] = subprocess.run(
                ["fls", "-o", self.offset, "-r", "-p", "-m", "/", self.image], check=True,
                stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")
        return self.data["fls"]

    def read(self, inodes, cat):
        """Reads the files of `inodes` not yet known in one sleuthkit_cat."""
        new = sorted(set(inodes) - set(self.data["sha256"]))
        if not cat or not new:
            return
        for inode, data in zip(new, cat_files(cat, ["-o", self.offset], self.image, new)):
            self.data["sha256"][inode] = hashlib.sha256(data).hexdigest()

    def sha256(self, inode):
        if inode not in self.data["sha256"]:
            data = subprocess.run(["icat", "-o", self.offset, self.image, inode], check=True,
                                  stdout=subprocess.PIPE).stdout
            self.data["sha256"][inode] = hashlib.sha256(data).hexdigest()
        return self.data["sha256"][inode]

    def save(self):
        if self.file:
            with open(self.file + ".new", "w", encoding="utf-8") as fh:
                json.dump(self.data, fh)
            os.replace(self.file + ".new", self.file)


def main(argv):
    cache = cat = None
    if len(argv) > 2 and argv[1] == "--cache":
        cache = argv[2]
        argv = argv[:1] + argv[3:]
    if len(argv) > 2 and argv[1] == "--cat":
        cat = argv[2]
        argv = argv[:1] + argv[3:]
    manifest, folder, image = argv[1], argv[2], argv[3]
    offset = argv[4] if len(argv) > 4 else "0"
    m = json.load(open(manifest, encoding="utf-8"))
    problems = []
    expected = set()
    links = {}
    for e in m["volumes"][0]["files"]:
        if "HFS+ Private Data" in e["path"]:
            continue
        p = os.path.join(folder, e["path"].lstrip("/"))
        expected.add(os.path.normpath(p))
        if "hard_link_to" in e:
            links[e["path"]] = e["hard_link_to"]
        if e["type"] == "dir":
            if not os.path.isdir(p):
                problems.append("missing folder %s" % e["path"])
            continue
        if not os.path.isfile(p):
            if not e.get("optional"):
                problems.append("missing file %s (%s)" % (e["path"], e["state"]))
            continue
        if os.path.getsize(p) != e["size"] or sha(p) != e["sha256"]:
            problems.append("bytes differ %s (%d bytes, expected %d)" % (e["path"], os.path.getsize(p), e["size"]))
        if int(os.stat(p).st_mtime) != e["times"]["mtime"]:
            problems.append("mtime %s: %d, expected %d" % (e["path"], int(os.stat(p).st_mtime), e["times"]["mtime"]))
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.normpath(os.path.join(root, n))
            if p not in expected:
                problems.append("not in the manifest: %s" % os.path.relpath(p, folder))
    checked = len(expected)
    if shutil.which("fls") and shutil.which("icat"):
        tsk = SleuthKit(image, offset, cache)
        listed = []
        for line in tsk.listing().splitlines():
            f = line.split("|")
            if len(f) < 11 or not f[3].startswith("r/r"):
                continue
            path = f[1]
            if path.startswith("/$") or "HFS+ Private Data" in path:
                continue
            listed.append((path, f[2].split("-")[0], int(f[8])))
        tsk.read([str(links.get(path, inode)) for path, inode, _ in listed
                  if os.path.isfile(os.path.join(folder, path.lstrip("/")))], cat)
        for path, inode, mtime in listed:
            ours = os.path.join(folder, path.lstrip("/"))
            checked += 1
            if not os.path.isfile(ours):
                problems.append("Sleuth Kit lists %s, we do not" % path)
                continue
            target = str(links.get(path, inode))
            if tsk.sha256(target) != sha(ours):
                problems.append("bytes differ from icat: %s" % path)
            if int(os.stat(ours).st_mtime) != mtime:
                problems.append("mtime differs from fls: %s" % path)
        tsk.save()
    for p in problems:
        print(p)
    print("checked %d" % checked)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

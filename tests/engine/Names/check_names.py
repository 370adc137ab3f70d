#!/usr/bin/env python3
"""Checks a folder of recovered files against a manifest whose names may
hold any character, and against what Sleuth Kit lists in the image.

usage: check_names.py IMAGE MANIFEST FOLDER [CACHE [SLEUTHKIT_CAT]]

Manifest: every file (named streams and recycle-bin index files aside) at
its path with its size and SHA-256. Sleuth Kit: every regular file fls -r
lists (outside the "$" entries of the root), read with icat, at its path as
recovery writes a name (control characters, DEL and "/" as "_"; "", "."
and ".." as "_"; cut to 255 bytes as check_recovered.py cuts) with the
same bytes (a name fls cuts short is matched to the manifest's whole one). fls -r is read without -p, by depth,
so a "/" inside a name stays part of that name. A manifest entry's
"recovered_as" names where a file comes back whose cleaned name another
entry of its folder took first (numbered, as recovery numbers clashes);
Sleuth Kit's file of that path is looked for there too. Count in equals count out:
every file in FOLDER is one of those, and each of those is there once.
Prints one line per problem and a closing line; exits 1 on a problem.

CACHE, a file outside FOLDER, keeps what Sleuth Kit read of IMAGE (its
listing and the SHA-256 of each file it lists) for the next check of the
same image: one icat per file and image rather than per scan. It is made
on the first check and belongs to that image alone.

SLEUTHKIT_CAT, the test build's tests/sleuthkit_cat, reads every listed file
in one process, as icat prints it; without it icat runs once per file."""
import hashlib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "FAT"))
from check_recovered import fit  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fixtures", "lib"))
from fixturelib import cat_files  # noqa: E402


def clean(name):
    out = "".join("_" if ord(c) < 0x20 or c in "\x7f/" else c for c in name)
    return "_" if out in ("", ".", "..") else fit(out)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


LINE = re.compile(r"^(\+*) ?(\S)/(\S) (\* )?([0-9-]+)(\(realloc\))?:\t(.*)$")


def fls_files(image, ntfs, hfs):
    """(recovered path, inode) of every regular file fls lists."""
    out = subprocess.run(["fls", "-r", image], check=True, stdout=subprocess.PIPE).stdout
    # (cleaned name or None, name as listed) of each folder above the line.
    parents = []
    files = []
    for raw in out.split(b"\n"):
        m = LINE.match(raw.decode("utf-8", "surrogateescape"))
        if not m:
            continue
        depth = len(m.group(1))
        name = listed_name = m.group(7)
        # Sleuth Kit shows the "/" an HFS+ name holds as ":".
        if hfs:
            name = name.replace(":", "/")
        # fls indents by the slashes of the whole path: a folder whose name
        # holds "/" indents its files one more level for each.
        while parents and sum(1 + listed.count("/") for _, listed in parents) > depth:
            parents.pop()
        kind = m.group(3)
        if depth == 0 and (name.startswith("$") or name.endswith("(Volume Label Entry)")):
            parents.append((None, listed_name))
            continue
        if any(part is None for part, _ in parents):
            parents.append((None, listed_name))
            continue
        # NTFS named streams are listed as "name:stream".
        if ntfs and kind == "r" and ":" in name:
            parents.append((None, listed_name))
            continue
        path = "/" + "/".join([part for part, _ in parents] + [clean(name)])
        parents.append((clean(name), listed_name))
        if kind == "r" and m.group(6) is None:
            files.append((path, m.group(5)))
    return files


def sleuth_kit_view(image, ntfs, hfs, cache, cat=None):
    """(recovered path, inode, SHA-256 of icat's bytes) of every regular file
    fls lists, read once per image when a cache is given."""
    if cache and os.path.exists(cache):
        with open(cache, encoding="utf-8") as f:
            return [tuple(entry) for entry in json.load(f)]
    files = fls_files(image, ntfs, hfs)
    view = []
    if cat and files:
        # Like the per-file icat below, a file icat cannot read whole is
        # compared as far as it was read.
        printed = cat_files(cat, [], image, [inode for _, inode in files], partial=True)
        view = [(path, inode, digest(data)) for (path, inode), data in zip(files, printed)]
    else:
        for path, inode in files:
            theirs = subprocess.run(["icat", image, inode], stdout=subprocess.PIPE).stdout
            view.append((path, inode, digest(theirs)))
    if cache:
        with open(cache, "w", encoding="utf-8") as f:
            json.dump(view, f)
    return view


def main(image, manifest, folder, cache=None, cat=None):
    with open(manifest, encoding="utf-8") as f:
        m = json.load(f)
    fs = m["volumes"][0]["filesystem"]
    problems = []
    expected = set()
    clashes = {}
    # A deep scan gives each volume it finds a folder of its own (named by
    # its label) below the tree's root: the volume's files are read there.
    tops = {e["path"].strip("/").split("/")[0] for vol in m["volumes"] for e in vol["files"]}
    entries = os.listdir(folder)
    if (len(entries) == 1 and entries[0] not in tops
            and os.path.isdir(os.path.join(folder, entries[0]))
            and not os.path.islink(os.path.join(folder, entries[0]))):
        folder = os.path.join(folder, entries[0])
    for vol in m["volumes"]:
        for e in vol["files"]:
            if e["type"] != "file" or e.get("stream") or e.get("recycle_index"):
                continue
            path = "/" + "/".join(fit(part) for part in e["path"].strip("/").split("/"))
            # Two names that clean to one in one folder: the one that met
            # the other's name comes back numbered, as the manifest says.
            if e.get("recovered_as"):
                clashes[path] = e["recovered_as"]
                path = e["recovered_as"]
            expected.add(path)
            p = folder + path
            if not os.path.isfile(p):
                problems.append("missing %r (%s)" % (e["path"], e["state"]))
            elif os.path.getsize(p) != e["size"] or file_digest(p) != e["sha256"]:
                problems.append("bytes differ %r" % e["path"])
    listed = sleuth_kit_view(image, fs == "NTFS", fs in ("HFS+", "HFSX"), cache, cat)
    for path, _, theirs in listed:
        # fls prints a control character as "^", and cuts a long FAT name.
        if not os.path.isfile(folder + path) and "^" in path:
            path = path.replace("^", "_")
        if not os.path.isfile(folder + path) and len(os.path.basename(path)) > 200:
            longer = [p for p in expected if p.startswith(path)]
            path = longer[0] if len(longer) == 1 else path
        path = clashes.get(path, path)
        expected.add(path)
        p = folder + path
        if not os.path.isfile(p):
            problems.append("Sleuth Kit lists %r; not recovered" % path)
            continue
        if file_digest(p) != theirs:
            problems.append("bytes differ from Sleuth Kit's %r" % path)
    found = 0
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            if os.path.islink(os.path.join(root, name)):
                problems.append("a link was made: %r" % os.path.join(root, name))
        for name in files:
            found += 1
            rel = "/" + os.path.relpath(os.path.join(root, name), folder)
            if rel not in expected:
                problems.append("recovered %r, which neither the manifest nor Sleuth Kit has" % rel)
    if found != len(expected):
        problems.append("%d files recovered, %d expected" % (found, len(expected)))
    for p in problems:
        print(p)
    print("%s: %d files expected (%d listed by Sleuth Kit), %d recovered, %d problems"
          % (os.path.basename(image), len(expected), len(listed), found, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))

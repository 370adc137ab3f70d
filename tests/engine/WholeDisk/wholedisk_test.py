#!/usr/bin/env python3
"""Deep scans of the whole-disk fixtures (tests/fixtures/wholedisk) through
the partition controller with every searcher on, by the scan driver, and a
recovery of everything they show; check_wholedisk.py then holds what came
back against the manifest and Sleuth Kit.

Cases: the disk as made (and Sleuth Kit's tsk_recover -e per volume); its
GPT wiped; its FAT32 volume formatted over; the disk with a span of
unreadable sectors over one FAT32 file (the driver's faulty raw I/O, so the
image itself stays whole): the span must come back as bad-sector events, the
scan must walk every block and every other file must still come back whole.
The clean cases count bad-sector events too, over a span past the disk's
end: there must be none. No image may change.

usage: wholedisk_test.py --driver SCAN_DRIVER --source SOURCE_DIR [--keep DIR] [--fixtures DIR]
The images are read from the fixture stage's folder (--fixtures) when it made
them, and made here otherwise. Exit 77 when the fixtures cannot be made here
(root, FUSE or a tool missing)."""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# What the scan cannot do yet, as "FILESYSTEM=reason" or "kind=reason" (see
# check_wholedisk.py --expect-missing); each such case is reported as an
# expected failure and checked in full once it works. Every searcher finds
# its volumes now.
EXPECT_MISSING = []

IMAGES = ("wholedisk", "wholedisk_notable", "wholedisk_reformatted")


def sha_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def scan(driver, image, out, span):
    os.makedirs(out)
    argv = [driver, "--deep", "--rounds", "1", "--recover", out, "--unreadable", "%d:%d" % span, image]
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, TZ="UTC"))
    return r.returncode, r.stdout.decode(errors="replace")


def figure(log, pattern):
    m = re.search(pattern, log, re.M)
    return [int(x) for x in m.groups()] if m else None


def bad_span(manifest):
    """64 KiB from the middle of the first live FAT32 file of at least 128 KiB."""
    v = next(v for v in manifest["volumes"] if v["filesystem"] == "FAT32")
    bps, spc, first_data = v["fat_geometry"]
    for e in v["files"]:
        if e["type"] == "file" and e["state"] == "live" and e["size"] >= 128 << 10 and len(e["clusters"]) == 1:
            start = v["offset"] + (first_data + (e["clusters"][0][0] - 2) * spc) * bps
            return (start + 32768) // 512 * 512, 65536, e["path"]
    raise SystemExit("no FAT32 file big enough for the unreadable span")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--keep")
    ap.add_argument("--fixtures", help="the fixture stage's folder: its wholedisk/ images are used when there")
    a = ap.parse_args()
    work = a.keep or tempfile.mkdtemp(prefix="velmora-test-wholedisk-")
    try:
        made = os.path.join(a.fixtures, "wholedisk") if a.fixtures else None
        if made and all(os.path.isfile(os.path.join(made, n + e)) for n in IMAGES for e in (".img", ".json")):
            # The fixture stage made them; they are only read here.
            images = made
        else:
            fixtures = os.path.join(work, "fixtures")
            r = subprocess.run(["sh", os.path.join(a.source, "tests/fixtures/wholedisk/make.sh"), fixtures],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            print(r.stdout.decode(errors="replace"))
            if r.returncode == 77:
                # Where every tool is required (CI) a fixture not made fails.
                return 1 if os.environ.get("VELMORA_REQUIRE_TOOLS") == "1" else 77
            if r.returncode != 0:
                return 1
            images = os.path.join(fixtures, "wholedisk")
        disk = os.path.join(images, "wholedisk.img")
        manifest = json.load(open(os.path.join(images, "wholedisk.json")))
        size = os.path.getsize(disk)
        before = {n: sha_file(os.path.join(images, n)) for n in os.listdir(images) if n.endswith(".img")}
        start, length, hit = bad_span(manifest)
        beyond = (size + (1 << 20), 1 << 20)
        cases = [("whole", "wholedisk", beyond, True), ("notable", "wholedisk_notable", beyond, False),
                 ("reformatted", "wholedisk_reformatted", beyond, False),
                 ("unreadable", "wholedisk", (start, length), False)]
        failures = 0
        for name, image, span, tsk in cases:
            print("=== %s: %s%s" % (name, image, " (bytes %d-%d unreadable, in %s)" % (start, start + length - 1, hit)
                                    if name == "unreadable" else ""))
            out = os.path.join(work, "out_" + name)
            rc, log = scan(a.driver, os.path.join(images, image + ".img"), out, span)
            # The driver's own figures; the engine's chatter on the same stream stays out.
            print("\n".join(l for l in log.splitlines() if re.match(
                r"(image|round|result|blocks|trees|nodes|median|peak|bad-sector|recovered)", l)))
            problems = []
            blocks = figure(log, r"^blocks announced (\d+), walked (\d+)")
            events = figure(log, r"^bad-sector events (\d+), dropped (\d+)")
            incomplete = figure(log, r"^recovered incomplete \(unreadable parts\) (\d+)")
            if figure(log, r"^result 0x(0)000000000000000$") is None:
                problems.append("the scan did not end with success")
            if not blocks or blocks[0] <= 0 or blocks[0] != blocks[1]:
                problems.append("blocks announced and walked differ: %s" % blocks)
            if figure(log, r"^recovered \d+ files and \d+ empty ones, (0) failed$") is None:
                problems.append("a recovery failed (not merely incomplete)")
            if name == "unreadable":
                if not events or events[0] + events[1] == 0:
                    problems.append("no bad-sector event for the unreadable span")
                if not incomplete:
                    problems.append("the file over the unreadable span was not reported incomplete")
            elif events != [0, 0]:
                problems.append("bad-sector events without a bad sector: %s" % events)
            check = [sys.executable, os.path.join(HERE, "check_wholedisk.py"), os.path.join(images, image + ".json"),
                     out, os.path.join(images, image + ".img")]
            if name == "unreadable":
                check += ["--unreadable", "%d:%d" % span]
            if tsk:
                check += ["--tsk", os.path.join(work, "tsk_" + name)]
            for x in EXPECT_MISSING:
                check += ["--expect-missing", x]
            c = subprocess.run(check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            print(c.stdout.decode(errors="replace"))
            if c.returncode != 0:
                problems.append("recovered files differ from the manifest or from Sleuth Kit")
            if rc != 0 and not problems:
                problems.append("scan driver exit code %d" % rc)
            for p in problems:
                print("FAIL %s: %s" % (name, p))
            failures += len(problems)
            if not a.keep:
                shutil.rmtree(out, ignore_errors=True)
        after = {n: sha_file(os.path.join(images, n)) for n in before}
        for n in before:
            if before[n] != after[n]:
                print("FAIL: %s changed during the scans and recoveries" % n)
                failures += 1
        print("%s: %d problem(s)" % ("FAILED" if failures else "PASSED", failures))
        return 1 if failures else 0
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The count a deep scan shows while it walks the disk against what a stop
keeps. Each image is scanned by the scan driver with every searcher on and
stopped after a quarter, a half, three quarters and all of its walk, as the
stop button stops it (what was found is still built). At every stop the
count the program would have shown at the walk's last step (the files the
trees showed then and the walk's "found") must not be above the files the
stopped scan shows, and for each file system's image the count must have
moved before the walk ended.

Images: the fixture stage's, one per file system (a FAT32 copy without its
first 32 MiB, made here from the FAT32 image, stands for a volume whose boot
sector, FATs and root are gone), a recycle bin on NTFS, disks whose tables
and boot sectors are lost, and a whole disk of five file systems.

usage: stopped_count_test.py --driver SCAN_DRIVER --fixtures DIR
Exit 77 when the fixtures are missing (1 under VELMORA_REQUIRE_TOOLS=1)."""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# (name, image below the fixture folder, whether the count must move before
# the walk ends). The carved-only image shows its files only where the
# signature search's builds showed them: its count may stay 0.
CASES = [
    ("FAT32 without its first 32 MiB", "zeroed:fat/fat32.img", True),
    ("FAT16", "fat/fat16.img", True),
    ("exFAT", "exfat/exfat.img", True),
    ("NTFS", "ntfs/ntfs.img", True),
    ("NTFS with a recycle bin", "ntfs/ntfs_log.img", True),
    ("HFS+", "hfsplus/hfsplus.img", True),
    ("APFS", "apfs/apfs.img", True),
    ("volumes without tables or boot sectors", "disks/lost_gpt_noboot.img", True),
    ("a whole disk", "wholedisk/wholedisk_notable.img", True),
    ("a whole disk formatted over", "wholedisk/wholedisk_reformatted.img", True),
    ("carved files only", "carve/wiped-all-512/volume.img", False),
]


def run(driver, image, stop):
    argv = [driver, "--deep", "--rounds", "1", "--stop-after", str(stop), image]
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, TZ="UTC"))
    out = r.stdout.decode(errors="replace")
    blocks = re.search(r"^blocks announced (\d+), walked (\d+)", out, re.M)
    shown = re.search(r"^files shown (\d+); found count at the walk's last step (\d+), "
                      r"highest (\d+)$", out, re.M)
    if r.returncode != 0 or not blocks or not shown:
        raise RuntimeError("scan_driver %s failed (%d):\n%s" % (" ".join(argv), r.returncode, out[-3000:]))
    return int(blocks.group(1)), int(shown.group(1)), int(shown.group(3))


def zeroed_copy(source, folder):
    path = os.path.join(folder, "fat32_zeroed.img")
    shutil.copyfile(source, path)
    with open(path, "r+b") as f:
        f.write(bytes(32 << 20))
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--fixtures", required=True)
    args = ap.parse_args()

    missing = [c[1].split(":")[-1] for c in CASES
               if not os.path.exists(os.path.join(args.fixtures, c[1].split(":")[-1]))]
    if missing:
        print("fixtures missing: %s" % ", ".join(missing))
        return 1 if os.environ.get("VELMORA_REQUIRE_TOOLS") == "1" else SKIP

    def stopped(case, tmp):
        """The lines and failures of one image's stops."""
        name, where, moves = case
        image = os.path.join(args.fixtures, where.split(":")[-1])
        if where.startswith("zeroed:"):
            image = zeroed_copy(image, tmp)
        lines, failed = [], []
        total, _, _ = run(args.driver, image, 1)
        stops = sorted({max(1, total // 4), max(1, total // 2), max(1, 3 * total // 4), total})
        moved = False
        for stop in stops:
            _, shown, count = run(args.driver, image, stop)
            lines.append("%-40s stop after %4d of %4d blocks: count %5d, kept %5d" %
                         (name, stop, total, count, shown))
            if count > shown:
                failed.append("%s, stopped after %d of %d blocks: the count said %d, "
                              "the stop kept %d" % (name, stop, total, count, shown))
            if stop < total and count > 0:
                moved = True
        if moves and not moved:
            failed.append("%s: the count stayed 0 until the walk's end" % name)
        return lines, failed

    # A scan waits on the tree builder's timed batches more than it computes:
    # the images are scanned side by side, one per core, and reported in the
    # table's order.
    failures = []
    with tempfile.TemporaryDirectory(prefix="velmora-stopcount-") as tmp, \
            concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        for lines, failed in pool.map(lambda case: stopped(case, tmp), CASES):
            print("\n".join(lines))
            failures += failed
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

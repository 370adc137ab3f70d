#!/usr/bin/env python3
"""The count a deep scan shows while it walks the disk against what a stop
keeps. Each image is scanned by the scan driver with every searcher on and
stopped after a quarter, a half, three quarters and all of its walk, as the
stop button stops it (what was found is still built). At every stop the
count the program would have shown at the walk's last step (the files the
trees showed then and the walk's "found") must not be above the files the
stopped scan shows, and for each file system's image the count must have
moved before the walk ended.

Images: the fixture stage's, one per file system, a recycle bin on NTFS,
disks whose tables and boot sectors are lost, and a whole disk of five file
systems. Made here from the fixture stage's images: a FAT32 copy without
its first 32 MiB (a volume whose boot sector, FATs and root are gone), and
images whose found files the stopped scan cannot all show:
  - the user files' MFT records of the NTFS image alone on a 1 MiB disk, at
    their places but without the records before them ($MFT and the other
    metafiles), the boot sector or its copy: no volume holds them;
  - the directory clusters of the exFAT image's folder /Many alone, 4 KiB
    into a 1 MiB disk: their files name clusters from 21 on, so a volume
    holding the folder there would have to begin before the disk; none does;
  - the HFS+ image with the catalog record of its folder /docs spoiled (its
    type no folder's): the folder's files are lost files, one of them empty,
    which lost files never show;
  - the HFS+ image scanned with live files hidden (the filter a quick scan
    has): the live files are found but not shown.

usage: stopped_count_test.py --driver SCAN_DRIVER --fixtures DIR
Exit 77 when the fixtures are missing (1 under VELMORA_REQUIRE_TOOLS=1)."""
import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77

# (name, image below the fixture folder with how it is made here, whether
# the count must move before the walk ends, the scan driver's options). The
# carved-only image shows its files only where the signature search's builds
# showed them: its count may stay 0. Where nothing found can be shown, the
# count must stay 0.
CASES = [
    ("FAT32 without its first 32 MiB", "zeroed:fat/fat32.img", True, []),
    ("FAT16", "fat/fat16.img", True, []),
    ("exFAT", "exfat/exfat.img", True, []),
    ("exFAT folder clusters of no volume", "dir-clusters:exfat/exfat.img", False, []),
    ("NTFS", "ntfs/ntfs.img", True, []),
    ("NTFS file records of no volume", "mft-records:ntfs/ntfs.img", False, []),
    ("NTFS with a recycle bin", "ntfs/ntfs_log.img", True, []),
    ("HFS+", "hfsplus/hfsplus.img", True, []),
    ("HFS+ with live files hidden", "hfsplus/hfsplus.img", True, ["--hide-live"]),
    ("HFS+ folder lost, an empty file in it", "lost-folder:hfsplus/hfsplus.img", True, []),
    ("APFS", "apfs/apfs.img", True, []),
    ("volumes without tables or boot sectors", "disks/lost_gpt_noboot.img", True, []),
    ("a whole disk", "wholedisk/wholedisk_notable.img", True, []),
    ("a whole disk formatted over", "wholedisk/wholedisk_reformatted.img", True, []),
    ("carved files only", "carve/wiped-all-512/volume.img", False, []),
]


def run(driver, image, stop, options):
    argv = [driver, "--deep", "--rounds", "1", "--stop-after", str(stop)] + options + [image]
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=dict(os.environ, TZ="UTC"))
    out = r.stdout.decode(errors="replace")
    blocks = re.search(r"^blocks announced (\d+), walked (\d+)", out, re.M)
    shown = re.search(r"^files shown (\d+); found count at the walk's last step (\d+), "
                      r"highest (\d+)$", out, re.M)
    if r.returncode != 0 or not blocks or not shown:
        raise RuntimeError("scan_driver %s failed (%d):\n%s" % (" ".join(argv), r.returncode, out[-3000:]))
    return int(blocks.group(1)), int(shown.group(1)), int(shown.group(3))


MIB = 1 << 20


def zeroed_copy(source, path):
    shutil.copyfile(source, path)
    with open(path, "r+b") as f:
        f.write(bytes(32 << 20))


def mft_records(source, path):
    """The NTFS image's MFT records from number 16 on, each at its place,
    on a 1 MiB disk of zeros."""
    with open(source, "rb") as f:
        boot = f.read(512)
        sector = struct.unpack_from("<H", boot, 11)[0]
        mft = struct.unpack_from("<Q", boot, 48)[0] * boot[13] * sector
        per = struct.unpack_from("<b", boot, 64)[0]
        size = 1 << -per if per < 0 else per * boot[13] * sector
        records = []
        for at in range(mft + 16 * size, MIB, size):
            f.seek(at)
            record = f.read(size)
            if record[:4] == b"FILE":
                records.append((at, record))
    if len(records) < 20:
        raise RuntimeError("%s: only %d file records after the metafiles" % (source, len(records)))
    with open(path, "wb") as out:
        out.truncate(MIB)
        for at, record in records:
            out.seek(at)
            out.write(record)


def dir_clusters(source, path):
    """The clusters of the exFAT image's folder /Many, in their chain's
    order, from 4 KiB into a 1 MiB disk of zeros."""
    with open(source, "rb") as f:
        boot = f.read(512)
        fat, _, heap, _, root = struct.unpack_from("<IIIII", boot, 80)
        sector = 1 << boot[108]
        cluster = sector << boot[109]

        def read_cluster(c):
            f.seek(heap * sector + (c - 2) * cluster)
            return f.read(cluster)

        def chain(first, no_fat_chain, length):
            count = (length + cluster - 1) // cluster
            if no_fat_chain:
                return list(range(first, first + count))
            clusters = [first]
            while len(clusters) < count:
                f.seek(fat * sector + 4 * clusters[-1])
                clusters.append(struct.unpack("<I", f.read(4))[0])
            return clusters

        entries = read_cluster(root)
        folder = None
        for i in range(0, len(entries) - 96, 32):
            if entries[i] != 0x85 or entries[i + 32] != 0xC0 or entries[i + 64] != 0xC1:
                continue
            length = entries[i + 35]
            name = entries[i + 66:i + 66 + 2 * min(length, 15)].decode("utf-16-le")
            if name == "Many":
                first, size = struct.unpack_from("<IQ", entries, i + 52)
                folder = [read_cluster(c) for c in chain(first, entries[i + 33] & 2, size)]
    if not folder:
        raise RuntimeError("%s: no folder /Many in the root" % source)
    with open(path, "wb") as out:
        out.truncate(MIB)
        out.seek(4096)
        out.write(b"".join(folder))


def lost_folder(source, path):
    """The HFS+ image with every catalog record of the folder /docs (key:
    parent 2, name "docs") given a type no record has."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    key = struct.pack(">IH", 2, 4) + "docs".encode("utf-16-be")
    spoiled, at = 0, data.find(key)
    while at >= 0:
        kind = at + len(key)
        if data[kind:kind + 2] == b"\x00\x01":
            data[kind:kind + 2] = b"\x00\x07"
            spoiled += 1
        at = data.find(key, at + 1)
    if spoiled == 0:
        raise RuntimeError("%s: no folder record of /docs" % source)
    with open(path, "wb") as out:
        out.write(data)


MADE_HERE = {
    "zeroed": zeroed_copy,
    "mft-records": mft_records,
    "dir-clusters": dir_clusters,
    "lost-folder": lost_folder,
}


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
        name, where, moves, options = case
        image = os.path.join(args.fixtures, where.split(":")[-1])
        if ":" in where:
            made = os.path.join(tmp, "%s-%s" % (where.split(":")[0], os.path.basename(image)))
            MADE_HERE[where.split(":")[0]](image, made)
            image = made
        lines, failed = [], []
        total, _, _ = run(args.driver, image, 1, options)
        stops = sorted({max(1, total // 4), max(1, total // 2), max(1, 3 * total // 4), total})
        moved = False
        for stop in stops:
            _, shown, count = run(args.driver, image, stop, options)
            lines.append("%-42s stop after %4d of %4d blocks: count %5d, kept %5d" %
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

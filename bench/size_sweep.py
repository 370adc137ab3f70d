#!/usr/bin/env python3
"""The deep scan against PhotoRec on volumes of many real files, size by size.

For each file system (exFAT, FAT32) and each size (0.5 to 8 GiB by default):
  - formats an image (mkfs.exfat / mkfs.fat, their default cluster sizes),
  - fills it to about 70 % with real files of this machine, in folders of
    200: pictures, fonts and documents of /usr/share, gzip man pages, a few
    dozen jars, and ZIPs that `zip` wrote to a pipe (their members keep
    their sizes in data descriptors), the same mix at every size,
  - deletes every third file,
  - runs the scan driver's deep scan (`--deep --rounds R --list`) and
    PhotoRec (scan and recovery of everything) on the same image, one after
    the other, under the same CPU set,
and prints, per image: the deep scan's seconds without the tree builder's
pauses and per GiB, PhotoRec's seconds and per GiB, their ratio, the peak
resident set, the nodes per searcher, the largest carved node and a digest
of the node listing (two builds that print the same digest found the same
nodes). The images are deleted after their runs unless --keep is given.

exFAT is filled through exfat-fuse on a loop device (root and FUSE), FAT32
through mtools (this kernel mounts no vfat).

usage: size_sweep.py --build BUILD_DIR [--sizes 0.5,1,2,4,8] [--fs exfat,fat32]
                     [--rounds 3] [--photorec-rounds 1] [--work DIR] [--keep]
                     [--no-photorec] [--compare OTHER_BUILD_DIR]
Run it under taskset to fix the cores, e.g. taskset -c 4-7."""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

GIB = 1 << 30
FILL = 0.70
PER_FOLDER = 200
MAN_PAGES_PER_GIB = 2400
JARS_PER_GIB = 6
PIPED_ZIPS_PER_GIB = 12


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


def files_under(top, suffixes=None):
    out = []
    for root, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(root, f)
            if os.path.islink(p) or not os.path.isfile(p):
                continue
            if suffixes is None or f.lower().endswith(suffixes):
                out.append(p)
    return out


def make_piped_zips(folder, count):
    """ZIPs of documentation folders written by zip to a pipe, as jar tools
    and every writer to a pipe make them (sizes in data descriptors)."""
    os.makedirs(folder, exist_ok=True)
    sources = [d for d in sorted(os.listdir("/usr/share/doc")) if os.path.isdir(os.path.join("/usr/share/doc", d))]
    made = []
    for i in range(count):
        out = os.path.join(folder, "piped%03d.zip" % i)
        if not os.path.exists(out):
            chosen = sources[(i * 37) % len(sources):(i * 37) % len(sources) + 6]
            zipper = subprocess.Popen(["zip", "-q", "-r", "-"] + chosen, cwd="/usr/share/doc", stdout=subprocess.PIPE)
            with open(out + ".part", "wb") as fh:
                shutil.copyfileobj(zipper.stdout, fh)
            zipper.wait()
            os.rename(out + ".part", out)
        made.append(out)
    return made


def corpus(work):
    """The kinds of files a volume is made of, each a sorted list."""
    share = "/usr/share"
    pics = [p for p in files_under(share, (".png", ".jpg", ".jpeg", ".gif", ".svg", ".bmp", ".pdf"))
            if not p.startswith("/usr/share/doc")]
    fonts = files_under("/usr/share/fonts")
    docs = files_under("/usr/share/doc")
    man = files_under("/usr/share/man", (".gz",))
    jars = [p for p in files_under("/usr", (".jar",)) if os.path.getsize(p) < 8 << 20]
    zips = make_piped_zips(os.path.join(work, "piped"), 48)
    return {"pictures": pics, "fonts": fonts, "docs": docs, "man": man, "jars": jars, "zips": zips}


def plan(kinds, size, cluster, seed):
    """Source files for a volume of `size` bytes: the jars, piped ZIPs and man
    pages in proportion to the size, the rest pictures, fonts and documents
    over and over, until 70 % of the clusters are used."""
    rng = random.Random(seed)
    budget = int(size * FILL)
    gib = size / GIB
    chosen = []
    used = 0

    def take(path):
        nonlocal used
        n = os.path.getsize(path)
        c = max(1, (n + cluster - 1) // cluster) * cluster
        if used + c > budget:
            return False
        chosen.append(path)
        used += c
        return True

    for kind, per_gib in (("jars", JARS_PER_GIB), ("zips", PIPED_ZIPS_PER_GIB), ("man", MAN_PAGES_PER_GIB)):
        pool = kinds[kind]
        for i in range(max(1, int(per_gib * gib))):
            take(pool[rng.randrange(len(pool))])
    rest = kinds["pictures"] + kinds["fonts"] + kinds["docs"]
    misses = 0
    while misses < 50:
        if not take(rest[rng.randrange(len(rest))]):
            misses += 1
    rng.shuffle(chosen)
    return chosen, used


def stage(chosen, folder):
    """Hard links in folders of 200, named so that none collide."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    paths = []
    for i, src in enumerate(chosen):
        d = os.path.join(folder, "d%04d" % (i // PER_FOLDER))
        if i % PER_FOLDER == 0:
            os.mkdir(d)
        base = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(src))  # FAT refuses ':' and friends
        dst = os.path.join(d, "%06d_%s" % (i, base[-40:]))
        try:
            os.link(src, dst)
        except OSError:
            shutil.copyfile(src, dst)
        paths.append(os.path.relpath(dst, folder))
    return paths


def make_exfat(image, size, staged, paths):
    with open(image, "wb") as f:
        f.truncate(size)
    run(["mkfs.exfat", "-L", "SWEEP", image], stdout=subprocess.DEVNULL)
    mnt = tempfile.mkdtemp(prefix="sweep-mnt-")
    loop = subprocess.run(["losetup", "-f", "--show", image], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    try:
        run(["mount.exfat-fuse", loop, mnt], stdout=subprocess.DEVNULL)
        try:
            run(["cp", "-r", "--no-preserve=all", staged + "/.", mnt])
            for p in paths[::3]:
                os.unlink(os.path.join(mnt, p))
            os.sync()
        finally:
            if subprocess.run(["fusermount", "-u", mnt], stderr=subprocess.DEVNULL).returncode != 0:
                run(["umount", mnt])
    finally:
        run(["losetup", "-d", loop])
        os.rmdir(mnt)


def make_fat32(image, size, staged, paths):
    with open(image, "wb") as f:
        f.truncate(size)
    run(["mkfs.fat", "-F", "32", "-n", "SWEEP", image], stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0")
    folders = sorted(os.listdir(staged))
    run(["mcopy", "-Q", "-s", "-i", image] + [os.path.join(staged, d) for d in folders] + ["::/"], env=env)
    doomed = ["::/" + p for p in paths[::3]]
    for i in range(0, len(doomed), 500):
        run(["mdel", "-i", image] + doomed[i:i + 500], env=env)


def timed(args, env=None):
    os.sync()
    start = time.monotonic()
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                          env=env)
    return time.monotonic() - start, done


def scan(build, image, rounds, listing):
    env = dict(os.environ, TZ="UTC")
    _, done = timed([os.path.join(build, "bin", "scan_driver"), "--deep", "--rounds", str(rounds), "--list",
                     listing, image], env)
    out = done.stdout
    bare = [float(m) for m in re.findall(r"round \d+: .*without the builder's pauses ([0-9.]+) s", out)]
    scans = [float(m) for m in re.findall(r"round \d+: plain read [0-9.]+ s [0-9.]+ MB/s, scan ([0-9.]+) s", out)]
    pauses = re.search(r"median without the builder's pauses \(([0-9]+) s\)", out)
    nodes = dict((int(t), int(c)) for t, c in re.findall(r"nodes of searcher (-?\d+): (\d+)", out))
    rss = re.search(r"peak resident set (\d+) KiB", out)
    if not scans:
        print(out[-3000:])
        sys.exit("scan_driver failed")
    p = int(pauses.group(1)) if pauses else 0
    if not bare:
        bare = [s - p for s in scans]
    largest = (0, "")
    digest = hashlib.sha256()
    with open(listing, "rb") as fh:
        for line in fh:
            digest.update(line)
            parts = line.decode("utf-8", "replace").rstrip("\n").split("\t")
            if len(parts) >= 3 and parts[0] in ("34", "36") and parts[2].isdigit() and int(parts[2]) > largest[0]:
                largest = (int(parts[2]), parts[1])
    return {"scans": scans, "bare": bare, "pauses": p, "nodes": nodes, "rss_kib": int(rss.group(1)) if rss else 0,
            "largest": largest, "digest": digest.hexdigest()[:16]}


def photorec(image, work):
    out = os.path.join(work, "photorec")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    seconds, _ = timed(["photorec", "/d", os.path.join(out, "recup"), "/cmd", image,
                        "partition_none,fileopt,everything,enable,wholespace,search"])
    files = sum(len(f) for _, _, f in os.walk(out))
    shutil.rmtree(out, ignore_errors=True)
    return seconds, files


def median(v):
    v = sorted(v)
    return v[len(v) // 2] if v else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="a build folder with bin/scan_driver")
    ap.add_argument("--sizes", default="0.5,1,2,4,8", help="GiB")
    ap.add_argument("--fs", default="exfat,fat32")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--photorec-rounds", type=int, default=1)
    ap.add_argument("--work", help="a folder for the images (default: a new one under TMPDIR)")
    ap.add_argument("--keep", action="store_true", help="keep the images")
    ap.add_argument("--no-photorec", action="store_true")
    ap.add_argument("--compare", help="another build folder: its deep scan runs on every image too, its "
                                      "figures and whether its digest is the same are printed")
    ap.add_argument("--seed", type=int, default=83)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = a.work or tempfile.mkdtemp(prefix="size_sweep-")
    os.makedirs(work, exist_ok=True)
    kinds = corpus(work)
    print("cores: %d; corpus: %s" % (len(os.sched_getaffinity(0)),
                                      ", ".join("%s %d" % (k, len(v)) for k, v in kinds.items())), flush=True)
    rows = []
    for fs in a.fs.split(","):
        for text in a.sizes.split(","):
            size = int(float(text) * GIB)
            image = os.path.join(work, "%s_%s.img" % (fs, text))
            staged = os.path.join(work, "staged")
            cluster = 32768 if fs == "exfat" and size > 256 << 20 else 4096
            if fs == "fat32":
                cluster = 4096 if size <= 8 * GIB else 8192
            start = time.monotonic()
            chosen, used = plan(kinds, size, cluster, a.seed)
            if not os.path.exists(image):
                paths = stage(chosen, staged)
                (make_exfat if fs == "exfat" else make_fat32)(image, size, staged, paths)
                shutil.rmtree(staged, ignore_errors=True)
            made = time.monotonic() - start
            run(["cat", image], stdout=subprocess.DEVNULL)  # into the page cache
            r = scan(build, image, a.rounds, os.path.join(work, "listing.tsv"))
            if a.compare:
                peer = scan(os.path.abspath(a.compare), image, a.rounds, os.path.join(work, "listing.peer.tsv"))
                print("%s %s GiB, %s: deep scan without the pauses %s s (median %.2f), peak %.0f MiB, digest %s (%s)" %
                      (fs, text, a.compare, " ".join("%.2f" % s for s in peer["bare"]), median(peer["bare"]),
                       peer["rss_kib"] / 1024, peer["digest"],
                       "the same" if peer["digest"] == r["digest"] else "DIFFERENT"), flush=True)
            pr = [photorec(image, work) for _ in range(0 if a.no_photorec else a.photorec_rounds)]
            gib = size / GIB
            ours = median(r["bare"])
            theirs = median([s for s, _ in pr]) if pr else 0.0
            row = (fs, text, len(chosen), ours, ours / gib, min(r["bare"]), max(r["bare"]), theirs,
                   theirs / gib if pr else 0.0, theirs / ours if ours and pr else 0.0, r["rss_kib"] / 1024,
                   " ".join("%d:%d" % kv for kv in sorted(r["nodes"].items())), r["largest"][0], r["digest"])
            rows.append(row)
            print("%s %s GiB: %d files (%d deleted) made in %.0f s; deep scan without the pauses %s s (median %.2f, "
                  "%.2f s/GiB), with them %s s; PhotoRec %s s (%s files) %.2f s/GiB; PhotoRec/ours %.2f; peak %.0f MiB; "
                  "nodes %s; largest carved %d bytes %s; digest %s" %
                  (fs, text, len(chosen), len(chosen[::3]), made, " ".join("%.2f" % s for s in r["bare"]), ours,
                   ours / gib, " ".join("%.2f" % s for s in r["scans"]), " ".join("%.2f" % s for s, _ in pr),
                   "/".join(str(n) for _, n in pr), row[8], row[9], row[10], row[11], r["largest"][0],
                   r["largest"][1], r["digest"]), flush=True)
            if not a.keep:
                os.unlink(image)
    print()
    print("| fs | GiB | files | deep scan w/o pauses (min-max) | s/GiB | PhotoRec | s/GiB | PhotoRec/ours | peak MiB |"
          " nodes per searcher | largest carved | digest |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        fs, text, files, ours, ours_gib, low, high, theirs, theirs_gib, ratio, rss, nodes, largest, digest = r
        print("| %s | %s | %d | %.2f s (%.2f-%.2f) | %.2f | %.2f s | %.2f | %.2f | %.0f | %s | %d | %s |" %
              (fs, text, files, ours, low, high, ours_gib, theirs, theirs_gib, ratio, rss, nodes, largest, digest))
    if not a.work and not a.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

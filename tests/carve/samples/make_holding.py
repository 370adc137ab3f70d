#!/usr/bin/env python3
"""Archives that hold, stored (not compressed), a file of another kind whose
first bytes begin a 512-byte sector of the archive: there the search sees
that file's signature as it would on a disk. The archive must come back as
one file, the file inside it as none of its own.

    tests/carve/samples/make_holding.py OUTDIR IN.jpg IN.bmp

Writers: GNU tar (holding.tar, the picture and the bitmap both on sector
boundaries, as tar puts every member), Info-ZIP zip -0 (holding.zip), jlha
without compression (holding.lzh), make_archives.py's RAR 4 writer
(holding.rar, no free tool writes RAR), msibuild (holding.msi, a compound
file whose streams of 4 KiB and more begin on its 512-byte sectors) and a
MOBI book whose image record is the picture (holding.mobi, laid out as
make_archives.py lays out its book: no Debian tool writes MOBI). In zip,
lzh, rar and mobi a filler member or record before the picture is grown
until the picture's data begins a sector.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import make_archives  # noqa: E402

TIME = "2022-03-04 05:06:07"
SECTOR = 512


def touch(path):
    subprocess.run(["touch", "-d", TIME, path], check=True)


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)
    touch(path)


def aligned(make, tree, picture, out):
    """Grows filler.bin until the picture's bytes begin a sector of make()."""
    size = 700
    for _ in range(SECTOR + 1):
        put(os.path.join(tree, "filler.bin"), random.Random(86).randbytes(size))
        data = make()
        at = data.find(picture)
        assert at > 0 and data.find(picture, at + 1) < 0, out
        if at % SECTOR == 0:
            with open(out, "wb") as f:
                f.write(data)
            return
        size += 1
    sys.exit("no filler put the picture of %s on a sector boundary" % out)


def mobi(bodies):
    """A Palm database of a MOBI book holding `bodies` as its records, then
    the end record."""
    return make_archives.mobi_book(b"Holding_Book", bodies)


def front_loaded(data):
    """The compound file `data` (512-byte sectors, no DIFAT sectors) with its
    FAT and directory sectors moved before all others, as writers that lay
    them out first do; every sector number in it renumbered."""
    head = bytearray(data[:512])
    count = (len(data) - 512) // 512
    sectors = [data[512 + 512 * k:1024 + 512 * k] for k in range(count)]
    nfat = struct.unpack_from("<I", head, 0x2C)[0]
    assert struct.unpack_from("<I", head, 0x48)[0] == 0, "DIFAT sectors"
    fats = list(struct.unpack_from("<%dI" % nfat, head, 0x4C))
    fat = [x for f in fats for x in struct.unpack("<128I", sectors[f])]
    directory, at = [], struct.unpack_from("<I", head, 0x30)[0]
    while at < 0xFFFFFFFA:
        directory.append(at)
        at = fat[at]
    order = fats + directory + [k for k in range(count) if k not in fats + directory]
    new = {old: n for n, old in enumerate(order)}

    def renumber(x):
        return new[x] if x < 0xFFFFFFFA else x

    moved = [0xFFFFFFFF] * len(fat)
    for old in range(count):
        moved[new[old]] = renumber(fat[old])
    for i, f in enumerate(fats):
        struct.pack_into("<I", head, 0x4C + 4 * i, new[f])
    for field in (0x30, 0x3C):
        struct.pack_into("<I", head, field, renumber(struct.unpack_from("<I", head, field)[0]))
    out = [bytearray(sectors[old]) for old in order]
    for d in directory:
        entries = out[new[d]]
        for e in range(0, 512, 128):
            if entries[e + 66] in (1, 2, 5):  # storage, stream, root
                start = struct.unpack_from("<I", entries, e + 116)[0]
                size = struct.unpack_from("<I", entries, e + 120)[0]
                # Streams below 4 KiB live in the root's mini stream.
                if entries[e + 66] == 5 or size >= 4096:
                    struct.pack_into("<I", entries, e + 116, renumber(start))
    for i, f in enumerate(fats):
        out[new[f]] = bytearray(struct.pack("<128I", *moved[128 * i:128 * i + 128]))
    return bytes(head) + b"".join(out)


def main(argv):
    out = os.path.abspath(argv[1])
    with open(argv[2], "rb") as f:
        picture = f.read()
    os.environ["TZ"] = "UTC"
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        put(os.path.join(tree, "photo.jpg"), picture)
        shutil.copyfile(argv[3], os.path.join(tree, "picture.bmp"))
        touch(os.path.join(tree, "picture.bmp"))
        put(os.path.join(tree, "notes.txt"), b"what the archive keeps after the picture\n" * 40)

        subprocess.run(["tar", "--format=ustar", "--owner=0", "--group=0", "--numeric-owner",
                        "--mtime=" + TIME, "-cf", os.path.join(out, "holding.tar"), "notes.txt",
                        "photo.jpg", "picture.bmp"], cwd=tree, check=True)

        def zipped():
            path = os.path.join(work, "x.zip")
            if os.path.exists(path):
                os.remove(path)
            subprocess.run(["zip", "-q", "-X", "-0", path, "filler.bin", "photo.jpg", "notes.txt"],
                           cwd=tree, check=True)
            with open(path, "rb") as f:
                return f.read()

        def lha():
            path = os.path.join(work, "x.lzh")
            if os.path.exists(path):
                os.remove(path)
            subprocess.run(["jlha", "az", path, "filler.bin", "photo.jpg", "notes.txt"], cwd=tree,
                           check=True, stdout=subprocess.DEVNULL)
            with open(path, "rb") as f:
                return f.read()

        def rar():
            files = []
            for name in ("filler.bin", "photo.jpg", "notes.txt"):
                with open(os.path.join(tree, name), "rb") as f:
                    files.append((name.encode(), f.read()))
            return make_archives.rar(files)

        aligned(zipped, tree, picture, os.path.join(out, "holding.zip"))
        aligned(lha, tree, picture, os.path.join(out, "holding.lzh"))
        aligned(rar, tree, picture, os.path.join(out, "holding.rar"))

        def book():
            with open(os.path.join(tree, "filler.bin"), "rb") as f:
                filler = f.read()
            text = [make_archives.noise(900 + 40 * i, 60 + i) for i in range(4)]
            return mobi(text[:2] + [filler, picture] + text[2:])

        aligned(book, tree, picture, os.path.join(out, "holding.mobi"))

        msi = os.path.join(out, "holding.msi")
        if os.path.exists(msi):
            os.remove(msi)
        subprocess.run(["msibuild", msi, "-s", "Holding", "Velmora tests", ";1033",
                        "{12345678-1234-1234-1234-123456789ABD}"], check=True)
        subprocess.run(["msibuild", msi, "-a", "Photo", os.path.join(tree, "photo.jpg")],
                       check=True)
        subprocess.run(["msibuild", msi, "-a", "Notes", os.path.join(tree, "notes.txt")],
                       check=True)
        with open(msi, "rb") as f:
            data = f.read()
        at = data.find(picture)
        assert at > 0 and at % SECTOR == 0, at
        # The same file with its FAT and directory first: it is sized, and
        # ends, before the search reaches the picture.
        data = front_loaded(data)
        at = data.find(picture)
        assert at > 0 and at % SECTOR == 0, at
        with open(os.path.join(out, "holding_first.msi"), "wb") as f:
            f.write(data)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main(sys.argv)

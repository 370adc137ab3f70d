#!/usr/bin/env python3
"""Archives whose members carry data descriptors (general-purpose flag bit 3:
the sizes follow each member's data, as every writer to a pipe and the JDK's
jar write them) and one of whose members begins exactly 4096 bytes in, on a
sector boundary of 512- and 4096-byte sectors. There the member looks like an
archive of its own; it must come back as a piece of its archive only.

    tests/carve/samples/make_aligned.py OUTDIR

Writers: Info-ZIP zip writing to a pipe (aligned_piped.zip) and, when it is
installed, the JDK's jar (aligned.jar). The length of one member is moved until the
member after it begins at 4096.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

TIME = "2021-05-06 07:08:10"
BOUNDARY = 4096


def members(data):
    """(offset, flags, name) of every local header, walked by the central
    directory so that no member's data is taken for a header."""
    end = data.rindex(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    out, at = [], offset
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local = struct.unpack_from("<I", data, at + 42)[0]
        flags = struct.unpack_from("<H", data, local + 6)[0]
        out.append((local, flags, data[at + 46:at + 46 + name_len].decode()))
        at += 46 + name_len + extra_len + comment_len
    return out


def touch(path):
    subprocess.run(["touch", "-d", TIME, path], check=True)


def write(path, n, seed):
    # Bytes that do not deflate: the compressed length follows the length.
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(random.Random(seed).randbytes(n))
    touch(path)


def aligned(make, first, size, out):
    """Runs make() until the member after `first` begins at BOUNDARY."""
    for _ in range(30):
        write(first, size, 83)
        data = make()
        places = members(data)
        after = next(i for i, m in enumerate(places) if first.endswith("/" + m[2])) + 1
        if places[after][0] == BOUNDARY:
            assert all(m[1] & 8 for m in places if not m[2].endswith("/")), places
            with open(out, "wb") as f:
                f.write(data)
            return
        size += BOUNDARY - places[after][0]
    sys.exit("no member of %s could be placed at %d" % (out, BOUNDARY))


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(__file__))
    os.environ["TZ"] = "UTC"
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        write(os.path.join(tree, "org/example/Util.class"), 9000, 84)
        write(os.path.join(tree, "notes.txt"), 5000, 85)
        first = os.path.join(tree, "org/example/Main.class")
        for d in ("org/example", "org"):
            touch(os.path.join(tree, d))

        def piped():
            # Info-ZIP writing to a pipe cannot go back to a header: every
            # member gets a data descriptor.
            zip_ = subprocess.Popen(
                ["zip", "-q", "-X", "-", "org/example/Main.class", "org/example/Util.class",
                 "notes.txt"], cwd=tree, stdout=subprocess.PIPE)
            cat = subprocess.run(["cat"], stdin=zip_.stdout, stdout=subprocess.PIPE, check=True)
            zip_.stdout.close()
            if zip_.wait() != 0:
                sys.exit("zip failed")
            return cat.stdout

        aligned(piped, first, 3000, os.path.join(out, "aligned_piped.zip"))
        if shutil.which("jar"):
            jar = os.path.join(work, "x.jar")

            def jarred():
                if os.path.exists(jar):
                    os.remove(jar)
                subprocess.run(["jar", "--create", "--file", jar, "--date=2021-05-06T07:08:10Z",
                                "-C", tree, "org"], check=True)
                with open(jar, "rb") as f:
                    return f.read()

            aligned(jarred, first, 3000, os.path.join(out, "aligned.jar"))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

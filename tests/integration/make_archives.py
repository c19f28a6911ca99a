#!/usr/bin/env python3
"""Program-package fixtures for the unpacking tests, written into the folder given: archives from
the system's tar in its three formats and crafted ones from Python's tarfile."""
import gzip
import io
import os
import subprocess
import sys
import tarfile

out = sys.argv[1]
tree = os.path.join(out, "tree")
os.makedirs(os.path.join(tree, "bin"), exist_ok=True)
os.makedirs(os.path.join(tree, "lib", "deep" * 30), exist_ok=True)  # a path past 100 bytes
with open(os.path.join(tree, "bin", "pimbrel"), "w") as f:
    f.write("#!/bin/sh\n")
os.chmod(os.path.join(tree, "bin", "pimbrel"), 0o755)
with open(os.path.join(tree, "lib", "deep" * 30, "x.so"), "w") as f:
    f.write("lib")
with open(os.path.join(tree, "tovuna-portable"), "w") as f:
    f.write("")
for fmt in ("gnu", "ustar", "pax"):
    # ustar cannot hold the long path: that archive gets the short entries only.
    names = ["bin", "tovuna-portable"] + ([] if fmt == "ustar" else ["lib"])
    subprocess.run(["tar", f"--format={fmt}", "-czf", os.path.join(out, f"{fmt}.tar.gz"), "-C", tree, *names], check=True)


def crafted(name, entries):
    with tarfile.open(os.path.join(out, name), "w:gz", format=tarfile.GNU_FORMAT) as t:
        for info, data in entries:
            t.addfile(info, io.BytesIO(data) if data is not None else None)


def file_entry(name, data=b"x"):
    i = tarfile.TarInfo(name)
    i.size = len(data)
    i.mode = 0o644
    return i, data


def special(name, kind, target=""):
    i = tarfile.TarInfo(name)
    i.type = kind
    i.linkname = target
    return i, None


crafted("symlink.tar.gz", [file_entry("a"), special("b", tarfile.SYMTYPE, "/etc/passwd")])
crafted("hardlink.tar.gz", [file_entry("a"), special("b", tarfile.LNKTYPE, "a")])
crafted("fifo.tar.gz", [special("f", tarfile.FIFOTYPE)])
crafted("dotdot.tar.gz", [file_entry("../escape")])
crafted("absolute.tar.gz", [file_entry("/tmp/escape")])
crafted("twice.tar.gz", [file_entry("a"), file_entry("a", b"second")])
crafted("empty.tar.gz", [special("only-a-folder", tarfile.DIRTYPE)])
crafted("many.tar.gz", [file_entry(f"f{n}") for n in range(2049)])
crafted("bomb.tar.gz", [file_entry("zeros", b"\0" * (2 << 20))])
whole = open(os.path.join(out, "gnu.tar.gz"), "rb").read()
raw = gzip.decompress(whole)
with open(os.path.join(out, "truncated.tar.gz"), "wb") as f:
    f.write(gzip.compress(raw[: len(raw) // 2 + 100]))

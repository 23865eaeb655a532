#!/usr/bin/env python3
"""Writes a release archive again so that it names no owner.

CMake's archive writer records the packer's user and group in each entry,
so the same files packed by two users make two archives. A ZIP is written
again without extra fields; a .tar.gz with owner 0:0 named root, every time
at SOURCE_DATE_EPOCH and the entries in name order, gzipped with no name or
time of its own. Names, modes and contents are kept.
"""

import gzip
import io
import os
import sys
import tarfile
import zipfile


def rewrite_zip(path, temporary):
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(temporary, "w") as target:
        for entry in source.infolist():
            kept = zipfile.ZipInfo(entry.filename, entry.date_time)
            kept.compress_type = zipfile.ZIP_DEFLATED
            kept.create_system = 3  # Unix, so that the mode below is read
            kept.external_attr = entry.external_attr
            target.writestr(kept, source.read(entry), compresslevel=9)


def rewrite_tar(path, temporary):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    with tarfile.open(path, "r:gz") as source:
        entries = [(entry, source.extractfile(entry).read() if entry.isfile() else None)
                   for entry in source.getmembers()]
    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as target:
        for entry, data in sorted(entries, key=lambda pair: pair[0].name):
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            entry.mtime = epoch
            target.addfile(entry, io.BytesIO(data) if data is not None else None)
    with open(temporary, "wb") as out, gzip.GzipFile(filename="", mode="wb", fileobj=out,
                                                      compresslevel=9, mtime=0) as zipped:
        zipped.write(packed.getvalue())


def rewrite(path):
    temporary = path + ".rewrite"
    (rewrite_zip if path.endswith(".zip") else rewrite_tar)(path, temporary)
    os.replace(temporary, path)


if __name__ == "__main__":
    for archive in sys.argv[1:]:
        rewrite(archive)

#!/usr/bin/python3
"""Writes tar, gzip and ZIP archives whose bytes depend on their entries
alone: every owner, time and mode is set, nothing of the packer's user,
umask, clock or folder order gets in, and the entries go in name order
unless the caller gives another; and publishes a release file with its sum.
Python's tarfile and zipfile write the formats; what no tool sets for us
(owner, time, mode, order) is set here.

Usage, for the release archives, from the tree cmake --install staged:
  archive.py tgz STAGE OUT --epoch SECONDS
  archive.py zip STAGE OUT --epoch SECONDS
Every entry of a tgz or ZIP is root's, dated at SECONDS, in name order,
its directories 0755 and its files 0644, or 0755 where the staged file is
executable.
"""

import argparse
import gzip
import hashlib
import io
import os
import tarfile
import time
import zipfile
from pathlib import Path


class Symlink(str):
    """An entry's data that makes it a symbolic link to this target."""


def tar(entries, epoch):
    """A tar of (name, data, mode) in the order given: data None makes a
    directory, a Symlink a symbolic link. Every entry is owned by root,
    0:0, and dated at epoch."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data, mode in entries:
            entry = tarfile.TarInfo(name)
            entry.mode, entry.mtime = mode, epoch
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            if data is None:
                entry.type = tarfile.DIRTYPE
                archive.addfile(entry)
            elif isinstance(data, Symlink):
                entry.type, entry.linkname = tarfile.SYMTYPE, data
                archive.addfile(entry)
            else:
                entry.size = len(data)
                archive.addfile(entry, io.BytesIO(data))
    return out.getvalue()


def gzipped(data):
    """data gzipped at the highest level, with no name or time of its own."""
    out = io.BytesIO()
    with gzip.GzipFile(
        filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0
    ) as zipped:
        zipped.write(data)
    return out.getvalue()


def zip_archive(entries):
    """A ZIP of (name, data, mode, date_time) in name order, deflated, with
    no extra fields; date_time is a DOS date, which has no zone."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data, mode, date_time in sorted(entries):
            entry = zipfile.ZipInfo(name, date_time)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the mode below is read
            entry.external_attr = (0o100000 | mode) << 16
            archive.writestr(entry, data, compresslevel=9)
    return out.getvalue()


def publish(path, data):
    """Writes a release file at once, and its SHA-256 beside it in the form
    sha256sum -c reads: the one place a release file's sum is written."""
    path = str(path)
    name = os.path.basename(path)
    sum_line = f"{hashlib.sha256(data).hexdigest()}  {name}\n".encode()
    for target, content in ((path, data), (path + ".sha256", sum_line)):
        with open(target + ".partial", "wb") as out:
            out.write(content)
        os.chmod(target + ".partial", 0o644)
        os.replace(target + ".partial", target)


def staged(stage):
    """The staged tree as (name, data, mode), directories first in name
    order; data None is a directory."""
    entries = []
    for folder, directories, files in os.walk(stage):
        directories.sort()
        relative = Path(folder).relative_to(stage)
        if relative != Path("."):
            entries.append((f"{relative.as_posix()}/", None, 0o755))
        for name in sorted(files):
            path = Path(folder) / name
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            entries.append(((relative / name).as_posix(), path.read_bytes(), mode))
    return sorted(entries)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["tgz", "zip"])
    parser.add_argument("stage")
    parser.add_argument("out")
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args()
    if args.kind == "tgz":
        data = gzipped(tar(staged(args.stage), args.epoch))
    else:
        # DOS times have no zone: the epoch's UTC time is written as it is.
        date_time = time.gmtime(args.epoch)[:6]
        data = zip_archive(
            [
                (name, content, mode, date_time)
                for name, content, mode in staged(args.stage)
                if content is not None
            ]
        )
    publish(args.out, data)


if __name__ == "__main__":
    main()

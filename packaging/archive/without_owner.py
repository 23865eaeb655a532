#!/usr/bin/env python3
"""Writes a release archive again so that it names no owner.

CMake's archive writer records the packer's user and group in each entry,
its umask in the modes of what it did not install by name, and the order in
which it read the folder, so the same files packed by two users, or from
two file systems, make two archives. Each is written again from its
entries: names, contents and, for a ZIP, the DOS times are kept; a
tarball's and a .deb's owner becomes root and their times
SOURCE_DATE_EPOCH, and a .deb's directories are 0755 and its members 0644.
"""

import os
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "notices"))
import deterministic  # noqa: E402
import notices  # noqa: E402


def static_built_using(link_map):
    """The source packages whose code the link put into the binary, as a
    Debian package names them."""
    found = notices.packaged(notices.components([("binary", link_map)]))
    sources = sorted({(entry["source"], entry["source_version"]) for entry in found})
    return ", ".join(f"{source} (= {version})" for source, version in sources)


def rewrite(path, link_map):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    if path.endswith(".deb"):
        data = deterministic.deb_package(
            path, epoch, [("Static-Built-Using", static_built_using(link_map))]
        )
    elif path.endswith(".zip"):
        with zipfile.ZipFile(path) as source:
            entries = [
                (
                    e.filename,
                    source.read(e),
                    (e.external_attr >> 16) & 0o7777,
                    e.date_time,
                )
                for e in source.infolist()
            ]
        data = deterministic.zip_archive(entries)
    else:
        data = deterministic.gzipped(
            deterministic.tar(deterministic.tar_entries(path), epoch)
        )
    temporary = path + ".rewrite"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


if __name__ == "__main__":
    # Usage: without_owner.py LINK_MAP ARCHIVE...
    for archive in sys.argv[2:]:
        rewrite(archive, sys.argv[1])

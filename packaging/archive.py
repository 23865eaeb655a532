"""Writes tar, gzip and ZIP archives whose bytes depend on their entries
alone: every owner, time and mode is set, nothing of the packer's user,
umask, clock or folder order gets in, and the entries go in name order
unless the caller gives another; and publishes a release file with its sum.
"""

import gzip
import hashlib
import io
import os
import tarfile
import zipfile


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


def ar_archive(members, epoch):
    """An ar archive of (name, data) in the order given, as dpkg wants a
    .deb: every member owned by 0:0, mode 0644, dated at epoch."""
    out = [b"!<arch>\n"]
    for name, data in members:
        header = f"{name:<16}{epoch:<12}{0:<6}{0:<6}{'100644':<8}{len(data):<10}`\n"
        out += [header.encode(), data, b"\n" if len(data) & 1 else b""]
    return b"".join(out)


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

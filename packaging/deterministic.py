"""Writes tar, gzip and ZIP archives whose bytes depend on their entries
alone: every owner, time and mode is set, nothing of the packer's user,
umask, clock or folder order gets in, and the entries go in name order
unless the caller gives another.
"""

import gzip
import io
import re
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


def tar_entries(path):
    """The entries of a .tar.gz as (name, data, mode), in name order."""
    with tarfile.open(path, "r:gz") as archive:
        entries = [
            (
                entry.name.rstrip("/") + ("/" if entry.isdir() else ""),
                archive.extractfile(entry).read() if entry.isfile() else None,
                entry.mode,
            )
            for entry in archive.getmembers()
            if entry.isfile() or entry.isdir()
        ]
    return sorted(entries)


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


def ar_members(path):
    """The members of an ar archive, as a .deb is, as (name, data)."""
    data = open(path, "rb").read()
    if not data.startswith(b"!<arch>\n"):
        raise ValueError(f"{path} is not an ar archive")
    members, at = [], 8
    while at + 60 <= len(data):
        header = data[at : at + 60]
        name = header[:16].decode().rstrip().rstrip("/")
        size = int(header[48:58])
        members.append((name, data[at + 60 : at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


def ar_archive(members, epoch):
    """An ar archive of (name, data) in the order given, as dpkg wants a
    .deb: every member owned by 0:0, mode 0644, dated at epoch."""
    out = [b"!<arch>\n"]
    for name, data in members:
        header = f"{name:<16}{epoch:<12}{0:<6}{0:<6}{'100644':<8}{len(data):<10}`\n"
        out += [header.encode(), data, b"\n" if len(data) & 1 else b""]
    return b"".join(out)


def installed_size(data_tar):
    """A package's Installed-Size as dpkg-gencontrol counts it, from the
    entries of its data.tar.gz: each file and link by its size in KiB,
    rounded up, and each directory (the top one too) as 1, whatever the
    file system it was packed from reports."""
    size = 0
    with tarfile.open(fileobj=io.BytesIO(data_tar), mode="r:gz") as archive:
        names = set()
        for entry in archive.getmembers():
            names.add(entry.name.rstrip("/"))
            if entry.isfile():
                size += -(-entry.size // 1024)
            elif entry.issym():
                size += -(-len(entry.linkname.encode()) // 1024)
            elif not entry.islnk():
                size += 1
        if "." not in names:
            size += 1
    return size


def deb_package(path, epoch, fields=()):
    """A .deb written again from its members: their tars with every
    directory 0755, every file as it is but readable by all, root's and
    dated at epoch; the members 0644, whatever the packer's umask. Its
    Installed-Size is counted from its files, as dpkg does, and fields,
    (name, value) pairs, are added to its control file."""
    members = []
    data_tar = next(
        data for name, data in ar_members(path) if name.startswith("data.tar")
    )
    size = installed_size(data_tar)
    for name, data in ar_members(path):
        if name.endswith(".tar.gz"):
            entries = []
            with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as archive:
                for entry in archive.getmembers():
                    if entry.isdir():
                        entries.append((entry.name, None, 0o755))
                    elif entry.isfile():
                        content = archive.extractfile(entry).read()
                        if name.startswith("control.") and entry.name == "./control":
                            content = re.sub(
                                rb"(?m)^Installed-Size: .*$",
                                f"Installed-Size: {size}".encode(),
                                content,
                            )
                            # Into its one paragraph, which cpack ends with a
                            # blank line.
                            content = (
                                content.rstrip(b"\n")
                                + b"\n"
                                + "".join(
                                    f"{field}: {value}\n" for field, value in fields
                                ).encode()
                            )
                        entries.append((entry.name, content, entry.mode | 0o444))
            data = gzipped(tar(sorted(entries), epoch))
        members.append((name, data))
    return ar_archive(members, epoch)

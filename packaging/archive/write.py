#!/usr/bin/env python3
"""The one writer of the release archives: each is written once, from the
tree that cmake --install staged, with its SHA-256 beside it and, where a
link map is given, its SBOM. Nothing of the packer gets in (see
deterministic.py): every entry is root's, dated at SOURCE_DATE_EPOCH, in
name order, its directories 0755 and its files 0644, or 0755 where the
staged file is executable.

Usage:
  write.py tgz STAGE OUT [--map LABEL=MAP --version V]
  write.py zip STAGE OUT [--map LABEL=MAP --version V]
  write.py deb STAGE OUT --control FILE [--script FILE...] [--map ... --version V]
  write.py gzip OUT            (gzips standard input: the source release)
The .deb's control file is FILE with Installed-Size, Depends (from
dpkg-shlibdeps) and Static-Built-Using (from the map) filled in, beside
its maintainer scripts.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "notices"))
import deterministic  # noqa: E402
import notices  # noqa: E402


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


def epoch():
    return int(os.environ.get("SOURCE_DATE_EPOCH", "0"))


def tarball(stage):
    return deterministic.gzipped(deterministic.tar(staged(stage), epoch()))


def zip_file(stage):
    # DOS times have no zone: the epoch's UTC time is written as it is.
    date_time = time.gmtime(epoch())[:6]
    return deterministic.zip_archive(
        [
            (name, data, mode, date_time)
            for name, data, mode in staged(stage)
            if data is not None
        ]
    )


def static_built_using(maps):
    """The source packages whose code the link put into the binary, as a
    Debian package names them."""
    found = notices.packaged(notices.components(maps))
    sources = sorted({(entry["source"], entry["source_version"]) for entry in found})
    return ", ".join(f"{source} (= {version})" for source, version in sources)


def shlibs_depends(stage):
    """What the staged binaries need at run time, as dpkg-shlibdeps says."""
    binaries = [
        str(path)
        for path in sorted(Path(stage).rglob("*"))
        if path.is_file() and os.access(path, os.X_OK)
    ]
    with tempfile.TemporaryDirectory() as work:
        (Path(work) / "debian").mkdir()
        (Path(work) / "debian" / "control").write_text(
            "Source: hestrum\n\nPackage: hestrum\nArchitecture: any\n"
        )
        found = subprocess.run(
            ["dpkg-shlibdeps", "-O", *[f"-e{binary}" for binary in binaries]],
            cwd=work,
            capture_output=True,
            text=True,
            check=True,
        ).stdout
    for line in found.splitlines():
        if line.startswith("shlibs:Depends="):
            return line.split("=", 1)[1]
    return ""


def installed_size(entries):
    """Installed-Size as dpkg counts it: each file by its size in KiB,
    rounded up, and each directory, the top one too, as 1."""
    return 1 + sum(
        1 if data is None else -(-len(data) // 1024) for _, data, _ in entries
    )


def deb(stage, control, scripts, maps):
    entries = staged(stage)
    data = [(f"./{name}", content, mode) for name, content, mode in entries]
    fields = [("Installed-Size", str(installed_size(entries)))]
    depends = shlibs_depends(stage)
    if depends:
        fields.append(("Depends", depends))
    if maps:
        fields.append(("Static-Built-Using", static_built_using(maps)))
    # The computed fields go after the template's first four, as dpkg orders them.
    lines = Path(control).read_text().rstrip("\n").split("\n")
    lines[4:4] = [f"{name}: {value}" for name, value in fields]
    md5sums = "".join(
        f"{hashlib.md5(content).hexdigest()}  {name}\n"
        for name, content, _ in entries
        if content is not None
    )
    meta = [
        ("./control", ("\n".join(lines) + "\n").encode(), 0o644),
        ("./md5sums", md5sums.encode(), 0o644),
    ]
    meta += [
        (f"./{path.name}", path.read_bytes(), 0o755)
        for path in sorted(map(Path, scripts))
    ]
    return deterministic.ar_archive(
        [
            ("debian-binary", b"2.0\n"),
            (
                "control.tar.gz",
                deterministic.gzipped(deterministic.tar(sorted(meta), epoch())),
            ),
            ("data.tar.gz", deterministic.gzipped(deterministic.tar(data, epoch()))),
        ],
        epoch(),
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["tgz", "zip", "deb", "gzip"])
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--version")
    parser.add_argument("--control")
    parser.add_argument("--script", action="append", default=[])
    args = parser.parse_args()
    maps = [tuple(argument.split("=", 1)) for argument in args.map]
    if args.kind == "gzip":
        deterministic.publish(
            args.paths[0], deterministic.gzipped(sys.stdin.buffer.read())
        )
        return
    stage, out = args.paths
    if args.kind == "tgz":
        data = tarball(stage)
    elif args.kind == "zip":
        data = zip_file(stage)
    else:
        data = deb(stage, args.control, args.script, maps)
    deterministic.publish(out, data)
    if maps:
        found = notices.components(maps)
        notices.write(Path(f"{out}.cdx.json"), notices.sbom(args.version, out, found))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes hestrum-<version>-<system>-third-party-source.tar: the exact Debian
source packages of the LGPL libraries a static link put into hestrum, as
the link map names them, at the versions linked (for a cross package, the
versions it was built from, its Built-Using), each checked against its
.dsc, and its .sha256 beside it.

They are fetched through apt with a private sources list, the deb-src
twin of each archive this machine's apt takes its packages from, and
private lists and cache: nothing machine-wide is read for them or changed.
Where an exact version can no longer be had, it stops and says which.

Usage: third_party.py --version V --epoch SECONDS --out DIR LABEL=MAP
LABEL names the binary, amd64 or arm64, and with it the system.
Exits 77, saying why, where the archive cannot be reached, this machine
takes its packages from none, or the archive lists a version but does not
serve its files.
"""

import argparse
import hashlib
import re
import sys
import tempfile
from pathlib import Path

import archive
import debian_archive
import linked
import notices


def lgpl_sources(entry):
    """The source packages of an LGPL library's code: its own, or for a
    cross package, those of the LGPL it was built from."""
    if not entry["licence"].startswith("LGPL"):
        return []
    if entry["built_using"]:
        return [
            (source, version)
            for source, version in entry["built_using"]
            if linked.source_licence(source, entry["licence"]).startswith("LGPL")
        ]
    return [(entry["source"], entry["source_version"])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("map", metavar="LABEL=MAP")
    args = parser.parse_args()
    label, link_map = args.map.split("=", 1)
    found = linked.components([(label, link_map)])
    for entry in found:
        if not entry["package"]:
            print(
                f"third-party-source: {', '.join(sorted(entry['files']))} is from "
                "no Debian package: "
                "its source is not in the bundle, and is yours to pass on",
                file=sys.stderr,
            )
    wanted = sorted(
        {source for entry in linked.packaged(found) for source in lgpl_sources(entry)}
    )
    if not wanted:
        sys.exit(
            "third-party-source: the link put no LGPL library of Debian's into hestrum"
        )
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        apt = debian_archive.PrivateApt(work, "deb-src")
        (work / "source").mkdir()
        failed = apt.update()
        if failed:
            print(f"third-party-source: {failed}", file=sys.stderr)
            sys.exit(77)
        entries = []
        for source, version in wanted:
            fetched = apt.run(
                "source", "--download-only", f"{source}={version}", cwd=work / "source"
            )
            failures = [
                line
                for line in fetched.stderr.splitlines()
                if "Failed to fetch" in line
            ]
            if fetched.returncode != 0 and failures:
                # Listed but not served: a mirror that lacks the files, not a
                # version gone from the archive.
                print(
                    f"third-party-source: the archive lists {source} {version}, "
                    f"which hestrum links, but does not serve its files: {failures[0]}",
                    file=sys.stderr,
                )
                sys.exit(77)
            if fetched.returncode != 0:
                sys.exit(
                    f"third-party-source: {source} {version}, which hestrum links, "
                    "can no longer be "
                    f"had from the archive: {fetched.stderr.strip()}"
                )
            dsc = work / "source" / f"{source}_{re.sub(r'^[0-9]+:', '', version)}.dsc"
            files = [dsc.name]
            text = dsc.read_text()
            block = text.split("Checksums-Sha256:", 1)[1].split("\n")[1:]
            for line in block:
                if not line.startswith(" "):
                    break
                digest, _, name = line.split()
                if (
                    hashlib.sha256((work / "source" / name).read_bytes()).hexdigest()
                    != digest
                ):
                    sys.exit(f"third-party-source: {name} is not what {dsc.name} says")
                files.append(name)
            entries += [(f"{source}/", None, 0o755)] + [
                (f"{source}/{name}", (work / "source" / name).read_bytes(), 0o644)
                for name in files
            ]
    name = notices.third_party_name(args.version, label)
    bundle = archive.tar(sorted(entries), args.epoch)
    args.out.mkdir(parents=True, exist_ok=True)
    archive.publish(args.out / name, bundle)
    print(
        f"third-party-source: {args.out / name}: "
        + ", ".join(f"{s} {v}" for s, v in wanted)
    )


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes hestrum-<version>-third-party-source.tar: the exact Debian source
packages of the LGPL libraries a static link put into hestrum, as the link
map names them, at the versions linked, each checked against its .dsc,
and its .sha256 beside it.

They are fetched through apt with a private sources list, the deb-src
twin of each archive this machine's apt takes its packages from, and
private lists and cache: nothing machine-wide is read for them or changed.
Where an exact version can no longer be had, it stops and says which.

Usage: third_party.py --version V --epoch SECONDS --out DIR LABEL=MAP...
Exits 77, saying why, where the archive cannot be reached or this machine
takes its packages from none.
"""

import argparse
import glob
import hashlib
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent))
sys.path.insert(0, str(here.parent / "notices"))
import deterministic  # noqa: E402
import notices  # noqa: E402


def source_lines():
    """The deb-src twin of every archive apt takes packages from."""
    lines = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for stanza in Path(path).read_text().split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", stanza, re.M))
            if (
                "deb" not in fields.get("Types", "").split()
                or fields.get("Enabled", "yes") == "no"
            ):
                continue
            signed = (
                f" [signed-by={fields['Signed-By']}]"
                if fields.get("Signed-By", "").startswith("/")
                else ""
            )
            for uri in fields.get("URIs", "").split():
                for suite in fields.get("Suites", "").split():
                    components = fields.get("Components", "main")
                    lines.append(f"deb-src{signed} {uri} {suite} {components}")
    if os.path.exists("/etc/apt/sources.list"):
        for line in Path("/etc/apt/sources.list").read_text().splitlines():
            if line.startswith("deb "):
                lines.append("deb-src " + line[4:])
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("maps", nargs="+", metavar="LABEL=MAP")
    args = parser.parse_args()
    found = notices.components([tuple(m.split("=", 1)) for m in args.maps])
    wanted = sorted(
        {
            (e["source"], e["source_version"])
            for e in found
            if e["licence"].startswith("LGPL")
        }
    )
    if not wanted:
        sys.exit("third-party-source: the link put no LGPL library into hestrum")
    lines = source_lines()
    if not lines:
        print(
            "third-party-source: apt takes this machine's packages from no archive",
            file=sys.stderr,
        )
        sys.exit(77)
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        # apt downloads as its own user, who must reach the lists.
        work.chmod(0o755)
        (work / "sources.list").write_text("\n".join(lines) + "\n")
        for folder in ("parts", "lists/partial", "cache/archives/partial", "source"):
            (work / folder).mkdir(parents=True)
        apt = [
            "apt-get",
            "-q",
            "-o",
            f"Dir::Etc::SourceList={work}/sources.list",
            "-o",
            f"Dir::Etc::SourceParts={work}/parts",
            "-o",
            f"Dir::State::Lists={work}/lists",
            "-o",
            f"Dir::Cache={work}/cache",
            "-o",
            "Debug::NoLocking=1",
        ]
        # Without --error-on=any, an update that fetched nothing still
        # succeeds, and each source would then seem gone from the archive.
        updated = subprocess.run(
            apt + ["update", "--error-on=any"], capture_output=True, text=True
        )
        if updated.returncode != 0:
            print(
                "third-party-source: apt could not fetch the archive's source "
                "indexes:\n" + updated.stderr.strip(),
                file=sys.stderr,
            )
            sys.exit(77)
        entries = []
        for source, version in wanted:
            fetched = subprocess.run(
                apt + ["source", "--download-only", f"{source}={version}"],
                cwd=work / "source",
                capture_output=True,
                text=True,
            )
            if fetched.returncode != 0:
                sys.exit(
                    f"third-party-source: {source} {version}, which hestrum links, "
                    f"can no longer be had from the archive: {fetched.stderr.strip()}"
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
    name = f"hestrum-{args.version}-third-party-source.tar"
    archive = deterministic.tar(sorted(entries), args.epoch)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / name).write_bytes(archive)
    (args.out / (name + ".sha256")).write_text(
        f"{hashlib.sha256(archive).hexdigest()}  {name}\n"
    )
    print(
        f"third-party-source: {args.out / name}: "
        + ", ".join(f"{s} {v}" for s, v in wanted)
    )


if __name__ == "__main__":
    main()

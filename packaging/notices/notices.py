#!/usr/bin/env python3
"""Writes the notices of what a link put into hestrum: which libraries, from
which Debian packages at which versions, under which licences, with their
texts.

What was linked in is read from the linker's map, not kept by hand: each
archive a member was taken from and each object of the system's that was
loaded (the C library's and the compiler's start files). dpkg names the
package that holds each file and its source, dpkg-query their versions;
the texts are the packages' own copyright files and the licences of
/usr/share/common-licenses they name.

Usage: notices.py --version V --out DIR
                  [--windows | --debian BASE | --sbom ARTIFACT] LABEL=MAP...
Writes DIR/NOTICE and DIR/licenses/; with --windows, a single
DIR/THIRD-PARTY-NOTICES.txt with Windows line ends instead; with --debian,
DIR/copyright too, the package's copyright file BASE with a paragraph for
the code each package gave the binary, and no copy of a licence that
/usr/share/common-licenses holds; with --sbom, DIR/ARTIFACT.cdx.json, the
CycloneDX SBOM of a release artifact. LABEL names the binary the map is of,
as amd64 or arm64. Every file is readable by all, whatever the umask.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import uuid
from pathlib import Path
from urllib.parse import quote

# The licence of each source package a release may link code of, as SPDX
# names it, and the common licence texts that go with it, keyed by the
# package's family: gcc-14 is gcc-12's next release (family()). A link that
# takes code from any other package stops here until it is added.
LICENCES = {
    "glibc": ("LGPL-2.1-or-later", ["LGPL-2.1"]),
    "cross-toolchain-base": ("LGPL-2.1-or-later", ["LGPL-2.1"]),  # glibc, built for Arm
    "gcc": ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
    "gcc-cross": ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
    "gcc-mingw-w64": ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
    "mingw-w64": ("ZPL-2.1", []),
}
# What the LGPL asks of a release, at the end of its notices.
LGPL_RELINKING = """\
The LGPL lets you relink the program with a changed C library: its source
is hestrum-{version}.tar.gz, released beside the binaries, and it builds to
the same bytes (INSTALL.md). The exact Debian sources of the LGPL libraries
above are in hestrum-{version}-third-party-source.tar, released beside it.
"""
# The same, as a Debian copyright file names them.
DEBIAN_LICENCES = {
    "LGPL-2.1-or-later": "LGPL-2.1+",
    "GPL-3.0-or-later WITH GCC-exception-3.1": (
        "GPL-3+ with GCC-exception-3.1 exception"
    ),
    "ZPL-2.1": "ZPL-2.1",
}


def family(source):
    """A source package's name without the major version Debian puts in
    it: gcc-12 and gcc-14 are gcc, gcc-14-cross is gcc-cross."""
    return re.sub(r"-[0-9][0-9.]*(?=-cross$|$)", "", source)


def linked_files(map_path):
    """The system files a link map says went into the binary."""
    text = Path(map_path).read_text(errors="replace")
    members = set(re.findall(r"^(/\S+\.a)\(", text, re.M))
    objects = {path for path in re.findall(r"^LOAD (/usr/\S+\.o)$", text, re.M)}
    return sorted(os.path.normpath(path) for path in members | objects)


def owner(path):
    """The binary package that holds path."""
    for candidate in (path, os.path.realpath(path)):
        found = subprocess.run(
            ["dpkg", "-S", candidate], capture_output=True, text=True
        )
        if found.returncode == 0:
            return found.stdout.split(":", 1)[0].strip().split(",")[0].strip()
    sys.exit(f"notices: no Debian package holds {path}, which the link took code from")


def package_facts(package):
    fields = subprocess.run(
        [
            "dpkg-query",
            "-W",
            "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}",
            package,
        ],
        capture_output=True,
        text=True,
        check=True,
    )
    name, version, source, source_version = fields.stdout.split("\t")
    return {
        "package": name,
        "version": version,
        "source": source,
        "source_version": source_version,
    }


def components(maps):
    """Per binary package: its facts and the files and binaries it gave code to."""
    found = {}
    for label, map_path in maps:
        for path in linked_files(map_path):
            package = owner(path)
            entry = found.setdefault(
                package, {**package_facts(package), "files": set(), "binaries": set()}
            )
            entry["files"].add(path)
            entry["binaries"].add(label)
    for entry in found.values():
        if family(entry["source"]) not in LICENCES:
            sys.exit(
                f"notices: no licence known for source package {entry['source']} "
                f"({entry['package']}): add it to {__file__}"
            )
        entry["licence"], entry["texts"] = LICENCES[family(entry["source"])]
    return [found[name] for name in sorted(found)]


def notice_text(version, found, common=""):
    """The NOTICE; common is where the common licences' texts are, when not
    beside it."""
    lines = [
        f"hestrum {version}",
        "",
        "hestrum itself is under the MIT licence (LICENSE). Its binaries also hold",
        "code of the libraries below, linked in when they were built; each is under",
        "its own licence, whose text follows this file or lies beside it.",
        "",
    ]
    for entry in found:
        lines += [
            f"{entry['package']} {entry['version']}, from the Debian source package "
            f"{entry['source']} {entry['source_version']}",
            f"  licence: {entry['licence']}",
            f"  in: {', '.join(sorted(entry['binaries']))}",
            "  files: "
            + ", ".join(os.path.basename(f) for f in sorted(entry["files"])),
            f"  copyright and licence: {entry['package']}.copyright"
            + "".join(f", {common}{text}" for text in entry["texts"]),
            "",
        ]
    if any(entry["licence"].startswith("LGPL") for entry in found):
        lines += LGPL_RELINKING.format(version=version).splitlines()
    lines += [
        "The sources of the Debian packages named above are in Debian's archive at",
        "exactly these versions.",
        "",
    ]
    return "\n".join(lines)


def texts_of(found, common=True):
    """The texts the notices name, by file name: each package's copyright
    file and, unless common is False, the common licences'."""
    texts = {
        f"{e['package']}.copyright": Path(f"/usr/share/doc/{e['package']}/copyright")
        for e in found
    }
    if common:
        texts.update(
            {
                text: Path("/usr/share/common-licenses") / text
                for e in found
                for text in e["texts"]
            }
        )
    return texts


def debian_copyright(base, found):
    """The package's copyright file with a paragraph for what each package
    gave usr/bin/hestrum, and one for each licence; the texts lie beside it,
    in licenses/, as the NOTICE says."""
    paragraphs = [Path(base).read_text().rstrip("\n")]
    for entry in found:
        paragraphs.append(
            f"Files: usr/bin/hestrum\n"
            f"Copyright: the authors of {entry['source']}; "
            f"see licenses/{entry['package']}.copyright\n"
            f"License: {DEBIAN_LICENCES[entry['licence']]}\n"
            "Comment: usr/bin/hestrum holds code of "
            f"{entry['package']} {entry['version']}, from\n"
            f" the source package {entry['source']} {entry['source_version']}: "
            + ", ".join(os.path.basename(f) for f in sorted(entry["files"]))
            + "."
        )
    for licence in sorted({entry["licence"] for entry in found}):
        texts = sorted(
            {
                f"/usr/share/common-licenses/{text}"
                for e in found
                if e["licence"] == licence
                for text in e["texts"]
            }
            | {
                f"/usr/share/doc/hestrum/licenses/{e['package']}.copyright"
                for e in found
                if e["licence"] == licence
            }
        )
        paragraphs.append(
            f"License: {DEBIAN_LICENCES[licence]}\n"
            f" On Debian systems, its complete text is in\n " + ",\n ".join(texts) + "."
        )
    return "\n\n".join(paragraphs) + "\n"


def sbom(version, artifact, found):
    """A CycloneDX 1.5 SBOM of artifact, a file: hestrum at its version with
    the artifact's SHA-256, and each package whose code its binaries hold,
    with its version, purl and licence."""
    data = Path(artifact).read_bytes()
    digest = hashlib.sha256(data).hexdigest()
    name = Path(artifact).name
    root = f"hestrum@{version}"
    components = []
    for entry in found:
        for label in sorted(entry["binaries"]):
            components.append(
                {
                    "type": "library",
                    "bom-ref": f"{entry['package']}@{entry['version']}?arch={label}",
                    "name": entry["package"],
                    "version": entry["version"],
                    "purl": (
                        f"pkg:deb/debian/{entry['package']}"
                        f"@{quote(entry['version'], safe='')}?arch={label}"
                    ),
                    "licenses": [{"expression": entry["licence"]}],
                    "properties": [
                        {
                            "name": "debian:source",
                            "value": f"{entry['source']} {entry['source_version']}",
                        }
                    ],
                }
            )
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        # The same artifact gives the same document, and the same serial.
        "serialNumber": (
            f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, 'hestrum:' + digest)}"
        ),
        "version": 1,
        "metadata": {
            "component": {
                "type": "application",
                "bom-ref": root,
                "name": "hestrum",
                "version": version,
                "purl": f"pkg:generic/hestrum@{version}",
                "licenses": [{"expression": "MIT"}],
            },
            "properties": [{"name": "hestrum:artifact", "value": name}],
        },
        "components": [
            {
                "type": "file",
                "bom-ref": name,
                "name": name,
                "hashes": [{"alg": "SHA-256", "content": digest}],
            }
        ]
        + components,
        "dependencies": [
            {"ref": root, "dependsOn": [c["bom-ref"] for c in components]},
            {"ref": name, "dependsOn": [root]},
        ],
    }
    return json.dumps(bom, indent=2, sort_keys=True).encode() + b"\n"


def write(path, data):
    path.write_bytes(data)
    path.chmod(0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--debian", metavar="BASE")
    parser.add_argument(
        "--sbom", metavar="ARTIFACT", help="write ARTIFACT.cdx.json instead"
    )
    parser.add_argument("maps", nargs="+", metavar="LABEL=MAP")
    args = parser.parse_args()
    for tool in ("dpkg", "dpkg-query"):
        if not shutil.which(tool):
            sys.exit(f"notices: {tool} is missing: the notices are written on Debian")
    found = components([tuple(label_map.split("=", 1)) for label_map in args.maps])
    args.out.mkdir(parents=True, exist_ok=True)
    if args.sbom:
        write(
            args.out / (Path(args.sbom).name + ".cdx.json"),
            sbom(args.version, args.sbom, found),
        )
        return
    # A Debian system has the common licences already.
    texts = texts_of(found, common=not args.debian)
    if args.debian:
        write(args.out / "copyright", debian_copyright(args.debian, found).encode())
        notice = notice_text(args.version, found, common="/usr/share/common-licenses/")
    else:
        notice = notice_text(args.version, found)
    if args.windows:
        whole = notice + "".join(
            f"\n{'=' * 78}\n{name}\n{'=' * 78}\n\n{path.read_text()}"
            for name, path in sorted(texts.items())
        )
        write(
            args.out / "THIRD-PARTY-NOTICES.txt", whole.replace("\n", "\r\n").encode()
        )
        return
    write(args.out / "NOTICE", notice.encode())
    licences = args.out / "licenses"
    shutil.rmtree(licences, ignore_errors=True)
    licences.mkdir()
    licences.chmod(0o755)
    for name, path in sorted(texts.items()):
        write(licences / name, path.read_bytes())


if __name__ == "__main__":
    main()

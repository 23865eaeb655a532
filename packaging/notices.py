#!/usr/bin/python3
"""Writes the notices of what a link put into hestrum (linked.py): the
NOTICE, naming each library with its package, version and licence, and
beside it the texts: the packages' own copyright files and the licences of
/usr/share/common-licenses they name.

Usage: notices.py --version V --out DIR [--windows | --debian BASE] LABEL=MAP...
Writes DIR/NOTICE and DIR/licenses/; with --windows, a single
DIR/THIRD-PARTY-NOTICES.txt with Windows line ends instead; with --debian,
DIR/copyright too, the package's copyright file BASE with a paragraph for
the code each package gave the binary, and no copy of a licence that
/usr/share/common-licenses holds. LABEL names the binary the map is of, as
amd64 or arm64. Every file is readable by all, whatever the umask.
"""

import argparse
import os
import re
import shutil
import sys
from pathlib import Path

from linked import DEBIAN_LICENCES, components, named, packaged


# The system name of each binary, as its tarball and third-party source name it.
SYSTEMS = {"amd64": "linux-x86_64", "arm64": "linux-aarch64"}


def third_party_name(version, label):
    return f"hestrum-{version}-{SYSTEMS[label]}-third-party-source.tar"


def notice_text(version, found, common="", licence_file="LICENSE", source_url=""):
    """The NOTICE; common is where the common licences' texts are, when not
    beside it, licence_file where hestrum's own licence is, and source_url
    where the release is published, for a copy that travels without it."""
    lines = [
        f"hestrum {version}",
        "",
        f"hestrum itself is under the MIT licence ({licence_file}). Its binaries "
        "also hold",
        "code of the libraries below, linked in when they were built; each is under",
        "its own licence, whose text follows this file or lies beside it.",
        "",
    ]
    for entry in packaged(found):
        lines += [
            f"{named(entry)}, "
            "from the Debian source package "
            f"{entry['source']} {entry['source_version']}"
        ]
        if entry["built_using"]:
            lines += [
                "  built from: "
                + ", ".join(f"{source} {v}" for source, v in entry["built_using"])
            ]
        lines += [
            f"  licence: {entry['licence']}",
            f"  in: {', '.join(sorted(entry['binaries']))}",
            "  files: "
            + ", ".join(os.path.basename(f) for f in sorted(entry["files"])),
            f"  copyright and licence: {entry['package']}.copyright"
            + "".join(f", {common}{text}" for text in entry["texts"]),
            "",
        ]
    for entry in found:
        if not entry["package"]:
            lines += [
                f"{os.path.basename(next(iter(entry['files'])))}, "
                "from no Debian package",
                f"  in: {', '.join(sorted(entry['binaries']))}",
                "  whoever built it gives its licence and its source",
                "",
            ]
    lines += [
        "Passing it on",
        "",
        "Whoever passes on a binary of hestrum passes on with it this file, the",
        f"licence texts it names and {licence_file}.",
    ]
    lgpl = sorted(
        {
            label
            for entry in packaged(found)
            if entry["licence"].startswith("LGPL")
            for label in entry["binaries"]
        }
    )
    if lgpl:
        bundles = [third_party_name(version, label) for label in lgpl]
        lines += [
            "",
            "The binaries hold the C library, which is under the LGPL: pass on with",
            "them, too, these two, or a written offer, good for at least three years,",
            "to give them to anyone who asks; where you offer the binary for download,",
            "offering these from the same place is enough:",
            f"- hestrum-{version}.tar.gz, hestrum's own source, from which the binary",
            "  builds again to the same bytes, or relinks with a changed C library",
            "  (its INSTALL.md and HACKING.md say how);",
            "- " + " and ".join(bundles) + ", the exact",
            "  Debian source of the LGPL libraries named above.",
            "Each release publishes both under these names, beside its binaries.",
        ]
    lines += [
        "",
        "The sources of the Debian packages named above are in Debian's archive at",
        "exactly these versions.",
    ]
    if source_url:
        lines += [
            "",
            f"The corresponding source, hestrum-{version}.tar.gz, is published with",
            f"the rest of this release at {source_url}",
        ]
    lines += [""]
    return "\n".join(lines)


def texts_of(found, common=True):
    """The texts the notices name, by file name: each package's copyright
    file and, unless common is False, the common licences'."""
    texts = {}
    for entry in packaged(found):
        name = f"{entry['package']}.copyright"
        if (
            name in texts
            and texts[name].read_bytes() != entry["copyright"].read_bytes()
        ):
            sys.exit(
                f"notices: two packages {entry['package']} with different "
                "copyright files"
            )
        texts[name] = entry["copyright"]
    if common:
        texts.update(
            {
                text: Path("/usr/share/common-licenses") / text
                for e in packaged(found)
                for text in e["texts"]
            }
        )
    return texts


def debian_licence(spdx):
    """An SPDX expression of the names above as a Debian copyright file
    writes it."""
    return " and ".join(DEBIAN_LICENCES[part] for part in spdx.split(" AND "))


def debian_copyright(base, found):
    """The package's copyright file with one paragraph for usr/bin/hestrum,
    naming hestrum's own licence and those of the code each package gave
    it, and one for each licence; the texts lie beside it, in licenses/, as
    the NOTICE says. In the format, the last paragraph that matches a file
    is the one that applies, so there is one for the binary."""
    paragraphs = [Path(base).read_text().rstrip("\n")]
    year_and_authors = re.search(r"^Copyright: (.*)$", paragraphs[0], re.M).group(1)
    debian = packaged(found)
    names = sorted(
        {part for entry in debian for part in entry["licence"].split(" AND ")}
    )
    # The exception binds to the licence before it, so that one goes last.
    names.sort(key=lambda name: " WITH " in name)
    holders = [year_and_authors] + [
        f"the authors of {source}; see "
        f"/usr/share/doc/hestrum/licenses/{package}.copyright"
        for source, package in sorted({(e["source"], e["package"]) for e in debian})
    ]
    comment = ["usr/bin/hestrum is hestrum's own code, with code of these linked in:"]
    for entry in debian:
        comment.append(
            f"{named(entry)}, from the source package {entry['source']} "
            f"{entry['source_version']} ({debian_licence(entry['licence'])}): "
            + ", ".join(os.path.basename(f) for f in sorted(entry["files"]))
            + "."
        )
    comment += [
        f"{os.path.basename(next(iter(e['files'])))}, from no Debian package: "
        "whoever built it "
        "gives its licence."
        for e in found
        if not e["package"]
    ]
    paragraphs.append(
        "Files: usr/bin/hestrum\nCopyright: " + "\n ".join(holders) + "\n"
        "License: "
        + " and ".join(["Expat"] + [DEBIAN_LICENCES[n] for n in names])
        + "\n"
        "Comment: " + "\n .\n ".join(comment)
    )
    for licence in names:
        texts = sorted(
            {
                f"/usr/share/common-licenses/{text}"
                for e in debian
                if licence in e["licence"]
                for text in e["texts"]
            }
            | {
                f"/usr/share/doc/hestrum/licenses/{e['package']}.copyright"
                for e in debian
                if licence in e["licence"]
            }
        )
        paragraphs.append(
            f"License: {DEBIAN_LICENCES[licence]}\n"
            f" On Debian systems, its complete text is in\n " + ",\n ".join(texts) + "."
        )
    return "\n\n".join(paragraphs) + "\n"


def write(path, data):
    path.write_bytes(data)
    path.chmod(0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--debian", metavar="BASE")
    parser.add_argument("maps", nargs="+", metavar="LABEL=MAP")
    args = parser.parse_args()
    for tool in ("dpkg", "dpkg-query"):
        if not shutil.which(tool):
            sys.exit(f"notices: {tool} is missing: the notices are written on Debian")
    found = components([tuple(label_map.split("=", 1)) for label_map in args.maps])
    args.out.mkdir(parents=True, exist_ok=True)
    # A Debian system has the common licences already.
    texts = texts_of(found, common=not args.debian)
    if args.debian:
        write(args.out / "copyright", debian_copyright(args.debian, found).encode())
        notice = notice_text(
            args.version,
            found,
            common="/usr/share/common-licenses/",
            licence_file="copyright",
        )
    elif args.windows:
        notice = notice_text(args.version, found, licence_file="LICENSE.txt")
    else:
        notice = notice_text(args.version, found)
    if args.windows:
        whole = notice + "".join(
            f"\n{'=' * 78}\n{name}\n{'=' * 78}\n\n{path.read_text()}"
            for name, path in sorted(texts.items())
        )
        # With a byte-order mark, or Windows 7's Notepad reads the UTF-8 of
        # the authors' names as its ANSI code page.
        write(
            args.out / "THIRD-PARTY-NOTICES.txt",
            whole.replace("\n", "\r\n").encode("utf-8-sig"),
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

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
import fnmatch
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
# names it, and the common licence texts that go with it, for the packages
# whose copyright file is not machine-readable (those that are say it
# themselves), keyed by the package's family: gcc-14 is gcc-12's next
# release (family()). A link that takes code from any other such package
# stops here until it is added.
LICENCES = {
    "glibc": ("LGPL-2.1-or-later", ["LGPL-2.1"]),
    "cross-toolchain-base": ("LGPL-2.1-or-later", ["LGPL-2.1"]),  # glibc, for Arm
    "gcc": ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
    "gcc-cross": ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
    "gcc-mingw-w64": ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3"]),
}
# The same, as a Debian copyright file names them, and back: the names a
# machine-readable copyright file may give what the link took.
DEBIAN_LICENCES = {
    "LGPL-2.1-or-later": "LGPL-2.1+",
    "GPL-3.0-or-later WITH GCC-exception-3.1": (
        "GPL-3+ with GCC-exception-3.1 exception"
    ),
    "ZPL-2.1": "ZPL-2.1",
    "LicenseRef-public-domain": "public-domain",
}
SPDX_LICENCES = {debian: spdx for spdx, debian in DEBIAN_LICENCES.items()}
MACHINE_READABLE = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def family(source):
    """A source package's name without the major version Debian puts in
    it: gcc-12 and gcc-14 are gcc, gcc-14-cross is gcc-cross."""
    return re.sub(r"-[0-9][0-9.]*(?=-cross$|$)", "", source)


def linked_files(map_path):
    """The system files a link map says went into the binary, each with the
    archive members taken from it (none for an object loaded whole)."""
    text = Path(map_path).read_text(errors="replace")
    found = {}
    for path, member in re.findall(r"^(/\S+\.a)\(([^)\s]+)\)", text, re.M):
        found.setdefault(os.path.normpath(path), set()).add(member)
    # The build's own objects are named relative to it; what is absolute is
    # the system's, or a root's of the build.
    for path in re.findall(r"^LOAD (/\S+\.o)$", text, re.M):
        found.setdefault(os.path.normpath(path), set())
    return found


def root_of(path):
    """The root of its own a file lies in, with a dpkg database of its own
    (a cross build's sysroot); None for this machine's."""
    for parent in Path(path).parents:
        if parent != Path("/") and (parent / "var/lib/dpkg/status").is_file():
            return parent
    return None


def dpkg_query(root, *arguments):
    admin = [f"--admindir={root}/var/lib/dpkg"] if root else []
    return subprocess.run(
        ["dpkg-query", *admin, *arguments], capture_output=True, text=True
    )


def owner(path):
    """The binary package that holds path and the root it is installed in,
    or None where no Debian package holds it (a library built by hand)."""
    root = root_of(path)
    inside = "/" + os.path.relpath(path, root) if root else path
    for candidate in {inside, os.path.realpath(inside) if not root else inside}:
        found = dpkg_query(root, "-S", candidate)
        if found.returncode == 0:
            return found.stdout.split(": ", 1)[0].split(",")[0].strip(), root
    return None


def package_facts(package, root):
    fields = dpkg_query(
        root,
        "-W",
        "-f=${Package}\t${Version}\t${Architecture}\t${source:Package}\t"
        "${source:Version}\t${Built-Using}",
        package,
    )
    if fields.returncode != 0:
        sys.exit(f"notices: dpkg-query knows no {package}: {fields.stderr.strip()}")
    (
        name,
        version,
        architecture,
        source,
        source_version,
        built_using,
    ) = fields.stdout.split("\t")
    return {
        "package": name,
        "version": version,
        "architecture": architecture,
        "source": source,
        "source_version": source_version,
        "built_using": re.findall(r"([^\s,()]+) \(= ([^)]+)\)", built_using),
        "copyright": Path(root or "/") / "usr/share/doc" / name / "copyright",
    }


def distribution():
    """This machine's Debian release, as a purl's distro names it, with its
    name and version: the archive every package named here came from."""
    fields = dict(
        re.findall(
            r'^([A-Z_]+)="?([^"\n]*)"?$', Path("/etc/os-release").read_text(), re.M
        )
    )
    version = fields.get("VERSION_ID") or fields.get("VERSION_CODENAME", "unstable")
    return {
        "name": fields.get("ID", "debian"),
        "version": version,
        "distro": f"{fields.get('ID', 'debian')}-{version}",
    }


def machine_readable(copyright_text):
    """The Files paragraphs of a machine-readable copyright file, in order,
    as (patterns, Debian licence name)."""
    if not copyright_text.startswith("Format: " + MACHINE_READABLE):
        return None
    paragraphs = []
    for paragraph in re.split(r"\n\s*\n", copyright_text):
        files = re.search(r"^Files:((?:.*)(?:\n[ \t].*)*)", paragraph, re.M)
        licence = re.search(r"^License:[ \t]*(.*)$", paragraph, re.M)
        if files and licence:
            paragraphs.append((files.group(1).split(), licence.group(1).strip()))
    return paragraphs


def member_sources(archive, members):
    """The source file of each member of archive taken, as its debugging
    information names it, relative to the top of its source; "" where it
    names none (such as an import stub a tool wrote)."""
    dump = subprocess.run(
        ["objdump", "--dwarf=info", "--dwarf-depth=1", archive],
        capture_output=True,
        text=True,
    ).stdout
    named, current = {}, None
    for line in dump.splitlines():
        header = re.match(r"^(\S+):\s+file format ", line)
        if header:
            current = header.group(1)
        elif current and current not in named:
            name = re.search(r"DW_AT_name\s*:.*?([^\s:]+)$", line)
            if name:
                named[current] = os.path.normpath(name.group(1))
    if not members:
        return {named.get(archive, next(iter(named.values()), ""))}
    return {named.get(member, "") for member in members}


def licences_from_copyright(entry):
    """The licences a machine-readable copyright file gives the files the
    link took, the last paragraph that matches a file applying; None where
    the file is not machine-readable."""
    paragraphs = machine_readable(entry["copyright"].read_text())
    if paragraphs is None:
        return None
    found = set()
    for path, members in entry["members"].items():
        for source in member_sources(path, members):
            matching = [
                licence
                for patterns, licence in paragraphs
                if any(
                    fnmatch.fnmatchcase(source, pattern.replace("[", "[[]"))
                    for pattern in patterns
                )
            ]
            if matching:
                found.add(matching[-1])
    unknown = found - set(SPDX_LICENCES)
    if unknown:
        sys.exit(
            f"notices: {entry['package']}'s copyright file gives what hestrum links "
            f"{', '.join(sorted(unknown))}, which {__file__} does not name in "
            "SPDX's terms"
        )
    return " AND ".join(sorted(SPDX_LICENCES[licence] for licence in found))


def components(maps):
    """Per binary package, and per file no package holds: its facts and the
    files and binaries it gave code to."""
    found = {}
    for label, map_path in maps:
        for path, members in linked_files(map_path).items():
            held = owner(path)
            if held:
                package, root = held
                facts = package_facts(package, root)
                key = f"{facts['package']}:{facts['architecture']}"
            else:
                facts = {
                    "package": None,
                    "version": None,
                    "source": None,
                    "licence": None,
                    "texts": [],
                }
                key = path
            entry = found.setdefault(
                key, {**facts, "files": set(), "members": {}, "binaries": set()}
            )
            entry["files"].add(path)
            entry["members"].setdefault(path, set()).update(members)
            entry["binaries"].add(label)
    for entry in found.values():
        if entry["package"] is None:
            continue
        from_copyright = licences_from_copyright(entry)
        if from_copyright is not None:
            entry["licence"], entry["texts"] = from_copyright, []
        elif family(entry["source"]) in LICENCES:
            entry["licence"], entry["texts"] = LICENCES[family(entry["source"])]
        else:
            sys.exit(
                f"notices: no licence known for source package {entry['source']} "
                f"({entry['package']}): add it to {__file__}"
            )
    return [found[key] for key in sorted(found)]


def source_licence(source, otherwise):
    """The licence of a source package a cross package was built from."""
    return LICENCES.get(family(source), (otherwise,))[0]


def packaged(found):
    """The entries of Debian packages."""
    return [entry for entry in found if entry["package"]]


def named(entry):
    """A package as the notices name it: with its architecture."""
    return f"{entry['package']} {entry['version']} ({entry['architecture']})"


# The system name of each binary, as its tarball and third-party source name it.
SYSTEMS = {"amd64": "linux-x86_64", "arm64": "linux-aarch64"}


def third_party_name(version, label):
    return f"hestrum-{version}-{SYSTEMS[label]}-third-party-source.tar"


def notice_text(version, found, common="", licence_file="LICENSE"):
    """The NOTICE; common is where the common licences' texts are, when not
    beside it, and licence_file where hestrum's own licence is."""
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
        "",
    ]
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


def purl(name, version, architecture, distro):
    return (
        f"pkg:deb/debian/{quote(name, safe='')}@{quote(version, safe='')}"
        f"?arch={quote(architecture, safe='')}&distro={quote(distro, safe='')}"
    )


def sbom(version, artifact, found):
    """A CycloneDX 1.5 SBOM of artifact, a file: hestrum at its version with
    the artifact's SHA-256; each Debian binary package whose code its
    binaries hold, as a scanner matches it, with its architecture as dpkg
    gives it and the release it is from, depending on its source package
    and, for a cross package, on the sources of what it holds (its
    Built-Using); each source package; the Debian release; and each file
    of no package."""
    data = Path(artifact).read_bytes()
    digest = hashlib.sha256(data).hexdigest()
    name = Path(artifact).name
    root = f"hestrum@{version}"
    release = distribution()
    system = {
        "type": "operating-system",
        "bom-ref": release["distro"],
        "name": release["name"],
        "version": release["version"],
    }
    binaries, sources, depends = [], {}, []

    def source_component(source, source_version, licence):
        ref = purl(source, source_version, "source", release["distro"])
        sources.setdefault(
            ref,
            {
                "type": "library",
                "bom-ref": ref,
                "name": source,
                "version": source_version,
                "purl": ref,
                "licenses": [{"expression": licence}],
            },
        )
        return ref

    for entry in packaged(found):
        ref = purl(
            entry["package"], entry["version"], entry["architecture"], release["distro"]
        )
        binaries.append(
            {
                "type": "library",
                "bom-ref": ref,
                "name": entry["package"],
                "version": entry["version"],
                "purl": ref,
                "licenses": [{"expression": entry["licence"]}],
                "properties": [
                    {
                        "name": "hestrum:binaries",
                        "value": ", ".join(sorted(entry["binaries"])),
                    }
                ],
            }
        )
        from_sources = [
            source_component(entry["source"], entry["source_version"], entry["licence"])
        ]
        from_sources += [
            source_component(source, v, source_licence(source, entry["licence"]))
            for source, v in entry["built_using"]
        ]
        depends.append({"ref": ref, "dependsOn": sorted(set(from_sources))})
    files = [
        {
            "type": "file",
            "bom-ref": f"file:{os.path.basename(path)}",
            "name": os.path.basename(path),
            "properties": [{"name": "hestrum:origin", "value": "no Debian package"}],
        }
        for entry in found
        if not entry["package"]
        for path in entry["files"]
    ]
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
            },
            system,
        ]
        + binaries
        + [sources[ref] for ref in sorted(sources)]
        + files,
        "dependencies": [
            {
                "ref": root,
                "dependsOn": sorted(
                    [b["bom-ref"] for b in binaries] + [f["bom-ref"] for f in files]
                ),
            },
            {"ref": name, "dependsOn": [root]},
        ]
        + depends,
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

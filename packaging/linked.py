"""What a link put into hestrum: which files of which Debian packages, at
which versions, under which licences.

It is read from the linker's map, not kept by hand: each archive a member
was taken from and each object of the system's that was loaded (the C
library's and the compiler's start files). dpkg names the package that
holds each file and its source, dpkg-query their versions; a package's
machine-readable copyright file, as python3-debian reads it, the licence
of each source file the link took.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

from debian.copyright import Copyright, NotMachineReadableError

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
    "MIT": "MIT",  # musl's, by the name its copyright file gives it
    # The sanitizers' and fuzzers' runtime, which clang links.
    "Apache-2.0 WITH LLVM-exception": "APACHE-2-LLVM-EXCEPTIONS",
    "LicenseRef-public-domain": "public-domain",
}
SPDX_LICENCES = {debian: spdx for spdx, debian in DEBIAN_LICENCES.items()}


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
    try:
        with open(entry["copyright"]) as text:
            paragraphs = Copyright(text, strict=False)
    except NotMachineReadableError:
        return None
    found = set()
    for path, members in entry["members"].items():
        for source in member_sources(path, members):
            paragraph = paragraphs.find_files_paragraph(source)
            if paragraph and paragraph.license:
                found.add(paragraph.license.synopsis)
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

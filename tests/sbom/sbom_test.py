#!/usr/bin/env python3
"""The SBOM beside a release artifact, as a scanner matches it: CycloneDX
1.5 by CycloneDX's own validator, every purl parsed by the parser that
library takes; the artifact by its SHA-256, hestrum at its version, the
Debian release this machine runs as an operating-system component; each
Debian binary package whose code the binary holds at the version and the
architecture dpkg-query reports (on this machine, which built it, or in the
root of its own the build linked against), with that release as its
distro, depending on its source package (arch=source) at dpkg's version
and, for a cross package, on every source its Built-Using names; the
licence of the start files, as their copyright files give it.

Usage: sbom_test.py ARTIFACT VERSION [ROOT]
Exits 77 where node 20.18 or later or the validator (npm ci in tests/sbom) is
missing, once the rest has passed.
"""

import hashlib
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

from test_script import finish

artifact, version = Path(sys.argv[1]), sys.argv[2]
roots = [[]] + [[f"--admindir={root}/var/lib/dpkg"] for root in sys.argv[3:]]
here = Path(__file__).resolve().parent
sbom_path = artifact.with_name(artifact.name + ".cdx.json")
faults = []
if not sbom_path.exists():
    sys.exit(f"FAILED: no {sbom_path.name} beside {artifact.name}")
sbom = json.loads(sbom_path.read_text())
files = [c for c in sbom["components"] if c["type"] == "file"]
digest = hashlib.sha256(artifact.read_bytes()).hexdigest()
if [f.get("hashes") for f in files if f["name"] == artifact.name] != [
    [{"alg": "SHA-256", "content": digest}]
]:
    faults.append(f"the SBOM does not name {artifact.name} by its SHA-256")
top = sbom["metadata"]["component"]
if (top["name"], top["version"]) != ("hestrum", version):
    faults.append(f"the SBOM is of {top['name']} {top['version']}")
release = dict(
    re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', Path("/etc/os-release").read_text(), re.M)
)
systems = [c for c in sbom["components"] if c["type"] == "operating-system"]
if [(c["name"], c["version"]) for c in systems] != [
    (release["ID"], release["VERSION_ID"])
]:
    faults.append(f"the operating systems named are {systems}, not this machine's")
distro = f"{release['ID']}-{release['VERSION_ID']}"
libraries = [c for c in sbom["components"] if c["type"] == "library"]
depends = {d["ref"]: set(d.get("dependsOn", [])) for d in sbom["dependencies"]}
by_ref = {c["bom-ref"]: c for c in libraries}


def dpkg(package, fields):
    """What dpkg-query says of package, where it is installed."""
    for root in roots:
        found = subprocess.run(
            ["dpkg-query", *root, "-W", f"-f={fields}", package],
            capture_output=True,
            text=True,
        )
        if found.returncode == 0 and found.stdout:
            return found.stdout
    return None


node = shutil.which("node")
node_version = (
    subprocess.run([node, "--version"], capture_output=True, text=True).stdout
    if node
    else ""
)
# The validator's own floor, as its package.json says.
recent = tuple(
    int(part)
    for part in node_version.strip().lstrip("v").split(".")[:2]
    if part.isdigit()
) >= (20, 18)
if not recent or not (here / "node_modules" / "packageurl-js").is_dir():
    for fault in faults:
        print("FAILED:", fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print(
        "skipped: the schema and purl checks need node 20.18 or later and "
        "`npm ci` in tests/sbom "
        "(scripts/test.sh runs it)"
    )
    sys.exit(77)
checked = subprocess.run(
    [node, str(here / "validate.mjs"), str(sbom_path.resolve())],
    capture_output=True,
    text=True,
    cwd=here,
)
if checked.returncode != 0:
    faults.append(
        "not CycloneDX 1.5, or a purl that does not parse: "
        + checked.stderr.strip()[:2000]
    )
purls = json.loads(checked.stdout or "{}")

# What the copyright files of some packages say of the code every link
# takes from them: glibc's start files are LGPL, and MinGW's (crt2.o, from
# mingw-w64-crt/crt) and musl's (crt/rcrt1.c) public domain.
LICENCES_OF_START_FILES = {
    "libc6-dev": "LGPL-2.1-or-later",
    "mingw-w64-x86-64-dev": "LicenseRef-public-domain",
    "musl-dev": "LicenseRef-public-domain",
}
# The static tarballs hold musl, and nothing of glibc.
if "-linux-" in artifact.name:
    names = {library["name"] for library in libraries}
    if "musl" not in names:
        faults.append(f"the SBOM of {artifact.name} names no musl")
    for glibc in sorted(names & {"glibc", "libc6-dev", "cross-toolchain-base"}):
        faults.append(f"the SBOM of {artifact.name} names {glibc}")
binaries = []
for library in libraries:
    expression = " AND ".join(entry["expression"] for entry in library["licenses"])
    wanted = LICENCES_OF_START_FILES.get(library["name"])
    if wanted and wanted not in expression.split(" AND "):
        faults.append(
            f"{library['name']} is under {expression}, which leaves out {wanted}"
        )
    purl = purls.get(library.get("purl"))
    if not purl or (purl["type"], purl["namespace"], purl["name"]) != (
        "deb",
        "debian",
        library["name"],
    ):
        faults.append(
            f"{library['name']}: purl {library.get('purl')} is not a Debian package's"
        )
        continue
    if (
        purl["version"] != library["version"]
        or purl["qualifiers"].get("distro") != distro
    ):
        faults.append(
            f"{library['purl']}: not {library['name']} {library['version']} of {distro}"
        )
    if purl["qualifiers"].get("arch") != "source":
        binaries.append((library, purl["qualifiers"].get("arch")))
if not binaries:
    faults.append("the SBOM names no Debian binary package")
for library, architecture in binaries:
    name = f"{library['name']}:{architecture}"
    facts = dpkg(
        name, "${Version}\t${source:Package}\t${source:Version}\t${Built-Using}"
    )
    if facts is None:
        faults.append(f"{name}: dpkg-query knows no such package")
        continue
    installed, source, source_version, built_using = facts.split("\t")
    if installed != library["version"]:
        faults.append(f"{name} at {library['version']}; dpkg-query says {installed}")
    wanted = {(source, source_version)} | set(
        re.findall(r"([^\s,()]+) \(= ([^)]+)\)", built_using)
    )
    sources = {
        (by_ref[ref]["name"], by_ref[ref]["version"])
        for ref in depends.get(library["bom-ref"], ())
        if ref in by_ref
        and purls.get(by_ref[ref].get("purl"), {}).get("qualifiers", {}).get("arch")
        == "source"
    }
    if sources != wanted:
        faults.append(
            f"{name} depends on the sources {sorted(sources)}, not {sorted(wanted)}"
        )
if not {library["bom-ref"] for library, _ in binaries} <= depends.get(
    top["bom-ref"], set()
):
    faults.append("hestrum does not depend on every binary package named")
finish(
    faults,
    f"{sbom_path.name}: CycloneDX 1.5, {len(binaries)} binary packages at their "
    "versions, with their sources",
)

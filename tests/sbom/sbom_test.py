#!/usr/bin/env python3
"""The SBOM beside a release artifact, as a scanner matches it: CycloneDX
1.5 by CycloneDX's own validator, every purl parsed by the parser that
library takes; the artifact by its SHA-256; hestrum at its version, with
the SHA-256 of what users get (the file, or the platform's manifest as a
registry serves it) and its commit, with a vcs reference to where the
release is published when that is named; the system the artifact runs on
as the one operating-system component, or none; each Debian binary
package whose code the binary holds at the version and the architecture
dpkg-query reports (on this machine, which built it, or in the root of its
own the build linked against), with this machine's Debian release as its
distro, depending on its source package (arch=source) at dpkg's version
and, for a cross package, on every source its Built-Using names; for a
Debian package, each relation of its Depends; the licence of the start
files, as their copyright files give it.

Usage: sbom_test.py ARTIFACT VERSION [--revision COMMIT] [--url URL]
                    [--system debian|windows] [--platform ARCH] [--root ROOT]...
With --platform, ARTIFACT is the OCI archive and the SBOM that platform's,
hestrum-VERSION-oci-ARCH.cdx.json beside it.
Exits 77 where node 20.18 or later or the validator (npm ci in tests/sbom) is
missing, once the rest has passed.
"""

import argparse
import hashlib
import json
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

from test_script import finish

parser = argparse.ArgumentParser()
parser.add_argument("artifact", type=Path)
parser.add_argument("version")
parser.add_argument("--revision", default="")
parser.add_argument("--url", default="")
parser.add_argument("--system", choices=["debian", "windows"])
parser.add_argument("--platform")
parser.add_argument("--root", action="append", default=[])
args = parser.parse_args()
artifact, version = args.artifact, args.version
roots = [[]] + [[f"--admindir={root}/var/lib/dpkg"] for root in args.root]
here = Path(__file__).resolve().parent
if args.platform:
    sbom_path = artifact.with_name(f"hestrum-{version}-oci-{args.platform}.cdx.json")
else:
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

# What users get: the file, or from a registry the platform's manifest.
delivered = digest
if args.platform:
    with tarfile.open(artifact) as tar:

        def blob(descriptor):
            return tar.extractfile("blobs/sha256/" + descriptor["digest"][7:]).read()

        nested = json.loads(
            blob(json.load(tar.extractfile("index.json"))["manifests"][0])
        )
        manifests = [
            m
            for m in nested["manifests"]
            if m["platform"]["architecture"] == args.platform
        ]
    if len(manifests) != 1:
        sys.exit(
            f"FAILED: {artifact.name} holds {len(manifests)} {args.platform} images"
        )
    delivered = manifests[0]["digest"].split(":", 1)[1]
top = sbom["metadata"]["component"]
if (top["name"], top.get("version")) != ("hestrum", version):
    faults.append(f"the SBOM is of {top['name']} {top.get('version')}")
if top.get("hashes") != [{"alg": "SHA-256", "content": delivered}]:
    faults.append(
        f"hestrum is named by {top.get('hashes')}, not the SHA-256 {delivered} "
        + ("of its manifest" if args.platform else f"of {artifact.name}")
    )
vcs = [r for r in top.get("externalReferences", []) if r["type"] == "vcs"]
if args.revision and args.url:
    commits = [
        h["content"]
        for r in vcs
        if r.get("url") == args.url
        for h in r.get("hashes", [])
    ]
    if commits != [args.revision]:
        faults.append(
            f"hestrum's vcs reference is {vcs}, "
            f"not commit {args.revision} at {args.url}"
        )
elif vcs:
    # With no place named, none is guessed.
    faults.append(f"a vcs reference with no release place named: {vcs}")
commit = [
    p["value"] for p in top.get("properties", []) if p["name"] == "hestrum:commit"
]
if commit != ([args.revision] if args.revision else []):
    faults.append(f"hestrum's commit is {commit}, not {args.revision or 'none'}")

release = dict(
    re.findall(r'^([A-Z_]+)="?([^"\n]*)"?$', Path("/etc/os-release").read_text(), re.M)
)
systems = [c for c in sbom["components"] if c["type"] == "operating-system"]
wanted_systems = {
    "debian": [(release["ID"], release["VERSION_ID"])],
    "windows": [("windows", None)],
    None: [],
}[args.system]
if [(c["name"], c.get("version")) for c in systems] != wanted_systems:
    faults.append(
        f"the operating systems named are {systems}, not {wanted_systems}: "
        "the system the artifact runs on"
    )
distro = f"{release['ID']}-{release['VERSION_ID']}"
depends = {d["ref"]: set(d.get("dependsOn", [])) for d in sbom["dependencies"]}
# A Debian package's Depends, which need not be any version installed here.
required = [
    c
    for c in sbom["components"]
    if c["type"] == "library" and c.get("scope") == "required"
]
libraries = [
    c for c in sbom["components"] if c["type"] == "library" and c not in required
]
by_ref = {c["bom-ref"]: c for c in libraries}
named = []
if artifact.suffix == ".deb":
    field = subprocess.run(
        ["dpkg-deb", "--field", str(artifact), "Depends"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    relations = sorted(
        r.strip() for r in " ".join(field.split()).split(",") if r.strip()
    )
    named = sorted(
        p["value"]
        for c in required
        for p in c.get("properties", [])
        if p["name"] == "hestrum:depends"
    )
    if not relations or named != relations:
        faults.append(
            f"the SBOM names the runtime dependencies {named}, the control {relations}"
        )
    if not {c["bom-ref"] for c in required} <= depends.get(top["bom-ref"], set()):
        faults.append("hestrum does not depend on what the package's Depends names")
elif required:
    faults.append(f"runtime dependencies of no Debian package: {required}")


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
# The static tarballs and the image hold musl, and nothing of glibc.
if "-linux-" in artifact.name or args.platform:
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
    # One platform's image: what its binary holds alone.
    held = [
        p["value"]
        for p in library.get("properties", [])
        if p["name"] == "hestrum:binaries"
    ]
    if args.platform and held != [args.platform]:
        faults.append(
            f"{name} is of the binaries {held}, not the {args.platform} one alone"
        )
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
    f"{sbom_path.name}: CycloneDX 1.5, hestrum sha256:{delivered[:12]}... "
    f"commit {args.revision[:12] or 'unknown'}"
    + (f" at {args.url}" if args.url and args.revision else "")
    + f", system {', '.join(c['name'] for c in systems) or 'none'}, "
    f"{len(binaries)} binary packages at their versions, with their sources"
    + "".join(f", depends on {r}" for r in named),
)

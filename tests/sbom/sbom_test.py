#!/usr/bin/env python3
"""The SBOM beside a release artifact: CycloneDX 1.5 by CycloneDX's own
validator, naming the artifact by its SHA-256, hestrum at its version, and
each package whose code the binary holds at the version dpkg-query reports
on this machine, which built it.

Usage: sbom_test.py ARTIFACT VERSION
Exits 77 where node 20.18 or later or the validator (npm ci in tests/sbom) is
missing, once the rest has passed.
"""

import hashlib
import json
import shutil
import subprocess
import sys
from pathlib import Path

artifact, version = Path(sys.argv[1]), sys.argv[2]
here = Path(__file__).resolve().parent
sbom_path = artifact.with_name(artifact.name + ".cdx.json")
faults = []
if not sbom_path.exists():
    sys.exit(f"FAILED: no {sbom_path.name} beside {artifact.name}")
sbom = json.loads(sbom_path.read_text())
files = [c for c in sbom["components"] if c["type"] == "file"]
digest = hashlib.sha256(artifact.read_bytes()).hexdigest()
if [f["hashes"] for f in files] != [[{"alg": "SHA-256", "content": digest}]]:
    faults.append(f"the SBOM does not name {artifact.name} by its SHA-256")
top = sbom["metadata"]["component"]
if (top["name"], top["version"]) != ("hestrum", version):
    faults.append(f"the SBOM is of {top['name']} {top['version']}")
libraries = [c for c in sbom["components"] if c["type"] == "library"]
if not libraries:
    faults.append("the SBOM names no library")
for library in libraries:
    installed = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", library["name"]],
        capture_output=True,
        text=True,
    ).stdout
    if installed != library["version"]:
        faults.append(
            f"{library['name']} at {library['version']}; dpkg-query says {installed!r}"
        )
    if not library.get("purl", "").startswith(f"pkg:deb/debian/{library['name']}@"):
        faults.append(f"{library['name']}: purl {library.get('purl')}")
refs = {c["bom-ref"] for c in libraries}
depends = {d["ref"]: set(d.get("dependsOn", [])) for d in sbom["dependencies"]}
if depends.get(top["bom-ref"]) != refs:
    faults.append("hestrum's dependencies are not the libraries named")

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
if (
    not recent
    or not (here / "node_modules" / "@cyclonedx" / "cyclonedx-library").is_dir()
):
    for fault in faults:
        print("FAILED:", fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print(
        "skipped: the schema check needs node 20.18 or later and `npm ci` in "
        "tests/sbom (scripts/test.sh runs it)"
    )
    sys.exit(77)
checked = subprocess.run(
    [node, str(here / "validate.mjs"), str(sbom_path.resolve())],
    capture_output=True,
    text=True,
    cwd=here,
)
if checked.returncode != 0:
    faults.append(f"not CycloneDX 1.5: {checked.stderr.strip()[:2000]}")
for fault in faults:
    print("FAILED:", fault, file=sys.stderr)
print(f"{sbom_path.name}: CycloneDX 1.5, {len(libraries)} libraries at their versions")
sys.exit(1 if faults else 0)

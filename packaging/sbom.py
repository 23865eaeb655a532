#!/usr/bin/python3
"""Writes the CycloneDX SBOM of a release artifact, ARTIFACT.cdx.json beside
it: hestrum, and the Debian packages and sources of what the link put into
its binaries (linked.py).

Usage: sbom.py --version V ARTIFACT LABEL=MAP...
"""

import argparse
import hashlib
import os
import json
import re
import uuid
from pathlib import Path
from urllib.parse import quote

from linked import components, packaged, source_licence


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


def write(version, artifact, maps):
    """Writes artifact.cdx.json, readable by all."""
    found = components(maps)
    path = Path(f"{artifact}.cdx.json")
    path.write_bytes(sbom(version, artifact, found))
    path.chmod(0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("artifact")
    parser.add_argument("maps", nargs="+", metavar="LABEL=MAP")
    args = parser.parse_args()
    write(args.version, args.artifact, [tuple(m.split("=", 1)) for m in args.maps])


if __name__ == "__main__":
    main()

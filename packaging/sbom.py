#!/usr/bin/python3
"""Writes the CycloneDX SBOM of a release artifact, ARTIFACT.cdx.json beside
it: hestrum, and the Debian packages and sources of what the link put into
its binaries (linked.py).

Usage: sbom.py --version V [--revision COMMIT] [--url URL] [--system SYSTEM]
               [--platform ARCH --output FILE] ARTIFACT LABEL=MAP...
SYSTEM is what the artifact runs on, debian or windows; none is named
without it. With --platform, ARTIFACT is the OCI archive and the SBOM is of
that platform's image, named by its manifest as a registry serves it.
"""

import argparse
import hashlib
import os
import json
import re
import subprocess
import tarfile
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
    """A Debian package's purl; without a version, of any."""
    at = f"@{quote(version, safe='')}" if version else ""
    return (
        f"pkg:deb/debian/{quote(name, safe='')}{at}"
        f"?arch={quote(architecture, safe='')}&distro={quote(distro, safe='')}"
    )


def platform_manifest(archive, architecture):
    """The manifest of one platform of an OCI archive, its bytes as a
    registry serves them."""
    with tarfile.open(archive) as tar:

        def blob(descriptor):
            return tar.extractfile("blobs/sha256/" + descriptor["digest"][7:]).read()

        top = json.load(tar.extractfile("index.json"))["manifests"][0]
        for entry in json.loads(blob(top))["manifests"]:
            if entry["platform"]["architecture"] == architecture:
                return blob(entry)
    raise SystemExit(f"sbom: {archive} holds no {architecture} image")


def runtime_depends(package):
    """The relations of a Debian package's Depends, as its control gives
    them: each a package name and the relation written out."""
    field = subprocess.run(
        ["dpkg-deb", "--field", package, "Depends"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    relations = [r.strip() for r in " ".join(field.split()).split(",") if r.strip()]
    return [(re.match(r"[^\s(|:]+", r).group(0), r) for r in relations]


def operating_system(system, release):
    """The system the artifact runs on, as a component, or None."""
    if system == "debian":
        return {
            "type": "operating-system",
            "bom-ref": release["distro"],
            "name": release["name"],
            "version": release["version"],
        }
    if system == "windows":
        return {"type": "operating-system", "bom-ref": "windows", "name": "windows"}
    return None


def sbom(
    version,
    artifact,
    found,
    revision="",
    url="",
    system=None,
    platform=None,
    depends_on=(),
):
    """A CycloneDX 1.5 SBOM of artifact, a file, or with platform the image
    of that platform the OCI archive artifact holds: hestrum at its
    version with the SHA-256 of what users get (the file, or the image's
    manifest) and the commit it was built from; each Debian binary package
    whose code its binaries hold, as a scanner matches it, with its
    architecture as dpkg gives it and the release it is from, depending on
    its source package and, for a cross package, on the sources of what it
    holds (its Built-Using); each source package; each package a Debian
    package depends on, as its Depends names it; the system it runs on,
    where there is one; and each file of no package."""
    data = Path(artifact).read_bytes()
    name = Path(artifact).name
    if platform:
        delivered = platform_manifest(artifact, platform)
    else:
        delivered = data
    digest = hashlib.sha256(data).hexdigest()
    delivered_digest = hashlib.sha256(delivered).hexdigest()
    root = f"hestrum@{version}"
    release = distribution()
    system = operating_system(system, release)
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
    # What a Debian package needs installed beside it, by name alone: the
    # relation is a range, which a version of CycloneDX 1.5 cannot hold.
    required = []
    for package, relation, architecture in depends_on:
        ref = purl(package, None, architecture, release["distro"])
        required.append(
            {
                "type": "library",
                "bom-ref": ref,
                "name": package,
                "purl": ref,
                "scope": "required",
                "properties": [{"name": "hestrum:depends", "value": relation}],
            }
        )
    top = {
        "type": "application",
        "bom-ref": root,
        "name": "hestrum",
        "version": version,
        "purl": f"pkg:generic/hestrum@{version}",
        "licenses": [{"expression": "MIT"}],
        "hashes": [{"alg": "SHA-256", "content": delivered_digest}],
    }
    if revision:
        # The commit, where a place to fetch its source is known: a host
        # of no one's guessing.
        if url:
            top["externalReferences"] = [
                {
                    "type": "vcs",
                    "url": url,
                    "comment": f"commit {revision}",
                    "hashes": [
                        {
                            "alg": "SHA-1" if len(revision) == 40 else "SHA-256",
                            "content": revision,
                        }
                    ],
                }
            ]
        top["properties"] = [{"name": "hestrum:commit", "value": revision}]
    properties = [{"name": "hestrum:artifact", "value": name}]
    if platform:
        properties.append({"name": "hestrum:platform", "value": platform})
    artifact_ref = f"{name}#{platform}" if platform else name
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        # The same artifact gives the same document, and the same serial.
        "serialNumber": (
            f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, 'hestrum:' + delivered_digest)}"
        ),
        "version": 1,
        "metadata": {"component": top, "properties": properties},
        "components": [
            {
                "type": "file",
                "bom-ref": artifact_ref,
                "name": name,
                "hashes": [{"alg": "SHA-256", "content": digest}],
            }
        ]
        + ([system] if system else [])
        + binaries
        + [sources[ref] for ref in sorted(sources)]
        + required
        + files,
        "dependencies": [
            {
                "ref": root,
                "dependsOn": sorted(
                    [b["bom-ref"] for b in binaries]
                    + [f["bom-ref"] for f in files]
                    + [r["bom-ref"] for r in required]
                ),
            },
            {"ref": artifact_ref, "dependsOn": [root]},
        ]
        + depends,
    }
    return json.dumps(bom, indent=2, sort_keys=True).encode() + b"\n"


def write(version, artifact, maps, output=None, **facts):
    """Writes artifact.cdx.json, or output, readable by all. A Debian
    package's SBOM names what its Depends names."""
    found = components(maps)
    if str(artifact).endswith(".deb"):
        # Its one binary's architecture, as the map's label names it.
        (architecture, _), *_ = maps
        facts["depends_on"] = [
            (package, relation, architecture)
            for package, relation in runtime_depends(artifact)
        ]
    path = Path(output or f"{artifact}.cdx.json")
    path.write_bytes(sbom(version, artifact, found, **facts))
    path.chmod(0o644)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--revision", default="", help="the commit it was built from")
    parser.add_argument("--url", default="", help="where the release is published")
    parser.add_argument("--system", choices=["debian", "windows"])
    parser.add_argument("--platform", help="the architecture of the image")
    parser.add_argument("--output")
    parser.add_argument("artifact")
    parser.add_argument("maps", nargs="+", metavar="LABEL=MAP")
    args = parser.parse_args()
    if bool(args.platform) != bool(args.output):
        parser.error("--platform and --output go together")
    write(
        args.version,
        args.artifact,
        [tuple(m.split("=", 1)) for m in args.maps],
        output=args.output,
        revision=args.revision,
        url=args.url,
        system=args.system,
        platform=args.platform,
    )


if __name__ == "__main__":
    main()

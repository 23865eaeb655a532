#!/usr/bin/python3
"""Writes the container image: an OCI archive holding an image index with
one image per architecture, each of one layer that holds /hestrum, the
zone setting's link and the notices of what it links in; beside it,
Docker's manifest.json naming the same images, so that docker load takes
the archive too.

Written here rather than by buildah or umoci, so that every byte is this
script's: buildah adds PATH to the environment and umoci a "." entry to the
layer, and both need storage of their own. No daemon and no registry are
involved, and the same binaries make the same archive, whoever runs it,
wherever and under whatever umask: every name, owner, mode and time is set.
"""

import argparse
import hashlib
import json
import time
from pathlib import Path

import linked
import notices
from archive import Symlink, gzipped, publish, tar

MANIFEST = "application/vnd.oci.image.manifest.v1+json"
INDEX = "application/vnd.oci.image.index.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
PLATFORMS = {
    "amd64": {"architecture": "amd64", "os": "linux"},
    "arm64": {"architecture": "arm64", "os": "linux", "variant": "v8"},
}


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


class Blobs:
    def __init__(self):
        self.blobs = {}

    def add(self, data, media_type, **extra):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.blobs[digest] = data
        return {"mediaType": media_type, "digest": digest, "size": len(data), **extra}


# Where the zone setting points: a folder a cluster mounts a ConfigMap of
# the zone file on, so that an update of it reaches the running program. A
# file bound on /etc/localtime itself lands there too.
ZONE = [("etc/", None, 0o755), ("etc/localtime", Symlink("zone/localtime"), 0o777)]


def image(blobs, program, licences, platform, labels, created):
    # The program, its zone setting, and under /licenses its own licence and
    # the notices of what it links in, as certified images carry them.
    layer_tar = tar([("hestrum", program, 0o555)] + ZONE + licences, labels["epoch"])
    layer = blobs.add(gzipped(layer_tar), LAYER)
    config = {
        **PLATFORMS[platform],
        "created": created,
        "config": {
            "User": "65532:65532",
            "Entrypoint": ["/hestrum"],
            "Labels": labels["oci"],
        },
        "rootfs": {
            "type": "layers",
            "diff_ids": ["sha256:" + hashlib.sha256(layer_tar).hexdigest()],
        },
        "history": [
            {
                "created": created,
                "created_by": "hestrum "
                + labels["oci"]["org.opencontainers.image.version"],
            }
        ],
    }
    config_blob = blobs.add(canonical(config), CONFIG)
    manifest = {
        "schemaVersion": 2,
        "mediaType": MANIFEST,
        "config": config_blob,
        "layers": [layer],
        "annotations": labels["oci"],
    }
    return (
        blobs.add(canonical(manifest), MANIFEST, platform=PLATFORMS[platform]),
        {
            "Config": "blobs/sha256/" + config_blob["digest"][7:],
            "Layers": ["blobs/sha256/" + layer["digest"][7:]],
        },
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument(
        "--epoch",
        required=True,
        type=int,
        help="the release date, in seconds since 1970",
    )
    parser.add_argument("--description", required=True)
    parser.add_argument("--amd64", required=True, help="the static x86-64 binary")
    parser.add_argument("--arm64", required=True, help="the static aarch64 binary")
    parser.add_argument("--output", required=True)
    parser.add_argument(
        "--amd64-map", required=True, help="the x86-64 binary's link map"
    )
    parser.add_argument(
        "--arm64-map", required=True, help="the aarch64 binary's link map"
    )
    parser.add_argument(
        "--licence", required=True, help="hestrum's own licence, LICENSE"
    )
    parser.add_argument("--revision", help="the commit the binaries were built from")
    parser.add_argument(
        "--url", help="where the release is published, its source among it"
    )
    args = parser.parse_args()

    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(args.epoch))
    found = linked.components([("amd64", args.amd64_map), ("arm64", args.arm64_map)])
    licences = [
        ("licenses/", None, 0o755),
        ("licenses/LICENSE", Path(args.licence).read_bytes(), 0o444),
        (
            "licenses/NOTICE",
            notices.notice_text(args.version, found, source_url=args.url).encode(),
            0o444,
        ),
    ]
    licences += [
        (f"licenses/{name}", path.read_bytes(), 0o444)
        for name, path in sorted(notices.texts_of(found).items())
    ]
    oci = {
        "org.opencontainers.image.title": "hestrum",
        "org.opencontainers.image.description": args.description,
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.created": created,
        # musl's own is MIT too: each licence once.
        "org.opencontainers.image.licenses": " AND ".join(
            ["MIT"]
            + sorted(
                {
                    part
                    for entry in linked.packaged(found)
                    for part in entry["licence"].split(" AND ")
                }
                - {"MIT"}
            )
        ),
    }
    if args.revision:
        oci["org.opencontainers.image.revision"] = args.revision
    # A registry serves the image apart from the downloads: it names them.
    if args.url:
        oci["org.opencontainers.image.url"] = args.url
        oci[
            "org.opencontainers.image.source"
        ] = f"{args.url.rstrip('/')}/hestrum-{args.version}.tar.gz"
    labels = {"epoch": args.epoch, "oci": oci}
    blobs = Blobs()
    manifests, docker = [], []
    for platform in ("amd64", "arm64"):
        with open(getattr(args, platform), "rb") as binary:
            manifest, entry = image(
                blobs, binary.read(), licences, platform, labels, created
            )
        manifests.append(manifest)
        # Docker's loader reads manifest.json, one image a tag, and no
        # index: each architecture is tagged as itself, and only amd64
        # takes the plain version, so that no entry overrides another.
        tags = [f"hestrum:{args.version}-{platform}"] + (
            [f"hestrum:{args.version}"] if platform == "amd64" else []
        )
        docker.append({**entry, "RepoTags": tags})
    # The index a registry serves under the tag says what each platform's
    # manifest does, but not the title and description, which are the image's.
    nested = {
        key: value
        for key, value in oci.items()
        if key.rsplit(".", 1)[1]
        in ("url", "source", "version", "revision", "licenses", "created")
    }
    index = blobs.add(
        canonical(
            {
                "schemaVersion": 2,
                "mediaType": INDEX,
                "manifests": manifests,
                "annotations": nested,
            }
        ),
        INDEX,
        annotations={"org.opencontainers.image.ref.name": "hestrum:" + args.version},
    )
    layout = [
        ("oci-layout", canonical({"imageLayoutVersion": "1.0.0"}), 0o644),
        ("manifest.json", json.dumps(docker, separators=(",", ":")).encode(), 0o644),
        (
            "index.json",
            canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": [index]}),
            0o644,
        ),
        ("blobs/", None, 0o755),
        ("blobs/sha256/", None, 0o755),
    ]
    layout += [
        ("blobs/sha256/" + digest[7:], data, 0o644)
        for digest, data in sorted(blobs.blobs.items())
    ]
    archive = tar(layout, args.epoch)
    publish(args.output, archive)


if __name__ == "__main__":
    main()

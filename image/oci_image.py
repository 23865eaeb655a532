#!/usr/bin/env python3
"""Writes the container image: an OCI archive holding an image index with
one image per architecture, each of one layer that holds only /hestrum.

Written here rather than by buildah or umoci, so that every byte is this
script's: buildah adds PATH to the environment and umoci a "." entry to the
layer, and both need storage of their own. No daemon and no registry are
involved, and the same binaries make the same archive, whoever runs it,
wherever and under whatever umask: every name, owner, mode and time is set.
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import tarfile
import time

MANIFEST = "application/vnd.oci.image.manifest.v1+json"
INDEX = "application/vnd.oci.image.index.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
PLATFORMS = {"amd64": {"architecture": "amd64", "os": "linux"},
             "arm64": {"architecture": "arm64", "os": "linux", "variant": "v8"}}


def tar_of(files, epoch):
    """A tar of (name, bytes, mode) in the order given, owned by 0:0."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data, mode in files:
            entry = tarfile.TarInfo(name)
            entry.mode, entry.mtime, entry.uid, entry.gid = mode, epoch, 0, 0
            if data is None:
                entry.type = tarfile.DIRTYPE
                tar.addfile(entry)
            else:
                entry.size = len(data)
                tar.addfile(entry, io.BytesIO(data))
    return out.getvalue()


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as z:
        z.write(data)
    return out.getvalue()


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


class Blobs:
    def __init__(self):
        self.blobs = {}

    def add(self, data, media_type, **extra):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        self.blobs[digest] = data
        return {"mediaType": media_type, "digest": digest, "size": len(data), **extra}


def image(blobs, program, platform, labels, created):
    layer_tar = tar_of([("hestrum", program, 0o555)], labels["epoch"])
    layer = blobs.add(gzipped(layer_tar), LAYER)
    config = {
        **PLATFORMS[platform],
        "created": created,
        "config": {"User": "65532:65532", "Entrypoint": ["/hestrum"], "Labels": labels["oci"]},
        "rootfs": {"type": "layers", "diff_ids": ["sha256:" + hashlib.sha256(layer_tar).hexdigest()]},
        "history": [{"created": created, "created_by": "hestrum " + labels["oci"]["org.opencontainers.image.version"]}],
    }
    manifest = {"schemaVersion": 2, "mediaType": MANIFEST, "config": blobs.add(canonical(config), CONFIG),
                "layers": [layer], "annotations": labels["oci"]}
    return blobs.add(canonical(manifest), MANIFEST, platform=PLATFORMS[platform])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", required=True, type=int, help="the release date, in seconds since 1970")
    parser.add_argument("--description", required=True)
    parser.add_argument("--amd64", required=True, help="the static x86-64 binary")
    parser.add_argument("--arm64", required=True, help="the static aarch64 binary")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(args.epoch))
    labels = {"epoch": args.epoch, "oci": {
        "org.opencontainers.image.title": "hestrum",
        "org.opencontainers.image.description": args.description,
        "org.opencontainers.image.version": args.version,
        "org.opencontainers.image.created": created,
        "org.opencontainers.image.licenses": "MIT",
    }}
    blobs = Blobs()
    manifests = []
    for platform in ("amd64", "arm64"):
        with open(getattr(args, platform), "rb") as binary:
            manifests.append(image(blobs, binary.read(), platform, labels, created))
    index = blobs.add(canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests}), INDEX,
                      annotations={"org.opencontainers.image.ref.name": "hestrum:" + args.version})
    layout = [("oci-layout", canonical({"imageLayoutVersion": "1.0.0"}), 0o644),
              ("index.json", canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": [index]}), 0o644),
              ("blobs/", None, 0o755), ("blobs/sha256/", None, 0o755)]
    layout += [("blobs/sha256/" + digest[7:], data, 0o644) for digest, data in sorted(blobs.blobs.items())]
    archive = tar_of(layout, args.epoch)
    temporary = args.output + ".partial"
    with open(temporary, "wb") as out:
        out.write(archive)
    os.replace(temporary, args.output)
    with open(args.output + ".sha256", "w") as out:
        out.write(f"{hashlib.sha256(archive).hexdigest()}  {os.path.basename(args.output)}\n")


if __name__ == "__main__":
    main()

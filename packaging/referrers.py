#!/usr/bin/python3
"""Attaches a file to a manifest of a registry as an OCI artifact: a
manifest of artifactType MEDIA_TYPE, with the file as its one layer and the
manifest it describes as its subject. Where the registry keeps no
referrers of its own (no OCI-Subject header on the push), the artifact is
listed in the index tagged sha256-<subject's hex digits>, the fallback
OCI's registry API has clients keep.

Written here because skopeo copies images, not artifacts: it drops the
subject and rewrites such an index. Plain HTTP only where --insecure says
so, for a registry on loopback; credentials are taken from the containers'
auth.json, or Docker's config.json, as skopeo and podman take them.

Usage: referrers.py [--insecure] REGISTRY/REPOSITORY SUBJECT_DIGEST FILE MEDIA_TYPE
"""

import argparse
import base64
import hashlib
import json
import os
import re
import sys
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

MANIFEST = "application/vnd.oci.image.manifest.v1+json"
INDEX = "application/vnd.oci.image.index.v1+json"
# The empty configuration an artifact carries, as OCI's image format
# defines it.
EMPTY = "application/vnd.oci.empty.v1+json"
EMPTY_DATA = b"{}"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


def descriptor(media_type, data, **extra):
    digest = "sha256:" + hashlib.sha256(data).hexdigest()
    return {"mediaType": media_type, "digest": digest, "size": len(data), **extra}


def credentials(registry):
    """The user and password auth.json holds for the registry, or None."""
    places = [os.environ.get("REGISTRY_AUTH_FILE")]
    if os.environ.get("XDG_RUNTIME_DIR"):
        places.append(f"{os.environ['XDG_RUNTIME_DIR']}/containers/auth.json")
    places += [
        str(Path.home() / ".config/containers/auth.json"),
        str(Path.home() / ".docker/config.json"),
    ]
    for place in filter(None, places):
        try:
            auths = json.loads(Path(place).read_text()).get("auths", {})
        except (OSError, ValueError):
            continue
        entry = auths.get(registry) or auths.get(f"https://{registry}")
        if entry and entry.get("auth"):
            return base64.b64decode(entry["auth"]).decode().split(":", 1)
    return None


class Registry:
    def __init__(self, reference, insecure):
        self.host, _, self.repository = reference.partition("/")
        if not self.repository:
            sys.exit(f"referrers.py: {reference} names no repository")
        scheme = "http" if insecure else "https"
        self.base = f"{scheme}://{self.host}/v2/{self.repository}"
        self.authorization = None

    def _login(self, challenge):
        login = credentials(self.host)
        if challenge.lower().startswith("basic"):
            if not login:
                sys.exit(f"referrers.py: {self.host} asks for a login: none found")
            token = base64.b64encode(":".join(login).encode()).decode()
            self.authorization = f"Basic {token}"
            return
        fields = dict(re.findall(r'(\w+)="([^"]*)"', challenge))
        query = {"service": fields.get("service", "")}
        query["scope"] = f"repository:{self.repository}:pull,push"
        request = urllib.request.Request(
            f"{fields['realm']}?{urllib.parse.urlencode(query)}"
        )
        if login:
            token = base64.b64encode(":".join(login).encode()).decode()
            request.add_header("Authorization", f"Basic {token}")
        with urllib.request.urlopen(request) as answer:
            given = json.load(answer)
        self.authorization = f"Bearer {given.get('token') or given['access_token']}"

    def request(self, method, path, data=None, headers=None, missing_ok=False):
        """The answer to one request, logging in on the first 401; None
        where missing_ok and the registry has nothing there."""
        url = path if path.startswith("http") else self.base + path
        for attempt in range(2):
            request = urllib.request.Request(url, data=data, method=method)
            for name, value in (headers or {}).items():
                request.add_header(name, value)
            if self.authorization:
                request.add_header("Authorization", self.authorization)
            try:
                answer = urllib.request.urlopen(request)
                return answer, answer.read()
            except urllib.error.HTTPError as error:
                if error.code == 401 and attempt == 0:
                    self._login(error.headers.get("WWW-Authenticate", ""))
                    continue
                if error.code == 404 and missing_ok:
                    return None
                sys.exit(
                    f"referrers.py: {method} {url}: {error.code} {error.reason}: "
                    f"{error.read().decode(errors='replace')[:400]}"
                )

    def push_blob(self, data):
        digest = "sha256:" + hashlib.sha256(data).hexdigest()
        if self.request("HEAD", f"/blobs/{digest}", missing_ok=True):
            return
        answer, _ = self.request("POST", "/blobs/uploads/")
        location = urllib.parse.urljoin(self.base, answer.headers["Location"])
        joiner = "&" if "?" in location else "?"
        self.request(
            "PUT",
            f"{location}{joiner}digest={digest}",
            data,
            {"Content-Type": "application/octet-stream"},
        )

    def push_manifest(self, reference, data, media_type):
        answer, _ = self.request(
            "PUT", f"/manifests/{reference}", data, {"Content-Type": media_type}
        )
        return answer

    def manifest(self, reference, media_type):
        found = self.request(
            "GET",
            f"/manifests/{reference}",
            headers={"Accept": media_type},
            missing_ok=True,
        )
        return found and found[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--insecure", action="store_true")
    parser.add_argument("repository", help="REGISTRY/REPOSITORY")
    parser.add_argument("subject", help="the digest of the manifest described")
    parser.add_argument("file", type=Path)
    parser.add_argument("media_type")
    args = parser.parse_args()

    registry = Registry(args.repository, args.insecure)
    subject = registry.manifest(args.subject, MANIFEST)
    if subject is None:
        sys.exit(f"referrers.py: {args.repository} has no manifest {args.subject}")
    data = args.file.read_bytes()
    registry.push_blob(EMPTY_DATA)
    registry.push_blob(data)
    title = {"org.opencontainers.image.title": args.file.name}
    artifact = {
        "schemaVersion": 2,
        "mediaType": MANIFEST,
        "artifactType": args.media_type,
        "config": descriptor(EMPTY, EMPTY_DATA),
        "layers": [descriptor(args.media_type, data, annotations=title)],
        "subject": descriptor(MANIFEST, subject),
    }
    artifact = canonical(artifact)
    listed = descriptor(MANIFEST, artifact, artifactType=args.media_type)
    answer = registry.push_manifest(listed["digest"], artifact, MANIFEST)
    if answer.headers.get("OCI-Subject") != args.subject:
        # No referrers API: the tag that stands for it, kept with whatever
        # else it lists.
        tag = args.subject.replace(":", "-")
        found = registry.manifest(tag, INDEX)
        index = {"schemaVersion": 2, "mediaType": INDEX, "manifests": []}
        if found:
            index = json.loads(found)
        kept = [m for m in index["manifests"] if m["digest"] != listed["digest"]]
        index["manifests"] = kept + [listed]
        registry.push_manifest(tag, canonical(index), INDEX)
        where = f"tag {tag}"
    else:
        where = "the registry's referrers"
    print(f"{args.file.name}: {listed['digest']}, subject {args.subject}, in {where}")


if __name__ == "__main__":
    main()

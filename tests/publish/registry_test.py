#!/usr/bin/env python3
"""scripts/publish.sh against a real registry: Debian's distribution
registry, its binary taken from its package (nothing installed, no unit
enabled), serving 127.0.0.1 with its storage in the test's folder. A
release folder is made as dist makes it, with a throwaway key; publish.sh
pushes it. Then, as a user configured by INSTALL: podman pulls each
platform by the version's tag and the binary is of that architecture, the
amd64 image runs; the same policy refuses the image under a tag nobody
signed, signatures by another key and signatures made for another tag.
The SBOM found from each platform manifest's digest, by the referrers API
or its tag, is the release folder's byte for byte.

Exits 77 where root, podman, skopeo, gpg or the registry's package cannot
be had.
"""

import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import tarfile
import time
import urllib.error
import urllib.request
from pathlib import Path

from test_script import fail, skip

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--source", required=True, type=Path)
parser.add_argument(
    "--image",
    required=True,
    type=Path,
    help="the image as the build's image target wrote it, its platforms' SBOMs beside",
)
parser.add_argument("--version", required=True)
parser.add_argument("--notice", required=True)
parser.add_argument("--work", required=True, type=Path)
parser.add_argument("--cache", required=True, type=Path, help="keeps the registry")
args = parser.parse_args()
SBOM = "application/vnd.cyclonedx+json"
INDEX = "application/vnd.oci.image.index.v1+json"
ELF_MACHINES = {"amd64": 62, "arm64": 183}


def run(*command, env=None, check=True, cwd=None):
    done = subprocess.run(
        command, env=env, cwd=cwd, capture_output=True, text=True, check=False
    )
    if check and done.returncode != 0:
        fail(f"{' '.join(map(str, command))}: {done.stdout}{done.stderr}")
    return done


if os.geteuid() != 0:
    skip("podman's storage of its own and the registry's package take root")
for tool in ("podman", "skopeo", "gpg", "apt-get", "dpkg-deb"):
    if not shutil.which(tool):
        skip(f"no {tool}")

# The registry's binary, from its package as apt downloads it.
registry_binary = args.cache / "usr/bin/docker-registry"
if not registry_binary.exists():
    shutil.rmtree(args.cache, ignore_errors=True)
    args.cache.mkdir(parents=True)
    downloaded = subprocess.run(
        ["apt-get", "download", "docker-registry"],
        cwd=args.cache,
        capture_output=True,
        text=True,
    )
    packages = list(args.cache.glob("docker-registry_*.deb"))
    if downloaded.returncode != 0 or not packages:
        skip(f"apt-get download docker-registry failed: {downloaded.stderr.strip()}")
    run("dpkg-deb", "-x", packages[0], args.cache)

shutil.rmtree(args.work, ignore_errors=True)
work = args.work
dist = work / "build/dist"
dist.mkdir(parents=True)
gnupg = work / "gnupg"
gnupg.mkdir(mode=0o700)
env = dict(os.environ, GNUPGHOME=str(gnupg))
for who in ("release", "forger"):
    run(
        "gpg",
        "--batch",
        "--quiet",
        "--passphrase",
        "",
        "--quick-generate-key",
        f"hestrum {who} <{who}@example.com>",
        "ed25519",
        "sign",
        "1d",
        env=env,
    )


def fingerprint(who):
    listing = run("gpg", "--with-colons", "--fingerprint", who, env=env).stdout
    return re.search(r"^fpr:{9}([0-9A-F]{40}):", listing, re.M).group(1)


release_key, forger_key = fingerprint("release@example.com"), fingerprint("forger@")

# The release folder as dist leaves it: the image and its SBOM as the
# build's image target writes them, the Deployment, the key by dist's own
# step.
version = args.version
archive = dist / f"hestrum-{version}-oci.tar"
for suffix in ("", ".sha256"):
    shutil.copy(f"{args.image}{suffix}", f"{archive}{suffix}")
for arch in ELF_MACHINES:
    name = f"hestrum-{version}-oci-{arch}.cdx.json"
    shutil.copy(args.image.with_name(name), dist / name)
template = (args.source / "packaging/kubernetes/hestrum.yaml.in").read_text()
(dist / f"hestrum-{version}-kubernetes.yaml").write_text(
    template.replace("@HESTRUM_VERSION@", version)
)
key_env = dict(env, HESTRUM_GPG_KEY="release@example.com")
run(
    "cmake",
    f"-DDIST_DIR={dist}",
    "-P",
    args.source / "packaging/dist/Key.cmake",
    env=key_env,
)

# The registry, on a port nobody holds.
with socket.socket() as probe:
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
host = f"127.0.0.1:{port}"
repository = f"{host}/hestrum"
(work / "registry.yml").write_text(
    "version: 0.1\nlog:\n  level: warn\n"
    f"storage:\n  filesystem:\n    rootdirectory: {work}/storage\n"
    f"http:\n  addr: {host}\n"
)
registry_log = open(work / "registry.log", "w")
registry = subprocess.Popen(
    [registry_binary, "serve", work / "registry.yml"],
    stdin=subprocess.DEVNULL,
    stdout=registry_log,
    stderr=registry_log,
)

podman_home = work / "home"
podman_env = {}


def cleanup():
    if podman_env:
        subprocess.run(
            ["podman", "rm", "-a", "-f", "-t", "0"], env=podman_env, capture_output=True
        )
        subprocess.run(
            ["podman", "rmi", "-a", "-f"], env=podman_env, capture_output=True
        )
    registry.terminate()
    try:
        registry.wait(10)
    except subprocess.TimeoutExpired:
        registry.kill()
        registry.wait()
    registry_log.close()
    subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True)
    shutil.rmtree(work, ignore_errors=True)


def http(path, accept=None):
    request = urllib.request.Request(f"http://{host}/v2/hestrum{path}")
    if accept:
        request.add_header("Accept", accept)
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.read()
    except urllib.error.HTTPError as error:
        if error.code == 404:
            return None
        raise


try:
    for _ in range(100):
        try:
            urllib.request.urlopen(f"http://{host}/v2/", timeout=5).read()
            break
        except OSError:
            if registry.poll() is not None:
                fail(f"the registry ended: {(work / 'registry.log').read_text()}")
            time.sleep(0.1)
    else:
        fail(f"the registry did not answer on {host}")

    # Plain HTTP, which checks no peer, to this machine's registry alone.
    refused = subprocess.run(
        [
            "bash",
            args.source / "scripts/publish.sh",
            "--insecure",
            "example.com/hestrum",
        ],
        env=dict(key_env, HESTRUM_DIST_DIR=str(dist)),
        capture_output=True,
        text=True,
    )
    if refused.returncode == 0 or "only a registry on loopback" not in refused.stderr:
        fail(f"publish.sh took a remote registry over plain HTTP: {refused.stderr}")
    print(f"refused --insecure for example.com: {refused.stderr.strip()}")

    # Published as the script is run, from a release folder of its own.
    published = run(
        "bash",
        args.source / "scripts/publish.sh",
        "--insecure",
        repository,
        env=dict(key_env, HESTRUM_DIST_DIR=str(dist)),
    ).stdout
    print(published, end="")
    index = re.search(
        rf"^{re.escape(repository)}:{re.escape(version)}: index (sha256:\w{{64}})$",
        published,
        re.M,
    )
    platforms = dict(re.findall(r"^  (\w+): (sha256:\w{64}), signed;", published, re.M))
    if not index or sorted(platforms) != sorted(ELF_MACHINES):
        fail(f"publish.sh did not name the index and both platforms: {published}")
    index = index.group(1)
    with tarfile.open(archive) as opened:
        archived = json.load(opened.extractfile("index.json"))["manifests"][0]["digest"]
    if index != archived:
        fail(f"the registry's index is {index}, the archive's {archived}")
    served = json.loads(http(f"/manifests/{version}", INDEX))
    if served["mediaType"] != INDEX or sorted(
        m["digest"] for m in served["manifests"]
    ) != sorted(platforms.values()):
        fail(f"the tag {version} is not the index of both platforms: {served}")
    deployment = (work / f"build/publish/hestrum-{version}-kubernetes.yaml").read_text()
    if f"image: {repository}@{index}\n" not in deployment:
        fail(f"the Deployment does not name {repository}@{index}: {deployment}")

    # A user's configuration, as INSTALL gives it, in podman's own home.
    install = (args.source / "INSTALL.md").read_text()
    part = install[install.index("### The image in a registry") :]
    blocks = re.findall(r"^```\n(.*?)^```$", part, re.M | re.S)
    lookaside = next(b for b in blocks if "lookaside:" in b)
    policy = next(b for b in blocks if "signedBy" in b)
    containers = podman_home / ".config/containers"
    (containers / "registries.d").mkdir(parents=True)
    key_file = work / "hestrum-release-key.asc"
    shutil.copy(dist / "hestrum-release-key.asc", key_file)

    def configure(signatures):
        (containers / "registries.d/hestrum.yaml").write_text(
            lookaside.replace("<registry>/<repository>", repository).replace(
                "<downloads>/signatures", f"file://{signatures}"
            )
        )

    (containers / "policy.json").write_text(
        policy.replace("<registry>/<repository>", repository).replace(
            "/etc/pki/containers/hestrum-release-key.asc", str(key_file)
        )
    )
    configure(dist / "signatures")
    conf = work / "podman"
    conf.mkdir()
    (conf / "containers.conf").write_text(
        '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\n'
        '[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\n'
        f'events_logger = "file"\nevents_logfile_path = "{conf}/events.log"\n'
    )
    (conf / "storage.conf").write_text(
        f'[storage]\ndriver = "vfs"\n'
        f'graphroot = "{conf}/graph"\nrunroot = "{conf}/run"\n'
    )
    podman_env.update(
        os.environ,
        HOME=str(podman_home),
        CONTAINERS_CONF=f"{conf}/containers.conf",
        CONTAINERS_STORAGE_CONF=f"{conf}/storage.conf",
        CONTAINERS_REGISTRIES_CONF="/dev/null",
        PODMAN_IGNORE_CGROUPSV1_WARNING="1",
    )
    podman_env.pop("TZ", None)
    podman_env.pop("GNUPGHOME", None)

    def podman(*words, check=True):
        return run("podman", *words, env=podman_env, check=check)

    def pull(reference, arch="amd64"):
        platform = ["--arch", arch] + (["--variant", "v8"] if arch == "arm64" else [])
        return podman("pull", "--tls-verify=false", *platform, reference, check=False)

    tagged = f"{repository}:{version}"
    for arch, digest in sorted(platforms.items()):
        pulled = pull(tagged, arch)
        if pulled.returncode != 0:
            fail(f"podman refused the signed {arch} image: {pulled.stderr}")
        image = pulled.stdout.strip().splitlines()[-1]
        podman("create", "--name", f"hestrum-publish-{arch}", image)
        podman("cp", f"hestrum-publish-{arch}:/hestrum", work / f"hestrum-{arch}")
        podman("rm", f"hestrum-publish-{arch}")
        machine = int.from_bytes(
            (work / f"hestrum-{arch}").read_bytes()[18:20], "little"
        )
        if machine != ELF_MACHINES[arch]:
            fail(f"the {arch} image's /hestrum is of ELF machine {machine}")
        found = json.loads(podman("image", "inspect", image).stdout)[0]
        print(
            f"pulled {arch}, signature accepted: image {image[:12]}, /hestrum ELF "
            f"machine {machine}, repo digest {found['Digest']}"
        )
        if arch == "amd64":
            podman(
                "run",
                "-d",
                "--name",
                "hestrum-publish",
                "--network",
                "none",
                "--read-only",
                "--cap-drop=all",
                image,
            )
            line = ""
            for _ in range(100):
                line = podman("logs", "hestrum-publish").stderr.strip()
                if line:
                    break
                time.sleep(0.1)
            podman("rm", "-f", "-t", "0", "hestrum-publish")
            expected = (
                rf"^\d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d INFO {re.escape(args.notice)}$"
            )
            if not re.match(expected, line.splitlines()[0] if line else ""):
                fail(f"the amd64 image did not write its notice: {line!r}")
            print(f"ran amd64: {line.splitlines()[0]}")
    podman("rmi", "-a", "-f")

    # What the policy must refuse. Signatures of other keys or identities
    # are made for the very manifests, in lookaside trees of their own.
    accept_all = work / "accept-all.json"
    accept_all.write_text('{"default": [{"type": "insecureAcceptAnything"}]}\n')
    run(
        "skopeo",
        "--policy",
        accept_all,
        "copy",
        "--all",
        "--preserve-digests",
        "--src-tls-verify=false",
        "--dest-tls-verify=false",
        f"docker://{tagged}",
        f"docker://{repository}:unsigned",
    )

    def signed_tree(name, key, identity):
        tree = work / name
        for digest in [index, *platforms.values()]:
            manifest = work / f"{digest}.json"
            manifest.write_bytes(
                http(
                    f"/manifests/{digest}",
                    INDEX
                    if digest == index
                    else "application/vnd.oci.image.manifest.v1+json",
                )
            )
            folder = tree / f"hestrum@{digest.replace(':', '=')}"
            folder.mkdir(parents=True)
            run(
                "skopeo",
                "standalone-sign",
                manifest,
                identity,
                key,
                "-o",
                folder / "signature-1",
                env=env,
            )
        return tree

    refusals = [
        (
            "the same image under an unsigned tag",
            f"{repository}:unsigned",
            dist / "signatures",
        ),
        (
            "signatures by another key",
            tagged,
            signed_tree("forged", forger_key, tagged),
        ),
        (
            "signatures made for another tag",
            tagged,
            signed_tree("other-tag", release_key, f"{repository}:other"),
        ),
    ]
    for what, reference, signatures in refusals:
        configure(signatures)
        refused = pull(reference)
        if refused.returncode == 0:
            fail(f"podman pulled {reference} with {what}")
        said = refused.stderr.strip().splitlines()[-1]
        if not re.search(r"signature|not accepted|rejected", said, re.I):
            fail(
                f"podman failed {reference} with {what}, "
                f"but not for its signature: {said}"
            )
        print(f"refused {what}: {said}")
    configure(dist / "signatures")

    # Each platform's SBOM, found from its manifest's digest alone.
    for arch, digest in sorted(platforms.items()):
        sbom_name = f"hestrum-{version}-oci-{arch}.cdx.json"
        sbom = (dist / sbom_name).read_bytes()
        referrers = http(f"/referrers/{digest}", INDEX)
        where = "referrers API"
        if referrers is None:
            referrers = http(f"/manifests/{digest.replace(':', '-')}", INDEX)
            where = f"tag {digest.replace(':', '-')[:19]}..."
        if referrers is None:
            fail(f"no referrers of the {arch} manifest {digest}")
        listed = [
            m
            for m in json.loads(referrers)["manifests"]
            if m.get("artifactType") == SBOM
        ]
        if len(listed) != 1:
            fail(
                f"the {arch} manifest has {len(listed)} SBOMs "
                f"among its referrers: {referrers}"
            )
        artifact = json.loads(
            http(f"/manifests/{listed[0]['digest']}", listed[0]["mediaType"])
        )
        if (
            artifact.get("subject", {}).get("digest") != digest
            or artifact.get("artifactType") != SBOM
        ):
            fail(f"the {arch} SBOM's artifact does not name its manifest: {artifact}")
        found = http(f"/blobs/{artifact['layers'][0]['digest']}")
        if found != sbom:
            fail(f"the {arch} SBOM in the registry is not {sbom_name}")
        print(
            f"SBOM of {arch} found by the {where}: {len(found)} bytes, "
            "the release's byte for byte"
        )
finally:
    cleanup()

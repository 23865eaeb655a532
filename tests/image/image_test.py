#!/usr/bin/env python3
"""Checks the container image from outside.

The archive is the one the build's image target made; the image
reproducible test builds it again elsewhere and compares.

archive: the OCI archive holds an index of one image per architecture,
annotated as a registry serves it under the tag, each with the user,
entrypoint, labels and annotations it should have (where the release is
published among them), no environment, no command, and one layer holding
/hestrum, byte for byte the static binary, the zone setting's link and the
notices, which say where the source is; its .sha256 is its own.

podman: the image, copied into podman's storage, runs hardened with a zone
file bound in and writes its first line in that zone on standard error, and
podman stop ends it at once by SIGTERM; then the Deployment for a cluster
plays under podman kube play with a ConfigMap of a zone file, writes its
notices in that zone and, once the file in the ConfigMap's folder is
replaced, in the new one on the next line; podman kube down ends it at
once. podman's configuration and storage
are the test's own, under the work folder; nothing machine-wide changes.
Exits 77 where podman cannot run here.

docker: a Docker daemon of the test's own (its own socket, data, exec root
and client configuration, no networking of its own) loads the archive with
docker load, each architecture under its own tag and the plain version as
amd64; the image runs hardened, writes a notice of now, and docker stop
ends it with 143. The daemon is stopped by its PID. Exits 77 where the
daemon cannot start here.
"""

import argparse
import base64
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

from test_script import finish

parser = argparse.ArgumentParser()
parser.add_argument("check", choices=["archive", "podman", "docker"])
parser.add_argument("--image", required=True, help="the OCI archive the build made")
parser.add_argument("--amd64", required=True)
parser.add_argument("--arm64", required=True)
parser.add_argument("--version", required=True)
parser.add_argument("--epoch", required=True, type=int)
parser.add_argument("--description", required=True)
parser.add_argument("--revision", default="", help="the commit the build names")
parser.add_argument("--url", default="", help="where the build says it is published")
parser.add_argument("--licence", required=True, help="hestrum's own, which it carries")
parser.add_argument("--notice", required=True)
parser.add_argument("--work", required=True)
parser.add_argument("--kube", help="the Deployment for a cluster, which podman plays")
args = parser.parse_args()

failures = []


def expect(ok, what):
    if not ok:
        failures.append(what)
    return ok


shutil.rmtree(args.work, ignore_errors=True)
os.makedirs(args.work)
archive = args.image
created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(args.epoch))
labels = {
    "org.opencontainers.image.title": "hestrum",
    "org.opencontainers.image.description": args.description,
    "org.opencontainers.image.version": args.version,
    "org.opencontainers.image.created": created,
    # The project's and those of musl (MIT, its start files public domain)
    # and the compiler's runtime, which both static binaries hold; no LGPL.
    "org.opencontainers.image.licenses": (
        "MIT AND GPL-3.0-or-later WITH GCC-exception-3.1 AND LicenseRef-public-domain"
    ),
}
if args.revision:
    labels["org.opencontainers.image.revision"] = args.revision
if args.url:
    labels["org.opencontainers.image.url"] = args.url
    labels[
        "org.opencontainers.image.source"
    ] = f"{args.url.rstrip('/')}/hestrum-{args.version}.tar.gz"
# The index a registry serves under the tag names all but the title and
# description too.
index_annotations = {
    key: value
    for key, value in labels.items()
    if key.split(".")[-1] not in ("title", "description")
}

if args.check == "archive":
    with tarfile.open(archive) as outer:
        files = {
            m.name: outer.extractfile(m).read()
            for m in outer.getmembers()
            if m.isfile()
        }
        owners = {(m.uid, m.gid, m.mtime) for m in outer.getmembers()}
    expect(
        owners == {(0, 0, args.epoch)},
        f"archive entries owned or dated otherwise: {owners}",
    )

    def blob(descriptor):
        data = files["blobs/sha256/" + descriptor["digest"].split(":", 1)[1]]
        expect(
            hashlib.sha256(data).hexdigest() == descriptor["digest"].split(":", 1)[1],
            "a blob's digest",
        )
        expect(len(data) == descriptor["size"], "a blob's size")
        return data

    top = json.loads(files["index.json"])
    expect(len(top["manifests"]) == 1, "index.json names one image index")
    entry = top["manifests"][0]
    expect(
        entry["annotations"]["org.opencontainers.image.ref.name"]
        == "hestrum:" + args.version,
        "the index's name",
    )
    index = json.loads(blob(entry))
    expect(
        index.get("annotations") == index_annotations,
        f"the nested index's annotations {index.get('annotations')}",
    )
    platforms = {}
    for manifest_entry in index["manifests"]:
        platform = manifest_entry["platform"]
        platforms[platform["architecture"]] = platform
        manifest = json.loads(blob(manifest_entry))
        config = json.loads(blob(manifest["config"]))
        arch = platform["architecture"]
        expect(
            manifest.get("annotations") == labels,
            f"{arch}: manifest annotations {manifest.get('annotations')}",
        )
        inner = config["config"]
        expect(inner.get("User") == "65532:65532", f"{arch}: user {inner.get('User')}")
        expect(
            inner.get("Entrypoint") == ["/hestrum"],
            f"{arch}: entrypoint {inner.get('Entrypoint')}",
        )
        expect(
            "Env" not in inner and "Cmd" not in inner,
            f"{arch}: an environment or a command: {inner}",
        )
        expect(inner.get("Labels") == labels, f"{arch}: labels {inner.get('Labels')}")
        expect(
            config["architecture"] == arch and config["os"] == "linux",
            f"{arch}: config platform",
        )
        expect(
            len(manifest["layers"]) == 1, f"{arch}: {len(manifest['layers'])} layers"
        )
        layer = gzip.decompress(blob(manifest["layers"][0]))
        expect(
            config["rootfs"]["diff_ids"]
            == ["sha256:" + hashlib.sha256(layer).hexdigest()],
            f"{arch}: the layer's diff id",
        )
        with tarfile.open(fileobj=io.BytesIO(layer)) as tar:
            members = tar.getmembers()
            names = [(m.name, oct(m.mode), m.uid, m.gid, m.mtime) for m in members]
            expect(
                names[0] == ("hestrum", "0o555", 0, 0, args.epoch),
                f"{arch}: the layer holds {names}",
            )
            # The zone setting, a link into the folder a cluster mounts its
            # ConfigMap on.
            link = [(m.name, m.linkname) for m in members[1:3] if m.issym()]
            expect(
                names[1] == ("etc", "0o755", 0, 0, args.epoch)
                and link == [("etc/localtime", "zone/localtime")],
                f"{arch}: the layer holds {names}",
            )
            # The rest is the notices, readable by any user the image runs as.
            expect(
                all(
                    name == "licenses" or name.startswith("licenses/")
                    for name, *_ in names[3:]
                ),
                f"{arch}: the layer holds {names}",
            )
            expect(
                all(
                    mode in ("0o755", "0o444") and owner == [0, 0, args.epoch]
                    for _, mode, *owner in names[3:]
                ),
                f"{arch}: the notices' modes {names}",
            )
            expect(
                tar.extractfile("licenses/LICENSE").read()
                == open(args.licence, "rb").read(),
                f"{arch}: /licenses/LICENSE is not hestrum's licence",
            )
            notice = tar.extractfile("licenses/NOTICE").read().decode()
            expect(
                "musl-dev" in notice and "arm64" in notice and "amd64" in notice,
                f"{arch}: the notice names neither musl nor both binaries",
            )
            expect(
                not any(word in notice for word in ("glibc", "libc6", "LGPL")),
                f"{arch}: the notice names glibc or the LGPL",
            )
            # Pulled from a registry, the image still says where its source is.
            source = (
                f"The corresponding source, hestrum-{args.version}.tar.gz, "
                f"is published with the rest of this release at {args.url}"
            )
            expect(
                (source in " ".join(notice.split())) == bool(args.url),
                f"{arch}: the notice does not say the source is at {args.url}: "
                + notice[-300:],
            )
            binary = open(args.amd64 if arch == "amd64" else args.arm64, "rb").read()
            expect(
                tar.extractfile(members[0]).read() == binary,
                f"{arch}: /hestrum is not the static binary",
            )
    expect(set(platforms) == {"amd64", "arm64"}, f"platforms {sorted(platforms)}")

    digest = hashlib.sha256(open(archive, "rb").read()).hexdigest()
    expect(
        open(archive + ".sha256").read() == f"{digest}  {os.path.basename(archive)}\n",
        "the .sha256 is not the archive's",
    )
    finish(failures, "archive: both images as they should be, its .sha256 its own")


def runtime_error(stderr):
    """The OCI runtime's complaint, not the warnings before it."""
    lines = [line for line in stderr.splitlines() if "OCI runtime" in line]
    return lines[0] if lines else stderr.strip()


def confined_run(zone):
    """The start of the run command the README gives, for both engines,
    with zone as the system's zone."""
    return [
        "run",
        "-d",
        "--name",
        "hestrum-test",
        "--read-only",
        "--cap-drop=all",
        "--security-opt",
        "no-new-privileges",
        "--network",
        "none",
        "-v",
        f"{zone}:/etc/localtime:ro",
    ]


def first_log(engine, name):
    """The log of a container of an engine's (a call of podman or docker)
    once it holds a line, or after ten seconds."""
    logs = None
    for _ in range(100):
        logs = engine("logs", name, check=False)
        if "\n" in logs.stderr:
            break
        time.sleep(0.1)
    return logs


def line_is_now(line, zone, before, after):
    """Whether line is a notice of a second between before and after in the
    zone of a zone file."""
    os.environ["TZ"] = ":" + zone
    time.tzset()
    shown = {
        time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(t)) + " INFO " + args.notice
        for t in range(int(before) - 1, int(after) + 2)
    }
    return line in shown


def first_line_is_now(text, zone, before, after):
    return line_is_now(text.split("\n", 1)[0], zone, before, after)


if args.check == "docker":
    dockerd = shutil.which("dockerd", path="/usr/sbin:/usr/bin")
    client = shutil.which("docker", path="/usr/bin")
    if os.geteuid() != 0 or not dockerd or not client:
        print(
            "docker: skipped: needs root, dockerd and docker"
            " (package docker.io, and docker-cli after Debian 12)"
        )
        sys.exit(77)
    home = os.path.join(args.work, "docker")
    os.makedirs(os.path.join(home, "config"))
    # Short, for the daemon's sockets under it.
    runtime = tempfile.mkdtemp(prefix="hd")
    socket = f"unix://{runtime}/docker.sock"
    with open(os.path.join(home, "daemon.json"), "w") as out:
        out.write("{}\n")
    log = open(os.path.join(home, "dockerd.log"), "w")
    # In a mount namespace of its own, so that what it mounts under its data
    # root ends with it, however it ends.
    daemon = subprocess.Popen(
        [
            "unshare",
            "--mount",
            "--propagation",
            "private",
            "--",
            dockerd,
            "--config-file",
            os.path.join(home, "daemon.json"),
            "--data-root",
            os.path.join(home, "data"),
            "--exec-root",
            os.path.join(runtime, "exec"),
            "--pidfile",
            os.path.join(runtime, "docker.pid"),
            "-H",
            socket,
            "--storage-driver",
            "vfs",
            "--iptables=false",
            "--ip6tables=false",
            "--ip-masq=false",
            "--bridge=none",
        ],
        stdin=subprocess.DEVNULL,
        stdout=log,
        stderr=log,
        start_new_session=True,
    )
    env = dict(
        os.environ, DOCKER_HOST=socket, DOCKER_CONFIG=os.path.join(home, "config")
    )
    env.pop("TZ", None)

    def docker(*words, check=True):
        return subprocess.run(
            [client, *words], env=env, capture_output=True, text=True, check=check
        )

    try:
        for _ in range(300):
            if daemon.poll() is not None or docker("info", check=False).returncode == 0:
                break
            time.sleep(0.1)
        if daemon.poll() is not None or docker("info", check=False).returncode != 0:
            log.flush()
            tail = (
                open(os.path.join(home, "dockerd.log")).read().strip().splitlines()[-3:]
            )
            print(f"docker: skipped: the daemon could not start here: {tail}")
            sys.exit(77)
        loaded = docker("load", "-i", archive, check=False)
        expect(loaded.returncode == 0, f"docker load: {loaded.stdout}{loaded.stderr}")
        for tag, arch in (
            (f"hestrum:{args.version}", "amd64"),
            (f"hestrum:{args.version}-amd64", "amd64"),
            (f"hestrum:{args.version}-arm64", "arm64"),
        ):
            shown = docker(
                "image",
                "inspect",
                "--format",
                "{{.Architecture}} {{.Config.User}}",
                tag,
                check=False,
            )
            expect(
                shown.stdout.strip() == f"{arch} 65532:65532",
                f"{tag}: {shown.stdout}{shown.stderr}",
            )
        zone = "/usr/share/zoneinfo/Asia/Tokyo"
        before = time.time()
        run = docker(*confined_run(zone), f"hestrum:{args.version}", check=False)
        if run.returncode != 0 and "OCI runtime" in run.stderr:
            print(
                "docker: skipped: docker cannot start a container here: "
                + runtime_error(run.stderr)
            )
            sys.exit(77)
        expect(run.returncode == 0, f"docker run: {run.stderr.strip()}")
        logs = first_log(docker, "hestrum-test")
        expect(logs.stdout == "", f"wrote to standard output: {logs.stdout!r}")
        expect(
            first_line_is_now(logs.stderr, zone, before, time.time()),
            f"first line {logs.stderr!r} is not a notice of now in Tokyo",
        )
        docker("stop", "-t", "10", "hestrum-test", check=False)
        status = docker(
            "inspect", "--format", "{{.State.ExitCode}}", "hestrum-test", check=False
        ).stdout.strip()
        expect(status == "143", f"ended with status {status}, not 143 (SIGTERM)")
        print(
            "docker: loaded both architectures, ran hardened in Tokyo time, "
            "stopped by SIGTERM"
        )
    finally:
        docker("rm", "-f", "hestrum-test", check=False)
        daemon.terminate()
        try:
            daemon.wait(30)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()
        log.close()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(os.path.join(home, "data"), ignore_errors=True)
    finish(failures, "docker: every check held")

# podman, with a configuration of its own.
if os.geteuid() != 0 or not shutil.which("podman") or not shutil.which("skopeo"):
    print("podman: skipped: needs root, podman and skopeo")
    sys.exit(77)
conf = os.path.join(args.work, "podman")
os.makedirs(conf)
with open(os.path.join(conf, "containers.conf"), "w") as out:
    # No systemd to manage cgroups or take events here; the sandbox may not
    # raise limits, so podman's own defaults would fail.
    out.write(
        f'[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\n'
        f'[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\n'
        f'events_logger = "file"\n'
        f'events_logfile_path = "{conf}/events.log"\n'
    )
with open(os.path.join(conf, "storage.conf"), "w") as out:
    out.write(
        f'[storage]\ndriver = "vfs"\n'
        f'graphroot = "{conf}/graph"\nrunroot = "{conf}/run"\n'
    )
with open(os.path.join(conf, "policy.json"), "w") as out:
    out.write('{"default": [{"type": "insecureAcceptAnything"}]}\n')
env = dict(
    os.environ,
    CONTAINERS_CONF=f"{conf}/containers.conf",
    CONTAINERS_STORAGE_CONF=f"{conf}/storage.conf",
    CONTAINERS_REGISTRIES_CONF="/dev/null",
    # podman 5 warns of cgroup v1 on standard error, the stream its logs
    # give the container's in.
    PODMAN_IGNORE_CGROUPSV1_WARNING="1",
)
env.pop("TZ", None)


def podman(*words, check=True):
    return subprocess.run(
        ["podman", *words], env=env, capture_output=True, text=True, check=check
    )


image = f"localhost/hestrum:{args.version}"
try:
    copied = subprocess.run(
        [
            "skopeo",
            "--policy",
            f"{conf}/policy.json",
            "copy",
            f"oci-archive:{archive}:hestrum:{args.version}",
            f"containers-storage:{image}",
        ],
        env=env,
        capture_output=True,
        text=True,
    )
    if copied.returncode != 0 or podman("info", check=False).returncode != 0:
        print(f"podman: skipped: podman cannot run here: {copied.stderr.strip()}")
        sys.exit(77)
    inspected = json.loads(podman("image", "inspect", image).stdout)[0]
    config = inspected["Config"]
    expect(
        config.get("User") == "65532:65532"
        and config.get("Entrypoint") == ["/hestrum"],
        f"podman sees user and entrypoint {config}",
    )
    expect(
        not config.get("Env") and not config.get("Cmd"),
        f"podman sees an environment or command {config}",
    )
    expect(
        all(config.get("Labels", {}).get(k) == v for k, v in labels.items()),
        "podman sees other labels",
    )

    zone = "/usr/share/zoneinfo/Asia/Tokyo"
    before = time.time()
    run = podman(*confined_run(zone), image, check=False)
    if run.returncode != 0 and "OCI runtime" in run.stderr:
        # The container could not be made at all (no cgroups to write, as
        # in a container of its own): nothing of the program ran.
        print(
            "podman: skipped: podman cannot start a container here: "
            + runtime_error(run.stderr)
        )
        sys.exit(77)
    if not expect(run.returncode == 0, f"podman run: {run.stderr.strip()}"):
        finish(failures, "")
    logs = first_log(podman, "hestrum-test")
    expect(logs.stdout == "", f"wrote to standard output: {logs.stdout!r}")
    expect(
        first_line_is_now(logs.stderr, zone, before, time.time()),
        f"first line {logs.stderr!r} is not a notice of now in Tokyo",
    )
    expect("\r" not in logs.stderr, "a carriage return in the line")

    started = time.monotonic()
    podman("stop", "-t", "10", "hestrum-test")
    took = time.monotonic() - started
    status = podman(
        "inspect", "--format", "{{.State.ExitCode}}", "hestrum-test"
    ).stdout.strip()
    expect(status == "143", f"ended with status {status}, not 143 (SIGTERM)")
    expect(took < 5, f"podman stop took {took:.1f} s: it fell back to SIGKILL")
    print(f"podman: ran hardened in Tokyo time, stopped by SIGTERM in {took:.2f} s")
    # The cluster's Deployment, played by podman with the zone's ConfigMap:
    # notices in that zone, a new zone on the next line, and an end at once.
    configmap = os.path.join(args.work, "zone-configmap.yaml")
    with open(configmap, "w") as out:
        data = base64.b64encode(open(zone, "rb").read()).decode()
        json.dump(
            {
                "apiVersion": "v1",
                "kind": "ConfigMap",
                "metadata": {"name": "hestrum-zone"},
                "binaryData": {"localtime": data},
            },
            out,
        )
    before = time.time()
    kube = podman("kube", "play", "--configmap", configmap, args.kube, check=False)
    expect(kube.returncode == 0, f"podman kube play: {kube.stdout}{kube.stderr}")
    # Named after the pod, which podman 4 and 5 name differently: by the
    # ID that kube play prints under "Container:".
    words = kube.stdout.split()
    container = words[words.index("Container:") + 1] if "Container:" in words else "?"
    played = first_log(podman, container).stderr
    expect(
        first_line_is_now(played, zone, before, time.time()),
        f"the Deployment's first line {played!r} is not a notice of now in the "
        "ConfigMap's zone, Tokyo",
    )
    # podman makes a volume of the ConfigMap's files and never updates it;
    # a kubelet writes the update beside the old one and renames it into
    # place, as done here by hand.
    volume = json.loads(podman("volume", "inspect", "hestrum-zone").stdout)[0]
    new_zone = "/usr/share/zoneinfo/Asia/Kolkata"
    partial = os.path.join(volume["Mountpoint"], ".localtime.new")
    shutil.copyfile(new_zone, partial)
    os.chmod(partial, 0o644)
    os.replace(partial, os.path.join(volume["Mountpoint"], "localtime"))
    changed = time.time()
    # The next line comes a period after the first.
    lines = []
    for _ in range(450):
        lines = podman("logs", container, check=False).stderr
        lines = lines.split("\n")
        if len(lines) > 2:
            break
        time.sleep(0.1)
    expect(
        len(lines) > 2 and line_is_now(lines[1], new_zone, changed, time.time()),
        f"after the ConfigMap's zone changed to Kolkata, the next line is not a "
        f"notice of now there: {lines}",
    )
    started = time.monotonic()
    down = podman("kube", "down", args.kube, check=False)
    took = time.monotonic() - started
    expect(
        down.returncode == 0 and took < 5,
        f"podman kube down took {took:.1f} s: {down.stderr}",
    )
    print(
        "podman: played the Deployment in its ConfigMap's zone, took the new zone "
        f"on the next line, ended in {took:.2f} s"
    )
    if os.path.exists("/proc/sys/fs/binfmt_misc/qemu-aarch64"):
        arm = podman(
            "run",
            "--rm",
            "--platform",
            "linux/arm64",
            "--network",
            "none",
            "--entrypoint",
            "/hestrum",
            image,
            check=False,
        )
        print(
            "podman: arm64 ran under binfmt"
            if arm.returncode in (0, 143)
            else "podman: arm64 did not run"
        )
    else:
        print("podman: arm64: inspected only, no binfmt registration here")
finally:
    podman("rm", "-f", "hestrum-test", check=False)
    podman("kube", "down", args.kube, check=False)
    podman("volume", "rm", "-f", "hestrum-zone", check=False)
    podman("rmi", "-f", image, check=False)
finish(failures, "podman: every check held")

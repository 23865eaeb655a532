#!/usr/bin/env python3
"""Checks the cluster's manifest against every control of the Pod Security
Standards' baseline and restricted profiles, in each pod it makes. A
cluster's admission enforces them; podman, which plays the manifest in the
image test, enforces none.

First the check is shown to fail: each broken variant of the manifest in
the table below must be refused by the control it breaks, and the
manifest as it is by none.

Usage: manifest_test.py MANIFEST
Exits 77 where PyYAML (package python3-yaml) is missing.
"""

import copy
import sys

try:
    import yaml
except ImportError:
    print("skipped: needs PyYAML (package python3-yaml)")
    sys.exit(77)

# The capabilities the baseline profile lets a container add, and the one
# the restricted profile does.
BASELINE_CAPABILITIES = {
    "AUDIT_WRITE",
    "CHOWN",
    "DAC_OVERRIDE",
    "FOWNER",
    "FSETID",
    "KILL",
    "MKNOD",
    "NET_BIND_SERVICE",
    "SETFCAP",
    "SETGID",
    "SETPCAP",
    "SETUID",
    "SYS_CHROOT",
}
RESTRICTED_CAPABILITIES = {"NET_BIND_SERVICE"}
SAFE_SYSCTLS = {
    "kernel.shm_rmid_forced",
    "net.ipv4.ip_local_port_range",
    "net.ipv4.ip_unprivileged_port_start",
    "net.ipv4.tcp_syncookies",
    "net.ipv4.ping_group_range",
    "net.ipv4.ip_local_reserved_ports",
    "net.ipv4.tcp_keepalive_time",
    "net.ipv4.tcp_fin_timeout",
    "net.ipv4.tcp_keepalive_intvl",
    "net.ipv4.tcp_keepalive_probes",
}
SELINUX_TYPES = {
    None,
    "",
    "container_t",
    "container_init_t",
    "container_kvm_t",
    "container_engine_t",
}
RESTRICTED_VOLUMES = {
    "configMap",
    "csi",
    "downwardAPI",
    "emptyDir",
    "ephemeral",
    "persistentVolumeClaim",
    "projected",
    "secret",
}
APPARMOR_ANNOTATION = "container.apparmor.security.beta.kubernetes.io/"
# Where each kind that makes pods keeps their template.
TEMPLATES = {
    "Pod": [],
    "Deployment": ["spec", "template"],
    "ReplicaSet": ["spec", "template"],
    "StatefulSet": ["spec", "template"],
    "DaemonSet": ["spec", "template"],
    "ReplicationController": ["spec", "template"],
    "Job": ["spec", "template"],
    "CronJob": ["spec", "jobTemplate", "spec", "template"],
}


def pods(documents):
    """The pods the documents make, each as its template, a dict holding
    metadata and spec."""
    found = []
    for document in documents:
        if not isinstance(document, dict) or document.get("kind") not in TEMPLATES:
            continue
        pod = document
        for key in TEMPLATES[document["kind"]]:
            pod = pod.get(key) or {}
        found.append(pod)
    return found


def containers(spec):
    for key in ("initContainers", "containers", "ephemeralContainers"):
        for container in spec.get(key) or []:
            yield f"{key}[{container.get('name')}]", container


def faults(pod):
    """(profile, control, what) for each control the pod breaks."""
    spec = pod.get("spec") or {}
    annotations = (pod.get("metadata") or {}).get("annotations") or {}
    context = spec.get("securityContext") or {}
    found = []

    def fault(profile, control, what):
        found.append((profile, control, what))

    def baseline(control, what):
        fault("baseline", control, what)

    def restricted(control, what):
        fault("restricted", control, what)

    # The pod's and each container's security context, as one list.
    contexts = [("pod", context)] + [
        (name, c.get("securityContext") or {}) for name, c in containers(spec)
    ]

    # Baseline.
    for where, c in contexts:
        if (c.get("windowsOptions") or {}).get("hostProcess") not in (None, False):
            baseline("HostProcess", f"{where}: windowsOptions.hostProcess")
    for key in ("hostNetwork", "hostPID", "hostIPC"):
        if spec.get(key) not in (None, False):
            baseline("Host Namespaces", key)
    for where, c in contexts[1:]:
        if c.get("privileged") not in (None, False):
            baseline("Privileged Containers", f"{where}: privileged")
        added = set((c.get("capabilities") or {}).get("add") or [])
        if added - BASELINE_CAPABILITIES:
            baseline("Capabilities", f"{where}: adds {sorted(added)}")
        if c.get("procMount") not in (None, "Default"):
            baseline("/proc Mount Type", f"{where}: procMount {c['procMount']}")
    for volume in spec.get("volumes") or []:
        if "hostPath" in volume:
            baseline("HostPath Volumes", f"volume {volume.get('name')}")
    for where, c in containers(spec):
        for port in c.get("ports") or []:
            if port.get("hostPort") not in (None, 0):
                baseline("Host Ports", f"{where}: hostPort {port['hostPort']}")
    for where, c in contexts:
        kind = (c.get("appArmorProfile") or {}).get("type")
        if kind not in (None, "RuntimeDefault", "Localhost"):
            baseline("AppArmor", f"{where}: appArmorProfile {kind}")
    for key, value in annotations.items():
        if key.startswith(APPARMOR_ANNOTATION) and not (
            value == "runtime/default" or str(value).startswith("localhost/")
        ):
            baseline("AppArmor", f"annotation {key}: {value}")
    for where, c in contexts:
        options = c.get("seLinuxOptions") or {}
        if options.get("type") not in SELINUX_TYPES:
            baseline("SELinux", f"{where}: seLinuxOptions.type {options['type']}")
        for key in ("user", "role"):
            if options.get(key) not in (None, ""):
                baseline("SELinux", f"{where}: seLinuxOptions.{key}")
    for where, c in contexts:
        if (c.get("seccompProfile") or {}).get("type") == "Unconfined":
            baseline("Seccomp", f"{where}: seccompProfile Unconfined")
    for sysctl in context.get("sysctls") or []:
        if sysctl.get("name") not in SAFE_SYSCTLS:
            baseline("Sysctls", f"sysctl {sysctl.get('name')}")

    # Restricted.
    for volume in spec.get("volumes") or []:
        kinds = set(volume) - {"name"}
        if not kinds or kinds - RESTRICTED_VOLUMES:
            restricted("Volume Types", f"volume {volume.get('name')}: {sorted(kinds)}")
    pod_non_root = context.get("runAsNonRoot")
    if pod_non_root not in (None, True):
        restricted("Running as Non-root", "pod: runAsNonRoot is not true")
    for where, c in contexts:
        if c.get("runAsUser") == 0:
            restricted("Running as Non-root user", f"{where}: runAsUser 0")
    pod_seccomp = (context.get("seccompProfile") or {}).get("type")
    if pod_seccomp not in (None, "RuntimeDefault", "Localhost"):
        restricted("Seccomp", f"pod: seccompProfile {pod_seccomp}")
    # Windows pods are spared the controls that only Linux has.
    linux = (spec.get("os") or {}).get("name") != "windows"
    for where, c in contexts[1:]:
        non_root = c.get("runAsNonRoot")
        if non_root is not True and not (non_root is None and pod_non_root is True):
            restricted("Running as Non-root", f"{where}: runAsNonRoot is not true")
        if not linux:
            continue
        if c.get("allowPrivilegeEscalation") is not False:
            restricted("Privilege Escalation", f"{where}: allowPrivilegeEscalation")
        seccomp = (c.get("seccompProfile") or {}).get("type")
        if seccomp not in ("RuntimeDefault", "Localhost") and not (
            seccomp is None and pod_seccomp in ("RuntimeDefault", "Localhost")
        ):
            restricted("Seccomp", f"{where}: seccompProfile {seccomp}")
        capabilities = c.get("capabilities") or {}
        if "ALL" not in (capabilities.get("drop") or []):
            restricted("Capabilities", f"{where}: does not drop ALL")
        added = set(capabilities.get("add") or [])
        if added - RESTRICTED_CAPABILITIES:
            restricted("Capabilities", f"{where}: adds {sorted(added)}")
    return found


def volume(**source):
    return (
        lambda p: p["spec"]
        .setdefault("volumes", [])
        .append({"name": "other", **source})
    )


def spec(**fields):
    return lambda p: p["spec"].update(fields)


def pod_context(**fields):
    return lambda p: p["spec"].setdefault("securityContext", {}).update(fields)


def container_context(**fields):
    def change(p):
        p["spec"]["containers"][0].setdefault("securityContext", {}).update(fields)

    return change


def capabilities(**fields):
    def change(p):
        context = p["spec"]["containers"][0].setdefault("securityContext", {})
        context.setdefault("capabilities", {}).update(fields)

    return change


def without(field, container=False):
    def change(p):
        owner = p["spec"]["containers"][0] if container else p["spec"]
        owner.get("securityContext", {}).pop(field, None)

    return change


def annotation(**fields):
    return lambda p: p["metadata"].setdefault("annotations", {}).update(fields)


def container(**fields):
    return lambda p: p["spec"]["containers"][0].update(fields)


def init_container(p):
    p["spec"]["initContainers"] = [{"name": "setup", "image": "busybox"}]


ZONES = {"path": "/usr/share/zoneinfo"}
# Each broken variant: what is broken, how, and the profile's control that
# must refuse it.
BROKEN = [
    ("a hostPath volume", volume(hostPath=ZONES), "baseline: HostPath Volumes"),
    ("a hostPath volume", volume(hostPath=ZONES), "restricted: Volume Types"),
    (
        "an NFS volume",
        volume(nfs={"server": "nfs", "path": "/"}),
        "restricted: Volume Types",
    ),
    (
        "a gitRepo volume",
        volume(gitRepo={"repository": "x"}),
        "restricted: Volume Types",
    ),
    (
        "a Windows host process",
        pod_context(windowsOptions={"hostProcess": True}),
        "baseline: HostProcess",
    ),
    ("the host's network", spec(hostNetwork=True), "baseline: Host Namespaces"),
    ("the host's PIDs", spec(hostPID=True), "baseline: Host Namespaces"),
    ("the host's IPC", spec(hostIPC=True), "baseline: Host Namespaces"),
    (
        "a privileged container",
        container_context(privileged=True),
        "baseline: Privileged Containers",
    ),
    ("an added SYS_ADMIN", capabilities(add=["SYS_ADMIN"]), "baseline: Capabilities"),
    ("an added CHOWN", capabilities(add=["CHOWN"]), "restricted: Capabilities"),
    ("not all dropped", capabilities(drop=["NET_RAW"]), "restricted: Capabilities"),
    (
        "a host port",
        container(ports=[{"containerPort": 80, "hostPort": 80}]),
        "baseline: Host Ports",
    ),
    (
        "AppArmor unconfined",
        container_context(appArmorProfile={"type": "Unconfined"}),
        "baseline: AppArmor",
    ),
    (
        "AppArmor unconfined by annotation",
        annotation(**{APPARMOR_ANNOTATION + "hestrum": "unconfined"}),
        "baseline: AppArmor",
    ),
    (
        "the host's SELinux type",
        pod_context(seLinuxOptions={"type": "spc_t"}),
        "baseline: SELinux",
    ),
    (
        "an SELinux user",
        container_context(seLinuxOptions={"user": "system_u"}),
        "baseline: SELinux",
    ),
    (
        "/proc unmasked",
        container_context(procMount="Unmasked"),
        "baseline: /proc Mount Type",
    ),
    (
        "seccomp unconfined",
        container_context(seccompProfile={"type": "Unconfined"}),
        "baseline: Seccomp",
    ),
    ("no seccomp profile", without("seccompProfile"), "restricted: Seccomp"),
    (
        "an unsafe sysctl",
        pod_context(sysctls=[{"name": "kernel.msgmax", "value": "65536"}]),
        "baseline: Sysctls",
    ),
    (
        "a missing runAsNonRoot",
        without("runAsNonRoot"),
        "restricted: Running as Non-root",
    ),
    (
        "a container that may run as root",
        container_context(runAsNonRoot=False),
        "restricted: Running as Non-root",
    ),
    (
        "user 0",
        container_context(runAsUser=0),
        "restricted: Running as Non-root user",
    ),
    (
        "a missing allowPrivilegeEscalation",
        without("allowPrivilegeEscalation", container=True),
        "restricted: Privilege Escalation",
    ),
    (
        "privilege escalation",
        container_context(allowPrivilegeEscalation=True),
        "restricted: Privilege Escalation",
    ),
    (
        "an init container with no security context",
        init_container,
        "restricted: Privilege Escalation",
    ),
]


def main():
    with open(sys.argv[1]) as manifest:
        documents = list(yaml.safe_load_all(manifest))
    checked = pods(documents)
    if not checked:
        sys.exit(f"FAILED: {sys.argv[1]} makes no pod")
    failed = False
    for pod in checked:
        for profile, control, what in faults(pod):
            print(f"FAILED: {profile}: {control}: {what}", file=sys.stderr)
            failed = True
    for what, breaking, control in BROKEN:
        broken = copy.deepcopy(documents)
        breaking(pods(broken)[0])
        refused = {f"{p}: {c}" for p, c, _ in faults(pods(broken)[0])}
        if control not in refused:
            print(
                f"FAILED: {what} passes {control}"
                + (f" (refused by {sorted(refused)})" if refused else ""),
                file=sys.stderr,
            )
            failed = True
    if failed:
        sys.exit(1)
    print(
        f"{len(checked)} pod template(s) meet every baseline and restricted "
        f"control; each of {len(BROKEN)} broken variants is refused"
    )


if __name__ == "__main__":
    main()

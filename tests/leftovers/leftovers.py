#!/usr/bin/env python3
"""What a test run leaves behind on this machine.

  leftovers.py record STATE        notes what there is before the run
  leftovers.py check STATE TREE... fails naming what the run added and left

Processes, users and groups, mounts (and with them namespaces pinned by a
bind mount), loop devices, shared memory files (semaphores among them),
enabled units, podman's containers and images in its default storage, nspawn
machines. Other runs on the same machine may add processes meanwhile, so one
counts as left by this run only where nothing from before the run owns it
(orphaned, it hangs below the first process or a service manager, which
adopt what their parents left) and it, or what started it, ran in a TREE
(the run's source and build trees) or names one.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import time

# Processes that adopt the orphans below them.
REAPERS = {"systemd"}


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def processes():
    """Each process by its PID: its parent, name, start, command, and the
    folder it runs in and its executable."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        stat = read(f"/proc/{entry}/stat")
        close = stat.rfind(")")
        if close < 0:
            continue
        fields = stat[close + 2 :].split()
        try:
            where = [
                os.readlink(f"/proc/{entry}/cwd"),
                os.readlink(f"/proc/{entry}/exe"),
            ]
        except OSError:
            where = []
        found[int(entry)] = {
            "where": where,
            "parent": int(fields[1]),
            "name": stat[stat.find("(") + 1 : close],
            "start": fields[19],
            "command": read(f"/proc/{entry}/cmdline").replace("\0", " ").strip(),
        }
    return found


def names(path):
    return sorted(line.split(":", 1)[0] for line in read(path).splitlines() if line)


def mounts():
    # Mount point, type and source: the IDs are new for every mount.
    found = []
    for line in read("/proc/self/mountinfo").splitlines():
        before, _, after = line.partition(" - ")
        fields, rest = before.split(), after.split()
        # podman binds the folder of its network namespaces over itself the
        # first time it needs one, and keeps it so.
        if len(fields) > 4 and len(rest) > 1 and fields[4] != "/run/netns":
            found.append(f"{fields[4]} ({rest[0]} from {rest[1]})")
    return sorted(found)


def loop_devices():
    found = []
    for backing in glob.glob("/sys/block/loop*/loop/backing_file"):
        device = backing.split("/")[3]
        found.append(f"/dev/{device} on {read(backing).strip()}")
    return sorted(found)


def shared_memory():
    # podman keeps its lock there for as long as its storage.
    return sorted(set(os.listdir("/dev/shm")) - {"libpod_lock"})


def enabled_units():
    """The links that enable a unit, under /etc and for this boot under /run."""
    found = []
    for top in ("/etc/systemd/system", "/run/systemd/system"):
        for folder, _, files in os.walk(top):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) and folder != top:
                    found.append(os.path.relpath(path, top))
    return sorted(found)


def podman(kind):
    """podman's containers or images in its default storage, where it runs."""
    if not shutil.which("podman"):
        return []
    words = ["ps", "-a"] if kind == "containers" else ["images", "-a"]
    done = subprocess.run(
        ["podman", *words, "--format", "json"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    if done.returncode != 0:
        return []
    found = []
    for item in json.loads(done.stdout or "[]"):
        label = item.get("Names") or item.get("RepoTags") or []
        found.append(f"{item.get('Id', '?')[:12]} {' '.join(label)}".strip())
    return sorted(found)


def machines():
    return sorted(glob.glob("/var/lib/machines/*")) + sorted(
        glob.glob("/run/systemd/machines/*")
    )


def state():
    return {
        "users": names("/etc/passwd"),
        "groups": names("/etc/group"),
        "mounts": mounts(),
        "loop devices": loop_devices(),
        "shared memory files": shared_memory(),
        "enabled units": enabled_units(),
        "containers": podman("containers"),
        "images": podman("images"),
        "machines": machines(),
    }


def namespaces(pid="[0-9]*"):
    found = set()
    for link in glob.glob(f"/proc/{pid}/ns/*"):
        try:
            if not link.endswith("_for_children"):
                found.add(os.readlink(link))
        except OSError:
            pass
    return found


def left_processes(before, spaces_before, trees):
    """New processes of the run that nothing from before it owns, with the
    new namespaces each holds."""
    now = processes()

    def in_tree(p):
        paths = [p["command"] + "/"] + [path + "/" for path in p["where"]]
        return any(tree + "/" in path for tree in trees for path in paths)

    known = {pid for pid, p in now.items() if before.get(str(pid)) == p["start"]}
    left = []
    for pid, p in now.items():
        if pid in known or pid == os.getpid() or p["parent"] in (0, 2):
            continue
        # Up through what the run started, to the first thing from before.
        up, chain = p["parent"], [p]
        while up in now and up not in known and now[up] not in chain:
            chain.append(now[up])
            up = now[up]["parent"]
        if up != 1 and now.get(up, {}).get("name") not in REAPERS:
            continue
        if not any(in_tree(q) for q in chain):
            continue
        held = sorted(namespaces(pid) - spaces_before)
        holds = f"; holds {', '.join(held)}" if held else ""
        left.append(f"process {pid} ({p['name']}): {p['command'] or '?'}{holds}")
    return sorted(left)


def record(path):
    noted = state()
    noted["processes"] = {str(pid): p["start"] for pid, p in processes().items()}
    noted["namespaces"] = sorted(namespaces())
    with open(path, "w") as out:
        json.dump(noted, out)
    print(f"noted {len(noted['processes'])} processes and what else there is")
    return 0


def check(path, *trees):
    try:
        with open(path) as f:
            before = json.load(f)
    except OSError:
        print(f"FAILED: nothing was noted before the run in {path}")
        return 1
    # What the last tests stopped may take a moment to end.
    for _ in range(20):
        left = left_processes(before["processes"], set(before["namespaces"]), trees)
        added = {
            kind: [item for item in items if item not in set(before.get(kind, []))]
            for kind, items in state().items()
        }
        if not left and not any(added.values()):
            print("nothing left behind")
            return 0
        time.sleep(0.5)
    for line in left:
        print(f"left behind: {line}")
    for kind, items in added.items():
        for item in items:
            print(f"left behind: {kind[:-1]}: {item}")
    return 1


if __name__ == "__main__":
    sys.exit({"record": record, "check": check}[sys.argv[1]](*sys.argv[2:]))

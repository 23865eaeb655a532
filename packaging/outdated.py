#!/usr/bin/python3
"""Stops a release that holds code of a Debian package with a fix waiting:
for each package whose code a link map says a static binary holds, apt's
candidate is asked, and a candidate newer than the version installed names
the package. HESTRUM_ALLOW_OUTDATED=1 lets the release go on, and says so.

Usage: outdated.py [--apt-cache COMMAND] LABEL=MAP...
Exits 1 naming each outdated package, 0 where there is none or the
environment allows them.
"""

import argparse
import os
import re
import subprocess
import sys

import linked


def candidate(apt_cache, package):
    """apt's candidate version of package, as apt-cache policy gives it."""
    shown = subprocess.run(
        [apt_cache, "policy", package], capture_output=True, text=True, check=True
    ).stdout
    found = re.search(r"^\s*Candidate: (\S+)", shown, re.M)
    return found.group(1) if found else "(none)"


def newer(candidate, installed):
    return (
        subprocess.run(
            ["dpkg", "--compare-versions", candidate, "gt", installed]
        ).returncode
        == 0
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--apt-cache", default="apt-cache")
    parser.add_argument("maps", nargs="+")
    args = parser.parse_args()
    maps = [tuple(argument.split("=", 1)) for argument in args.maps]
    outdated = []
    found = linked.packaged(linked.components(maps))
    for entry in sorted(found, key=lambda entry: entry["package"]):
        # The aarch64 root holds this machine's packages at their versions,
        # for arm64: apt's candidate here is the one waiting for it too.
        waiting = candidate(args.apt_cache, entry["package"])
        if waiting != "(none)" and newer(waiting, entry["version"]):
            outdated.append(f"{linked.named(entry)}: apt has {waiting}")
    if not outdated:
        print("outdated: every package the static binaries hold is apt's candidate")
        return 0
    listing = "\n  ".join(outdated)
    if os.environ.get("HESTRUM_ALLOW_OUTDATED") == "1":
        print(
            "outdated: going on, as HESTRUM_ALLOW_OUTDATED=1 allows, with code of"
            f" packages that have a newer version waiting:\n  {listing}"
        )
        return 0
    print(
        "outdated: the static binaries hold code of packages that have a newer"
        f" version waiting:\n  {listing}\nUpgrade them and build again, or set"
        " HESTRUM_ALLOW_OUTDATED=1 to release with them.",
        file=sys.stderr,
    )
    return 1


if __name__ == "__main__":
    sys.exit(main())

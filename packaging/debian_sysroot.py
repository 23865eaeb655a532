#!/usr/bin/env python3
"""Writes a root of Debian packages for another architecture, for a cross
build to compile and link against: each --same package at the version this
machine has installed of it, so that one source serves the builds of both,
the others at the archive's. They are fetched through apt with a private
configuration (no architecture is added to this machine's dpkg) and
unpacked, with a dpkg database of their own that dpkg-query reads with
--admindir: which package holds a file, at which version, from which
source.

Usage: debian_sysroot.py --architecture ARCH --out DIR
                         [--same PACKAGE]... PACKAGE...
Leaves DIR as it is where it already holds those packages, the --same ones
at those versions; exits 77 where the archive cannot be reached.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import debian_archive


def installed_version(package):
    found = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True
    )
    if found.returncode != 0 or not found.stdout:
        sys.exit(
            f"sysroot: {package} is not installed here, so no version says which "
            "to take"
        )
    return found.stdout


def unpack(deb, root, architecture):
    """deb's files into root, and its entry into root's dpkg database."""
    subprocess.run(["dpkg-deb", "--extract", str(deb), str(root)], check=True)
    control = subprocess.run(
        ["dpkg-deb", "--field", str(deb)], capture_output=True, text=True, check=True
    ).stdout
    package = subprocess.run(
        ["dpkg-deb", "--field", str(deb), "Package"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    names = subprocess.run(
        ["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True, check=True
    ).stdout
    listing = subprocess.run(
        ["tar", "-t"], input=names, capture_output=True, check=True
    ).stdout.decode()
    paths = [
        "/." if name in ("./", ".") else "/" + name[2:].rstrip("/")
        for name in listing.splitlines()
    ]
    database = root / "var/lib/dpkg"
    (database / "info" / f"{package}:{architecture}.list").write_text(
        "\n".join(paths) + "\n"
    )
    with open(database / "status", "a") as status:
        status.write(control.rstrip("\n") + "\nStatus: install ok installed\n\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--architecture", required=True)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--same", action="append", default=[], metavar="PACKAGE")
    parser.add_argument("packages", nargs="*")
    args = parser.parse_args()
    wanted = [
        f"{package}={installed_version(package)}" for package in args.same
    ] + args.packages
    stamp = args.out / "var/lib/dpkg/hestrum-sysroot"
    if stamp.exists() and stamp.read_text().split() == wanted:
        return
    partial = args.out.with_name(args.out.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    (partial / "var/lib/dpkg/info").mkdir(parents=True)
    (partial / "var/lib/dpkg/info/format").write_text("1\n")
    (partial / "var/lib/dpkg/status").write_text("")
    with tempfile.TemporaryDirectory() as work:
        apt = debian_archive.PrivateApt(work, "deb", args.architecture)
        failed = apt.update()
        if failed:
            print(f"sysroot: {failed}", file=sys.stderr)
            sys.exit(77)
        debs = Path(work) / "debs"
        debs.mkdir()
        fetched = apt.run("download", *wanted, cwd=debs)
        if fetched.returncode != 0:
            sys.exit(
                f"sysroot: {', '.join(wanted)} for {args.architecture} cannot be "
                "had from the archive: "
                f"{fetched.stderr.strip()}"
            )
        for deb in sorted(debs.glob("*.deb")):
            unpack(deb, partial, args.architecture)
    # Debian 13's packages hold their libraries under /usr alone, and their
    # linker scripts name them under /lib, as a merged /usr links it.
    if not (partial / "lib").exists() and (partial / "usr/lib").is_dir():
        (partial / "lib").symlink_to("usr/lib")
    (partial / "var/lib/dpkg/hestrum-sysroot").write_text("\n".join(wanted) + "\n")
    shutil.rmtree(args.out, ignore_errors=True)
    partial.rename(args.out)
    print(f"sysroot: {args.out}: {', '.join(wanted)} for {args.architecture}")


if __name__ == "__main__":
    main()

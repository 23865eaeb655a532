#!/usr/bin/env python3
"""Writes the MSI of a release from its Windows ZIP, so that it installs the
very bytes the ZIP holds, hestrum.exe signed or not, into
%ProgramFiles%\\hestrum for every user of the machine.

The same ZIP makes the same MSI. Its upgrade code never changes, so that a
later version replaces an earlier one; its product code is derived from
the version, its package code from the version and the ZIP's bytes, and
each component's from its file's name, all as name-based UUIDs. wixl
writes the time it runs in the summary and a random package code, so it
runs with libfaketime's clock stopped at the release's epoch, and msibuild
sets the package code after it.

Its SHA-256 goes beside it, and with --map its SBOM. File times are
SOURCE_DATE_EPOCH's.

Usage: msi.py --zip ZIP --version V --product-version A.B.C.D [--map LABEL=MAP]
              --out MSI
"""

import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile
from pathlib import Path
from xml.sax.saxutils import quoteattr

import archive as deterministic
import sbom

UPGRADE_CODE = "6b3c4a0e-5f0e-4c7d-9f55-0d7b4e1c2a10"
NAMESPACE = uuid.UUID(UPGRADE_CODE)
MANUFACTURER = "The hestrum authors"


def code(name):
    return str(uuid.uuid5(NAMESPACE, name)).upper()


def wxs(version, product_version, files):
    components = "".join(
        f"""
          <Component Id="c{index}" Guid="{code("component " + name)}" Win64="yes">
            <File Id="f{index}" Name={quoteattr(name)} Source={quoteattr(path)}
                  KeyPath="yes"/>
          </Component>"""
        for index, (name, path) in enumerate(files)
    )
    references = "".join(
        f'\n      <ComponentRef Id="c{index}"/>' for index in range(len(files))
    )
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{code("product " + version)}" Name="hestrum" Language="1033"
           Version="{product_version}" Manufacturer="{MANUFACTURER}"
           UpgradeCode="{UPGRADE_CODE}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="hestrum {version}"
             Comments="Writes a notice to standard error every 30 seconds"/>
    <MajorUpgrade DowngradeErrorMessage="A later version of hestrum is installed."/>
    <Media Id="1" Cabinet="hestrum.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="hestrum">{components}
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">{references}
    </Feature>
  </Product>
</Wix>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--product-version", required=True)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    for tool in ("wixl", "msibuild"):
        if not shutil.which(tool):
            sys.exit(f"msi: {tool} is missing (packages wixl, msitools)")
    faketime = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not faketime:
        sys.exit("msi: libfaketime is missing (package libfaketime)")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    package_code = code(
        f"package {args.version} {hashlib.sha256(args.zip.read_bytes()).hexdigest()}"
    )
    frozen = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        files = []
        with zipfile.ZipFile(args.zip) as archive:
            for name in sorted(archive.namelist()):
                path = work / "files" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(archive.read(name))
                # The cabinet keeps each file's time.
                os.utime(path, (epoch, epoch))
                # wixl takes a source relative to the .wxs.
                files.append((name, f"files/{name}"))
        source = work / "hestrum.wxs"
        source.write_text(wxs(args.version, args.product_version, files))
        made = work / "hestrum.msi"
        # Preloaded, not through the faketime wrapper, which names a
        # semaphore by its PID and fails where one of that name was left.
        env = dict(os.environ, TZ="UTC0", LD_PRELOAD=faketime[0], FAKETIME=frozen)
        steps = [
            ["wixl", "-a", "x64", "-o", str(made), str(source)],
            ["msibuild", str(made), "-s", "hestrum", MANUFACTURER]
            + ["x64;1033", "{" + package_code + "}"],
        ]
        for step in steps:
            ran = subprocess.run(step, env=env, capture_output=True, text=True)
            if ran.returncode != 0:
                sys.exit(f"msi: {step[0]} failed: {ran.stdout}{ran.stderr}")
        deterministic.publish(args.out, made.read_bytes())
    if args.map:
        sbom.write(args.version, args.out, [tuple(m.split("=", 1)) for m in args.map])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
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

It owns what it starts: before its files are removed or replaced, a
deferred custom action (end_installed.exe, from the Binary table) ends
every process started from its folder; BOOTTASK=1 and LOGONTASK=1
register the ZIP's boot and logon tasks, remembered in the registry for
the next version's install, and a removal deletes them. Once
written, it is signed as hestrum.exe is (authenticode.py).

Its SHA-256 goes beside it; its SBOM is sbom.py's, as every artifact's
is. File times are SOURCE_DATE_EPOCH's.

Usage: msi.py --zip ZIP --version V --product-version A.B.C.D
              --manufacturer WHO --description TEXT --end-installed EXE --out MSI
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

import archive
import authenticode

# Upper-case, as Windows Installer requires of a GUID in its tables.
UPGRADE_CODE = "6B3C4A0E-5F0E-4C7D-9F55-0D7B4E1C2A10"
NAMESPACE = uuid.UUID(UPGRADE_CODE)
REGISTRY_KEY = "Software\\hestrum"

# The tasks BOOTTASK=1 and LOGONTASK=1 register, by the files of the ZIP
# that describe them.
TASKS = {
    "BOOTTASK": ("hestrum-boot", "hestrum-boot-task.xml"),
    "LOGONTASK": ("hestrum-logon", "hestrum-logon-task.xml"),
}
# Custom action types: an exe run in a folder of the Directory table (34)
# or one from the Binary table (2), run from the script (0x400) as the
# installer's own account (0x800), its exit code ignored (0x40) where a
# task to remove may not be there.
IN_FOLDER, IN_BINARY, DEFERRED, AS_SYSTEM, IGNORED = 34, 2, 0x400, 0x800, 0x40


def code(name):
    return str(uuid.uuid5(NAMESPACE, name)).upper()


def wxs(version, product_version, manufacturer, description, files):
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
    # Each task's property is kept in the registry while the product is
    # installed, and read back by the next version's install, so that an
    # upgrade registers again what its predecessor did.
    searches = "".join(
        f"""
    <Property Id="{name}">
      <RegistrySearch Id="find{name}" Root="HKLM" Key="{REGISTRY_KEY}"
                      Name="{name}" Type="raw" Win64="yes"/>
    </Property>"""
        for name in sorted(TASKS)
    )
    remembered = "".join(
        f"""
          <Component Id="keep{name}" Guid="{code("component " + name)}" Win64="yes">
            <RegistryValue Root="HKLM" Key="{REGISTRY_KEY}" Name="{name}"
                           Value="1" Type="string" KeyPath="yes"/>
          </Component>"""
        for name in sorted(TASKS)
    )
    remembered_references = "".join(
        f'\n      <ComponentRef Id="keep{name}"/>' for name in sorted(TASKS)
    )
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{code("product " + version)}" Name="hestrum" Language="1033"
           Version="{product_version}" Manufacturer={quoteattr(manufacturer)}
           UpgradeCode="{UPGRADE_CODE}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
             Description="hestrum {version}" Comments={quoteattr(description)}/>
    <MajorUpgrade DowngradeErrorMessage="A later version of hestrum is installed."/>
    <Media Id="1" Cabinet="hestrum.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <Binary Id="EndInstalled" SourceFile="end_installed.exe"/>{searches}
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="hestrum">{components}
        </Directory>
      </Directory>
      <Directory Id="CommonAppDataFolder">
        <Directory Id="DATADIR" Name="hestrum">
          <Component Id="data" Guid="{code("component data")}" Win64="yes">
            <CreateFolder/>
          </Component>{remembered}
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1">{references}
      <ComponentRef Id="data"/>{remembered_references}
    </Feature>
  </Product>
</Wix>
"""


def sql(text):
    return "'" + text.replace("'", "''") + "'"


def lifecycle():
    """The rows wixl has no element for: the custom actions that end the
    installed copies and register and remove the tasks, the condition on
    the boot task's folder, and that folder's grant."""
    schtasks = '"[System64Folder]schtasks.exe"'
    actions = [
        # Removed first, so that Task Scheduler starts no copy again; only
        # on a removal of the product, not of the version an upgrade
        # replaces, whose successor keeps them.
        *(
            (
                f"Delete{name}",
                IN_FOLDER | DEFERRED | AS_SYSTEM | IGNORED,
                "INSTALLDIR",
                f"{schtasks} /delete /tn {task} /f",
                'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE',
                1510 + index,
            )
            for index, (name, (task, _)) in enumerate(sorted(TASKS.items()))
        ),
        # Then every hestrum started from the folder, before its files go
        # or are replaced; "." so that the folder's last backslash does not
        # escape the closing quote.
        (
            "EndInstalled",
            IN_BINARY | DEFERRED | AS_SYSTEM | IGNORED,
            "EndInstalled",
            '"[INSTALLDIR]."',
            "",
            1520,
        ),
        *(
            (
                f"Create{name}",
                IN_FOLDER | DEFERRED | AS_SYSTEM,
                "INSTALLDIR",
                f'{schtasks} /create /tn {task} /xml "[INSTALLDIR]{xml}" /f',
                f'{name}="1" AND NOT REMOVE~="ALL"',
                6590 + index,
            )
            for index, (name, (task, xml)) in enumerate(sorted(TASKS.items()))
        ),
    ]
    queries = []
    for action, kind, source, target, condition, sequence in actions:
        queries.append(
            "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`)"
            f" VALUES ({sql(action)}, {kind}, {sql(source)}, {sql(target)})"
        )
        queries.append(
            "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`)"
            f" VALUES ({sql(action)}, {sql(condition)}, {sequence})"
        )
    for component, name in [("data", "BOOTTASK")] + [
        (f"keep{name}", name) for name in sorted(TASKS)
    ]:
        condition = sql(f'{name}="1"')
        queries.append(
            f"UPDATE `Component` SET `Condition` = {condition}"
            f" WHERE `Component` = {sql(component)}"
        )
    # Passed on from a managed install's client to the server that runs it.
    queries.append(
        "UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;"
        "WIX_UPGRADE_DETECTED;BOOTTASK;LOGONTASK'"
        " WHERE `Property` = 'SecureCustomProperties'"
    )
    return queries


# Columns whose values Windows Installer checks as more than text, by
# their names; the rest of a string column is Text, of a key Identifier.
CATEGORIES = {
    "ComponentId": "Guid",
    "Condition": "Condition",
    "Version": "Version",
    "Language": "Language",
    "FileName": "Filename",
    "DefaultDir": "DefaultDir",
    "Target": "Formatted",
    "Value": "Formatted",
    "SDDLText": "FormattedSDDLText",
    "UpgradeCode": "Guid",
    "ActionProperty": "UpperCase",
    "Data": "Binary",
}


def validation(package, work):
    """The _Validation table of every table in package, as each one's
    column definitions give it. msiinfo reads the definitions; the rows
    are written here, as no tool of Debian's derives them."""
    tables = subprocess.run(
        ["msiinfo", "tables", str(package)], capture_output=True, text=True, check=True
    ).stdout.split()
    rows = []
    # The tables of the database's own (_SummaryInformation and the like)
    # are not validated.
    for table in sorted(t for t in tables if not t.startswith("_")):
        # (It writes a table's streams into the folder it runs in.)
        exported = subprocess.run(
            ["msiinfo", "export", str(package), table],
            capture_output=True,
            text=True,
            check=True,
            cwd=work,
        ).stdout.splitlines()
        names, kinds, keys = (line.split("\t") for line in exported[:3])
        for column, kind in zip(names, kinds):
            nullable = "Y" if kind[0].isupper() else "N"
            low = high = category = key_table = key_column = ""
            if kind[0] in "iI":
                bound = 32767 if kind[1:] == "2" else 2147483647
                low, high = str(-bound), str(bound)
            elif kind[0] in "vV":
                category = "Binary"
            elif column.endswith("_") and column[:-1] in tables:
                key_table, key_column, category = column[:-1], "1", "Identifier"
            elif column in CATEGORIES:
                category = CATEGORIES[column]
            else:
                category = "Identifier" if column in keys[1:] else "Text"
            rows.append(
                [table, column, nullable, low, high, key_table, key_column, category]
                + ["", ""]
            )
    idt = work / "_Validation.idt"
    lines = [
        "Table\tColumn\tNullable\tMinValue\tMaxValue\tKeyTable\tKeyColumn"
        "\tCategory\tSet\tDescription",
        "s32\ts32\ts4\tI4\tI4\tS255\tI2\tS32\tS255\tS255",
        "_Validation\tTable\tColumn",
    ] + ["\t".join(row) for row in rows]
    idt.write_text("\r\n".join(lines) + "\r\n")
    return idt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True, type=Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--product-version", required=True)
    parser.add_argument("--manufacturer", required=True)
    parser.add_argument("--description", required=True)
    parser.add_argument("--end-installed", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    for tool in ("wixl", "msibuild", "msiinfo"):
        if not shutil.which(tool):
            sys.exit(f"msi: {tool} is missing (packages wixl, msitools)")
    faketime = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    if not faketime:
        sys.exit("msi: libfaketime is missing (package libfaketime)")
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    made_of = hashlib.sha256(args.zip.read_bytes() + args.end_installed.read_bytes())
    package_code = code(f"package {args.version} {made_of.hexdigest()}")
    frozen = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        files = []
        with zipfile.ZipFile(args.zip) as zipped:
            for name in sorted(zipped.namelist()):
                path = work / "files" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(zipped.read(name))
                # The cabinet keeps each file's time.
                os.utime(path, (epoch, epoch))
                # wixl takes a source relative to the .wxs.
                files.append((name, f"files/{name}"))
        shutil.copyfile(args.end_installed, work / "end_installed.exe")
        source = work / "hestrum.wxs"
        source.write_text(
            wxs(
                args.version,
                args.product_version,
                args.manufacturer,
                args.description,
                files,
            )
        )
        made = work / "hestrum.msi"
        exe = next(
            f"f{i}" for i, (name, _) in enumerate(files) if name == "hestrum.exe"
        )
        # hestrum.exe carries its version, by which Windows Installer
        # decides whether to replace it; a hash is for unversioned files.
        versioned = [
            f"UPDATE `File` SET `Version` = {sql(args.product_version)},"
            f" `Language` = '1033' WHERE `File` = {sql(exe)}",
            f"DELETE FROM `MsiFileHash` WHERE `File_` = {sql(exe)}",
        ]
        # Preloaded, not through the faketime wrapper, which names a
        # semaphore by its PID and fails where one of that name was left.
        env = dict(os.environ, TZ="UTC0", LD_PRELOAD=faketime[0], FAKETIME=frozen)
        steps = [
            ["wixl", "-a", "x64", "-o", str(made), str(source)],
            ["msibuild", str(made), "-s", "hestrum", args.manufacturer]
            + ["x64;1033", "{" + package_code + "}"],
            ["msibuild", str(made), "-q", ";".join(lifecycle() + versioned)],
            ["msibuild", str(made), "-i", str(grant(work))],
        ]
        for step in steps:
            run(step, env)
        run(["msibuild", str(made), "-i", str(validation(made, work))], env)
        signed = work / "signed.msi"
        print(f"{args.out.name}: {authenticode.sign(made, signed, epoch)}")
        archive.publish(args.out, signed.read_bytes())


def run(step, env):
    ran = subprocess.run(step, env=env, capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f"msi: {step[0]} failed: {ran.stdout}{ran.stderr}")


def grant(work):
    """The boot task's folder: LOCAL SERVICE may write its log there, users
    read it; SYSTEM and administrators keep full control."""
    idt = work / "MsiLockPermissionsEx.idt"
    sddl = "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;LS)(A;OICI;FR;;;BU)"
    lines = [
        "MsiLockPermissionsEx\tLockObject\tTable\tSDDLText\tCondition",
        "s72\ts72\ts32\tS0\tS255",
        "MsiLockPermissionsEx\tMsiLockPermissionsEx",
        f"DataGrant\tDATADIR\tCreateFolder\t{sddl}\t",
    ]
    idt.write_text("\r\n".join(lines) + "\r\n")
    return idt


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Authenticode signatures for hestrum.exe and its MSI, by osslsigncode with
SHA-256, where the releaser names a certificate and its key:

  HESTRUM_AUTHENTICODE_CERT  the PEM certificate chain, or a PKCS#11 URI
  HESTRUM_AUTHENTICODE_KEY   its PEM key, or a PKCS#11 URI of a key on a
                             token (pkcs11:token=...;object=...)
  HESTRUM_PKCS11_MODULE      the token's PKCS#11 module, for a URI
  HESTRUM_PKCS11_PIN         the token's PIN, where it asks for one
  HESTRUM_TIMESTAMP_URL      an RFC 3161 time-stamp authority, whose
                             countersignature keeps the signature valid
                             after the certificate expires

Without a certificate and key, the file is copied as it is. The signing
time is SOURCE_DATE_EPOCH (else the release's), so that without a
timestamp the same key signs the same bytes the same way.

Usage: authenticode.py --in FILE --out FILE --epoch SECONDS
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def settings():
    """What signs, from the environment; None where nothing is named."""
    named = {
        name: os.environ.get(f"HESTRUM_{name}", "")
        for name in (
            "AUTHENTICODE_CERT",
            "AUTHENTICODE_KEY",
            "PKCS11_MODULE",
            "TIMESTAMP_URL",
        )
    }
    cert, key = named["AUTHENTICODE_CERT"], named["AUTHENTICODE_KEY"]
    if not cert and not key:
        return None
    if not cert or not key:
        sys.exit(
            "authenticode: signing takes both HESTRUM_AUTHENTICODE_CERT"
            " and HESTRUM_AUTHENTICODE_KEY"
        )
    on_token = cert.startswith("pkcs11:") or key.startswith("pkcs11:")
    if on_token and not named["PKCS11_MODULE"]:
        sys.exit(
            "authenticode: a PKCS#11 URI takes HESTRUM_PKCS11_MODULE, the"
            " token's module (for SoftHSM2 /usr/lib/softhsm/libsofthsm2.so)"
        )
    if not shutil.which("osslsigncode"):
        sys.exit("authenticode: signing takes osslsigncode (package osslsigncode)")
    return named


def sign(source, target, epoch, named=None):
    """Writes source, signed, to target; says how, for the log."""
    named = named if named is not None else settings()
    source, target = Path(source), Path(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    partial = target.with_name(target.name + ".partial")
    partial.unlink(missing_ok=True)
    if named is None:
        shutil.copyfile(source, partial)
        os.chmod(partial, 0o755 if target.suffix == ".exe" else 0o644)
        os.replace(partial, target)
        return "unsigned"
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or str(epoch)
    cert, key = named["AUTHENTICODE_CERT"], named["AUTHENTICODE_KEY"]
    command = ["osslsigncode", "sign", "-h", "sha256", "-n", "hestrum"]
    command += ["-time", epoch]
    command += ["-pkcs11cert" if cert.startswith("pkcs11:") else "-certs", cert]
    if named["PKCS11_MODULE"]:
        command += ["-pkcs11module", named["PKCS11_MODULE"]]
    command += ["-key", key]
    if named["TIMESTAMP_URL"]:
        command += ["-ts", named["TIMESTAMP_URL"]]
    with tempfile.TemporaryDirectory() as work:
        pin = os.environ.get("HESTRUM_PKCS11_PIN", "")
        if pin:
            # In a file of the user's own, not on a command line others see.
            (Path(work) / "pin").write_text(pin)
            command += ["-readpass", str(Path(work) / "pin")]
        command += ["-in", str(source), "-out", str(partial)]
        ran = subprocess.run(command, capture_output=True, text=True)
    if ran.returncode != 0:
        partial.unlink(missing_ok=True)
        sys.exit(
            f"authenticode: osslsigncode could not sign {source}:"
            f" {ran.stdout}{ran.stderr}"
        )
    os.chmod(partial, 0o755 if target.suffix == ".exe" else 0o644)
    os.replace(partial, target)
    stamped = "timestamped" if named["TIMESTAMP_URL"] else "untimestamped"
    return f"signed with {cert}, {stamped}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--in", dest="source", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--epoch", required=True)
    args = parser.parse_args()
    named = settings()
    # A build step run on every build: it signs again only where the exe
    # or what signs it changed, as a timestamp differs each time.
    state = json.dumps(
        {
            "in": hashlib.sha256(args.source.read_bytes()).hexdigest(),
            "epoch": os.environ.get("SOURCE_DATE_EPOCH") or args.epoch,
            "signing": named,
        },
        sort_keys=True,
    )
    recorded = args.out.with_name(args.out.name + ".signing")
    if args.out.exists() and recorded.exists() and recorded.read_text() == state:
        return
    recorded.unlink(missing_ok=True)
    print(f"{args.out.name}: {sign(args.source, args.out, args.epoch, named)}")
    recorded.write_text(state)


if __name__ == "__main__":
    main()

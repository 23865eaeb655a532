#!/usr/bin/env bash
# hestrum.exe signed as a release signs it, with a throwaway self-signed
# code-signing certificate: the signature verifies against it, fails once a
# byte of the exe changes, comes off again to leave the unsigned build's
# very bytes, as the release checks, and the signed exe still runs under
# wine.
# Usage: authenticode_test.sh SOURCE_DIR EXE WINE_RUN NOTICE
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1
exe=$2
wine_run=$3
notice=$4
command -v osslsigncode >/dev/null || skip "no osslsigncode (package osslsigncode)"
work=$(mktemp -d)
trap 'kill "${running:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=hestrum test signer" \
    -addext keyUsage=digitalSignature -addext extendedKeyUsage=codeSigning \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cp "$exe" "$work/hestrum.exe"
HESTRUM_AUTHENTICODE_CERT=$work/cert.pem HESTRUM_AUTHENTICODE_KEY=$work/key.pem \
    cmake -DEXE="$work/hestrum.exe" -DEPOCH=0 -P "$source_dir/packaging/windows/Authenticode.cmake" >/dev/null
! cmp -s "$exe" "$work/hestrum.exe" || fail "the exe is the same after signing"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/hestrum.exe" >"$work/verify.log" 2>&1 ||
    fail "the signature does not verify: $(tail -n 5 "$work/verify.log")"
grep -q 'Message digest algorithm *: SHA256' "$work/verify.log" || fail "not signed with SHA-256: $(cat "$work/verify.log")"

# A changed byte in the code, far from the signature, fails the check.
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0x600] ^= 1; open(sys.argv[2], "wb").write(d)' \
    "$work/hestrum.exe" "$work/changed.exe"
! osslsigncode verify -CAfile "$work/cert.pem" -in "$work/changed.exe" >/dev/null 2>&1 ||
    fail "an exe with a changed byte still verifies"

# Its reproducibility still shows: without the signature it is the build's.
osslsigncode remove-signature -in "$work/hestrum.exe" -out "$work/unsigned.exe" >/dev/null
cmp "$work/unsigned.exe" "$exe" || fail "the exe with its signature removed is not the unsigned build"

# The release's own check of it: the signed exe in the ZIP, its signature
# off, must be the exe its build made, and is not once that build differs.
mkdir -p "$work/dist-work/windows" "$work/dist"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").write(sys.argv[2], "hestrum.exe")' \
    "$work/dist-work/windows/hestrum-x-windows-x86_64.zip" "$work/hestrum.exe"
collect() {
    cp "$1" "$work/dist-work/windows/hestrum.exe"
    HESTRUM_AUTHENTICODE_CERT=$work/cert.pem HESTRUM_AUTHENTICODE_KEY=$work/key.pem HESTRUM_GPG_KEY=test \
        cmake -DDIST_DIR="$work/dist" -DWORK_DIR="$work/dist-work" -DBUILDS=windows \
        -P "$source_dir/packaging/dist/Collect.cmake" >"$work/collect.log" 2>&1
}
collect "$exe" || fail "the release's check refuses the signed exe of its own build: $(cat "$work/collect.log")"
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0x600] ^= 1; open(sys.argv[2], "wb").write(d)' \
    "$exe" "$work/other.exe"
rm -rf "$work/dist"
! collect "$work/other.exe" || fail "the release's check takes a signed exe that its build did not make"
grep -q "is not the exe its build made" "$work/collect.log" || fail "the release's check failed otherwise: $(cat "$work/collect.log")"

# And it runs: its first notice comes at once.
"$wine_run" "$work/hestrum.exe" 2>"$work/stderr" &
running=$!
for _ in $(seq 600); do
    grep -q "INFO $notice" "$work/stderr" && break
    kill -0 "$running" 2>/dev/null || break
    sleep 0.1
done
grep -q "INFO $notice" "$work/stderr" || fail "the signed exe wrote no notice under wine: $(head -c 400 "$work/stderr")"
echo "signed with SHA-256, verified, a changed byte fails, unsigned again it is the build's, and it runs"

#!/usr/bin/env bash
# hestrum.exe and its MSI signed as a release signs them, with a throwaway
# code-signing certificate three days long and a time-stamp authority of
# the test's own on the loopback interface: both verify today, and both
# still verify ten days on, past the certificate's end, where an
# untimestamped signature fails. A changed byte fails; the exe with its
# signature removed is the build's very bytes, and a signed MSI holds the
# unsigned one's tables and files, as the release checks; the signed exe
# runs under wine.
# Usage: authenticode_test.sh SOURCE_DIR EXE MSI ZIP END_INSTALLED WINE_RUN NOTICE
#                             MANUFACTURER DESCRIPTION
set -euo pipefail
here=$(dirname "$0")
source "$here/../support/test_script.sh"
source_dir=$1
exe=$2
msi=$3
zip=$4
end_installed=$5
wine_run=$6
notice=$7
manufacturer=$8
description=$9
command -v osslsigncode >/dev/null || skip "no osslsigncode (package osslsigncode)"
signer=$source_dir/packaging/authenticode.py
work=$(mktemp -d)
trap 'kill ${running:-} ${authority:-} 2>/dev/null || true; rm -rf "$work"' EXIT

# The authority: its certificate for time-stamping alone, as RFC 3161 asks.
mkdir "$work/tsa"
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=hestrum test time-stamp authority" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=critical,timeStamping \
    -keyout "$work/tsa/tsa.key" -out "$work/tsa/tsa.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=hestrum test signer" \
    -addext keyUsage=digitalSignature -addext extendedKeyUsage=codeSigning \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
python3 "$here/timestamp_authority.py" "$work/tsa" >"$work/tsa/url" 2>"$work/tsa/log" &
authority=$!
for _ in $(seq 100); do
    [[ -s $work/tsa/url ]] && break
    sleep 0.1
done
url=$(head -n 1 "$work/tsa/url")
[[ $url == http://127.0.0.1:* ]] || fail "the time-stamp authority did not start: $(cat "$work/tsa/log")"

export HESTRUM_AUTHENTICODE_CERT=$work/cert.pem HESTRUM_AUTHENTICODE_KEY=$work/key.pem
sign() { # in out [timestamp url]
    HESTRUM_TIMESTAMP_URL=${3:-} "$signer" --in "$1" --out "$2" --epoch 0
}
sign "$exe" "$work/hestrum.exe" "$url" >"$work/sign.log" || fail "signing failed: $(cat "$work/sign.log")"
grep -q "signed with .*, timestamped" "$work/sign.log" || fail "the signer says: $(cat "$work/sign.log")"
sign "$exe" "$work/untimestamped.exe" >"$work/sign.log" || fail "signing failed: $(cat "$work/sign.log")"
grep -q "untimestamped" "$work/sign.log" || fail "an untimestamped signature is not said to be: $(cat "$work/sign.log")"
# The MSI signs itself once written, with what signs the exe.
msi_again() { # out
    SOURCE_DATE_EPOCH=0 HESTRUM_TIMESTAMP_URL=$url "$source_dir/packaging/msi.py" --zip "$zip" \
        --version 0 --product-version 0.0.0.0 --manufacturer "$manufacturer" --description "$description" \
        --end-installed "$end_installed" --out "$1" >"$work/msi.log" 2>&1 || fail "no signed MSI: $(cat "$work/msi.log")"
}
msi_again "$work/hestrum.msi"
msi_again "$work/again.msi"
! cmp -s "$exe" "$work/hestrum.exe" || fail "the exe is the same after signing"

later=$(($(date +%s) + 10 * 86400))
verify() { # file [verify time]
    osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa/tsa.pem" ${2:+-time "$2"} -in "$1" \
        >"$work/verify.log" 2>&1
}
for file in hestrum.exe hestrum.msi; do
    verify "$work/$file" || fail "$file does not verify: $(tail -n 8 "$work/verify.log")"
    grep -q 'Message digest algorithm *: SHA256' "$work/verify.log" || fail "$file not signed with SHA-256"
    grep -q 'Timestamp Server Signature verification: ok' "$work/verify.log" ||
        fail "$file has no timestamp that verifies: $(cat "$work/verify.log")"
    echo "$file today: $(grep -E 'Timestamp time|^Signature verification' "$work/verify.log" | tr -s '\t\n' '  ')"
    verify "$work/$file" "$later" ||
        fail "$file, timestamped, does not verify after its certificate's end: $(tail -n 8 "$work/verify.log")"
    echo "$file ten days on: $(grep -E '^Signature verification' "$work/verify.log" | tr -s '\t\n' '  ')"
done
verify "$work/untimestamped.exe" || fail "the untimestamped exe does not verify today: $(tail -n 8 "$work/verify.log")"
! verify "$work/untimestamped.exe" "$later" || fail "an untimestamped exe verifies after its certificate's end"
grep -q "certificate has expired" "$work/verify.log" || fail "the untimestamped exe fails otherwise: $(cat "$work/verify.log")"
echo "untimestamped.exe ten days on: $(grep -E 'Error: |^Signature verification' "$work/verify.log" | tr -s '\t\n' '  ')"

# A changed byte in the code, far from the signature, fails the check.
python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0x600] ^= 1; open(sys.argv[2], "wb").write(d)' \
    "$work/hestrum.exe" "$work/changed.exe"
! verify "$work/changed.exe" || fail "an exe with a changed byte still verifies"

# Its reproducibility still shows: without the signature it is the build's;
# two signed MSIs, whose timestamps differ, hold the unsigned one's tables
# and files.
osslsigncode remove-signature -in "$work/hestrum.exe" -out "$work/unsigned.exe" >/dev/null
cmp "$work/unsigned.exe" "$exe" || fail "the exe with its signature removed is not the unsigned build"
! cmp -s "$work/hestrum.msi" "$work/again.msi" || fail "two timestamped MSIs are the same bytes: is the time stamped?"
unset HESTRUM_AUTHENTICODE_CERT HESTRUM_AUTHENTICODE_KEY
msi_again "$work/unsigned.msi"
for file in hestrum.msi again.msi unsigned.msi; do
    python3 "$here/msi_contents.py" "$work/$file" >"$work/$file.contents"
done
cmp -s "$work/hestrum.msi.contents" "$work/again.msi.contents" &&
    cmp -s "$work/hestrum.msi.contents" "$work/unsigned.msi.contents" ||
    fail "signed MSIs differ in their tables or files: $(diff "$work/hestrum.msi.contents" "$work/unsigned.msi.contents" | head)"
python3 "$here/msi_contents.py" "$msi" >"$work/build.msi.contents"
! cmp -s "$work/build.msi.contents" "$work/unsigned.msi.contents" || fail "another version's MSI lists the same"
export HESTRUM_AUTHENTICODE_CERT=$work/cert.pem HESTRUM_AUTHENTICODE_KEY=$work/key.pem

# The release's own check of it: the signed exe in the ZIP, its signature
# off, must be the exe its build made, and is not once that build differs;
# and it says where no authority timestamped the signatures.
mkdir -p "$work/dist-work/windows" "$work/dist"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").write(sys.argv[2], "hestrum.exe")' \
    "$work/dist-work/windows/hestrum-x-windows-x86_64.zip" "$work/hestrum.exe"
collect() { # exe [timestamp url]
    cp "$1" "$work/dist-work/windows/hestrum.exe"
    HESTRUM_GPG_KEY=test HESTRUM_TIMESTAMP_URL=${2:-} \
        cmake -DDIST_DIR="$work/dist" -DWORK_DIR="$work/dist-work" -DBUILDS=windows \
        -P "$source_dir/packaging/dist/Collect.cmake" >"$work/collect.log" 2>&1
}
collect "$exe" "$url" || fail "the release's check refuses the signed exe of its own build: $(cat "$work/collect.log")"
! grep -q untimestamped "$work/collect.log" || fail "a timestamped release is said to be untimestamped"
rm -rf "$work/dist"
collect "$exe" || fail "the release's check refuses the signed exe of its own build: $(cat "$work/collect.log")"
grep -q "untimestamped" "$work/collect.log" || fail "a release with no authority is not said to be untimestamped: $(cat "$work/collect.log")"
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
echo "exe and MSI signed with SHA-256 and timestamped, valid past the certificate's end; a changed byte fails;"
echo "unsigned again the exe is the build's, the signed MSIs hold its tables and files; and it runs"

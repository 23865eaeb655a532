#!/usr/bin/env bash
# The release's list of sums and its signature, made with a throwaway key:
# every file is listed by its right sum, the signature verifies, a changed
# byte of the list fails it, and a changed artifact fails its sum; with no
# key, the list is said to be unsigned and has no signature.
# Usage: sums_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1
command -v gpg >/dev/null || skip "no gpg (package gnupg)"
work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
trap 'gpgconf --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-generate-key 'hestrum test <test@example.com>' ed25519 sign 1d 2>/dev/null
dist=$work/dist
mkdir "$dist"
printf 'a tarball' >"$dist/hestrum-1.0.0-linux-x86_64.tar.gz"
printf 'its sum' >"$dist/hestrum-1.0.0-linux-x86_64.tar.gz.sha256"
printf 'a package' >"$dist/hestrum_1.0.0-1_amd64.deb"
sums() { cmake -DDIST_DIR="$dist" -P "$source_dir/packaging/dist/Sums.cmake"; }

said=$(HESTRUM_GPG_KEY= sums 2>&1)
[[ $said == *"an unsigned release: SHA256SUMS has no signature"* && ! -e $dist/SHA256SUMS.asc ]] || fail "without a key: $said"
HESTRUM_GPG_KEY=test@example.com sums >/dev/null
(cd "$dist" && sha256sum --strict -c --quiet SHA256SUMS) || fail "a sum in SHA256SUMS is wrong"
listed=$(cut -d' ' -f3 "$dist/SHA256SUMS" | tr '\n' ' ')
[[ $listed == "hestrum-1.0.0-linux-x86_64.tar.gz hestrum-1.0.0-linux-x86_64.tar.gz.sha256 hestrum_1.0.0-1_amd64.deb " ]] ||
    fail "SHA256SUMS lists $listed"
grep -q -- '-----BEGIN PGP SIGNATURE-----' "$dist/SHA256SUMS.asc" || fail "SHA256SUMS.asc is not ASCII-armoured"
gpg --verify "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>"$work/verify.log" ||
    fail "the signature does not verify: $(cat "$work/verify.log")"

python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[0] = 0x30 if d[0] != 0x30 else 0x31
open(sys.argv[2], "wb").write(d)' "$dist/SHA256SUMS" "$work/changed"
! gpg --verify "$dist/SHA256SUMS.asc" "$work/changed" 2>/dev/null || fail "a changed SHA256SUMS still verifies"
printf 'a changed package' >"$dist/hestrum_1.0.0-1_amd64.deb"
! (cd "$dist" && sha256sum -c --quiet SHA256SUMS >/dev/null 2>&1) || fail "a changed artifact still passes its sum"
echo "every file listed by its sum, the list signed and verified; a changed byte fails each"

#!/usr/bin/env bash
# The release key as a downloader meets it: dist's steps, with a throwaway
# key, write hestrum-release-key.asc and print its fingerprint; README's
# signature check, run as it stands in a fresh GnuPG home, passes on that
# release and stops on a release signed by another key, on a changed
# SHA256SUMS and on a changed file.
# Usage: key_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1
command -v gpg >/dev/null || skip "no gpg (package gnupg)"
work=$(mktemp -d)
trap 'for home in "$work"/*/gnupg; do GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true; done; rm -rf "$work"' EXIT

# README's commands of the signature check, as they are written there.
check=$(awk '/^## Running a release/ { part = 1; next } /^## / { part = 0 }
    part && /^```/ { if (block) { if (text ~ /gpg --verify/) { printf "%s", text; exit } text = "" } block = !block; next }
    part && block { text = text $0 "\n" }' "$source_dir/README.md")
[[ $check == *"gpg --import hestrum-release-key.asc"* && $check == *"<fingerprint>"* ]] ||
    fail "README's Running a release has no block importing the key and checking its fingerprint: '$check'"

# release NAME: a release folder signed by a key of its own, as dist leaves
# it; sets fingerprint to what dist printed.
release() {
    local home=$work/$1/gnupg said
    mkdir -p -m 700 "$home" && mkdir "$work/$1/dist"
    GNUPGHOME=$home gpg --batch --quiet --passphrase '' \
        --quick-generate-key "hestrum $1 <$1@example.com>" ed25519 sign 1d 2>/dev/null
    printf 'a tarball' >"$work/$1/dist/hestrum-1.0.0-linux-x86_64.tar.gz"
    printf 'a package' >"$work/$1/dist/hestrum_1.0.0-1_amd64.deb"
    said=$(GNUPGHOME=$home HESTRUM_GPG_KEY=$1@example.com \
        cmake -DDIST_DIR="$work/$1/dist" -P "$source_dir/packaging/dist/Key.cmake")
    GNUPGHOME=$home HESTRUM_GPG_KEY=$1@example.com \
        cmake -DDIST_DIR="$work/$1/dist" -P "$source_dir/packaging/dist/Sums.cmake" >/dev/null
    fingerprint=$(sed -n 's/.*hestrum-release-key.asc: fingerprint \([0-9A-F]\{40\}\)$/\1/p' <<<"$said")
    [[ -n $fingerprint ]] || fail "the key step printed no fingerprint: $said"
    grep -q "^[0-9a-f]\{64\}  hestrum-release-key.asc$" "$work/$1/dist/SHA256SUMS" ||
        fail "SHA256SUMS does not list hestrum-release-key.asc"
}
release genuine
published=$fingerprint
release forger

# downloaded FOLDER: README's check there, in a GnuPG home of its own, with
# the published fingerprint; its output in $work/said.
downloaded() {
    local home
    home=$(mktemp -d "$work/downloader-XXXXXX")
    chmod 700 "$home"
    (cd "$1" && GNUPGHOME=$home bash -euo pipefail -c "${check//<fingerprint>/$published}") >"$work/said" 2>&1
    local result=$?
    GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
    return $result
}
downloaded "$work/genuine/dist" || fail "README's check fails on the release: $(cat "$work/said")"
grep -q 'Good signature from "hestrum genuine' "$work/said" || fail "no good signature: $(cat "$work/said")"
echo "README's check passes: $(grep -c ': OK$' "$work/said") files OK, signed by $published"

# What must stop the check: a forger's release, key and all; the genuine
# one with its list or a file changed after signing.
cp -R "$work/genuine/dist" "$work/list-changed"
sed -i '1{s/^0/1/;t;s/^./0/}' "$work/list-changed/SHA256SUMS"
cp -R "$work/genuine/dist" "$work/file-changed"
printf 'a changed package' >"$work/file-changed/hestrum_1.0.0-1_amd64.deb"
cases=(
    "$work/forger/dist|error reading key"
    "$work/list-changed|BAD signature"
    "$work/file-changed|FAILED"
)
for case in "${cases[@]}"; do
    folder=${case%%|*} expected=${case#*|}
    ! downloaded "$folder" || fail "README's check passes on ${folder##*/}: $(cat "$work/said")"
    grep -q "$expected" "$work/said" || fail "${folder##*/} stopped, but not for '$expected': $(cat "$work/said")"
    echo "${folder#"$work"/}: stopped, $(grep -m1 "$expected" "$work/said")"
done

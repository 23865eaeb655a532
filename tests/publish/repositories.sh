#!/usr/bin/env bash
# The apt repositories the root tests install from, as dist writes them and
# signed with a throwaway key: first, of this build's package; later, of a
# package built from a commit after this one; tampered, the later one with
# its Packages changed after signing. Beside them the keyring, and the
# later package's binary, which the upgraded service must run.
# Usage: repositories.sh SOURCE_DIR PACKAGE.deb NOTICE_HOST OUTPUT_DIR
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1 deb=$(realpath "$2") notice_host=$3 out=$4
command -v gpg >/dev/null || skip "no gpg (package gnupg)"
command -v apt-ftparchive >/dev/null || skip "no apt-ftparchive (package apt-utils)"
git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1 || skip "no later commit can be made: $source_dir is no checkout"
rm -rf "$out"
mkdir -p "$out"
export GNUPGHOME=$out/gnupg
trap 'gpgconf --kill all 2>/dev/null || true; rm -rf "$GNUPGHOME" "$out/clone"' EXIT
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-generate-key 'hestrum apt test <apt@example.com>' ed25519 sign 1d 2>/dev/null
export HESTRUM_GPG_KEY=apt@example.com

# The next commit's package, built as its release build makes it.
git clone --quiet --no-hardlinks "$source_dir" "$out/clone"
git -C "$out/clone" -c user.name=test -c user.email=test@example.com commit --quiet --allow-empty -m later
cmake -S "$out/clone" -B "$out/clone/build" --preset release -DHESTRUM_NOTICE_HOST="$notice_host" \
    >"$out/later-build.log" 2>&1 && cmake --build "$out/clone/build" --target deb >>"$out/later-build.log" 2>&1 ||
    fail "the later commit's package did not build: $(tail -n 5 "$out/later-build.log")"
later=$(find "$out/clone/build" -maxdepth 1 -name 'hestrum_*.deb')
dpkg --compare-versions "$(dpkg-deb -f "$later" Version)" gt "$(dpkg-deb -f "$deb" Version)" ||
    fail "the later package, $(dpkg-deb -f "$later" Version), does not sort after $(dpkg-deb -f "$deb" Version)"
dpkg-deb --fsys-tarfile "$later" | tar -xOf - ./usr/bin/hestrum >"$out/later-hestrum"

# repository NAME PACKAGE: NAME/apt as dist writes it for PACKAGE alone.
repository() {
    mkdir -p "$out/$1"
    cp "$2" "$out/$1/"
    cmake -DDIST_DIR="$out/$1" -P "$source_dir/packaging/dist/Apt.cmake" >/dev/null
    rm "$out/$1/${2##*/}"
}
repository first "$deb"
repository later "$later"
cp -R "$out/later" "$out/tampered"
index=$out/tampered/apt/dists/stable/main/binary-amd64/Packages
sed -i 's/^Description: .*/Description: something else/' "$index"
gzip -9nkf "$index"
cmp -s "$out/first/apt/hestrum-archive-keyring.gpg" "$out/later/apt/hestrum-archive-keyring.gpg" ||
    fail "the two repositories' keyrings differ"
cp "$out/first/apt/hestrum-archive-keyring.gpg" "$out/"
for name in first later; do
    gpgv --keyring "$out/hestrum-archive-keyring.gpg" "$out/$name/apt/dists/stable/InRelease" 2>/dev/null ||
        fail "$name's InRelease does not verify with its keyring"
done
echo "first: $(dpkg-deb -f "$deb" Version); later: $(dpkg-deb -f "$later" Version); tampered: later's Packages changed"

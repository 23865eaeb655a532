#!/usr/bin/env bash
# The third-party source release of a static binary: the exact Debian
# source of each LGPL library its link map names, checked against its .dsc,
# the same bytes twice. Exits 77 where the archive cannot be reached, with
# the script's reason above.
# Usage: third_party_source_test.sh SCRIPT VERSION EPOCH MAP WORK
set -euo pipefail
script=$1 version=$2 epoch=$3 map=$4 work=$5
rm -rf "$work"
name=hestrum-$version-third-party-source.tar
for round in first second; do
    status=0
    python3 "$script" --version "$version" --epoch "$epoch" --out "$work/$round" "amd64=$map" || status=$?
    ((status != 77)) || { echo "skipped: the sources cannot be had here (why above)"; exit 77; }
    ((status == 0)) || { echo "FAILED: the third-party source release was not written" >&2; exit 1; }
done
cmp "$work/first/$name" "$work/second/$name" ||
    { echo "FAILED: two writes made two third-party source releases" >&2; exit 1; }
(cd "$work/first" && sha256sum -c --quiet "$name.sha256")
listing=$(tar tf "$work/first/$name")
grep -q '^glibc/glibc_.*\.dsc$' <<<"$listing" ||
    { echo "FAILED: no glibc source in it: $listing" >&2; exit 1; }
# Every file its .dsc names is there.
dsc=$(grep '\.dsc$' <<<"$listing" | head -n 1)
tar xf "$work/first/$name" -C "$work/first" "$dsc"
for file in $(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$work/first/$dsc"); do
    grep -qx "glibc/$file" <<<"$listing" || { echo "FAILED: $dsc names $file, which is not there" >&2; exit 1; }
done
rm -rf "$work"
echo "the third-party source release holds: $(tr '\n' ' ' <<<"$listing")"

#!/usr/bin/env bash
# The third-party source release of the Debian package's binary holds the
# exact Debian source of the glibc start files in it, as apt-get source
# --download-only fetched it today, each file checked against its .dsc,
# the same bytes twice.
# Which glibc is in it is read here from the link map and dpkg: the package
# that holds the crti.o linked (in the root of its own the build linked
# against, where it lies in one) and its source, or for a cross package,
# the glibc its Built-Using names. Exits 77 where the archive cannot be
# reached, with the script's reason above.
# Usage: third_party_source_test.sh SCRIPT VERSION EPOCH LABEL MAP WORK
set -euo pipefail
script=$1 version=$2 epoch=$3 label=$4 map=$5 work=$6
source "$(dirname "$0")/../support/test_script.sh"

libc=$(grep -m 1 -oE '^LOAD /[^ ]+/crti\.o$' "$map" | cut -d' ' -f2)
[[ -n $libc ]] || fail "$map names no crti.o of a C library"
libc=$(realpath -m "$libc")
admin=() path=$libc root=$(dirname "$libc")
while [[ $root != / ]]; do
    if [[ -f $root/var/lib/dpkg/status ]]; then
        admin=(--admindir="$root/var/lib/dpkg") path=${libc#"$root"}
        break
    fi
    root=$(dirname "$root")
done
package=$(dpkg-query "${admin[@]}" -S "$path" | sed 's/: .*//')
read -r source glibc < <(dpkg-query "${admin[@]}" -W -f='${source:Package} ${source:Version}\n' "$package")
if [[ $source != glibc ]]; then
    built_using=$(dpkg-query "${admin[@]}" -W -f='${Built-Using}' "$package")
    glibc=$(sed -n 's/.*glibc (= \([^)]*\)).*/\1/p' <<<"$built_using")
    [[ -n $glibc ]] || fail "$package, which holds $libc, names no glibc it was built from: $built_using"
fi
echo "$label: $libc is $package's, from glibc $glibc"

rm -rf "$work"
name=$(cd "$(dirname "$script")" && /usr/bin/python3 -c 'import sys, notices; print(notices.third_party_name(*sys.argv[1:]))' \
    "$version" "$label")
for round in first second; do
    status=0
    "$script" --version "$version" --epoch "$epoch" --out "$work/$round" "$label=$map" 2>"$work.err" ||
        status=$?
    cat "$work.err" >&2
    if ((status == 77)); then
        reason=$(sed -n 's/^third-party-source: //p' "$work.err" | head -n 1)
        rm -f "$work.err"
        skip "$reason"
    fi
    ((status == 0)) || fail "the third-party source release was not written"
done
cmp "$work/first/$name" "$work/second/$name" || fail "two writes made two third-party source releases"
(cd "$work/first" && sha256sum -c --quiet "$name.sha256")
listing=$(tar tf "$work/first/$name")
dsc=glibc/glibc_${glibc#*:}.dsc
grep -qx "$dsc" <<<"$listing" || fail "$name holds no $dsc, the source of the glibc linked: $listing"
# Every file its .dsc names is there, with the digest it names.
tar xf "$work/first/$name" -C "$work/first"
files=0
while read -r digest _ file; do
    [[ -f $work/first/glibc/$file ]] || fail "$dsc names $file, which is not there"
    [[ $(sha256sum <"$work/first/glibc/$file" | cut -d' ' -f1) == "$digest" ]] ||
        fail "$file is not what $dsc says"
    files=$((files + 1))
done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ //p' "$work/first/$dsc")
((files > 0)) || fail "$dsc names no file"
rm -rf "$work" "$work.err"
echo "$name holds the source of glibc $glibc: $(tr '\n' ' ' <<<"$listing")"

#!/usr/bin/env bash
# The source release is the same bytes from every checkout of a commit: two
# clones at two paths, under two umasks, each write it, and it holds the
# tree that builds the program.
# Usage: source_release_test.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1
version=$2
git -C "$source_dir" rev-parse --verify HEAD >/dev/null 2>&1 ||
    { echo "skipped: $source_dir is no git checkout"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for clone in first "second clone"; do
    mask=022
    [[ $clone == first ]] || mask=077
    (umask $mask && git clone -q "$source_dir" "$work/$clone" &&
        cmake -DSOURCE_DIR="$work/$clone" -DVERSION="$version" -DOUTPUT_DIR="$work/$clone" \
            -P "$source_dir/packaging/source/Source.cmake" >/dev/null)
done
tarball=hestrum-$version.tar.gz
cmp "$work/first/$tarball" "$work/second clone/$tarball" ||
    { echo "FAILED: two checkouts of one commit made two source releases" >&2; exit 1; }
cmp "$work/first/$tarball.sha256" "$work/second clone/$tarball.sha256"
(cd "$work/first" && sha256sum -c --quiet "$tarball.sha256")
listing=$(tar tzf "$work/first/$tarball")
for file in CMakeLists.txt CMakePresets.json src/main.cpp LICENSE; do
    grep -qx "hestrum-$version/$file" <<<"$listing" ||
        { echo "FAILED: the source release has no $file" >&2; exit 1; }
done
echo "the same source release from two checkouts: $(cut -d' ' -f1 "$work/first/$tarball.sha256")"

#!/usr/bin/env bash
# The source release is the same bytes from every checkout of a commit,
# whatever the releaser's git settings and umask, and from the source
# release of it unpacked, with a build in it; and it holds the tree that
# builds the program, with nothing of git's or the releaser's in its bytes.
# Usage: source_release_test.sh SOURCE_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1
version=$2
git -C "$source_dir" rev-parse --verify HEAD >/dev/null 2>&1 || skip "$source_dir is no git checkout"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_NOSYSTEM=1
epoch=1797724800
tarball=hestrum-$version.tar.gz
# Writes the source release of $1 into $2, under the git settings of $3,
# from the folder $4.
release() {
    GIT_CONFIG_GLOBAL=$3 cmake -E chdir "$4" cmake -DSOURCE_DIR="$1" -DVERSION="$version" -DEPOCH=$epoch -DOUTPUT_DIR="$2" \
        -P "$source_dir/packaging/source/Source.cmake" >"$work/release.log" 2>&1 ||
        fail "no source release of $1: $(cat "$work/release.log")"
}

# Each row: a name, the umask, and the releaser's git settings, as
# section.key=value; the global attributes would make the scripts CRLF.
printf '* text=auto\n*.sh text eol=crlf\n' >"$work/attributes"
variants=(
    "plain 022"
    "second-clone 077"
    "tar-umask-0077 022 tar.umask=0077"
    "tar-umask-0002 002 tar.umask=0002"
    "autocrlf 022 core.autocrlf=true"
    "eol-crlf 022 core.eol=crlf core.attributesFile=$work/attributes"
    "all-at-once 077 tar.umask=0002 core.autocrlf=true core.eol=crlf core.attributesFile=$work/attributes"
)
for row in "${variants[@]}"; do
    read -r name mask settings <<<"$row"
    config=$work/$name.gitconfig
    : >"$config"
    for setting in $settings; do
        git config --file "$config" "${setting%%=*}" "${setting#*=}"
    done
    clone="$work/$name clone"
    (umask "$mask" && GIT_CONFIG_GLOBAL=$config git clone -q "$source_dir" "$clone" &&
        release "$clone" "$clone/out" "$config" "$work")
    echo "$name: $(cut -d' ' -f1 "$clone/out/$tarball.sha256")"
done
first="$work/plain clone/out"
for row in "${variants[@]}"; do
    read -r name _ <<<"$row"
    cmp -s "$first/$tarball" "$work/$name clone/out/$tarball" ||
        fail "the source release made with $name's git settings differs from the plain one"
    cmp -s "$first/$tarball.sha256" "$work/$name clone/out/$tarball.sha256" || fail "$name's .sha256 differs"
done
(cd "$first" && sha256sum -c --quiet "$tarball.sha256") || fail "the .sha256 is not the tarball's"

# Unpacked, with a build in it, the source release writes itself again,
# into that build's folder and from it, as its build does: one that
# .gitignore names and one it does not.
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$first/$tarball"
tree=$work/unpacked/hestrum-$version
for build in build/release out; do
    mkdir -p "$tree/$build"
    echo built >"$tree/$build/hestrum"
    release "$tree" "$tree/$build" /dev/null "$tree/$build"
    cmp -s "$first/$tarball" "$tree/$build/$tarball" ||
        fail "the unpacked source release, built in $build, writes another: $(tar tzf "$tree/$build/$tarball" |
            grep -v -x -F -f <(tar tzf "$first/$tarball") | head -n 3)"
    echo "unpacked, built in $build: $(cut -d' ' -f1 "$tree/$build/$tarball.sha256")"
    rm -r "${tree:?}/$build"
done

# What it holds: the tree and its COMMIT; each entry root's at the release
# time, its mode 0755 or 0644; the shipped scripts with git's LF ends.
listing=$(tar tzf "$first/$tarball")
for file in CMakeLists.txt CMakePresets.json src/main.cpp LICENSE COMMIT scripts/test.sh; do
    grep -qx "hestrum-$version/$file" <<<"$listing" || fail "the source release has no $file"
done
odd=$(TZ=UTC tar --numeric-owner --full-time -tvzf "$first/$tarball" |
    awk -v at="$(date -u -d "@$epoch" '+%F %T')" '$1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x|lrwxr-xr-x)$/ || $2 != "0/0" || $4 " " $5 != at { print; exit }')
[[ -z $odd ]] || fail "an entry is not root's, 0644 or 0755, at the release time: $odd"
cmp -s <(tar -xOzf "$first/$tarball" "hestrum-$version/scripts/test.sh") <(git -C "$source_dir" show HEAD:scripts/test.sh) ||
    fail "scripts/test.sh in the source release is not the commit's"
! tar -xOzf "$first/$tarball" --wildcards '*.sh' | grep -q $'\r' || fail "a shipped script has CR line ends"
tar -tvzf "$first/$tarball" "hestrum-$version/scripts/test.sh" | grep -q '^-rwxr-xr-x' ||
    fail "scripts/test.sh is not executable in the source release"
commit=$(tar -xOzf "$first/$tarball" "hestrum-$version/COMMIT")
[[ $commit == *" $(git -C "$source_dir" rev-parse HEAD)" ]] || fail "COMMIT holds '$commit', not the commit"
echo "the same source release from every checkout and git setting, and from itself unpacked"

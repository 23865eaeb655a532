#!/usr/bin/env bash
# The version a tree builds as, from git: bare only at the commit tagged
# v<the project's version>; anywhere else one that says it is no release and
# names the commit, valid as a Debian version, an OCI tag and a PE version
# resource's numbers, and sorting between the last release and the next. A
# source release, with no .git, builds as the commit it was made from. Then
# the same as a releaser meets it: a clone's tarball before and after the
# tag, and dist of the tag stopping where it names no place of publication.
# Usage: version_test.sh SOURCE_DIR BASE
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1
base=$2
here=$(dirname "$(realpath "$0")")
command -v git >/dev/null || skip "no git (package git)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.com GIT_COMMITTER_NAME=test
export GIT_COMMITTER_EMAIL=test@example.com GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

versions() { cmake -DSOURCE_DIR="$1" -DBASE="$2" -P "$here/version.cmake" | tail -n 1; }
# A version that is no release: each of its forms valid where it lands, and
# between the last release and the next in dpkg's order.
check_forms() {
    local version=$1 debian=$2 pe=$3 last=$4 next=$5
    [[ $version =~ ^[A-Za-z0-9_][A-Za-z0-9._-]{0,127}$ ]] || fail "$version is no OCI tag"
    [[ $debian =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || fail "$debian is no Debian upstream version"
    dpkg --compare-versions "$debian" lt "$next" || fail "$debian is not before $next"
    dpkg --compare-versions "$debian" gt "$last" || fail "$debian is not after $last"
    local number
    IFS=, read -ra numbers <<<"$pe"
    ((${#numbers[@]} == 4)) || fail "$pe is not four numbers"
    for number in "${numbers[@]}"; do
        [[ $number =~ ^[0-9]+$ ]] && ((number <= 65535)) || fail "$pe: $number is no 16-bit number"
    done
}

repo=$work/repo
git init -q "$repo"
commit() { git -C "$repo" commit -q --allow-empty -m "$1" && git -C "$repo" rev-parse HEAD; }
first=$(commit first)
git -C "$repo" tag v0.9.0 # a lightweight tag is no release
second=$(commit second)
two=${second:0:12}
git -C "$repo" tag -a "v1.0.0" -m "1.0.0" "$first"
third=$(commit third)
after=${third:0:12}

# Each row: the commit checked out, the project's version, then what it
# builds as: version, Debian version, PE numbers, release or not, and the
# releases it must sort between (none for a release).
cases=(
    "$first 1.0.0 1.0.0 1.0.0 1,0,0,0 ON"
    "$first 1.0.1 1.0.1-dev.0.g${first:0:12} 1.0.1~dev.0.g${first:0:12} 1,0,0,0 OFF 1.0.0 1.0.1"
    "$second 1.0.0 1.0.1-dev.1.g$two 1.0.1~dev.1.g$two 1,0,0,1 OFF 1.0.0 1.0.1"
    "$third 1.0.0 1.0.1-dev.2.g$after 1.0.1~dev.2.g$after 1,0,0,2 OFF 1.0.0 1.0.1"
    "$third 1.1.0 1.1.0-dev.2.g$after 1.1.0~dev.2.g$after 1,0,0,2 OFF 1.0.0 1.1.0"
)
for row in "${cases[@]}"; do
    read -r at project version debian pe release last next <<<"$row"
    git -C "$repo" checkout -q "$at"
    got=$(versions "$repo" "$project")
    [[ $got == "$version $debian $pe $release" ]] ||
        fail "at ${at:0:12} with $project: '$got', not '$version $debian $pe $release'"
    [[ $release == ON ]] || check_forms "$version" "$debian" "$pe" "$last" "$next"
done
# Before any annotated tag: counted from the first commit, after no release.
untagged=$work/untagged
git init -q "$untagged"
git -C "$untagged" commit -q --allow-empty -m first
only=$(git -C "$untagged" rev-parse HEAD)
got=$(versions "$untagged" 1.0.0)
[[ $got == "1.0.0-dev.1.g${only:0:12} 1.0.0~dev.1.g${only:0:12} 0,0,0,1 OFF" ]] ||
    fail "before any tag: '$got'"
check_forms 1.0.0-dev.1.g${only:0:12} 1.0.0~dev.1.g${only:0:12} 0,0,0,1 0.0.0 1.0.0

# The source release of a commit, unpacked with no .git, builds as that
# commit; a folder inside another checkout is not that checkout.
git -C "$repo" checkout -q "$third"
cmake -DSOURCE_DIR="$repo" -DVERSION=x -DEPOCH=0 -DOUTPUT_DIR="$work" -P "$source_dir/packaging/source/Source.cmake" >/dev/null
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$work/hestrum-x.tar.gz"
got=$(versions "$work/unpacked/hestrum-x" 1.0.0)
[[ $got == "1.0.1-dev.2.g$after 1.0.1~dev.2.g$after 1,0,0,2 OFF" ]] || fail "the source release builds as '$got'"
mkdir "$repo/inner"
got=$(versions "$repo/inner" 1.0.0)
[[ $got == "1.0.0-dev.unknown 1.0.0~dev.unknown 0,0,0,0 OFF" ]] || fail "a folder inside a checkout: '$got'"
check_forms 1.0.0-dev.unknown 1.0.0~dev.unknown 0,0,0,0 0.0.0 1.0.0

# As a releaser meets it: a clone's tarball at a new commit is not named with
# the bare version, and once that commit is tagged its build names it so. A
# source archive's tree has nothing to clone.
if [[ ! -e $source_dir/.git ]]; then
    echo "the versions hold; no releaser's clone, as $source_dir is no git checkout"
    exit 0
fi
clone=$work/clone
git clone -q "$source_dir" "$clone"
git -C "$clone" tag -d "v$base" >/dev/null 2>&1 || true
git -C "$clone" commit -q --allow-empty -m "the release"
build=$clone/build/linux
cmake -S "$clone" -B "$build" --preset linux >"$work/configure.log" 2>&1 ||
    fail "the clone does not configure: $(tail -n 20 "$work/configure.log")"
tarball() {
    cmake --build "$build" --target tarball --parallel "$(nproc)" >"$work/build.log" 2>&1 ||
        fail "the clone's tarball was not built: $(tail -n 20 "$work/build.log")"
    (cd "$build" && ls hestrum-*-linux-*.tar.gz)
}
before=$(tarball)
[[ $before == hestrum-$base-dev.*-linux-*.tar.gz ]] || fail "an untagged commit's tarball is $before"
rm "$build/$before"
# dist of a release names where it is published, or stops saying so; an
# untagged commit may leave that out. cmake --workflow takes it from the
# environment.
dist_work=$clone/build/dist-work
dist() { env -u HESTRUM_RELEASE_URL "$@" cmake -S "$clone" -B "$dist_work" --preset dist >"$work/dist.log" 2>&1; }
dist || fail "dist of an untagged commit stopped: $(tail -n 10 "$work/dist.log")"
git -C "$clone" tag -a "v$base" -m "hestrum $base"
! dist || fail "dist of the tag v$base went on with no HESTRUM_RELEASE_URL"
said=$(tr -s ' \n' '  ' <"$work/dist.log")
[[ $said == *"is a release, and HESTRUM_RELEASE_URL names no place where its downloads are published"* ]] ||
    fail "dist of v$base stopped, but not for HESTRUM_RELEASE_URL: $(tail -n 10 "$work/dist.log")"
dist HESTRUM_RELEASE_URL=https://downloads.example.com/hestrum ||
    fail "dist of v$base with HESTRUM_RELEASE_URL stopped: $(tail -n 10 "$work/dist.log")"
echo "dist of v$base without HESTRUM_RELEASE_URL: stopped, ${said#*CMake Error at }" | cut -c1-240
# The build sees the new tag by itself.
tagged=$(tarball)
[[ $tagged == "hestrum-$base-linux-$(uname -m).tar.gz" ]] || fail "the tagged commit's tarball is $tagged"
echo "untagged: $before; tagged: $tagged"

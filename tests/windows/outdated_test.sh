#!/usr/bin/env bash
# The release's stop on a package with a fix waiting covers hestrum.exe:
# with an apt whose candidate for each package holding code the exe's link
# map names is newer than the one installed, the check fails naming each
# of them, the MinGW-w64 runtime and C runtime among them; with every
# candidate the version installed, it passes. And dist asks it of the
# exe's map.
# Usage: outdated_test.sh OUTDATED_PY LINK_MAP DIST_CMAKE
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
check=$1
map=$2
dist=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the link took from which package, as dpkg tells it apart from the
# check.
mapfile -t packages < <(grep -oE '^/\S+\.a' "$map" | sort -u | xargs -r realpath | xargs -r dpkg -S 2>/dev/null |
    cut -d: -f1 | sort -u)
printf '%s\n' "${packages[@]}" | grep -q mingw || fail "the exe's map names no MinGW package: ${packages[*]}"
# apt-cache policy as apt answers it, every candidate the version
# installed with FIX appended.
cat >"$work/apt-cache" <<'SCRIPT'
#!/bin/sh
installed=$(dpkg-query -W -f='${Version}' "$2")
printf '%s:\n  Installed: %s\n  Candidate: %s%s\n' "$2" "$installed" "$installed" "$FIX"
SCRIPT
chmod +x "$work/apt-cache"
set +e
output=$(FIX=+fix1 "$check" --apt-cache "$work/apt-cache" windows="$map" 2>&1)
status=$?
set -e
[[ $status == 1 ]] || fail "with a fix waiting for each package, the check exits $status: $output"
for package in "${packages[@]}"; do
    [[ $output == *"$package "*": apt has "*"+fix1"* ]] || fail "the check does not name $package: $output"
done
echo "$output" | grep -E "^  " | sed 's/^/named: /'
FIX= "$check" --apt-cache "$work/apt-cache" windows="$map" >"$work/current.log" 2>&1 ||
    fail "with no fix waiting, the check fails: $(cat "$work/current.log")"
grep -Pzo 'dist_outdated\n?[^)]*outdated\.py[^)]*windows=\S*/windows/hestrum\.map' "$dist" >/dev/null ||
    fail "dist's outdated check is not given the exe's link map"
echo "a fix waiting for any of ${packages[*]} stops the release"

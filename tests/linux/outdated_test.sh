#!/usr/bin/env bash
# The release stops on a package with a fix waiting: with an apt whose
# candidate for the C library's package is newer than the one installed,
# the check fails naming it, HESTRUM_ALLOW_OUTDATED=1 lets it go on saying
# so, and a candidate no newer, or none, passes.
# Usage: outdated_test.sh OUTDATED_PY LINK_MAP
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
check=$1
map=$2
package=$(dpkg -S "$(realpath "$(grep -o -m 1 '^/\S*/libc\.a' "$map")")" | cut -d: -f1)
installed=$(dpkg-query -W -f='${Version}' "$package")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-cache policy as apt answers it: the chosen package's candidate is the
# case's, every other package's is the version installed.
cat >"$work/apt-cache" <<'SCRIPT'
#!/bin/sh
if [ "$2" = "$CHOSEN" ]; then candidate=$CANDIDATE; else candidate=$(dpkg-query -W -f='${Version}' "$2"); fi
printf '%s:\n  Installed: %s\n  Candidate: %s\n' "$2" "$(dpkg-query -W -f='${Version}' "$2")" "$candidate"
SCRIPT
chmod +x "$work/apt-cache"

# Each row: apt's candidate, HESTRUM_ALLOW_OUTDATED, the status, and what
# the output must say.
cases=(
    "$installed+fix1|0|1|$package $installed (amd64): apt has $installed+fix1"
    "$installed+fix1|1|0|going on, as HESTRUM_ALLOW_OUTDATED=1 allows"
    "$installed|0|0|every package the static binaries hold is apt's candidate"
    "0~old|0|0|every package the static binaries hold is apt's candidate"
    "(none)|0|0|every package the static binaries hold is apt's candidate"
)
for row in "${cases[@]}"; do
    IFS='|' read -r candidate allow status says <<<"$row"
    set +e
    output=$(CHOSEN=$package CANDIDATE=$candidate HESTRUM_ALLOW_OUTDATED=$allow \
        "$check" --apt-cache "$work/apt-cache" amd64="$map" 2>&1)
    got=$?
    set -e
    [[ $got == "$status" ]] || fail "with $package's candidate $candidate, allowed $allow: status $got, not $status: $output"
    [[ $output == *"$says"* ]] || fail "with $package's candidate $candidate, allowed $allow, it says: $output"
done
echo "a newer $package stops the release, which HESTRUM_ALLOW_OUTDATED=1 lets go on"

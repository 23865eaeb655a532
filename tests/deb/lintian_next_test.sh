#!/usr/bin/env bash
# The package as the next Debian's lintian sees it: a minimal root of that
# release, made by debootstrap from the archive this machine's apt uses, with
# lintian installed there, reports only tags the package's list names.
# Usage: lintian_next_test.sh PACKAGE.deb RELEASE LINTIAN_TAGS
# Exits 77 where debootstrap, the archive or that release cannot be had.
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
deb=$(realpath "$1")
release=$2
mapfile -t tags < <(grep -v '^#' "$3" | sed 's/:.*//')
[[ $(id -u) == 0 ]] || skip "making a root with debootstrap takes root"
command -v debootstrap >/dev/null || skip "no debootstrap (package debootstrap)"
archive=$(debian_archive | head -n 1)
[[ -n $archive ]] || skip "found no Debian archive in apt's sources"
work_folder
trap 'rm -rf "$work"' EXIT
debootstrap --variant=minbase "$release" "$work/root" "$archive" >"$work/debootstrap.log" 2>&1 ||
    skip "debootstrap could not make a $release root: $(tail -n 2 "$work/debootstrap.log")"
cp /etc/resolv.conf "$work/root/etc/resolv.conf"
cp "$deb" "$work/root/tmp/package.deb"
unshare --mount --propagation private --fork -- sh -c '
    mount -t proc proc "$1/proc" && exec chroot "$1" sh -c "
        apt-get -q update >/dev/null && DEBIAN_FRONTEND=noninteractive \
        apt-get -q install -y --no-install-recommends lintian >/dev/null"' sh "$work/root" \
    >"$work/install.log" 2>&1 ||
    skip "lintian could not be installed in the $release root"
found=$(unshare --mount --propagation private --fork -- sh -c '
    mount -t proc proc "$1/proc" && exec chroot "$1" \
        lintian --pedantic -I --tag-display-limit 0 /tmp/package.deb' sh "$work/root" 2>/dev/null || true)
version=$(chroot "$work/root" lintian --version)
unexpected=$(grep -E '^[EWIPX]: ' <<<"$found" | grep -v -F -f <(printf ': hestrum: %s\n' "${tags[@]}") || true)
[[ -z $unexpected ]] || fail "$version on $release reports more than the list names:
$unexpected"
echo "$version on $release reports only named tags: $(grep -c '^[EWIPX]: ' <<<"$found" || true)"

#!/usr/bin/env bash
# The package as the next Debian's lintian sees it: a minimal root of that
# release, made by debootstrap from the archive this machine's apt uses, with
# lintian installed there, reports only tags that INSTALL.md names.
# Usage: lintian_next_test.sh PACKAGE.deb RELEASE TAG...
# Exits 77 where debootstrap, the archive or that release cannot be had.
set -euo pipefail
deb=$(realpath "$1")
release=$2
shift 2
[[ $(id -u) == 0 ]] || { echo "skipped: making a root with debootstrap takes root"; exit 77; }
command -v debootstrap >/dev/null || { echo "skipped: no debootstrap (package debootstrap)"; exit 77; }
archive=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)[[:space:]]*$/\1/p' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[[ -n $archive ]] || archive=$(awk '$1 == "deb" && $2 ~ /\/debian$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
[[ -n $archive ]] || { echo "skipped: found no Debian archive in apt's sources"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
debootstrap --variant=minbase "$release" "$work/root" "$archive" >"$work/debootstrap.log" 2>&1 ||
    { echo "skipped: debootstrap could not make a $release root: $(tail -n 2 "$work/debootstrap.log")"; exit 77; }
cp /etc/resolv.conf "$work/root/etc/resolv.conf"
cp "$deb" "$work/root/tmp/package.deb"
unshare --mount --propagation private --fork -- sh -c '
    mount -t proc proc "$1/proc" && exec chroot "$1" sh -c "
        apt-get -q update >/dev/null && DEBIAN_FRONTEND=noninteractive \
        apt-get -q install -y --no-install-recommends lintian >/dev/null"' sh "$work/root" \
    >"$work/install.log" 2>&1 ||
    { echo "skipped: lintian could not be installed in the $release root"; exit 77; }
found=$(unshare --mount --propagation private --fork -- sh -c '
    mount -t proc proc "$1/proc" && exec chroot "$1" \
        lintian --pedantic -I --tag-display-limit 0 /tmp/package.deb' sh "$work/root" 2>/dev/null || true)
version=$(chroot "$work/root" lintian --version)
unexpected=$(grep -E '^[EWIPX]: ' <<<"$found" | grep -v -F -f <(printf ': hestrum: %s\n' "$@") || true)
[[ -z $unexpected ]] || { echo "FAILED: $version on $release reports more than INSTALL.md names:" >&2
    echo "$unexpected" >&2; exit 1; }
echo "$version on $release reports only named tags: $(grep -c '^[EWIPX]: ' <<<"$found" || true)"

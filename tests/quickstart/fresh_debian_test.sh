#!/usr/bin/env bash
# The README's quick start on a minimal Debian, as a new user meets it: a
# root made by debootstrap --variant=minbase from the archive this machine's
# apt uses, the source copied in, the first command run there as written
# (it must install what it needs, build, and start the program, whose first
# line is checked), then the test script's install step, which must leave
# every tool the tests call in place.
# Usage: fresh_debian_test.sh SOURCE_DIR NOTICE
# Exits 77 where debootstrap or the archive cannot be had.
set -euo pipefail
source_dir=$(realpath "$1")
notice=$2
source "$(dirname "$0")/../support/test_script.sh"
[[ $(id -u) == 0 ]] || skip "making a root with debootstrap takes root"
command -v debootstrap >/dev/null || skip "no debootstrap (package debootstrap)"
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $suite ]] || skip "this machine names no Debian release"
archive=$(debian_archive | head -n 1)
[[ -n $archive ]] || skip "found no archive for $suite in apt's sources"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
debootstrap --variant=minbase "$suite" "$root" "$archive" >"$work/debootstrap.log" 2>&1 ||
    skip "debootstrap could not make a $suite root from the archive: $(tail -n 3 "$work/debootstrap.log")"

# The tree as a clone would have it, without this machine's builds.
mkdir "$root/hestrum"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$root/hestrum" -xf -
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The local certificate authorities this machine trusts, which its way to
# the registries may need; ca-certificates takes them in when it installs.
if [[ -d /usr/local/share/ca-certificates ]]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
# Nothing installed there may start a service on this machine.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# A command in the root, in mount and PID namespaces of its own: everything
# it starts ends with it.
inside=(unshare --mount --propagation private --pid --fork --kill-child -- sh -c '
        root=$1 && shift &&
        mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" &&
        mount -t sysfs sysfs "$root/sys" && exec chroot "$root" "$@"' sh "$root"
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)

# The first command, as the README gives it, started in the background: it
# never ends by itself.
"${inside[@]}" sh -c 'cd /hestrum && exec bash scripts/start.sh' >"$work/start.out" 2>"$work/start.err" &
started=$!
line_form="^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO ${notice//./\\.}\$"
first=
for _ in $(seq 900); do
    first=$(grep -E -m 1 "$line_form" "$work/start.err" || true)
    [[ -n $first ]] && break
    kill -0 "$started" 2>/dev/null || break
    sleep 1
done
# unshare leaves SIGTERM to its child; its end takes the whole namespace with it.
kill -KILL "$started" 2>/dev/null || true
wait "$started" 2>/dev/null || true
[[ -n $first ]] || fail "the quick start's first command wrote no notice: $(tail -n 20 "$work/start.err")"
echo "the quick start built and started hestrum on a minimal $suite: $first"

# The test script's install step leaves every tool the tests call in place.
"${inside[@]}" sh -c 'cd /hestrum && exec bash scripts/test.sh --install' >"$work/install.log" 2>&1 ||
    fail "the test script's install step failed: $(tail -n 40 "$work/install.log")"
echo "the test script's install step left every tool the tests call in place"

#!/usr/bin/env bash
# The apt repository as a Debian user meets it, in a fresh minimal root of
# that release booted with systemd: added as INSTALL gives it, with its
# keyring, apt-get install hestrum starts the service; a repository of a
# later commit whose Packages changed after signing is refused, and nothing
# of it is taken; that repository as signed, apt-get upgrade brings its
# package and the service runs its binary. Only the repository is in the root's sources: it has no network.
# Usage: apt_root_test.sh RELEASE REPOSITORIES SOURCE_DIR NOTICE
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source "$(dirname "$0")/../support/debian_root.sh"
release=$1 repositories=$(realpath "$2") source_dir=$3 notice=$4
suite=$(debian_suite "$release")
[[ $(id -u) == 0 ]] || skip "making and booting a root takes root"
command -v debootstrap >/dev/null || skip "no debootstrap (package debootstrap)"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (package systemd-container)"
archive=$(debian_archive | head -n 1)
[[ -n $archive ]] || skip "found no Debian archive in apt's sources"
[[ -d /sys/fs/cgroup && -w /sys/fs/cgroup ]] || skip "no cgroup tree this machine may write at /sys/fs/cgroup"

# INSTALL's stanza, as it stands there.
stanza=$(awk '/^### The apt repository/ { part = 1; next } /^#/ { part = 0 }
    part && /^```/ { if (block) { if (text ~ /Signed-By:/) { printf "%s", text; exit } text = "" } block = !block; next }
    part && block { text = text $0 "\n" }' "$source_dir/INSTALL.md")
[[ $stanza == *"URIs: <repository>"* && $stanza == *"Signed-By: /etc/apt/keyrings/"* ]] ||
    fail "INSTALL gives no hestrum.sources stanza with Signed-By: '$stanza'"
keyring=$(sed -n 's|^Signed-By: ||p' <<<"$stanza")

work_folder
nspawn=
cleanup() {
    unboot
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
debootstrap --variant=minbase --include=systemd-sysv "$suite" "$root" "$archive" >"$work/debootstrap.log" 2>&1 ||
    skip "debootstrap could not make a $suite root from $archive: $(tail -n 2 "$work/debootstrap.log")"
systemd_version=$(chroot "$root" /lib/systemd/systemd --version | awk 'NR == 1 { print $2 }')
# systemd 256 and later boot only on the unified cgroup tree: on a host of
# both trees, nspawn gives the container a unified one of its own.
cgroup_type=$(stat -fc %T /sys/fs/cgroup)
unified=
if ((systemd_version >= 256)) && [[ $cgroup_type != cgroup2fs ]]; then
    [[ $(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null) == cgroup2fs ]] ||
        skip "systemd $systemd_version of $suite boots only on the unified cgroup tree, which this machine lacks"
    unified=1
fi
rm -f "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d/"* "$root/etc/machine-id"
mkdir -p "$root$(dirname "$keyring")" "$root/srv"
cp "$repositories/hestrum-archive-keyring.gpg" "$root$keyring"
printf '%s' "${stanza//<repository>/file:/srv/hestrum}" >"$root/etc/apt/sources.list.d/hestrum.sources"
serve() { rm -rf "$root/srv/hestrum" && cp -R "$repositories/$1/apt" "$root/srv/hestrum"; }
serve first

# As the package's service test boots its container: /run/systemd a
# tmpfs of its own, no registration, a private network.
mkdir -p /run/systemd
env ${unified:+SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1} unshare --mount --propagation private -- sh -c '
    mount -t tmpfs tmpfs /run/systemd &&
    exec systemd-nspawn --quiet -D "$1" --boot --register=no --keep-unit \
        --machine="hestrum-apt-$2" --console=pipe --link-journal=no --private-network \
        systemd.mask=systemd-networkd-wait-online.service' sh "$root" "$suite" \
    </dev/null >"$work/boot.log" 2>&1 &
nspawn=$!
booted "$root" "$work/boot.log"
inside() { nsenter --target "$leader" --all -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
apt() { inside env DEBIAN_FRONTEND=noninteractive apt-get -q "$@"; }

# running VERSION BINARY: the service is active, the package at VERSION,
# and its process runs BINARY's bytes, which it wrote a notice with.
running() {
    local pid exe line
    [[ $(inside dpkg-query -W -f '${Version}' hestrum) == "$1" ]] || fail "hestrum is not at $1"
    # Where it never runs the binary, the checks below say what it runs.
    pid=$(service_main hestrum.service) || true
    exe=$(readlink "/proc/$leader/root/proc/$pid/exe" 2>/dev/null || true)
    [[ $(inside systemctl is-active hestrum.service) == active && $pid != 0 ]] || fail "hestrum.service is not running"
    [[ $exe == /usr/bin/hestrum ]] || fail "the service runs $exe, not /usr/bin/hestrum"
    cmp -s "/proc/$leader/root/proc/$pid/exe" "$2" || fail "the service does not run $1's binary"
    for _ in $(seq 50); do
        line=$(inside journalctl --quiet _PID="$pid" --identifier=hestrum -o cat 2>/dev/null | head -n 1 || true)
        [[ -n $line ]] && break
        sleep 0.2
    done
    [[ $line =~ ^[0-9/]{10}\ [0-9:]{8}\ INFO\ ${notice//./\\.}$ ]] || fail "no notice from the service's process $pid: '$line'"
    echo "$suite: hestrum $1 runs as process $pid: $line"
}

first=$(dpkg-deb -f "$(find "$repositories/first/apt/pool" -name '*.deb')" Version)
later=$(dpkg-deb -f "$(find "$repositories/later/apt/pool" -name '*.deb')" Version)
dpkg-deb --fsys-tarfile "$(find "$repositories/first/apt/pool" -name '*.deb')" | tar -xOf - ./usr/bin/hestrum >"$work/first-hestrum"
apt update >"$work/apt.log" 2>&1 || fail "apt-get update of the repository failed: $(cat "$work/apt.log")"
apt install -y hestrum >>"$work/apt.log" 2>&1 || fail "apt-get install hestrum failed: $(tail -n 5 "$work/apt.log")"
running "$first" "$work/first-hestrum"
before=$(inside systemctl show -P MainPID hestrum.service)

serve tampered
! apt update >"$work/apt.log" 2>&1 || fail "apt-get update took a Packages changed after signing: $(cat "$work/apt.log")"
refusal=$(grep -E '^(E|W): ' "$work/apt.log" | head -n 1)
grep -qiE 'hash sum mismatch|unexpected size' "$work/apt.log" || fail "apt refused, but not for the changed Packages: $(cat "$work/apt.log")"
[[ $(inside apt-cache policy hestrum | sed -n 's/^ *Candidate: //p') == "$first" ]] ||
    fail "apt took something of the changed repository: $(inside apt-cache policy hestrum)"
echo "$suite: the changed Packages refused: $refusal"

serve later
apt update >"$work/apt.log" 2>&1 || fail "apt-get update of the later repository failed: $(cat "$work/apt.log")"
apt upgrade -y >>"$work/apt.log" 2>&1 || fail "apt-get upgrade failed: $(tail -n 5 "$work/apt.log")"
grep -q "^Unpacking hestrum ($later) over ($first)" "$work/apt.log" || fail "apt-get upgrade did not upgrade hestrum: $(cat "$work/apt.log")"
running "$later" "$repositories/later-hestrum"
[[ $(inside systemctl show -P MainPID hestrum.service) != "$before" ]] || fail "the upgrade did not restart the service"

#!/usr/bin/env bash
# Boots systemd as PID 1 of a container made from this machine's own root,
# under a throw-away overlay and with a network of its own, so that no
# service of this machine that starts there can reach its network; installs
# the package there as apt would, and watches the service: sandboxed, on the
# journal, following the zone, back after a crash, and gone again on removal
# and purge.
# Usage: service_test.sh PACKAGE.deb NOTICE
set -euo pipefail
deb=$(realpath "$1")
notice=$2
source "$(dirname "$0")/../support/test_script.sh"
[[ $(id -u) == 0 ]] || skip "booting systemd in a container takes root"
command -v systemd-nspawn >/dev/null || skip "no systemd-nspawn (package systemd-container)"
[[ -x /lib/systemd/systemd ]] || skip "no systemd to boot (package systemd)"
# What systemd needs of the machine to boot in a container: a cgroup tree
# it may write, and from systemd 256 on the unified one.
cgroup_type=$(stat -fc %T /sys/fs/cgroup 2>/dev/null || true)
[[ $cgroup_type == cgroup2fs || $cgroup_type == tmpfs ]] || skip "no cgroup tree is mounted at /sys/fs/cgroup"
[[ -w /sys/fs/cgroup ]] || skip "the cgroup tree /sys/fs/cgroup is read-only"
systemd_version=$(/lib/systemd/systemd --version | awk 'NR == 1 { print $2 }')
[[ $cgroup_type == cgroup2fs ]] || ((systemd_version < 256)) ||
    skip "systemd $systemd_version boots only on the unified cgroup tree, and /sys/fs/cgroup here is cgroup v1"

work_folder
nspawn=
cleanup() {
    unboot
    rm -rf "$work"
}
trap cleanup EXIT

# /run is on disk here, where nspawn refuses to clean up after itself; the
# overlay keeps every change inside the container. No system bus and no
# machined on the host: the container is neither registered nor given a
# scope of its own. Its private network has no link to wait for.
mkdir -p "$work/root" /run/systemd
unshare --mount --propagation private -- sh -c '
    mount -t tmpfs tmpfs /run/systemd &&
    mount -t tmpfs tmpfs "$1/root" && mkdir "$1/root/upper" "$1/root/work" "$1/root/merged" &&
    mount -t overlay overlay -o lowerdir=/,upperdir="$1/root/upper",workdir="$1/root/work" "$1/root/merged" &&
    rm -f "$1/root/merged/etc/machine-id" &&
    exec systemd-nspawn --quiet -D "$1/root/merged" --boot --register=no --keep-unit \
        --machine=hestrum-test --console=pipe --link-journal=no --private-network \
        systemd.mask=systemd-networkd-wait-online.service' sh "$work" \
    </dev/null >"$work/boot.log" 2>&1 &
nspawn=$!

booted "$work" "$work/boot.log"
inside() { nsenter --target "$leader" --all -- "$@"; }
[[ $(inside cat /proc/1/comm) == systemd ]] || fail "PID 1 of the container is not systemd"

# A container image may forbid starting services on install; a booted
# system does not.
inside rm -f /usr/sbin/policy-rc.d
cp "$deb" "/proc/$leader/root/tmp/hestrum.deb"
inside env DEBIAN_FRONTEND=noninteractive dpkg -i /tmp/hestrum.deb >/dev/null ||
    fail "dpkg -i failed"

verified=$(inside systemd-analyze verify /usr/lib/systemd/system/hestrum.service 2>&1 || true)
[[ -z $verified ]] || fail "systemd-analyze verify: $verified"
exposure=$(inside systemd-analyze security --offline=true /usr/lib/systemd/system/hestrum.service 2>&1 |
    sed -n 's/.*Overall exposure level for hestrum.service: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 0.5) }' || fail "exposure '$exposure', above 0.5"

[[ $(inside systemctl is-enabled hestrum.service) == enabled ]] || fail "not enabled on install"
[[ $(inside systemctl is-active hestrum.service) == active ]] || fail "not started on install"
main_pid() { inside systemctl show -P MainPID hestrum.service; }
# The limits are the service's once its process runs the binary; until
# then the checks below fail on systemd's own.
pid=$(service_main hestrum.service) || true
status=$(inside cat "/proc/$pid/status")
uid=$(awk '/^Uid:/ { print $3 }' <<<"$status")
((uid >= 61184 && uid <= 65519)) || fail "runs as uid $uid, not a dynamic user"
grep -q '^CapEff:[[:space:]]*0000000000000000$' <<<"$status" || fail "has capabilities"
grep -q '^Seccomp:[[:space:]]*2$' <<<"$status" || fail "no seccomp filter"
grep -q '^NoNewPrivs:[[:space:]]*1$' <<<"$status" || fail "may gain privileges"

line_form="^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO ${notice//./\\.}\$"
# The journal's lines of the service, one a notice, waiting at most $1 s
# for there to be $2.
notices() {
    local lines=
    for _ in $(seq $(($1 * 5))); do
        lines=$(inside journalctl --quiet _SYSTEMD_UNIT=hestrum.service --identifier=hestrum -o cat || true)
        (($(grep -c . <<<"$lines") >= $2)) && break
        sleep 0.2
    done
    echo "$lines"
}
lines=$(notices 20 1)
[[ -n $lines ]] || fail "no notice on the journal"
while read -r line; do
    [[ $line =~ $line_form ]] || fail "not a notice on the journal: '$line'"
done <<<"$lines"

# A new zone shows on the next line.
inside ln -sf /usr/share/zoneinfo/Asia/Tokyo /etc/localtime
count=$(grep -c . <<<"$lines")
next=$(notices 45 $((count + 1)) | tail -n 1)
[[ $next =~ $line_form ]] || fail "no notice after the zone change: '$next'"
shown=$(date -u -d "$(cut -d' ' -f1,2 <<<"$next" | tr / -)" +%s)
now=$(date +%s)
((shown - 9 * 3600 >= now - 40 && shown - 9 * 3600 <= now + 1)) ||
    fail "the line after the zone change is not in Tokyo time: '$next'"

# A crash is undone; a stop is kept.
crashed=$(main_pid)
inside kill -KILL "$crashed"
for _ in $(seq 60); do
    pid=$(main_pid)
    [[ $pid != 0 && $pid != "$crashed" ]] && break
    sleep 0.2
done
[[ $(inside systemctl is-active hestrum.service) == active ]] || fail "not restarted after SIGKILL"

inside dpkg -r hestrum >/dev/null || fail "dpkg -r failed"
[[ $(inside systemctl is-active hestrum.service || true) != active ]] || fail "still running after removal"
inside dpkg -P hestrum >/dev/null || fail "dpkg -P failed"
enabled=$(inside systemctl is-enabled hestrum.service 2>&1 || true)
[[ $enabled != enabled ]] || fail "still enabled after purge"
echo "the service ran sandboxed as uid $uid, its notices on the journal"

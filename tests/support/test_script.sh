# Sourced by the tests written in shell: how they skip and fail, and where
# this machine's apt takes its Debian release from.

skip() {
    echo "skipped: $*"
    exit 77
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The first archive apt takes this machine's Debian release from, which
# serves the other releases too; nothing where there is none.
debian_archive() {
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $suite ]] || return 0
    {
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null
        echo
    } | awk -v suite="$suite" '
        /^URIs:/ { uris = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
        /^$/ { if (found && uris != "") { print uris; exit } found = 0; uris = "" }'
    [[ ! -e /etc/apt/sources.list ]] ||
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }' /etc/apt/sources.list
}

# work_folder: sets work to a new folder for a root or a container's files,
# where device nodes work and programs run: under /var/tmp or else the
# test's folder in the build tree, rather than /tmp, which is often a tmpfs
# mounted nodev or noexec. Each is tried, as a chroot shows no mount table.
# Skips, saying why, where neither will do. Takes root, as mknod does.
work_folder() {
    local base probe reasons refused=()
    for base in /var/tmp "$PWD"; do
        probe=$(mktemp -d "$base/hestrum-test-XXXXXX" 2>/dev/null) || {
            refused+=("$base is not writable")
            continue
        }
        printf '#!/bin/sh\n' >"$probe/program" && chmod +x "$probe/program"
        if ! "$probe/program" 2>/dev/null; then
            refused+=("$base runs no program (noexec)")
        elif ! mknod "$probe/null" c 1 3 2>/dev/null || ! : 2>/dev/null >"$probe/null"; then
            refused+=("$base takes no device node (nodev)")
        else
            rm -f "$probe/program" "$probe/null"
            work=$probe
            return
        fi
        rm -rf "$probe"
    done
    reasons=$(printf '%s; ' "${refused[@]}")
    skip "no folder where device nodes work and programs run: ${reasons%; }"
}

# booted DIR LOG: waits for the systemd-nspawn started on DIR (its log in
# LOG) to boot, and sets leader to its systemd as the host sees it; fails
# where it does not start, or its systemd does not come up.
booted() {
    local dir=$1 log=$2 container child state=
    leader=
    for _ in $(seq 150); do
        container=$(pgrep -n -f "systemd-nspawn --quiet -D $dir" || true)
        for child in $(pgrep -P "${container:-0}" || true); do
            [[ $(cat "/proc/$child/comm" 2>/dev/null) == systemd ]] && leader=$child
        done
        [[ -n $leader ]] && break
        sleep 0.2
    done
    [[ -n $leader ]] || fail "the container did not start: $(cat "$log")"
    for _ in $(seq 120); do
        state=$(nsenter --target "$leader" --all -- systemctl is-system-running 2>/dev/null || true)
        [[ $state == running || $state == degraded ]] && return
        sleep 1
    done
    fail "systemd did not come up in the container: $state"
}

# service_main UNIT: prints the PID of UNIT's main process in the container
# booted waited for, once it runs /usr/bin/hestrum, waiting up to 10 s; else
# the last PID systemd named, or 0, and returns 1. systemd names the main
# process when it forks it, before the sandbox is set up and the binary
# runs: until then it is systemd's own (or, from systemd 255, its
# systemd-executor), with none of the service's limits.
service_main() {
    local pid=
    for _ in $(seq 50); do
        pid=$(nsenter --target "$leader" --all -- systemctl show -P MainPID "$1" 2>/dev/null || true)
        if [[ ${pid:-0} != 0 && $(readlink "/proc/$leader/root/proc/$pid/exe" 2>/dev/null) == /usr/bin/hestrum ]]; then
            echo "$pid"
            return
        fi
        sleep 0.2
    done
    echo "${pid:-0}"
    return 1
}

# unboot: ends the systemd-nspawn whose PID nspawn holds, if any, asking
# first, then for good, and waits for it.
unboot() {
    [[ -n ${nspawn:-} ]] || return 0
    kill -TERM "$nspawn" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
}

# Sourced by the scripts beside it: installs Debian packages as root, or
# through sudo for a user who has it.

# debian_after_12: whether this Debian is later than 12, where some tools
# moved to packages of their own (testing and unstable name no number).
debian_after_12() {
    local release
    release=$(. /etc/os-release && echo "${VERSION_ID:-}")
    [[ -z $release || ${release%%.*} -gt 12 ]]
}

apt_updated=
# The units that something wants or requires: those enabled.
enabled_units() {
    find /etc/systemd/system -mindepth 2 -type l -printf '%f\n' 2>/dev/null | sort -u
}
# apt_install PACKAGE...: installs those not yet installed; nothing without any.
# A package's service is neither started nor left enabled where it was not
# before (docker.io would leave a root daemon): a test that needs one
# starts a daemon of its own.
apt_install() {
    (($#)) || return 0
    local sudo=()
    if [[ $(id -u) != 0 ]]; then
        command -v sudo >/dev/null || {
            echo "needs the Debian packages $*: install them as root, or install sudo" >&2
            return 1
        }
        # Named before sudo asks for a password, so that the user knows why.
        echo "installing the Debian packages $* through sudo" >&2
        sudo -v || {
            echo "sudo refused: have root run 'apt-get install $*', or be given sudo, then run this again" >&2
            return 1
        }
        sudo=(sudo)
    fi
    if [[ -z $apt_updated ]]; then
        "${sudo[@]}" apt-get update
        apt_updated=yes
    fi
    local before policy=/usr/sbin/policy-rc.d denied='' status=0 unit
    before=$(enabled_units)
    # 101: the action is forbidden, which invoke-rc.d and deb-systemd-invoke
    # both ask of this file. One the administrator put there stays theirs.
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null &&
            "${sudo[@]}" chmod 755 "$policy" && denied=yes
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" ||
        status=$?
    [[ -z $denied ]] || "${sudo[@]}" rm -f "$policy"
    local now=()
    [[ ! -d /run/systemd/system ]] || now=(--now)
    for unit in $(comm -13 <(echo "$before") <(enabled_units)); do
        echo "disabling $unit, which the install enabled"
        "${sudo[@]}" systemctl disable "${now[@]}" --quiet "$unit"
    done
    return "$status"
}

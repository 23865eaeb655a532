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
# apt_install PACKAGE...: installs those not yet installed; nothing without any.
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
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

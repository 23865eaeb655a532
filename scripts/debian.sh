# Sourced by the scripts beside it: installs Debian packages as root, or
# through sudo for a user who has it.

apt_updated=
# apt_install PACKAGE...: installs those not yet installed; nothing without any.
apt_install() {
    (($#)) || return 0
    local sudo=()
    if [[ $(id -u) != 0 ]]; then
        command -v sudo >/dev/null || {
            echo "needs the packages $*: run this as root, or install sudo" >&2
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

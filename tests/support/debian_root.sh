# Sourced, after test_script.sh, by what runs in a minimal Debian made for
# it: a root made by debootstrap --variant=minbase from the archive this
# machine's apt uses, the source tree copied in, and commands run there as
# root with nothing of this machine's environment.

# debian_suite 12|13|NAME: that release's code name.
debian_suite() {
    case $1 in
    12) echo bookworm ;;
    13) echo trixie ;;
    *) echo "$1" ;;
    esac
}

# working_tree SOURCE_DIR DESTINATION: the tree as it is, without this
# machine's builds.
working_tree() {
    tar -C "$1" --exclude=./build --exclude=./.git --exclude=node_modules -cf - . | tar -C "$2" -xf -
}

# make_root SUITE ROOT SOURCE_DIR [clone]: makes ROOT a minimal SUITE with
# the source tree in /hestrum: by default the source release of SOURCE_DIR's
# commit, as a user downloads it (uncommitted changes are not in it), or
# SOURCE_DIR as it is where that is no checkout; with clone, a clone of its
# commit holding its working tree. Where SUITE is this machine's own
# release, apt there takes the packages this machine's apt already has from
# its cache (see in_root). Fails saying why.
make_root() {
    local suite=$1 root=$2 source_dir=$3 form=${4:-archive} archive own
    archive=$(debian_archive | head -n 1)
    [[ -n $archive ]] || { echo "found no Debian archive in apt's sources" >&2; return 1; }
    debootstrap --variant=minbase "$suite" "$root" "$archive" >"$root.debootstrap.log" 2>&1 || {
        echo "debootstrap could not make a $suite root from $archive: $(tail -n 3 "$root.debootstrap.log")" >&2
        return 1
    }
    mkdir "$root/hestrum"
    if [[ $form == clone ]]; then
        git clone --quiet --no-hardlinks "$source_dir" "$root/hestrum"
        working_tree "$source_dir" "$root/hestrum"
    elif [[ $(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) -ef $source_dir ]]; then
        cmake -DSOURCE_DIR="$source_dir" -DVERSION=root -DEPOCH=0 -DOUTPUT_DIR="$root.release" \
            -P "$source_dir/packaging/source/Source.cmake" >/dev/null &&
            tar -C "$root/hestrum" --strip-components=1 -xzf "$root.release/hestrum-root.tar.gz" || {
            echo "could not make the source release of $source_dir" >&2
            return 1
        }
        rm -rf "$root.release"
    else
        working_tree "$source_dir" "$root/hestrum"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The local certificate authorities this machine trusts, which its way
    # to the registries may need; ca-certificates takes them in when it
    # installs.
    if [[ -d /usr/local/share/ca-certificates ]]; then
        mkdir -p "$root/usr/local/share/ca-certificates"
        cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    fi
    # Nothing installed there may start a service on this machine.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [[ $suite == "$own" && -d /var/cache/apt/archives ]]; then
        mkdir "$root.cache" "$root.cache/upper" "$root.cache/work"
    fi
}

# root_command ROOT: sets root_command to the command that runs the command
# after it in ROOT, in mount and PID namespaces of its own, so that
# everything it starts ends with it; in the background its PID is that of
# the whole. Shared memory is its own, /tmp a tmpfs as Debian 13 mounts it,
# and the cgroup tree this machine's, for its containers. ROOT becomes the
# namespace's root (pivot_root, not chroot, so that nsenter into a namespace
# made there stays there). A root of this machine's release sees this
# machine's apt cache under its own, through an overlay: apt there fetches
# only what this machine has not, and writes nothing here.
root_command() {
    root_command=(unshare --mount --propagation private --pid --fork --kill-child -- sh -c '
        root=$1 && shift && mount --bind "$root" "$root" &&
        mount --rbind /dev "$root/dev" && mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
        mount -t tmpfs -o mode=1777,nosuid,nodev,size=50% tmpfs "$root/tmp" &&
        mount -t proc proc "$root/proc" &&
        mount -t sysfs sysfs "$root/sys" &&
        if [ -d /sys/fs/cgroup ]; then mount --rbind /sys/fs/cgroup "$root/sys/fs/cgroup"; fi &&
        if [ -d "$root.cache" ]; then
            mount -t overlay overlay -o "lowerdir=/var/cache/apt/archives,upperdir=$root.cache/upper,workdir=$root.cache/work" \
                "$root/var/cache/apt/archives"
        fi &&
        old=$(mktemp -d "$root/.host-XXXXXX") && cd "$root" && pivot_root . "$old" &&
        old=/${old##*/} && umount -l "$old" && rmdir "$old" && exec "$@"' sh "$1"
        env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)
}

# in_root ROOT COMMAND...: runs COMMAND there, as root_command has it.
in_root() {
    root_command "$1"
    shift
    "${root_command[@]}" "$@"
}

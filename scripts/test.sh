#!/usr/bin/env bash
# Installs what the tests need where it is missing, then builds and runs
# every test through the workflow presets: test (the release build with
# warnings as errors, which also builds the static Linux binaries, x86-64
# and aarch64 under qemu, cross-builds hestrum.exe and tests it under wine,
# and checks every artifact), sanitize, and a bounded run of the zone
# reader's fuzzers.
# It ends with each one's result, and fails if any failed.
#   bash scripts/test.sh              install, then run everything
#   bash scripts/test.sh --install    install only, and fail naming any tool
#                                     that is still missing
#   bash scripts/test.sh --debian 13  all of it in a fresh minimal Debian 13
#                                     (or 12) made for the run, as root, on
#                                     the source release of the commit, or
#                                     with clone after it on a clone
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian.sh
if [[ ${1:-} == --debian ]]; then
    source tests/support/test_script.sh
    source tests/support/debian_root.sh
    suite=$(debian_suite "${2:?which Debian release: 12 or 13}")
    [[ $(id -u) == 0 ]] || { echo "making a Debian root takes root" >&2; exit 1; }
    command -v debootstrap >/dev/null || apt_install debootstrap
    work_folder
    trap 'rm -rf "$work"' EXIT
    echo "making a minimal $suite in $work"
    make_root "$suite" "$work/root" "$PWD" "${3:-archive}"
    in_root "$work/root" sh -c 'cd /hestrum && exec bash scripts/test.sh'
    exit
fi

# The packages whose tools the tests call, each one whose tool is missing.
missing() {
    command -v cmake >/dev/null || echo cmake
    command -v make >/dev/null || echo make
    command -v g++ >/dev/null || echo g++
    command -v git >/dev/null || echo git
    command -v clang-format >/dev/null || echo clang-format
    command -v black >/dev/null || echo black
    command -v flake8 >/dev/null || echo flake8
    [[ -e /usr/include/gtest/gtest.h ]] || echo libgtest-dev
    [[ -e /usr/share/zoneinfo/Europe/Berlin ]] || echo tzdata
    # The leap-second zones, in a package of their own after Debian 12.
    [[ -e /usr/share/zoneinfo/right/UTC ]] || echo "$leap_zones"
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || echo g++-mingw-w64-x86-64-posix
    [[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || echo wine64
    command -v xmllint >/dev/null || echo libxml2-utils
    command -v wixl >/dev/null || echo wixl
    command -v msiinfo >/dev/null || echo msitools
    compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null || echo libfaketime
    command -v unshare >/dev/null && command -v nsenter >/dev/null || echo util-linux
    command -v prlimit >/dev/null || echo util-linux
    command -v mount >/dev/null || echo mount
    command -v man >/dev/null || echo man-db
    command -v python3 >/dev/null || echo python3
    python3 -c 'import yaml' 2>/dev/null || echo python3-yaml
    command -v mkfs.ext4 >/dev/null || echo e2fsprogs
    # The static builds' C library; the arm64 one is fetched at its version.
    [[ -e /usr/lib/x86_64-linux-musl/libc.a ]] || echo musl-dev
    command -v aarch64-linux-gnu-g++ >/dev/null || echo g++-aarch64-linux-gnu
    command -v qemu-aarch64 >/dev/null && command -v qemu-x86_64 >/dev/null || echo qemu-user
    command -v dpkg-shlibdeps >/dev/null || echo dpkg-dev
    command -v lintian >/dev/null || echo lintian
    /usr/bin/python3 -c 'import debian.copyright' 2>/dev/null || echo python3-debian
    command -v file >/dev/null || echo file
    [[ -x /lib/systemd/systemd ]] || echo systemd
    command -v systemd-nspawn >/dev/null || echo systemd-container
    command -v podman >/dev/null || echo podman
    command -v skopeo >/dev/null || echo skopeo
    command -v runc >/dev/null || echo runc
    # podman's network backend sets its rules up with it.
    command -v "$firewall" >/dev/null || echo "$firewall_package"
    command -v debootstrap >/dev/null || echo debootstrap
    [[ -x /usr/sbin/dockerd ]] || echo docker.io
    [[ -x /usr/bin/docker ]] || echo "$docker_client"
    [[ -e /etc/ssl/certs/ca-certificates.crt ]] || echo ca-certificates
    command -v reuse >/dev/null || echo reuse
    command -v catatonit >/dev/null || [[ -x /usr/libexec/podman/catatonit ]] || echo catatonit
    command -v osslsigncode >/dev/null || echo osslsigncode
    command -v gpg >/dev/null || echo gnupg
    command -v apt-ftparchive >/dev/null || echo apt-utils
    command -v openssl >/dev/null || echo openssl
    # A signing key on a token: SoftHSM2 stands in for one, reached through
    # OpenSSL's PKCS#11 engine.
    command -v softhsm2-util >/dev/null || echo softhsm2
    command -v pkcs11-tool >/dev/null || echo opensc
    compgen -G '/usr/lib/*/engines-3/pkcs11.so' >/dev/null || echo libengine-pkcs11-openssl
}
# The fuzzers' compiler and runtime: wanted, but their run is skipped where
# they cannot be had.
fuzz_missing() {
    command -v clang++ >/dev/null || echo clang
    # In any clang's folder of runtimes, by system or by target.
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer*.a' >/dev/null ||
        echo libclang-rt-dev
}
if debian_after_12; then
    docker_client=docker-cli leap_zones=tzdata-legacy firewall=nft firewall_package=nftables
else
    docker_client=docker.io leap_zones=tzdata firewall=iptables firewall_package=iptables
fi
# The SBOMs' validator, CycloneDX's own library, needs node 20.18 or later:
# where this Debian's is older, npm is left out and the SBOM check skips.
node_recent() {
    local version
    if command -v node >/dev/null; then
        version=$(node --version)
    else
        version=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: //p')
    fi
    version=${version#v}
    [[ -n $version && $version != "(none)" ]] && dpkg --compare-versions "${version#*:}" ge 20.18
}

mapfile -t need < <(missing | sort -u)
mapfile -t fuzz_need < <(fuzz_missing)
apt_install "${need[@]}"
apt_install "${fuzz_need[@]}" || echo "fuzz: could not install ${fuzz_need[*]}"
mapfile -t still < <(missing | sort -u)
if ((${#still[@]})); then
    echo "still missing after the install: ${still[*]}" >&2
    exit 1
fi
if node_recent; then
    command -v npm >/dev/null || apt_install npm
    # At the versions its lock file pins.
    npm ci --prefix tests/sbom --no-audit --no-fund --loglevel=error
else
    echo "sbom: npm left out: this Debian's node is older than the 20.18 the SBOM check needs"
fi
[[ ${1:-} != --install ]] || exit 0

# Every step runs whatever an earlier one did; the results come at the end.
results=()
failed=0
step() {
    local name=$1
    shift
    if "$@"; then
        results+=("$name: passed")
    else
        results+=("$name: FAILED")
        failed=1
    fi
}
# The tree's own sources named by a pattern, found without git so that a
# source archive is checked too.
sources() {
    find . \( -path ./build -o -name node_modules -o -name .git \) -prune -o \
        -type f \( "$@" \) -print0
}
clang_format() { sources -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs -0 clang-format --dry-run --Werror; }
black_check() { sources -name '*.py' | xargs -0 black --check --diff --quiet; }
flake8_check() { sources -name '*.py' | xargs -0 flake8; }
step "format ($(clang-format --version | grep -o 'version [0-9.]*'))" clang_format
step "black" black_check
step "flake8" flake8_check

# A workflow, then each test it skipped with the reason the test gave.
skips=()
workflow() {
    local preset=$1 log=build/$1.workflow.log status
    mkdir -p build
    rm -f "build/$preset/Testing/Temporary/LastTest.log"
    cmake --workflow --preset "$preset" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    if [[ -f build/$preset/Testing/Temporary/LastTest.log ]]; then
        mapfile -t -O ${#skips[@]} skips < <(awk -v prefix="$preset: " -f tests/support/skips.awk \
            "$log" "build/$preset/Testing/Temporary/LastTest.log")
    fi
    return "$status"
}
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
step "test workflow" workflow test
step "sanitize workflow" workflow sanitize

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/fuzzer.cpp"
if clang++ -fsanitize=fuzzer,address,undefined "$probe/fuzzer.cpp" -o "$probe/fuzzer" 2>/dev/null; then
    step "fuzz workflow" workflow fuzz
else
    results+=("fuzz workflow: skipped: clang++ with its libFuzzer runtime is missing (packages clang and libclang-rt-dev)")
fi

printf '%s\n' "${skips[@]}" "${results[@]}"
exit $failed

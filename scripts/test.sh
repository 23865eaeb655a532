#!/usr/bin/env bash
# Installs what the tests need where it is missing, then builds and runs
# every test through the workflow presets: test (the release build with
# warnings as errors, which also builds the static Linux binaries, x86-64
# and aarch64 under qemu, cross-builds hestrum.exe and tests it under wine,
# and checks every artifact), sanitize, and a bounded run of the zone
# reader's fuzzers.
#   bash scripts/test.sh             install, then run everything
#   bash scripts/test.sh --install   install only, and fail naming any tool
#                                    that is still missing
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian.sh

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
    command -v x86_64-w64-mingw32-g++-posix >/dev/null || echo g++-mingw-w64-x86-64-posix
    [[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || echo wine64
    compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null || echo faketime
    command -v unshare >/dev/null && command -v nsenter >/dev/null || echo util-linux
    command -v prlimit >/dev/null || echo util-linux
    command -v mount >/dev/null || echo mount
    command -v man >/dev/null || echo man-db
    command -v python3 >/dev/null || echo python3
    command -v mkfs.ext4 >/dev/null || echo e2fsprogs
    command -v aarch64-linux-gnu-g++ >/dev/null || echo g++-aarch64-linux-gnu
    command -v qemu-aarch64 >/dev/null || echo qemu-user
    command -v dpkg-shlibdeps >/dev/null || echo dpkg-dev
    command -v lintian >/dev/null || echo lintian
    /usr/bin/python3 -c 'import debian.copyright' 2>/dev/null || echo python3-debian
    command -v file >/dev/null || echo file
    [[ -x /lib/systemd/systemd ]] || echo systemd
    command -v systemd-nspawn >/dev/null || echo systemd-container
    command -v podman >/dev/null || echo podman
    command -v skopeo >/dev/null || echo skopeo
    command -v runc >/dev/null || echo runc
    command -v debootstrap >/dev/null || echo debootstrap
    [[ -x /usr/sbin/dockerd && -x /usr/bin/docker ]] || echo docker.io
    command -v npm >/dev/null || echo npm
    [[ -e /etc/ssl/certs/ca-certificates.crt ]] || echo ca-certificates
    command -v reuse >/dev/null || echo reuse
    command -v catatonit >/dev/null || [[ -x /usr/libexec/podman/catatonit ]] || echo catatonit
    command -v osslsigncode >/dev/null || echo osslsigncode
    command -v gpg >/dev/null || echo gnupg
    command -v openssl >/dev/null || echo openssl
}
# The fuzzers' compiler and runtime: wanted, but their run is skipped where
# they cannot be had.
fuzz_missing() {
    command -v clang++ >/dev/null || echo clang
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
        echo libclang-rt-14-dev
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
# The SBOMs' validator, CycloneDX's own library, at the versions its lock
# file pins.
npm ci --prefix tests/sbom --no-audit --no-fund --loglevel=error
[[ ${1:-} != --install ]] || exit 0

# The tree's own sources named by a pattern, found without git so that a
# source archive is checked too.
sources() {
    find . \( -path ./build -o -name node_modules -o -name .git \) -prune -o \
        -type f \( "$@" \) -print0
}
sources -name '*.cpp' -o -name '*.h' -o -name '*.c' | xargs -0 clang-format --dry-run --Werror
sources -name '*.py' | xargs -0 black --check --diff --quiet
sources -name '*.py' | xargs -0 flake8

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset test
cmake --workflow --preset sanitize

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/fuzzer.cpp"
if clang++ -fsanitize=fuzzer,address,undefined "$probe/fuzzer.cpp" -o "$probe/fuzzer" 2>/dev/null; then
    cmake --workflow --preset fuzz
else
    echo "fuzz: skipped: clang++ with its libFuzzer runtime is missing (packages clang and libclang-rt-14-dev)"
fi

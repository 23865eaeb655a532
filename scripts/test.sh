#!/usr/bin/env bash
# Installs what the tests need where it is missing, then builds and runs
# every test: the release build with warnings as errors (which also builds
# the static Linux binaries, x86-64 and aarch64 under qemu, and cross-builds
# hestrum.exe and tests it under wine), the sanitizer build and a bounded
# run of the zone reader's fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang-format >/dev/null || need+=(clang-format)
[[ -e /usr/include/gtest/gtest.h ]] || need+=(libgtest-dev)
[[ -e /usr/share/zoneinfo/Europe/Berlin ]] || need+=(tzdata)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
[[ -x /usr/lib/wine/wine64 ]] || command -v wine64 >/dev/null || need+=(wine64)
compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null || need+=(faketime)
command -v unshare >/dev/null && command -v nsenter >/dev/null || need+=(util-linux)
command -v man >/dev/null || need+=(man-db)
command -v python3 >/dev/null || need+=(python3)
command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || need+=(qemu-user)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v file >/dev/null || need+=(file)
[[ -x /lib/systemd/systemd ]] || need+=(systemd)
command -v systemd-nspawn >/dev/null || need+=(systemd-container)
command -v podman >/dev/null || need+=(podman)
command -v skopeo >/dev/null || need+=(skopeo)
command -v runc >/dev/null || need+=(runc)
# The fuzzers' compiler and runtime: wanted, but their run is skipped
# where they cannot be had.
fuzz_need=()
command -v clang++ >/dev/null || fuzz_need+=(clang)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    fuzz_need+=(libclang-rt-14-dev)
if ((${#need[@]} + ${#fuzz_need[@]})); then
    sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    install=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends)
    "${sudo[@]}" apt-get update
    ((${#need[@]} == 0)) || "${install[@]}" "${need[@]}"
    ((${#fuzz_need[@]} == 0)) || "${install[@]}" "${fuzz_need[@]}" || true
fi

git ls-files -z -- '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror

# The sanitizer build leaves the Windows tests to the first.
for preset in test sanitize; do
    windows=ON
    [[ $preset == test ]] || windows=OFF
    cmake --preset "$preset" -DHESTRUM_WINDOWS_TESTS=$windows
    cmake --build --preset "$preset" -j "$(nproc)"
    ctest --preset "$preset"
done

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/fuzzer.cpp"
if clang++ -fsanitize=fuzzer,address,undefined "$probe/fuzzer.cpp" -o "$probe/fuzzer" 2>/dev/null; then
    cmake --preset fuzz
    cmake --build --preset fuzz -j "$(nproc)"
    ctest --preset fuzz
else
    echo "fuzz: skipped: clang++ with its libFuzzer runtime is missing (packages clang and libclang-rt-14-dev)"
fi

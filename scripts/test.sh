#!/usr/bin/env bash
# Installs what the tests need where it is missing, then builds and runs
# every test: the release build with warnings as errors (which also
# cross-builds hestrum.exe and tests it under wine) and the sanitizer build.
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
if ((${#need[@]})); then
    sudo=()
    [[ $(id -u) == 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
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

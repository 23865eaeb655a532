#!/usr/bin/env bash
# Builds the release preset and starts hestrum, its notices on standard
# error until it is stopped; on Debian, installs cmake, make and g++ first
# where they are missing, and python3 with python3-debian, with which the
# build (INSTALL.md) writes the notices of what it links in.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian.sh

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
/usr/bin/python3 -c 'import debian.copyright' 2>/dev/null || need+=(python3-debian)
apt_install "${need[@]}"

cmake --workflow --preset release
exec build/release/hestrum

#!/usr/bin/env bash
# Builds the release preset and starts hestrum, its notices on standard
# error until it is stopped; on Debian, installs cmake, make and g++ first
# where they are missing, and python3, which installing that build (INSTALL.md)
# needs to write the notices of what it links in.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian.sh

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v python3 >/dev/null || need+=(python3)
apt_install "${need[@]}"

cmake --workflow --preset release
exec build/release/hestrum

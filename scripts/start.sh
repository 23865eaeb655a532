#!/usr/bin/env bash
# Builds the release preset and starts hestrum, its notices on standard
# error until it is stopped; on Debian, installs cmake, make and g++ first
# where they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/debian.sh

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
apt_install "${need[@]}"

cmake --workflow --preset release
exec build/release/hestrum

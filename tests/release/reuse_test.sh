#!/usr/bin/env bash
# Every file of the source says its licence, as REUSE reads it. REUSE takes
# a checkout's files from git; a tree without .git, as a source archive
# unpacks, is linted as a copy without its builds and the SBOM check's
# node_modules, which are other projects' files.
# Usage: reuse_test.sh REUSE SOURCE_DIR
set -euo pipefail
reuse=$1
source_dir=$2
[[ ! -e $source_dir/.git ]] || exec "$reuse" --root "$source_dir" lint
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$source_dir" --exclude=./build --exclude=node_modules -cf - . | tar -C "$work" -xf -
"$reuse" --root "$work" lint

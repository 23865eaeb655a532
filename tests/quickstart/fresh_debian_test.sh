#!/usr/bin/env bash
# The README's quick start on minimal Debians, as a new user meets it: a
# Debian 13 root and one of this machine's own release, side by side, each
# made by debootstrap --variant=minbase. In each, the first command runs as
# written (it must install what it needs, build, and start the program,
# whose first line is checked), then the test script's install step, which
# must leave every tool the tests call in place, then the test preset's
# build and its fast tests, the unit and release ones: a package name, a
# compiler, a formatter or a licence that one release has and the other has
# not fails here. This machine's release gets a clone, Debian 13 the source
# release of the commit.
# Usage: fresh_debian_test.sh SOURCE_DIR NOTICE
# Exits 77 where debootstrap or the archive cannot be had.
set -euo pipefail
source_dir=$(realpath "$1")
notice=$2
here=$(dirname "$(realpath "$0")")
source "$here/../support/test_script.sh"
source "$here/../support/debian_root.sh"
[[ $(id -u) == 0 ]] || skip "making a root with debootstrap takes root"
command -v debootstrap >/dev/null || skip "no debootstrap (package debootstrap)"
[[ -n $(debian_archive | head -n 1) ]] || skip "found no Debian archive in apt's sources"
own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
work_folder
trap 'rm -rf "$work"' EXIT

line_form="^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} INFO ${notice//./\\.}\$"
# quick_start SUITE FORM: the quick start and the fast tests in a new SUITE
# root; its findings on standard output, the logs of its steps beside the
# root.
quick_start() {
    local suite=$1 form=$2 root=$work/$1 started first start=$SECONDS step
    make_root "$suite" "$root" "$source_dir" "$form" || return 1
    echo "$suite: a minimal root in $((SECONDS - start)) s, the source as a $form has it"

    # The first command, as the README gives it, started in the background:
    # it never ends by itself.
    step=$SECONDS
    root_command "$root"
    "${root_command[@]}" sh -c 'cd /hestrum && exec bash scripts/start.sh' >"$root.start.out" 2>"$root.start.err" &
    started=$!
    first=
    for _ in $(seq 900); do
        first=$(grep -E -m 1 "$line_form" "$root.start.err" || true)
        [[ -n $first ]] && break
        kill -0 "$started" 2>/dev/null || break
        sleep 1
    done
    # unshare leaves SIGTERM to its child; its end takes the whole namespace with it.
    kill -KILL "$started" 2>/dev/null || true
    wait "$started" 2>/dev/null || true
    [[ -n $first ]] || {
        echo "$suite: FAILED: the quick start's first command wrote no notice: $(tail -n 20 "$root.start.err")"
        return 1
    }
    echo "$suite: bash scripts/start.sh wrote its first notice after $((SECONDS - step)) s: $first"

    step=$SECONDS
    in_root "$root" sh -c 'cd /hestrum && exec bash scripts/test.sh --install' >"$root.install.log" 2>&1 || {
        echo "$suite: FAILED: the test script's install step: $(tail -n 40 "$root.install.log")"
        return 1
    }
    echo "$suite: bash scripts/test.sh --install left every tool in place in $((SECONDS - step)) s," \
        "$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev}\n' | grep -c '^ii') packages," \
        "$(du -sm --exclude=hestrum "$root" | cut -f1) MB"
    # Nothing more is fetched there; the packages fetched take a GB.
    in_root "$root" apt-get clean

    step=$SECONDS
    in_root "$root" sh -c 'cd /hestrum && cmake --preset test && cmake --build --preset test -j "$(nproc)"' \
        >"$root.build.log" 2>&1 || {
        echo "$suite: FAILED: the test preset's build: $(grep -E -m 20 'error|Error' "$root.build.log")"
        return 1
    }
    echo "$suite: the test preset built in $((SECONDS - step)) s"

    step=$SECONDS
    local passed=yes
    # Without the leftover check: the root sees this machine's loop devices,
    # which the tests running here beside it make and end.
    in_root "$root" sh -c 'cd /hestrum && ctest --preset test -L "^(unit|release)$" -LE "^reproducible$" \
        -FC leftovers --output-on-failure' >"$root.tests.log" 2>&1 || passed=
    echo "$suite: the unit and release tests in $((SECONDS - step)) s:" \
        "$(grep -E 'tests passed|tests failed' "$root.tests.log")"
    awk -v prefix="$suite: " -f "$here/../support/skips.awk" "$root.tests.log" \
        "$root/hestrum/build/test/Testing/Temporary/LastTest.log" || true
    [[ -n $passed ]] || {
        echo "$suite: FAILED: $(grep -E -A 30 '\*\*\*Failed|The following tests FAILED' "$root.tests.log" | head -n 120)"
        return 1
    }
}

suites=(trixie)
forms=("source archive")
if [[ -n $own && $own != trixie ]]; then
    suites+=("$own")
    forms+=("$([[ -e $source_dir/.git ]] && command -v git >/dev/null && echo clone || echo "source archive")")
fi
# The roots side by side: most of their time is the archive's and dpkg's.
pids=()
for i in "${!suites[@]}"; do
    quick_start "${suites[i]}" "${forms[i]}" >"$work/${suites[i]}.report" 2>&1 &
    pids+=($!)
done
failed=
for i in "${!suites[@]}"; do
    wait "${pids[i]}" || failed+=" ${suites[i]}"
done
for suite in "${suites[@]}"; do
    cat "$work/$suite.report"
done
[[ -z $failed ]] || fail "the quick start on a fresh Debian failed on:$failed"

# Sourced by the tests written in shell: how they skip and fail, and where
# this machine's apt takes its Debian release from.

skip() {
    echo "skipped: $*"
    exit 77
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The first archive apt takes this machine's Debian release from, which
# serves the other releases too; nothing where there is none.
debian_archive() {
    local suite
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [[ -n $suite ]] || return 0
    {
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null
        echo
    } | awk -v suite="$suite" '
        /^URIs:/ { uris = $2 }
        /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
        /^$/ { if (found && uris != "") { print uris; exit } found = 0; uris = "" }'
    [[ ! -e /etc/apt/sources.list ]] ||
        awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }' /etc/apt/sources.list
}

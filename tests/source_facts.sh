# The facts that the sources write once, read for the scripts that check
# them (.ci/run, tests/package_test.sh): sourced, it defines one function a
# fact. Each prints what it read, or says what it lacks and fails.
#
#   . tests/source_facts.sh
facts_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The version that the configure of the build folder given took from
# CMakeLists.txt's project().
project_version() {
    local version
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")
    [ -n "$version" ] || { echo "no project version in $1/CMakeCache.txt" >&2; return 1; }
    echo "$version"
}

# The section names of the manual page's source, one a line, without the
# quotes around a name of more than one word.
manual_sections() {
    sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$facts_src/doc/lexicut.1.in"
}

# The statuses of the failures in split/exit_status.h, one a line, as
# numbers without their minus sign: 1 for -1.
failure_statuses() {
    local statuses
    statuses=$(sed -n 's/^ *[A-Za-z]* = -\([0-9]*\),$/\1/p' "$facts_src/split/exit_status.h")
    [ -n "$statuses" ] || { echo "no statuses in split/exit_status.h" >&2; return 1; }
    echo "$statuses"
}

# The exit status, as the shell sees it, of the failure of that name in
# split/exit_status.h.
status_of() {
    local value
    value=$(sed -n "s/^ *$1 = -\\([0-9]*\\),\$/\\1/p" "$facts_src/split/exit_status.h")
    [ -n "$value" ] || { echo "no status $1 in split/exit_status.h" >&2; return 1; }
    echo $((256 - value))
}

# The developers' name and address, "NAME <ADDRESS>", as debian/control's
# Maintainer field has them: the build takes them from there too.
contact() {
    local maintainer
    maintainer=$(sed -n 's/^Maintainer: //p' "$facts_src/debian/control")
    [[ $maintainer == *' <'*'@'*'>' ]] || { echo "no Maintainer NAME <ADDRESS> in debian/control" >&2; return 1; }
    echo "$maintainer"
}

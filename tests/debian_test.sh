#!/usr/bin/env bash
# Builds the Debian source package as a packager would, as a normal user
# and with CI unset, checks it, installs its package and runs the
# autopkgtest's tests against the installed tool.
#
#   tests/debian_test.sh [SOURCE_DIR]
#
# Run as root: it makes the user lexicut-build when there is none, installs
# the package it built and removes it again at the end. Needs dpkg-dev,
# debhelper, cmake, g++, GoogleTest, strace, lintian, blhc, fakeroot and
# devscripts (hardening-check). JOBS sets the build's parallelism (4 unless
# told); KEEP_LOG names a file to keep the build's log in. Fails on the
# first problem.
set -euo pipefail

src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
jobs=${JOBS:-4}
user=lexicut-build
work=$(mktemp -d)
installed=
cleanup() {
    [ -z "$installed" ] || dpkg --purge lexicut >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
[ -z "${KEEP_LOG:-}" ] || trap 'cp "$work/build.log" "$KEEP_LOG"; cleanup' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() {
    echo "== $*"
}

[ "$(id -u)" -eq 0 ] || fail "run as root: it makes a user, and installs the package"
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
as_user() {
    # A login of the user's own: its HOME, its PATH, no CI of ours.
    runuser -u "$user" -- env -i HOME="/home/$user" PATH=/usr/local/bin:/usr/bin:/bin LC_ALL=C.UTF-8 "$@"
}

step "the source tree, copied where $user may write"
# What git tracks, and what it would track, without the build folders.
tree=$work/lexicut
mkdir -p "$tree"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z -co --exclude-standard) | (cd "$src" && tar --null -cf - -T -) | tar -xf - -C "$tree"
else
    (cd "$src" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$tree"
fi
chown "$user:" "$work"
chown -R "$user:" "$tree"
version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
echo "lexicut $version, $arch"

step "dpkg-buildpackage -us -uc as $user"
log=$work/build.log
if ! (cd "$tree" && as_user DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) >"$log" 2>&1; then
    tail -n 80 "$log"
    fail "dpkg-buildpackage"
fi
grep -E '^[0-9]+% tests passed' "$log" || fail "dh_auto_test ran no tests"
echo "skipped as $user: $(grep -c '\*\*\*Skipped' "$log" || true)"
deb=$work/lexicut_${version}_${arch}.deb
changes=$work/lexicut_${version}_${arch}.changes
[ -f "$deb" ] && [ -f "$changes" ] || fail "no $deb and $changes"

step "the same package from another folder, at another time, under umask 077"
# dpkg-buildpackage takes SOURCE_DATE_EPOCH from debian/changelog, and
# Debian's flags map the build folder out of the compiler's output. The
# tests are not run again (nocheck): they build nothing into the package.
again=$work/again/elsewhere
mkdir -p "$again"
cp -a "$tree/." "$again/"
(cd "$again" && as_user debian/rules clean) >/dev/null 2>&1
chown -R "$user:" "$work/again"
if ! (cd "$again" && as_user sh -c "umask 077 && DEB_BUILD_OPTIONS='parallel=$jobs nocheck' dpkg-buildpackage -us -uc -b") >"$work/again.log" 2>&1; then
    tail -n 60 "$work/again.log"
    fail "the second dpkg-buildpackage"
fi
for built in "$work"/*.deb; do
    cmp "$built" "$work/again/$(basename "$built")" || fail "two builds give different packages: $(basename "$built")"
    echo "$(basename "$built"): the same bytes from both"
done

step "blhc on the build log"
blhc --all "$log" >"$work/blhc.log" 2>&1 || { cat "$work/blhc.log"; fail "blhc"; }
echo "blhc: clean"

step "the tests under fakeroot, as $user"
# fakeroot says uid 0 but gives none of root's powers: a test that needs
# them must skip, not fail.
objdir=$(cd "$tree" && find . -maxdepth 1 -type d -name 'obj-*' | head -n 1)
[ -n "$objdir" ] || fail "no build folder of dh in the tree"
if ! (cd "$tree" && as_user fakeroot -- ctest --test-dir "$objdir" -j "$jobs" --output-on-failure) >"$work/fakeroot.log" 2>&1; then
    grep -B2 -A40 "Failure$" "$work/fakeroot.log" || tail -n 100 "$work/fakeroot.log"
    fail "a test failed under fakeroot"
fi
grep -E '^[0-9]+% tests passed' "$work/fakeroot.log"

step "lintian on the .changes"
# Every tag counts, down to the informational, pedantic and experimental
# ones.
lintian -I -E --pedantic "$changes" 2>&1 | grep -v '^running with root privileges' >"$work/lintian.tags" || true
if [ -s "$work/lintian.tags" ]; then
    cat "$work/lintian.tags"
    fail "lintian tags the source package"
fi
echo "lintian: no tags"

step "the package"
[ "$(dpkg-deb -f "$deb" Depends | sed 's/ (.*//')" = libc6 ] || fail "Depends is $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -x "$deb" "$work/unpacked"
hardening-check --nocfprotection "$work/unpacked/usr/bin/lexicut" || fail "the packaged tool is not hardened"
# The installed README's links lead to files installed beside it.
doc=$work/unpacked/usr/share/doc/lexicut
for target in $(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/'); do
    [ -f "$doc/$target" ] || fail "the installed README links to $target, which is not installed"
done

step "the autopkgtest's tests against the installed package"
dpkg -i "$deb" >/dev/null
installed=1
[ "$(command -v lexicut)" = /usr/bin/lexicut ] || fail "lexicut is not installed as /usr/bin/lexicut"
tests=$(sed -n 's/^Tests: *//p' "$tree/debian/tests/control")
[ -n "$tests" ] || fail "debian/tests/control names no test"
for t in $tests; do
    mkdir -p "$work/autopkgtest/$t"
    if ! (cd "$tree" && AUTOPKGTEST_TMP="$work/autopkgtest/$t" JOBS=$jobs "debian/tests/$t") >"$work/$t.log" 2>&1; then
        tail -n 60 "$work/$t.log"
        fail "autopkgtest $t"
    fi
    grep -E '^[0-9]+% tests passed' "$work/$t.log" || fail "autopkgtest $t ran no tests"
done

echo "debian test passed"

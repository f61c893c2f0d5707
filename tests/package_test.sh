#!/usr/bin/env bash
# Installs the tool as a user would, builds its Debian package, runs what
# was installed or unpacked on the shipped sample, and uninstalls.
#
#   tests/package_test.sh [SOURCE_DIR]
#
# Needs cmake, g++, GoogleTest, groff, man, mandoc, lintian, dpkg-dev,
# devscripts (hardening-check), file and readelf.
# Builds in a temporary folder of its own, which it removes; JOBS sets the
# build's parallelism (4 unless told). Fails on the first problem.
set -euo pipefail

src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
# The facts the sources write once: the version, the manual page's
# sections, the exit statuses, the contact.
. "$src/tests/source_facts.sh"
jobs=${JOBS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() {
    echo "== $*"
}

# Fails unless the file of the first argument is empty, showing it if not.
expect_empty() {
    local what=$1 file=$2
    if [ -s "$file" ]; then
        cat "$file" >&2
        fail "$what"
    fi
}

# Fails if the tool of the first argument loads any of the C++ runtime when
# it starts: it needs only the C library. Shows what it loads.
loads_only_libc() {
    local tool=$1 needed
    needed=$(readelf -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    echo "$tool loads: $needed"
    case " $needed" in
    *" libc.so"*) ;;
    *) fail "$tool: no libc among NEEDED: $needed" ;;
    esac
    case " $needed" in
    *" libstdc++"* | *" libgcc_s"* | *" libm."* | *" libc++"*) fail "$tool loads the C++ runtime: $needed" ;;
    esac
}

# Fails unless every link of the Markdown file of the first argument to a
# file (not an anchor, not an address) leads to a file beside it: a README
# installed with links to what was not installed would mislead its reader.
links_lead_somewhere() {
    local page=$1 dir target count=0
    dir=$(dirname "$page")
    while read -r target; do
        target=${target%%#*}
        [ -n "$target" ] || continue
        [[ $target == *://* || $target == mailto:* ]] && continue
        [ -f "$dir/$target" ] || fail "$page links to $target, which is not installed"
        count=$((count + 1))
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/')
    echo "$page: $count link(s), each to an installed file"
}

# Runs a built lexicut on the sample in a fresh folder: it must end with
# status 0 and the count of the sample's lines, and the ABC set must hold
# every line of the sample once, with its CR LF.
run_on_sample() {
    local tool=$1 dir
    dir=$(mktemp -d "$work/run.XXXXXX")
    local sample=$src/examples/sample.dic
    # The sample's text ends at its Ctrl-Z, which stands on a line of its own.
    LC_ALL=C sed -n '/\x1a/q;p' "$sample" >"$work/sample.lines"
    local lines
    lines=$(wc -l <"$work/sample.lines")
    [ "$lines" -gt 0 ] || fail "no lines in $sample"

    local status=0
    (cd "$dir" && "$tool" "$sample") >"$work/run.out" 2>"$work/run.err" || status=$?
    [ "$status" -eq 0 ] || fail "$tool on the sample: status $status"
    expect_empty "$tool wrote to standard error" "$work/run.err"
    printf '\a\n%d line(s) total\n' "$lines" >"$work/run.expected"
    cmp -s "$work/run.expected" "$work/run.out" || fail "$tool printed: $(od -c "$work/run.out")"

    compgen -G "$dir/*.txt" >/dev/null || fail "$tool wrote no file of the ABC set"
    local written
    written=$(cat "$dir"/*.txt | wc -l)
    [ "$written" -eq "$lines" ] || fail "$tool wrote $written lines, the sample has $lines"
    cat "$dir"/*.txt | LC_ALL=C sort >"$work/set.sorted"
    LC_ALL=C sort "$work/sample.lines" >"$work/sample.sorted"
    cmp -s "$work/sample.sorted" "$work/set.sorted" || fail "$tool: the ABC set differs from the sample's lines"
    echo "$tool: $lines lines, status 0"
}

# The manual page must render without a warning from groff, man and mandoc.
check_manual() {
    local page=$1
    groff -man -ww -z "$page" >"$work/man.log" 2>&1
    expect_empty "groff warns about $page" "$work/man.log"
    groff -t -man -ww -z "$page" >"$work/man.log" 2>&1
    expect_empty "groff with tbl warns about $page" "$work/man.log"
    LC_ALL=C man --warnings -l "$page" >/dev/null 2>"$work/man.log"
    expect_empty "man in the C locale warns about $page" "$work/man.log"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.txt" 2>"$work/man.log"
    expect_empty "man warns about $page" "$work/man.log"
    grep -q '^EXIT STATUS' "$work/man.txt" || fail "man did not render $page"
    mandoc -Tlint "$page" >"$work/man.log" 2>&1 || true
    expect_empty "mandoc warns about $page" "$work/man.log"
}

# Fails unless hardening-check finds PIE, the stack protector, FORTIFY,
# RELRO and BIND_NOW in the tool. Control flow stays "no" on a system whose
# C library's start files lack its marks, which is not the tool's to mend.
hardened() {
    local tool=$1
    hardening-check --nocfprotection "$tool" >"$work/hardening.log" 2>&1 || { cat "$work/hardening.log"; fail "$tool is not hardened"; }
    echo "$tool: hardened"
}

step "configure and build, the tests too, with Debian's build flags as the environment gives them"
# CPPFLAGS as a packager's machine has them apart: the build takes them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build=$work/build
CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$src" -B "$build" -DLEXICUT_TESTS=ON -DLEXICUT_WERROR=ON >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
grep -q -- '-D_FORTIFY_SOURCE=2' "$build/app/CMakeFiles/lexicut.dir/flags.make" || fail "the build did not take CPPFLAGS"
version=$(project_version "$build") || fail "no project version"
echo "project version $version"

step "cmake --install into a temporary prefix"
# Before any install the build has no manifest, and uninstall must say so.
if cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1; then
    cat "$work/uninstall.log"
    fail "uninstall succeeded before anything was installed"
fi
grep -q 'Nothing to uninstall' "$work/uninstall.log" || { cat "$work/uninstall.log"; fail "uninstall without a manifest"; }
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/lexicut share/man/man1/lexicut.1 share/doc/lexicut/README.md share/doc/lexicut/LICENSE \
         share/doc/lexicut/NEWS share/doc/lexicut/examples/sample.dic share/doc/lexicut/performance.md; do
    [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done
[ -x "$prefix/bin/lexicut" ] || fail "the installed lexicut is not executable"
for f in share/man/man1/lexicut.1.gz share/doc/lexicut/copyright share/doc/lexicut/changelog.gz; do
    [ ! -e "$prefix/$f" ] || fail "cmake --install installed the package's own $f"
done
run_on_sample "$prefix/bin/lexicut"
loads_only_libc "$prefix/bin/lexicut"
hardened "$prefix/bin/lexicut"
links_lead_somewhere "$prefix/share/doc/lexicut/README.md"
links_lead_somewhere "$prefix/share/doc/lexicut/performance.md"

step "one version everywhere: the banner, the manual page, the changelog"
# The banner names the major and minor version: 1.1.1 is a release of 1.1.
banner=$("$prefix/bin/lexicut" -h | sed -n 3p)
[ "$banner" = "-*- Lexicut $(echo "$version" | cut -d. -f1,2) -*-" ] || fail "banner is '$banner' for the release $version"
grep -q "^\.TH LEXICUT 1 .* \"lexicut $version\"" "$prefix/share/man/man1/lexicut.1" || fail "the manual page is not of version $version"
changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "debian/changelog's last entry is $changelog_version, not $version"
grep -q "^$version, " "$src/NEWS" || fail "NEWS has no entry for $version"

step "the manual page"
check_manual "$prefix/share/man/man1/lexicut.1"
page=$prefix/share/man/man1/lexicut.1
# The sections as doc/lexicut.1.in has them, each in the installed page.
sections=0
while read -r section; do
    grep -qF ".SH $section" "$page" || grep -qF ".SH \"$section\"" "$page" || fail "the manual page has no $section"
    sections=$((sections + 1))
done < <(manual_sections)
[ "$sections" -ge 5 ] || fail "doc/lexicut.1.in has $sections sections"
echo "the manual page: $sections sections"
# Every status the tool can end with has its row: status, then 256 + status.
statuses=$(failure_statuses) || fail "no statuses found"
for s in $statuses; do
    grep -q "^\\\\-$s	$((256 - s))	Fatal: " "$page" || fail "the manual page has no row for status -$s"
done

step "cpack -G DEB"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${#debs[@]} packages"
deb=${debs[0]}
echo "$(basename "$deb")"
# The checksum beside it, as a user checks it.
[ -f "$deb.sha256" ] || fail "no $(basename "$deb").sha256 beside the package"
(cd "$(dirname "$deb")" && sha256sum -c "$(basename "$deb").sha256") || fail "the checksum does not check"
[ "$(wc -l <"$deb.sha256")" -eq 1 ] && grep -q " $(basename "$deb")\$" "$deb.sha256" || fail "the checksum file is not of the package alone: $(cat "$deb.sha256")"
step "lintian"
lintian_status=0
# Every tag counts, down to the informational and pedantic ones.
lintian -I -E --pedantic "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" >"$work/lintian.tags" || true
[ "$lintian_status" -eq 0 ] || { cat "$work/lintian.tags"; fail "lintian: status $lintian_status"; }
expect_empty "lintian tags the package" "$work/lintian.tags"
echo "lintian: no tags"

step "the package's fields and files"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lexicut ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Section)" = text ] || fail "Section is $(field Section)"
# The description is the source package's, word for word.
[ "$(field Description)" = "$(sed -n '/^Description: /,/^$/p' "$src/debian/control" | sed '1s/^Description: //; /^$/d')" ] ||
    fail "the Description is not debian/control's: $(field Description)"
maintainer=$(contact) || fail "no contact"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is $(field Maintainer), not debian/control's $maintainer"
field Depends | grep -q 'libc6 (>= ' || fail "Depends lacks libc6: $(field Depends)"
# The tool loads no C++ runtime, so the package needs none.
! field Depends | grep -Eq 'libstdc\+\+|libgcc' || fail "Depends names the C++ runtime: $(field Depends)"
echo "Depends: $(field Depends)"
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
for f in usr/bin/lexicut usr/share/man/man1/lexicut.1.gz usr/share/doc/lexicut/copyright \
         usr/share/doc/lexicut/changelog.gz usr/share/doc/lexicut/README.md usr/share/doc/lexicut/NEWS \
         usr/share/doc/lexicut/examples/sample.dic usr/share/doc/lexicut/performance.md; do
    [ -f "$unpacked/$f" ] || fail "the package lacks $f"
done
for f in usr/share/man/man1/lexicut.1 usr/share/doc/lexicut/LICENSE; do
    [ ! -e "$unpacked/$f" ] || fail "the package holds $f besides the Debian form of it"
done
file "$unpacked/usr/bin/lexicut" | grep -q ', stripped' || fail "the packaged lexicut is not stripped"
zcat "$unpacked/usr/share/man/man1/lexicut.1.gz" | cmp -s - "$page" || fail "the packaged manual page differs from the installed one"
cmp -s "$src/LICENSE" "$unpacked/usr/share/doc/lexicut/copyright" || fail "the copyright file is not the LICENSE"
LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$unpacked/usr/share/man/man1/lexicut.1.gz" >/dev/null 2>"$work/man.log"
expect_empty "man warns about the packaged manual page" "$work/man.log"
run_on_sample "$unpacked/usr/bin/lexicut"
loads_only_libc "$unpacked/usr/bin/lexicut"
hardened "$unpacked/usr/bin/lexicut"
links_lead_somewhere "$unpacked/usr/share/doc/lexicut/README.md"

step "the same package from another folder, at another time, under umask 077"
# A copy of the sources elsewhere, built without SOURCE_DATE_EPOCH: the
# build takes the release's date from debian/changelog, and the folders of
# the package are 0755 all the same. The build's own flags, not Debian's.
dpkg-deb -c "$deb" >"$work/listing"
grep -v '^drwxr-xr-x root/root \|^-rw-r--r-- root/root \|^-rwxr-xr-x root/root ' "$work/listing" >"$work/odd" || true
expect_empty "the package holds entries of other modes or owners" "$work/odd"
again=$work/again
mkdir -p "$again/src"
(cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$again/src"
for round in first again; do
    # From the sources under umask 077, then from the copy under 022.
    if [ $round = first ]; then from=$src; to=$work/build-plain; else from=$again/src; to=$again/build; fi
    (
        if [ $round = first ]; then umask 077; else umask 022; fi
        unset SOURCE_DATE_EPOCH CPPFLAGS CXXFLAGS LDFLAGS DEB_BUILD_MAINT_OPTIONS
        cmake -S "$from" -B "$to" -DLEXICUT_TESTS=OFF >/dev/null
        cmake --build "$to" -j "$jobs" >/dev/null
        cd "$to" && cpack -G DEB >/dev/null
    ) || fail "the $round plain build and its package"
done
a=("$work"/build-plain/*.deb) b=("$again"/build/*.deb)
cmp "${a[0]}" "${b[0]}" || {
    diff <(dpkg-deb -c "${a[0]}") <(dpkg-deb -c "${b[0]}") || true
    fail "two builds of one source give different packages"
}
cmp "${a[0]}.sha256" "${b[0]}.sha256" || fail "two builds of one source give different checksums"
dpkg-deb -c "${a[0]}" | grep -v '^drwxr-xr-x root/root \|^-rw-r--r-- root/root \|^-rwxr-xr-x root/root ' >"$work/odd" || true
expect_empty "under umask 077 the package holds entries of other modes" "$work/odd"
echo "$(basename "${a[0]}"): the same bytes from $src under umask 077 and from $again/src under 022"

step "cmake --build --target uninstall, after the package was made"
# Files of other programs beside the tool's, in a folder it shares with them
# and in one of their own: uninstall must leave each of them, and every
# folder it shares, even one it leaves empty (share/man/man1), and take away
# every file of the tool and its doc folder.
others=(bin/other share/doc/other/README share/doc/other/lexicut.txt)
for f in "${others[@]}"; do
    mkdir -p "$(dirname "$prefix/$f")"
    echo "not lexicut's" >"$prefix/$f"
done
ln -s other "$prefix/bin/other-link"
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "uninstall"; }
left=$(cd "$prefix" && find . ! -type d | LC_ALL=C sort | tr '\n' ' ')
want=$(printf './%s\n' "${others[@]}" bin/other-link | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "$want" ] || fail "after uninstall the prefix holds $left, not only the other programs' $want"
for f in "${others[@]}"; do
    [ "$(cat "$prefix/$f")" = "not lexicut's" ] || fail "uninstall changed $f"
done
[ ! -e "$prefix/share/doc/lexicut" ] || fail "uninstall left share/doc/lexicut"
for d in bin share/man/man1 share/doc; do
    [ -d "$prefix/$d" ] || fail "uninstall removed the shared folder $d"
done
echo "uninstall: $(grep -c 'Removing: ' "$work/uninstall.log") file(s) and folder(s) removed, the other programs' files kept"
cmake --build "$build" --target uninstall >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "a second uninstall"; }
grep -q 'Uninstalled: 0 file(s) removed' "$work/uninstall.log" || { cat "$work/uninstall.log"; fail "a second uninstall removed something"; }

echo "package test passed"

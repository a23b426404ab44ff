#!/usr/bin/env bash
# Installing the build tree as a system component, checked from outside the tree.
#
#   install_test.sh install BUILD SOURCE   cmake --install into a temporary DESTDIR; a C program
#                                          built with pkg-config (and one with find_package)
#                                          against the installed headers reads and writes a
#                                          settings key through the installed shared library;
#                                          the library's dynamic table holds the public
#                                          operations and no C++ symbol; updater runs from
#                                          the installed tree
#   install_test.sh manpages SOURCE        every manual page renders with man -l, warnings on
#   install_test.sh packages BUILD         the Debian packages build, hold the expected files
#                                          and dependencies, dpkg unpacks them (into a
#                                          separate root) and updater -h runs from there;
#                                          with ORBO_TEST_SYSTEM_INSTALL=1 (root, a machine
#                                          that may be changed) also dpkg -i on the machine
#
# Tools come from the environment: CMAKE, CPACK, CC, NM, READELF.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orbo-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The function names declared ORBO_API in the headers of folder $1, one per line.
declared_operations() {
    # Comments and preprocessor lines out, declarations on one line.
    cat "$1"/*.h | perl -0777 -pe 's{/\*.*?\*/}{}gs; s{^\s*#.*$}{}mg; s{\s+}{ }g' |
        grep -o 'ORBO_API [^(;]*(' | sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*) *\($/\1/' |
        sort -u
}

# Checks the dynamic symbol table of the shared library $1 against the headers in $2 and the
# archive $3: every declared operation and every C function the archive defines is exported,
# and nothing with C++ linkage is.
check_exports() {
    local lib=$1 headers=$2 archive=$3
    "$NM" -D --defined-only "$lib" | awk '{print $NF}' | sort -u >"$tmp/exported"
    if grep '^_Z' "$tmp/exported" >"$tmp/cxx"; then
        fail "C++ symbols in the dynamic table of $lib: $(head -5 "$tmp/cxx" | tr '\n' ' ')"
    fi
    declared_operations "$headers" >"$tmp/declared"
    [ -s "$tmp/declared" ] || fail "no ORBO_API operation found in $headers"
    if comm -23 "$tmp/declared" "$tmp/exported" | grep . >"$tmp/missing"; then
        fail "declared but not exported by $lib: $(tr '\n' ' ' <"$tmp/missing")"
    fi
    # A C function of the library that its header forgot to mark would be hidden.
    "$NM" --defined-only -g "$archive" 2>/dev/null | awk '$2 == "T" && $3 !~ /^_Z/ {print $3}' |
        sort -u >"$tmp/c_functions"
    if comm -23 "$tmp/c_functions" "$tmp/exported" | grep . >"$tmp/hidden"; then
        fail "C functions of the library missing from $lib (mark them ORBO_API): $(tr '\n' ' ' <"$tmp/hidden")"
    fi
}

test_install() {
    local build=$1 source=$2
    local dest=$tmp/dest prefix=/usr
    DESTDIR=$dest "$CMAKE" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
        { cat "$tmp/install.log"; fail "cmake --install"; }
    local libdir
    libdir=$(dirname "$(find "$dest$prefix" -name 'orbo.pc' -path '*/pkgconfig/*' | head -1)")
    libdir=${libdir%/pkgconfig}
    [ -d "$libdir" ] || fail "no orbo.pc installed"

    for f in sbin/updater bin/helpsearch include/orbo/oblib.h include/orbo/orbo_api.h \
        share/man/man8/updater.8.gz share/man/man1/helpsearch.1.gz; do
        [ -e "$dest$prefix/$f" ] || fail "not installed: $prefix/$f"
    done
    for f in liborbo.a liborbo.so cmake/orbo/orboConfig.cmake cmake/orbo/orboConfigVersion.cmake; do
        [ -e "$libdir/$f" ] || fail "not installed: ${libdir#"$dest"}/$f"
    done
    # Every public header of the tree, and the developer tools only when asked for.
    for h in "$source"/sdk/include/*.h; do
        [ -e "$dest$prefix/include/orbo/$(basename "$h")" ] || fail "header not installed: $h"
    done
    for t in orbosim orbosign; do
        [ ! -e "$dest$prefix/bin/$t" ] || fail "$t installed without ORBO_INSTALL_DEVTOOLS"
    done
    # The installed manual pages are the tree's.
    zcat "$dest$prefix/share/man/man8/updater.8.gz" | cmp -s - "$source/man/updater.8" ||
        fail "the installed updater.8.gz differs from man/updater.8"

    # The shared library: a soname with the major version, a link to it for the linker.
    local soname
    soname=$("$READELF" -d "$libdir/liborbo.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ "$soname" =~ ^liborbo\.so\.[0-9]+$ ]] || fail "soname is '$soname'"
    [ -L "$libdir/liborbo.so" ] || fail "liborbo.so is not a link"
    [ -e "$libdir/$soname" ] || fail "$soname missing"
    check_exports "$libdir/$soname" "$dest$prefix/include/orbo" "$libdir/liborbo.a"

    # pkg-config, from outside the tree.
    local pc_flags
    pc_flags=$(PKG_CONFIG_SYSROOT_DIR=$dest PKG_CONFIG_PATH=$libdir/pkgconfig \
        pkg-config --cflags --libs orbo) || fail "pkg-config --cflags --libs orbo"
    mkdir -p "$tmp/outside"
    cp "$source/tests/install/consumer/consumer.c" "$tmp/outside/"
    # shellcheck disable=SC2086 # the flags are words
    "$CC" -std=c11 -Wall -Werror -o "$tmp/outside/consumer" "$tmp/outside/consumer.c" $pc_flags ||
        fail "compiling against the installed headers with: $pc_flags"
    "$READELF" -d "$tmp/outside/consumer" | grep -q "NEEDED.*\[$soname\]" ||
        fail "the program does not link $soname"

    local root=$tmp/root out loaded
    mkdir -p "$root/etc"
    out=$(ORBO_SYSROOT=$root LD_LIBRARY_PATH=$libdir "$tmp/outside/consumer" /etc/consumer.conf \
        greeting 'hello world') || fail "the program failed against the installed library"
    [ "$out" = "hello world" ] || fail "the program read '$out'"
    grep -qx 'greeting=hello world' "$root/etc/consumer.conf" ||
        fail "settings file holds: $(cat "$root/etc/consumer.conf")"
    loaded=$(LD_LIBRARY_PATH=$libdir ldd "$tmp/outside/consumer" | awk -v so="$soname" '$1 == so {print $3}')
    [ "$loaded" = "$libdir/$soname" ] || fail "the program loads '$loaded', not the installed $soname"

    # find_package, from outside the tree: the shared and the static library.
    if ! "$CMAKE" -S "$source/tests/install/consumer" -B "$tmp/consumer-build" \
        -DCMAKE_PREFIX_PATH="$dest$prefix" -DCMAKE_C_COMPILER="$CC" >"$tmp/consumer.log" 2>&1 ||
        ! "$CMAKE" --build "$tmp/consumer-build" >>"$tmp/consumer.log" 2>&1; then
        cat "$tmp/consumer.log"
        fail "find_package(orbo) project"
    fi
    for p in consumer consumer_static; do
        out=$(ORBO_SYSROOT=$root LD_LIBRARY_PATH=$libdir "$tmp/consumer-build/$p" \
            /etc/consumer.conf greeting "from $p") || fail "$p failed"
        [ "$out" = "from $p" ] || fail "$p read '$out'"
    done

    # The installed updater and orboverify carry the library inside them: they need no liborbo
    # and have no run path (a run path would name folders relative to wherever the program
    # lies, a package folder among them).
    mkdir -p "$root/tmp" "$root/var/log"
    ORBO_SYSROOT=$root "$dest$prefix/sbin/updater" -h >"$tmp/usage" || fail "installed updater -h"
    grep -q 'updater \[-h\]\[-g\]\[-v vol\]' "$tmp/usage" || fail "updater -h printed: $(cat "$tmp/usage")"
    for p in updater orboverify; do
        "$READELF" -d "$dest$prefix/sbin/$p" >"$tmp/dynamic"
        if grep -E 'RPATH|RUNPATH' "$tmp/dynamic"; then fail "installed $p has a run path"; fi
        if grep -q "NEEDED.*liborbo" "$tmp/dynamic"; then fail "installed $p needs liborbo"; fi
    done
    echo "install: ok ($soname, $(wc -l <"$tmp/declared") operations exported)"
}

test_manpages() {
    local source=$1 page
    for page in "$source"/man/*.[1-9]; do
        # man -l with every groff warning (w): anything on standard error is a fault of the page
        # (man drops groff's standard error when its output is not a terminal, unless told).
        MAN_KEEP_STDERR=1 LC_ALL=C.UTF-8 MANWIDTH=80 \
            man --warnings=w -E UTF-8 -l "$page" >"$tmp/out" 2>"$tmp/err" ||
            fail "man -l $page failed: $(cat "$tmp/err")"
        [ ! -s "$tmp/err" ] || fail "$page: $(cat "$tmp/err")"
        grep -q '^NAME' "$tmp/out" || fail "$page renders without a NAME section"
    done
    echo "manpages: ok"
}

test_packages() {
    local build=$1
    (cd "$tmp" && "$CPACK" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg") \
        >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack -G DEB"; }
    local runtime dev
    runtime=$(ls "$tmp"/pkg/orbo_*.deb) || fail "no runtime package"
    dev=$(ls "$tmp"/pkg/orbo-dev_*.deb) || fail "no -dev package"

    dpkg-deb --contents "$runtime" | awk '{print $6}' >"$tmp/runtime.list"
    dpkg-deb --contents "$dev" | awk '{print $6}' >"$tmp/dev.list"
    for f in /usr/sbin/updater /usr/bin/helpsearch '/usr/lib/.*liborbo\.so\.[0-9]+' \
        '/usr/share/man/man8/updater\.8\.gz' '/usr/share/man/man1/helpsearch\.1\.gz'; do
        grep -Eq "^\.$f" "$tmp/runtime.list" || fail "runtime package lacks $f"
    done
    for f in /usr/include/orbo/oblib.h '/usr/lib/.*pkgconfig/orbo\.pc' '/usr/lib/.*liborbo\.so$' \
        '/usr/lib/.*liborbo\.a' '/usr/lib/.*cmake/orbo/orboConfig\.cmake'; do
        grep -Eq "^\.$f" "$tmp/dev.list" || fail "-dev package lacks $f"
    done
    if grep -E 'include/|pkgconfig|\.a$|liborbo\.so$' "$tmp/runtime.list"; then
        fail "development files in the runtime package"
    fi

    # Dependencies: found by dpkg-shlibdeps for the runtime, the runtime for -dev.
    local depends
    depends=$(dpkg-deb -f "$runtime" Depends)
    for d in libc6 'libstdc\+\+6' 'libicu[0-9]+' 'libxapian[0-9]+' 'libssl[0-9.]+'; do
        echo "$depends" | grep -Eq "(^|, )$d( |,|$)" || fail "runtime Depends lacks $d: $depends"
    done
    dpkg-deb -f "$dev" Depends | grep -Eq '(^|, )orbo \(= ' ||
        fail "-dev does not depend on the runtime: $(dpkg-deb -f "$dev" Depends)"

    # The runtime package refreshes the loader's cache after installing and removing.
    dpkg-deb -e "$runtime" "$tmp/control"
    grep -qx 'activate-noawait ldconfig' "$tmp/control/triggers" ||
        fail "the runtime package does not trigger ldconfig"
    grep -q '^liborbo ' "$tmp/control/shlibs" || fail "the runtime package has no shlibs entry"

    # Debian's own checker finds no error in either package.
    command -v lintian >/dev/null || fail "lintian is missing: run scripts/setup"
    lintian --tag-display-limit 0 "$runtime" "$dev" >"$tmp/lintian.log" 2>&1 || true
    if grep -E '^E: ' "$tmp/lintian.log"; then fail "lintian reports errors"; fi

    # dpkg unpacks both into a root of their own (its maintainer scripts would work on this
    # machine's loader cache, so they are not run); the installed updater runs there.
    local sys=$tmp/sys
    mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates"
    touch "$sys/var/lib/dpkg/status"
    dpkg --force-not-root --force-depends --root="$sys" --log=/dev/null \
        --unpack "$runtime" "$dev" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --unpack"; }
    dpkg --root="$sys" -L orbo orbo-dev >"$tmp/installed" 2>/dev/null || fail "dpkg -L"
    for f in /usr/sbin/updater /usr/include/orbo/oblib.h; do
        grep -qx "$f" "$tmp/installed" || fail "dpkg does not list $f as installed"
    done
    mkdir -p "$tmp/unit/tmp" "$tmp/unit/var/log"
    ORBO_SYSROOT=$tmp/unit "$sys/usr/sbin/updater" -h >"$tmp/usage" || fail "packaged updater -h"
    grep -q 'updater \[-h\]\[-g\]\[-v vol\]' "$tmp/usage" || fail "updater -h printed: $(cat "$tmp/usage")"

    # On a machine that may be changed (a CI container: ORBO_TEST_SYSTEM_INSTALL=1, as root),
    # the packages are installed for real, updater -h runs from /usr/sbin, and they are purged.
    if [ "${ORBO_TEST_SYSTEM_INSTALL:-0}" = 1 ]; then
        [ "$(id -u)" -eq 0 ] || fail "ORBO_TEST_SYSTEM_INSTALL needs root"
        [ "$(dpkg-query -W -f='${db:Status-Status}' orbo 2>/dev/null)" != installed ] ||
            fail "orbo is already installed on this machine"
        trap 'dpkg --purge orbo-dev orbo >/dev/null 2>&1; rm -rf "$tmp"' EXIT
        dpkg -i "$runtime" "$dev" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i"; }
        ORBO_SYSROOT=$tmp/unit /usr/sbin/updater -h >"$tmp/usage" || fail "installed updater -h"
        grep -q 'updater \[-h\]\[-g\]\[-v vol\]' "$tmp/usage" || fail "updater -h printed: $(cat "$tmp/usage")"
        dpkg --purge orbo-dev orbo >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg --purge"; }
        [ ! -e /usr/sbin/updater ] || fail "/usr/sbin/updater left after purging"
    fi
    echo "packages: ok ($(basename "$runtime"), $(basename "$dev"))"
}

case "${1:-}" in
    install) test_install "$2" "$3" ;;
    manpages) test_manpages "$2" ;;
    packages) test_packages "$2" ;;
    *) fail "usage: $0 install BUILD SOURCE | manpages SOURCE | packages BUILD" ;;
esac

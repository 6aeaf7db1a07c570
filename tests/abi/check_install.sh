#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a temporary prefix, as a user would into a prefix of
# their own, and uses it there: the installed tool runs without
# LD_LIBRARY_PATH (also once the prefix is moved), pkg-config works without
# libxml2's .pc file, and a consumer builds through the CMake package (whose
# version file accepts the same major version only) and through pkg-config.
# A build configured for a system prefix (/usr, as Debian's) installs its
# programs with no run path; they are then run with LD_LIBRARY_PATH.
set -eu
build=$1 consumer=$2 version=$3 configured_prefix=$4
major=${version%%.*}
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(cd "$tmp/prefix" && find lib* -name "libtolvanex_nossl.so.$version" | head -n 1)
libdir=$(dirname "${libdir:-lib/none}")
for f in libtolvanex_nossl.so libtolvanex_nossl.so.$major libtolvanex_nossl.so.$version; do
    test -e "$tmp/prefix/$libdir/$f" || fail "missing $f"
done
test -f "$tmp/prefix/include/tolvanex.h" || fail "missing header"

# The tool, run with no help from the environment, from where it was
# installed and from a moved copy of the prefix.
case $configured_prefix in
/ | /usr)
    if readelf -d "$tmp/prefix/bin/tolvanex" | grep -q 'R.*PATH'; then
        fail "tool installed for $configured_prefix carries a run path"
    fi
    export LD_LIBRARY_PATH="$tmp/prefix/$libdir:$tmp/moved/$libdir"
    unset_ld=
    ;;
*)
    readelf -d "$tmp/prefix/bin/tolvanex" | grep -q "R.*PATH.*\[\$ORIGIN/\.\./$libdir\]" ||
        fail "installed tool lacks the relative run path"
    unset_ld="-u LD_LIBRARY_PATH"
    ;;
esac
if readelf -d "$tmp/prefix/$libdir/libtolvanex_nossl.so.$version" | grep -q 'R.*PATH'; then
    fail "installed library carries a run path"
fi
env $unset_ld "$tmp/prefix/bin/tolvanex" --help >/dev/null || fail "installed tool does not run"
mv "$tmp/prefix" "$tmp/moved"
env $unset_ld "$tmp/moved/bin/tolvanex" --help >/dev/null || fail "moved tool does not run"
mv "$tmp/moved" "$tmp/prefix"

# pkg-config sees only this prefix: libxml-2.0.pc is out of its reach, and
# the header needs none of it.
pc() { PKG_CONFIG_LIBDIR="$tmp/prefix/$libdir/pkgconfig" PKG_CONFIG_PATH= pkg-config "$@"; }
test "$(pc --modversion tolvanex)" = "$version" || fail "tolvanex.pc has version $(pc --modversion tolvanex)"
cflags=$(pc --cflags tolvanex | sed "s/ *\$//") || fail "pkg-config --cflags tolvanex failed"
if PKG_CONFIG_LIBDIR="$tmp/prefix/$libdir/pkgconfig" pkg-config --exists libxml-2.0; then
    fail "libxml2's .pc file is visible: the check above proves nothing"
fi
case $configured_prefix in
/usr)
    # A system build names the system's directories plainly, which
    # pkg-config drops; the consumer finds this prefix's files by hand.
    test "$(pc --variable=includedir tolvanex)" = /usr/include ||
        fail "includedir of a /usr build is $(pc --variable=includedir tolvanex)"
    test "$(pc --variable=libdir tolvanex)" = "/usr/$libdir" ||
        fail "libdir of a /usr build is $(pc --variable=libdir tolvanex)"
    test -z "$cflags" || fail "cflags of a /usr build are not dropped: $cflags"
    libs=$(pc --libs tolvanex | sed "s/ *\$//")
    test "$libs" = -ltolvanex_nossl || fail "libs of a /usr build are not plain: $libs"
    pc_cflags="-I$tmp/prefix/include" pc_libs="-L$tmp/prefix/$libdir $libs"
    pc_libdir="$tmp/prefix/$libdir"
    ;;
*)
    test -f "${cflags#-I}/tolvanex.h" || fail "cflags do not name the header's directory: $cflags"
    pc_cflags=$cflags pc_libs=$(pc --libs tolvanex) pc_libdir=$(pc --variable=libdir tolvanex)
    ;;
esac
cc -std=c99 -Wall -Wextra -Werror -pedantic $pc_cflags \
    "$consumer/consumer.c" -o "$tmp/consumer_pc" $pc_libs -Wl,-rpath,"$pc_libdir"
env -u LD_LIBRARY_PATH "$tmp/consumer_pc" || fail "pkg-config consumer failed"

# The CMake package, asked for the installed major version, then for
# versions it must refuse.
cmake -S "$consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
    -DTOLV_WANT_VERSION="$major" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
LD_LIBRARY_PATH="$tmp/prefix/$libdir" "$tmp/cmake-build/consumer_cmake" || fail "CMake consumer failed"
for want in $((major - 1)) $((major + 1)) "$major.99"; do
    if cmake -S "$consumer" -B "$tmp/cmake-$want" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
        -DTOLV_WANT_VERSION="$want" >"$tmp/cmake-$want.log" 2>&1; then
        fail "find_package(tolvanex $want) accepted version $version"
    fi
    grep -q 'compatible with requested version' "$tmp/cmake-$want.log" || {
        cat "$tmp/cmake-$want.log" >&2
        fail "find_package(tolvanex $want) failed for another reason"
    }
done
echo "installed $version: tool runs from its prefix; consumed through CMake and pkg-config"

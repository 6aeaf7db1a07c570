#!/bin/sh
# Installs the build into a temporary prefix and builds a consumer against it
# through the CMake package and through pkg-config.
set -eu
build=$1 consumer=$2
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
libdir=$(ls -d "$tmp"/prefix/lib* | head -n 1)
for f in libtolvanex_nossl.so libtolvanex_nossl.so.2 libtolvanex_nossl.so.2.0.0; do
    test -e "$libdir/$f" || { echo "missing $f" >&2; exit 1; }
done
test -f "$tmp/prefix/include/tolvanex.h"
grep -q '^Requires.private: libxml-2.0' "$libdir/pkgconfig/tolvanex.pc"

cmake -S "$consumer" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build "$tmp/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$tmp/cmake-build/consumer_cmake"

PKG_CONFIG_PATH="$libdir/pkgconfig" cc -std=c99 -Wall -Wextra -Werror -pedantic \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags tolvanex) \
    "$consumer/consumer.c" -o "$tmp/consumer_pc" \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs tolvanex)
LD_LIBRARY_PATH="$libdir" "$tmp/consumer_pc"
echo "installed package consumed through CMake and pkg-config"

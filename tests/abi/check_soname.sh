#!/bin/sh
# The library carries its SONAME, one version node, and no dependency but
# libxml2 and the C and C++ runtime.
set -eu
lib=$1 version=$2
dir=$(dirname "$lib")
readelf -d "$lib" | grep -q 'SONAME.*\[libtolvanex_nossl\.so\.2\]' || { echo "bad SONAME" >&2; exit 1; }
test -L "$dir/libtolvanex_nossl.so" && test -L "$dir/libtolvanex_nossl.so.2" || { echo "missing links" >&2; exit 1; }
test "$(readlink -f "$dir/libtolvanex_nossl.so")" = "$(readlink -f "$dir/libtolvanex_nossl.so.$version")"
nodes=$(readelf -V "$lib" | grep -c 'Name: TOLVANEX_2' || true)
test "$nodes" -ge 1 || { echo "no TOLVANEX_2 version node" >&2; exit 1; }
unexpected=$(readelf -d "$lib" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' |
    grep -v -E '^(libxml2\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|libc\.so|libasan\.so|libubsan\.so)' || true)
test -z "$unexpected" || { echo "unexpected dependencies: $unexpected" >&2; exit 1; }
echo ok

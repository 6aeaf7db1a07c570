#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The library carries its SONAME, one version node, and no dependency but
# the C library and, when it is not loaded on first use, libxml2 (the
# sanitizers' runtimes aside): no C++ runtime, so a program that loads the
# library starts without libstdc++.
set -eu
lib=$1 version=$2
dir=$(dirname "$lib")
readelf -d "$lib" | grep -q 'SONAME.*\[libtolvanex_nossl\.so\.2\]' || { echo "bad SONAME" >&2; exit 1; }
test -L "$dir/libtolvanex_nossl.so" && test -L "$dir/libtolvanex_nossl.so.2" || { echo "missing links" >&2; exit 1; }
test "$(readlink -f "$dir/libtolvanex_nossl.so")" = "$(readlink -f "$dir/libtolvanex_nossl.so.$version")"
nodes=$(readelf -V "$lib" | grep -c 'Name: TOLVANEX_2' || true)
test "$nodes" -ge 1 || { echo "no TOLVANEX_2 version node" >&2; exit 1; }
needed=$(readelf -d "$lib" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p')
unexpected=$(echo "$needed" | grep -v -E '^(libxml2\.so|libc\.so|libasan\.so|libubsan\.so|libm\.so|libgcc_s\.so|libstdc\+\+\.so)' || true)
test -z "$unexpected" || { echo "unexpected dependencies: $unexpected" >&2; exit 1; }
# The sanitizers' runtimes bring their own needs; a plain build needs only
# libc (and libxml2 where it is linked), and calls nothing of the C++ runtime.
if ! echo "$needed" | grep -q -E '^lib(asan|ubsan)\.so'; then
    extra=$(echo "$needed" | grep -v -E '^(libxml2\.so\.2|libc\.so\.6)$' || true)
    test -z "$extra" || { echo "dependencies beyond libxml2 and libc: $extra" >&2; exit 1; }
    cxx=$(nm -D --undefined-only "$lib" | grep -E 'GLIBCXX|CXXABI|_ZSt' || true)
    test -z "$cxx" || { echo "C++ runtime symbols needed: $cxx" >&2; exit 1; }
fi
# Nothing runs at load that every host would pay for at each start: the
# compiler's processor probe would question the processor in a constructor.
syms=$(nm "$lib" 2>/dev/null || true)
test -n "$syms" || { echo "no symbol table to check for load-time work" >&2; exit 1; }
if echo "$syms" | grep -q -w '__cpu_indicator_init'; then
    echo "the processor is probed at load (__builtin_cpu_supports)" >&2; exit 1
fi
echo ok

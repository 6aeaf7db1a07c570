#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The ABI check against pairs of small libraries: a description of the first,
# the second compared with it. Additions must pass and be listed; each break
# must fail.
set -eu
check=$1 describe=$2
command -v abidw >/dev/null || { echo "abidw not found (abigail-tools)" >&2; exit 77; }
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/include"
cat >"$tmp/include/t.h" <<'H'
#ifdef LAYOUT
struct rec { int a; char *inserted; char *b; };
#else
struct rec { int a; char *b; };
#endif
int f(struct rec *r);
#ifdef PARAM
int g(long x);
#else
int g(int x);
#endif
#ifdef VARTYPE
extern long var;
#else
extern int var;
#endif
int h(void);
H
cat >"$tmp/t.c" <<'C'
#include "t.h"
int f(struct rec *r) { return r->a; }
#ifndef REMOVED
#ifdef PARAM
int g(long x) { return (int)x; }
#else
int g(int x) { return x; }
#endif
#endif
#ifdef VARTYPE
long var = 1;
#else
int var = 1;
#endif
#ifdef ADDED
int h(void) { return 2; }
#endif
C
build() { # name soname map-body cflags...
    name=$1 soname=$2 map=$3
    shift 3
    printf '%s\n' "$map" >"$tmp/$name.map"
    cc -g -O0 -shared -fPIC -ffile-prefix-map="$tmp/"= -I"$tmp/include" "$@" -Wl,-soname,"$soname" \
        -Wl,--version-script="$tmp/$name.map" "$tmp/t.c" -o "$tmp/$name.so"
}
base_map='T_1 { global: f; g; var; local: *; };'
build old libt.so.1 "$base_map"
(cd "$tmp" && "$describe" --describe old.so include) >"$tmp/old.abi"

failures=0
expect() { # pass|fail case-name soname map cflags...
    want=$1 name=$2
    shift 2
    build "$name" "$@"
    if "$check" "$tmp/$name.so" "$tmp/old.abi" "$tmp/include" >"$tmp/$name.log" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$want" ]; then
        echo "case $name: expected $want, got $got" >&2
        cat "$tmp/$name.log" >&2
        failures=$((failures + 1))
    else
        echo "case $name: $got ($(tail -n 1 "$tmp/$name.log" | cut -c1-120))"
    fi
}
expect pass unchanged libt.so.1 "$base_map"
expect pass added libt.so.1 'T_1 { global: f; g; var; local: *; }; T_2 { global: h; } T_1;' -DADDED
expect fail removed-function libt.so.1 'T_1 { global: f; var; local: *; };' -DREMOVED
expect fail record-layout libt.so.1 "$base_map" -DLAYOUT
expect fail parameter-type libt.so.1 "$base_map" -DPARAM
expect fail variable-type libt.so.1 "$base_map" -DVARTYPE
expect fail other-node libt.so.1 'T_1 { global: f; var; local: *; }; T_2 { global: g; } T_1;'
expect fail renamed-node libt.so.1 'T_9 { global: f; g; var; local: *; };'
expect fail soname libt.so.2 "$base_map"
grep -q 'h' "$tmp/added.log" && grep -q 'Added' "$tmp/added.log" || {
    echo "the added function is not reported" >&2
    failures=$((failures + 1))
}
[ "$failures" -eq 0 ]

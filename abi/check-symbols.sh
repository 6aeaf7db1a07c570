#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The Debian symbols file names exactly what the library exports, each name
# under the version node the version script gives it: a name exported but
# missing from the symbols file fails, and so does the reverse, or a name
# filed under another node.
set -eu
lib=$1 map=$2 symbols=$3
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
fail=0

# name@NODE of every exported name, and NODE@NODE of every version node.
nm -D --defined-only "$lib" | awk '
    $2 == "A" { print $3 "@" $3; next }
    { sub(/@@/, "@", $3); print $3 }' | LC_ALL=C sort >"$tmp/exported"
grep -q . "$tmp/exported" || { echo "no exported names in $lib" >&2; exit 1; }
if grep -v '@' "$tmp/exported" >&2; then
    echo "names above are exported without a version node" >&2
    fail=1
fi

# The symbols file's entries: one leading space, name@NODE, minimal version.
sed -n 's/^ \([^ ]*\) .*/\1/p' "$symbols" | LC_ALL=C sort >"$tmp/listed"
if ! diff -u "$tmp/listed" "$tmp/exported" >"$tmp/diff"; then
    sed -n 's/^+\([^+]\)/exported but not in the symbols file: \1/p; s/^-\([^-]\)/in the symbols file but not exported: \1/p' \
        "$tmp/diff" >&2
    fail=1
fi

# Each name as the version script files it: name@NODE from its node blocks.
awk '
    /^[ \t]*[A-Za-z_][A-Za-z0-9_.]*[ \t]*\{/ { node = $1; sub(/\{.*/, "", node); print node "@" node; next }
    /^[ \t]*(global|local)[ \t]*:/ { next }
    /^[ \t]*\}/ { node = ""; next }
    node != "" && /^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*;/ { n = $1; sub(/;.*/, "", n); print n "@" node }
' "$map" | LC_ALL=C sort >"$tmp/scripted"
missing=$(LC_ALL=C comm -23 "$tmp/listed" "$tmp/scripted")
if [ -n "$missing" ]; then
    echo "$missing" | sed 's/^/in the symbols file but not under that node of the version script: /' >&2
    fail=1
fi

# Every entry carries a version that dpkg can compare.
bad=$(grep '^ ' "$symbols" | awk 'NF != 2 || $2 !~ /^[0-9][0-9A-Za-z.+~-]*$/' || true)
if [ -n "$bad" ]; then
    echo "entries without a plain minimal version: $bad" >&2
    fail=1
fi
[ "$fail" = 0 ] || exit 1
echo "$(grep -c . "$tmp/listed") symbols-file entries, as exported and as the version script files them"

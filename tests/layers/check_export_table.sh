#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The table of SRC/README.md that says where each exported name is defined
# holds exactly the names of the version script, node by node (the first
# table the base node's, each "Names of the version node `N`:" table N's),
# and each file it names defines its name at file scope.
set -eu
src=$1
readme=$src/README.md map=$src/tolvanex.map
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT

# node name -> its names, from the version script.
awk '
    /^[A-Za-z_][A-Za-z0-9_.]* *\{/ { node = $1; next }
    /^ *\}/ { node = ""; next }
    node != "" && /^ *[A-Za-z_][A-Za-z0-9_]*; *$/ { gsub(/[ ;]/, ""); print node, $0 }
' "$map" | sort >"$tmp/map"
base=$(head -n 1 "$tmp/map" | cut -d' ' -f1)
# node name, exported name, file, from the README's tables.
awk -v base="$base" '
    /^## Where each exported name is defined/ { node = base; next }
    /^Names of the version node `/ { n = $0; sub(/^[^`]*`/, "", n); sub(/`.*/, "", n); node = n; next }
    /^## / { node = "" }
    node != "" && /^\| `[^`]*` \| `[^`]*` \|$/ {
        split($0, cell, "`"); print node, cell[2], cell[4]
    }
' "$readme" | sort >"$tmp/table"

[ -s "$tmp/map" ] || { echo "no names read from $map" >&2; exit 1; }
cut -d' ' -f1,2 "$tmp/table" | sort >"$tmp/table-names"
if ! cmp -s "$tmp/map" "$tmp/table-names"; then
    echo "the table of $readme and $map differ (< version script, > table):" >&2
    diff "$tmp/map" "$tmp/table-names" | grep '^[<>]' >&2
    exit 1
fi
failed=0
while read -r node name file; do
    if [ ! -f "$src/$file" ]; then
        echo "$name: $file does not exist" >&2
        failed=1
    elif ! grep -Eq "^[A-Za-z].*[^A-Za-z0-9_]$name[[:space:]]*[(=[;)]" "$src/$file"; then
        echo "$name ($node) is not defined in $file" >&2
        failed=1
    fi
done <"$tmp/table"
[ "$failed" -eq 0 ] || exit 1
echo "$(wc -l <"$tmp/table") exported names, each defined where the table says"

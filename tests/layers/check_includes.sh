#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The layers of the library, kept: every quoted #include of a source under
# SRC is the public header, a file of its own folder, or one of a folder that
# the table "folder | may include from" of SRC/README.md lets it use; every
# folder of SRC is in the table, and every included file exists.
set -eu
src=$1
readme=$src/README.md
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT

# "| `files` | `xacml` `tolv_kobl` |" -> "files xacml tolv_kobl"
sed -n '/^| folder | may include from |$/,/^$/p' "$readme" | sed '1,2d; /^$/d' |
    tr -d '`|' | tr -s ' ' | sed 's/^ //; s/ $//' >"$tmp/graph"
[ -s "$tmp/graph" ] || { echo "no table \"folder | may include from\" in $readme" >&2; exit 1; }

failed=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    allowed=$(awk -v f="$folder" '$1 == f { $1 = ""; print }' "$tmp/graph")
    if ! awk -v f="$folder" '$1 == f { found = 1 } END { exit !found }' "$tmp/graph"; then
        echo "$folder/ is not in the table of $readme" >&2
        failed=1
        continue
    fi
    for file in $(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) | sort); do
        rel=${file#"$src"/}
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" >"$tmp/includes"
        while read -r included; do
            case $included in
            tolvanex.h) continue ;;
            */*) used=${included%%/*} ;;
            *)
                echo "$rel includes \"$included\", which names no folder" >&2
                failed=1
                continue
                ;;
            esac
            if [ ! -f "$src/$included" ]; then
                echo "$rel includes \"$included\", which does not exist" >&2
                failed=1
            elif [ "$used" != "$folder" ] && ! printf ' %s \n' "$allowed" | grep -q " $used "; then
                echo "$rel includes \"$included\": $folder/ may not use $used/" >&2
                failed=1
            fi
        done <"$tmp/includes"
    done
done
[ "$failed" -eq 0 ] || exit 1
echo "every include of $(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) | wc -l) sources follows the layers"

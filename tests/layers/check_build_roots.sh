#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The build holds the layers: each folder of SRC is compiled against its
# include root under ROOTS, in which the compiler CXX finds a header of every
# folder the table "folder | may include from" of SRC/README.md lets it use,
# and of no other.
set -eu
cxx=$1 src=$2 roots=$3
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT

sed -n '/^| folder | may include from |$/,/^$/p' "$src/README.md" | sed '1,2d; /^$/d' |
    tr -d '`|' | tr -s ' ' | sed 's/^ //; s/ $//' >"$tmp/graph"
[ -s "$tmp/graph" ] || { echo "no table of layers in $src/README.md" >&2; exit 1; }

failed=0 probes=0
for dir in "$src"/*/; do
    folder=$(basename "$dir")
    [ "$folder" != xml_runtime ] || continue # built apart, on libxml2 alone
    root=$roots/$folder
    if [ ! -d "$root" ]; then
        echo "$folder/ has no include root in $roots" >&2
        failed=1
        continue
    fi
    allowed=" $folder $(awk -v f="$folder" '$1 == f { $1 = ""; print }' "$tmp/graph") "
    for other in "$src"/*/; do
        other=$(basename "$other")
        header=$(cd "$src/$other" && ls -- *.h 2>/dev/null | head -n 1)
        [ -n "$header" ] || continue
        printf '#if __has_include("%s/%s")\nfound\n#endif\n' "$other" "$header" >"$tmp/probe.cpp"
        found=$("$cxx" -E -P -I "$root" "$tmp/probe.cpp" | tr -d ' \n')
        probes=$((probes + 1))
        case $allowed in
        *" $other "*) want=found ;;
        *) want= ;;
        esac
        if [ "$found" != "$want" ]; then
            echo "$folder/ ${want:+does not find}${want:-finds} $other/$header" >&2
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] || exit 1
[ "$probes" -gt 0 ] || { echo "nothing probed" >&2; exit 1; }
echo "$probes includes found exactly where the layers let them be"

#!/bin/sh
# The shared object must export exactly the names the public header declares.
set -eu
lib=$1 header=$2
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
perl -ne 'next if /^\s*#/; if (/TOLV_API\b.*?\(\*\s*(\w+)\)/) { print "$1\n" }
          elsif (/TOLV_API\b[^(\[;]*?(\w+)\s*[(\[;]/) { print "$1\n" }' "$header" | sort >"$tmp/declared"
nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort >"$tmp/exported"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
    echo "exports differ from the header (- declared only, + exported only)" >&2
    exit 1
fi
test -s "$tmp/declared"
echo "$(wc -l <"$tmp/declared") names exported, as declared"

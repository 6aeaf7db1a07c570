#!/bin/sh
# The shared object must export exactly the names the public header declares.
set -eu
lib=$1 header=$2
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
"$(dirname "$0")/declared_names.sh" "$header" >"$tmp/declared"
nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort >"$tmp/exported"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
    echo "exports differ from the header (- declared only, + exported only)" >&2
    exit 1
fi
test -s "$tmp/declared"
echo "$(wc -l <"$tmp/declared") names exported, as declared"

#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The shared object must export exactly the names the public header declares,
# each under its version node. A header section titled "(TOLVANEX_x)", or a
# comment naming "(TOLVANEX_x)" just above one declaration, puts names in node
# TOLVANEX_x; all others belong to TOLVANEX_2.
set -eu
lib=$1 header=$2
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
perl -ne '
    BEGIN { $section = "TOLVANEX_2"; $next = "" }
    if (m{^\s*/\* -{4,}}) { $section = m{\((TOLVANEX_[\d.]+)\)} ? $1 : "TOLVANEX_2"; next }
    if (m{\((TOLVANEX_[\d.]+)\)}) { $next = $1 }
    next if /^\s*#/;
    my $name;
    if (/TOLV_API\b.*?\(\*\s*(\w+)\)/) { $name = $1 }
    elsif (/TOLV_API\b[^(\[;]*?(\w+)\s*[(\[;]/) { $name = $1 }
    next unless defined $name;
    print "$name@@", ($next ne "" ? $next : $section), "\n";
    $next = "";' "$header" | sort >"$tmp/declared"
nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sort >"$tmp/exported"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
    echo "exports differ from the header (- declared only, + exported only)" >&2
    exit 1
fi
test -s "$tmp/declared"
for node in $(sed 's/.*@@//' "$tmp/declared" | sort -u); do
    echo "$(grep -c "@@$node\$" "$tmp/declared") names in $node, as declared"
done
# The newer node must build on the older one.
if command -v readelf >/dev/null; then
    readelf -V "$lib" | grep -A1 'Name: TOLVANEX_2.1' | grep -q 'Parent 1: TOLVANEX_2$' || {
        echo "node TOLVANEX_2.1 does not depend on TOLVANEX_2" >&2
        exit 1
    }
    readelf -V "$lib" | grep -A1 'Name: TOLVANEX_2.2' | grep -q 'Parent 1: TOLVANEX_2.1$' || {
        echo "node TOLVANEX_2.2 does not depend on TOLVANEX_2.1" >&2
        exit 1
    }
fi

#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The version script lists exactly the names the public header declares, each
# once across all its nodes, and hides everything else.
set -eu
map=$1 header=$2
here=$(dirname "$0")
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
"$here/declared_names.sh" "$header" >"$tmp/declared"
# Names in the global: part of every node, comments dropped.
perl -0777 -ne 's{/\*.*?\*/}{}gs; s{#[^\n]*}{}g;
    while (/\{(.*?)\}/gs) { my $b = $1; next unless $b =~ /global:(.*?)(?:local:|$)/s;
        print "$_\n" for $1 =~ /([^\s;]+)\s*;/g }' "$map" | sort >"$tmp/listed"
dups=$(uniq -d "$tmp/listed")
test -z "$dups" || { echo "listed in more than one place: $dups" >&2; exit 1; }
if ! diff -u "$tmp/declared" "$tmp/listed"; then
    echo "version script differs from the header (- declared only, + listed only)" >&2
    exit 1
fi
perl -0777 -ne 'exit(/local:\s*\*\s*;/ ? 0 : 1)' "$map" || { echo "version script does not hide the rest" >&2; exit 1; }
test -s "$tmp/declared"
echo "$(wc -l <"$tmp/declared") names listed, as declared"

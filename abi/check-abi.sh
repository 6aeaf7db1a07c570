#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Compares a built library with the committed ABI description. Removing or
# changing an exported function or variable, the layout of a record they
# reach, a name's version node, or the SONAME fails; added names pass and
# are listed. The description changes on purpose only (update-abi.sh).
# Usage: check-abi.sh LIBRARY DESCRIPTION HEADER_DIR
set -eu
lib=$1 description=$2 headers=$3
command -v abidiff >/dev/null || { echo "abidiff not found (abigail-tools)" >&2; exit 77; }
if ! readelf -S "$lib" | grep -q '\.debug_info'; then
    echo "$lib has no debug information: build with -g to compare record layouts" >&2
    exit 77
fi
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT

rc=0
abidiff --no-show-locs --drop-private-types --hd2 "$headers" \
    "$description" "$lib" >"$tmp/report" 2>&1 || rc=$?
if [ $((rc & 3)) -ne 0 ]; then
    cat "$tmp/report" >&2
    echo "abidiff could not compare (status $rc)" >&2
    exit 1
fi
if [ "$rc" -eq 0 ]; then
    echo "ABI as described"
    exit 0
fi

# Only additions may differ: every summary line must show nothing removed
# and nothing changed, and nothing else may be reported.
broken=$(awk '
    /changes summary:/ {
        if ($0 ~ /[1-9][0-9]* Removed/ || $0 ~ /[1-9][0-9]* Changed/) print
        next
    }
    /SONAME changed|architecture changed|needed changed/ { print }
' "$tmp/report")
if [ $((rc & 8)) -ne 0 ] || [ -n "$broken" ]; then
    cat "$tmp/report" >&2
    echo "ABI broken against the committed description${broken:+: $broken}" >&2
    exit 1
fi
grep -q 'Added' "$tmp/report" || {
    cat "$tmp/report" >&2
    echo "abidiff reported a change that is no addition" >&2
    exit 1
}
cat "$tmp/report"
echo "ABI extended: names added, none removed or changed (update the description in the commit that adds them)"

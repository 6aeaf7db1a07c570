#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# One list of build dependencies: the packages .ci/packages.d/10-build.txt
# names before its "not in debian/control" line are exactly the
# Build-Depends of debian/control (but debhelper's compatibility level),
# and none it names after that line is one.
set -eu
control=$1 list=$2
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT

# Build-Depends with its continuation lines; names without versions,
# architectures or build profiles.
sed -n '/^Build-Depends:/,/^[^ ]/p' "$control" | sed '$!b; /^[^ ]/d' |
    sed 's/^Build-Depends://; s/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g' |
    tr ',|' '\n\n' | tr -d ' \t' | sed '/^$/d; /^debhelper-compat$/d' | sort -u >"$tmp/control"
sed -n '1,/^# not in debian\/control/p' "$list" | sed 's/#.*//' | tr -s ' \t' '\n' |
    sed '/^$/d' | sort -u >"$tmp/listed"
sed -n '/^# not in debian\/control/,$p' "$list" | sed 's/#.*//' | tr -s ' \t' '\n' |
    sed '/^$/d' | sort -u >"$tmp/others"

[ -s "$tmp/control" ] || { echo "no Build-Depends read from $control" >&2; exit 1; }
if ! cmp -s "$tmp/control" "$tmp/listed"; then
    echo "$list and the Build-Depends of $control differ (< control, > list):" >&2
    diff "$tmp/control" "$tmp/listed" | grep '^[<>]' >&2
    exit 1
fi
both=$(comm -12 "$tmp/control" "$tmp/others")
[ -z "$both" ] || { echo "build dependencies listed as not in debian/control: $both" >&2; exit 1; }
echo "$(wc -l <"$tmp/control") build dependencies, the same in both lists"

#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The symbols check refuses symbols files that disagree with the library:
# each mutation of the real file below must fail it.
set -eu
check=$1 lib=$2 map=$3 symbols=$4
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
first=$(sed -n 's/^ \([^@ ]*\)@\([^ ]*\) .*/\1/p' "$symbols" | grep -v '^TOLVANEX' | head -n 1)
test -n "$first"

mutate() { # name sed-expression
    sed "$2" "$symbols" >"$tmp/$1"
    cmp -s "$symbols" "$tmp/$1" && { echo "mutation $1 changed nothing" >&2; exit 1; }
    if "$check" "$lib" "$map" "$tmp/$1" >"$tmp/$1.log" 2>&1; then
        echo "symbols check accepted: $1" >&2
        exit 1
    fi
    echo "refused $1: $(head -n 1 "$tmp/$1.log")"
}
mutate dropped-name "/^ $first@/d"
mutate unknown-name "\$a\\ TOLVnoSuchName@TOLVANEX_2 2.0.0"
mutate other-node "s/^ $first@TOLVANEX_2 / $first@TOLVANEX_9 /"
mutate dropped-node "/^ TOLVANEX_2@TOLVANEX_2 /d"
mutate no-version "s/^ \\($first@[^ ]*\\) .*/ \\1/"

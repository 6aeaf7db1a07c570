#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Writes the first C code block of the Markdown page $1 to $2.
set -eu
mkdir -p "$(dirname "$2")"
awk '/^```c[[:space:]]*$/ { if (!done) on = 1; next }
     /^```/ { if (on) done = 1; on = 0; next }
     on { print }
     END { exit done ? 0 : 1 }' "$1" >"$2.tmp" || { echo "no C example in $1" >&2; rm -f "$2.tmp"; exit 1; }
mv "$2.tmp" "$2"

#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree (C, C++, headers, shell, CMake, Python, the
# modules' configuration, the manual page) declares its licence in its first
# lines (after any #! line): "SPDX-License-Identifier: Apache-2.0". Data
# (seeds, golden files, the example site) carries none.
set -eu
root=$1
tag='SPDX-License-Identifier: Apache-2.0'
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list() { git ls-files; }
else
    list() {
        find . \( -name .git -o -name 'build*' -o -name 'obj-*' -o -path ./debian/tmp \) -prune -o \
            -type f -print | sed 's|^\./||'
    }
fi
missing=0 checked=0
for f in $(list); do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    case $f in
    fuzz/corpus/* | */golden/* | examples/site/*) continue ;;
    *.c | *.cpp | *.h | *.inc | *.sh | *.py | *.cmake | CMakeLists.txt | */CMakeLists.txt | *.in | *.1) ;;
    modules/*.conf | modules/*.load | modules/*/*.conf | modules/*/*.load | debian/rules) ;;
    *) head -c 2 "$f" | grep -q '^#!' || continue ;;
    esac
    checked=$((checked + 1))
    if ! head -n 4 "$f" | grep -qF "$tag"; then
        echo "no licence line: $f" >&2
        missing=$((missing + 1))
    fi
done
[ "$checked" -gt 0 ] || { echo "no source file found under $root" >&2; exit 1; }
[ "$missing" -eq 0 ] || { echo "$missing of $checked source files lack \"$tag\"" >&2; exit 1; }
echo "$checked source files declare $tag"

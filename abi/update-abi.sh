#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Regenerates abi/libtolvanex_nossl.abi from a Release build with debug
# information. Run it on purpose, in the commit that adds names to the
# interface, after check-abi.sh has shown that nothing was removed or changed.
# Source paths are mapped to relative ones, so the description holds no path
# of the machine that made it.
# With --describe LIBRARY HEADER_DIR, only writes the description of that
# library to standard output, as the tests of the ABI check do.
set -eu
describe() {
    # Locations stay in, as bare file names: they tell abidiff which types the
    # headers declare.
    abidw --no-corpus-path --no-comp-dir-path --no-elf-needed --short-locs \
        --drop-private-types --headers-dir "$2" "$1"
}
if [ "${1:-}" = --describe ]; then
    describe "$2" "$3"
    exit
fi
cd "$(dirname "$0")/.."
root=$(pwd)
build=${TOLV_ABI_BUILD:-build/abi}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOLVANEX_BENCH=OFF \
    -DCMAKE_C_FLAGS="-g -ffile-prefix-map=$root/=" -DCMAKE_CXX_FLAGS="-g -ffile-prefix-map=$root/=" >/dev/null
cmake --build "$build" --target tolvanex -j "${TOLV_JOBS:-4}" >/dev/null
lib=$(ls "$build"/src/libtolvanex_nossl.so.*.*.*)
describe "$lib" include >abi/libtolvanex_nossl.abi
echo "abi/libtolvanex_nossl.abi written from $(basename "$lib")"

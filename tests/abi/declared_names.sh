#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Prints, sorted, the names the public header given as $1 declares with TOLV_API.
set -eu
perl -ne 'next if /^\s*#/; if (/TOLV_API\b.*?\(\*\s*(\w+)\)/) { print "$1\n" }
          elsif (/TOLV_API\b[^(\[;]*?(\w+)\s*[(\[;]/) { print "$1\n" }' "$1" | sort

#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every name the public header declares carries its own contract (a comment
# ending on the line just above its declaration) and is explained in docs/.
set -eu
header=$1 docs=$2
here=$(dirname "$0")
status=0
for name in $("$here/declared_names.sh" "$header"); do
    if ! perl -e '
        my ($name, $file) = @ARGV;
        open my $h, "<", $file or die;
        my @l = <$h>;
        for my $i (1 .. $#l) {
            next unless $l[$i] =~ /TOLV_API/ && $l[$i] =~ /\b\Q$name\E\b/;
            exit 0 if $l[$i - 1] =~ m{\*/\s*$};
        }
        exit 1' "$name" "$header"; then
        echo "no contract above the declaration of $name" >&2
        status=1
    fi
    if ! grep -rqw -- "$name" "$docs"; then
        echo "$name is not explained in docs/" >&2
        status=1
    fi
done
exit "$status"

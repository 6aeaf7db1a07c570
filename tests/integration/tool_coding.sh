# SPDX-License-Identifier: Apache-2.0
# tolvanex urlencode, mildencode and urldecode: arguments and standard
# input, and that decoding undoes either encoding.
source "$ITEST_LIB"

# Each row: command; input; expected output.
while IFS='|' read -r cmd input want; do
    [ -n "$cmd" ] || continue
    expect 0 "$TOLVANEX" "$cmd" "$input"
    equal "$out" "$want" "$cmd of '$input'"
done <<'ROWS'
urlencode|a b/c=d@e_f-g.h~|a%20b%2Fc%3Dd%40e_f-g.h%7E
mildencode|a b/c=d@e_f-g.h~|a+b/c=d@e_f-g.h%7E
urlencode|1+1=2%|1%2B1%3D2%25
mildencode|/C=XY/O=Example/CN=Ann Smith|/C=XY/O=Example/CN=Ann+Smith
urldecode|a+b%41%4a%7e|a bAJ~
urldecode|100%|100%
urldecode|ab%4|ab%4
urldecode|%zz|S
ROWS

# Several arguments give one line each; no argument reads standard input.
expect 0 "$TOLVANEX" urlencode 'a b' 'c&d' ''
equal "$out" $'a%20b\nc%26d' "one line per argument"
equal "$(wc -l <"$T/.out")" 3 "lines for three arguments, the empty one included"
run_in $'x y\n\nlast line without end' "$TOLVANEX" mildencode
equal "$status" 0 "mildencode from standard input"
equal "$out" $'x+y\n\nlast+line+without+end' "lines of standard input"

# Round trip through both encoders, bytes above 127 and controls included.
text=$'tab\there, caf\xc3\xa9 & 100% = 1+1?'
for enc in urlencode mildencode; do
    run_in "$text" bash -c "\"\$TOLVANEX\" $enc | \"\$TOLVANEX\" urldecode"
    equal "$out" "$text" "$enc then urldecode"
done
finish

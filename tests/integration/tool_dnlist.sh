# tolvanex dnlist: lists made under their encoded names, DNs converted and
# trimmed, added once, removed, shown; which asks the library; the file is
# replaced whole with its mode kept; and a list edited here grants in check.
source "$ITEST_LIB"
export TOLV_DN_LISTS=
mkdir -p "$T/lists/sub" "$T/other"
cp "$SITE/dn-lists/"* "$T/lists/sub/"
staff=https://example.org/lists/staff
staff_file=$T/lists/sub/https%3A%2F%2Fexample.org%2Flists%2Fstaff
dirs=$T/other:$T/lists

expect 0 "$TOLVANEX" dnlist show "$staff" --dn-lists "$dirs"
equal "$out" "/C=XY/O=Example/CN=Ann Smith
/C=XY/O=Example/CN=Bo Chen" "the example list"

# add: converted, trimmed, never twice; the list found below a directory is
# the one changed, and keeps its mode.
chmod 640 "$staff_file"
expect 0 "$TOLVANEX" dnlist add "$staff" 'CN=Cy Doe,O=Example,C=XY' '  /C=XY/O=Example/CN=Bo Chen ' \
    'C = XY, O = Example, CN = Di Eng' --dn-lists "$dirs"
line "$staff_file: 4 DNs"
equal "$(cat "$staff_file")" "/C=XY/O=Example/CN=Ann Smith
/C=XY/O=Example/CN=Bo Chen
/C=XY/O=Example/CN=Cy Doe
/C=XY/O=Example/CN=Di Eng" "list after add"
equal "$(stat -c %a "$staff_file")" 640 "mode of the rewritten list"
checks=$((checks + 1))
[ -z "$(ls -A "$T/lists/sub" | grep -v '^https')" ] || fail "a temporary file was left: $(ls -A "$T/lists/sub")"

# which: the library's own walk names the lists holding the DN.
expect 0 "$TOLVANEX" dnlist which 'CN=Cy Doe,O=Example,C=XY' --dn-lists "$dirs"
equal "$out" "$staff" "lists holding Cy"
expect 1 "$TOLVANEX" dnlist which /C=XY/CN=Nobody --dn-lists "$dirs"
equal "$out" "" "lists holding nobody"

# A list edited here grants what the ACL gives the list.
expect 0 "$TOLVANEX" check "$SITE/htdocs/index.html" --dn '/C=XY/O=Example/CN=Cy Doe' --dn-lists "$dirs"
line "granted: read list write"

# remove: a DN not in the list is named and gives 1, the others still go.
expect 1 "$TOLVANEX" dnlist remove "$staff" '/C=XY/O=Example/CN=Bo Chen' /C=XY/CN=Nobody --dn-lists "$dirs"
has "/C=XY/CN=Nobody is not in $staff" err
expect 0 "$TOLVANEX" dnlist show "$staff" --dn-lists "$dirs"
lacks "Bo Chen"
line "/C=XY/O=Example/CN=Cy Doe"

# A new list is made in the first directory, under the encoded name.
TOLV_DN_LISTS=$T/other expect 0 "$TOLVANEX" dnlist add https://example.org/new /C=XY/CN=A
equal "$(cat "$T/other/https%3A%2F%2Fexample.org%2Fnew")" "/C=XY/CN=A" "new list"

# Failures change nothing.
before=$(cat "$staff_file")
expect 2 "$TOLVANEX" dnlist add "$staff" /C=XY/CN=Good 'not a dn' --dn-lists "$dirs"
has "'not a dn' is no DN the library can read; nothing changed" err
expect 2 "$TOLVANEX" dnlist add "$staff" '/C=XY/CN=a/b' --dn-lists "$dirs"
equal "$(cat "$staff_file")" "$before" "list after refused adds"
expect 2 "$TOLVANEX" dnlist remove https://example.org/none /C=XY/CN=A --dn-lists "$dirs"
expect 2 "$TOLVANEX" dnlist show https://example.org/none --dn-lists "$dirs"

while IFS='|' read -r message args; do
    [ -n "$message" ] || continue
    eval "set -- $args"
    expect 64 "$TOLVANEX" "$@"
    has "$message" err
done <<ROWS
missing add, remove, show or which|dnlist
unknown request 'list'|dnlist list
missing DN|dnlist add $staff
show takes one URL|dnlist show
which takes one DN|dnlist which
ROWS
finish

# SPDX-License-Identifier: Apache-2.0
# tolvanex who: every principal of the governing ACL against each
# permission, decided by the library (deny-overrides, write and admin
# withheld from everyone), DN lists expanded where they can be read.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/audit_fixture.sh"
export TOLV_DN_LISTS=
site=$SITE/htdocs lists=$SITE/dn-lists

# The example site's guide: entries with FILE:LINE, then a row each.
guide=$site/docs/.kobl:guide.html
expect 0 "$TOLVANEX" who "$site/docs/guide.html" --dn-lists "$lists"
line "acl: $guide"
line "entry 2 ($guide:10): allows read write; denies none; for dn-list https://example.org/lists/staff and nist-loa 2"
line "entry 3 ($guide:17): allows none; denies read write; for fqan /example/banned"
row() { # the principal's row, blanks squeezed
    grep -F -- "$1  " <<<"$out" | head -1 | tr -s ' '
}
equal "$(row 'any user')" "any user yes - - - - 1 broad: every user, signed in or not"
equal "$(row 'dn-list https://example.org/lists/staff and nist-loa 2')" \
    "dn-list https://example.org/lists/staff and nist-loa 2 yes - - yes - 1,2 " "staff at level 2"
equal "$(row 'fqan /example/banned')" "fqan /example/banned no - - no - 1,3 " "the banned group"

# A list's members get rows of their own, decided with their own lists.
expect 0 "$TOLVANEX" who "$site/index.html" --dn-lists "$lists"
has "dn-list https://example.org/lists/staff  "
has "2 members"
equal "$(row '  dn /C=XY/O=Example/CN=Ann Smith')" \
    " dn /C=XY/O=Example/CN=Ann Smith yes - yes yes - 1,2 member of https://example.org/lists/staff"
equal "$(row 'dn /C=XY/O=Example/CN=Site Admin')" "dn /C=XY/O=Example/CN=Site Admin yes yes yes yes yes 1,3 "

# A padded line of a list matches nobody, so it is no member here either.
mkdir "$T/padded"
printf '  /C=XY/CN=Pad \n/C=XY/O=Example/CN=Ann Smith\n' >"$T/padded/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
expect 0 "$TOLVANEX" who "$site/index.html" --dn-lists "$T/padded"
has "1 members"
lacks "CN=Pad"
equal "$(row '  dn /C=XY/O=Example/CN=Ann Smith')" \
    " dn /C=XY/O=Example/CN=Ann Smith yes - yes yes - 1,2 member of https://example.org/lists/staff"

# Each row agrees with check for a user holding those credentials.
expect 0 "$TOLVANEX" check "$site/index.html" --dn '/C=XY/O=Example/CN=Ann Smith' --dn-lists "$lists"
line "granted: read list write"

# JSON: the same rows; write and admin withheld from everyone.
make_findings_tree "$T/f"
expect 0 "$TOLVANEX" who "$T/f/site/index.html" --dn-lists "$T/f/site/lists" --format json
json=$out
py() { python3 -c "import json,sys; r=json.loads(sys.argv[1]); $1" "$json"; }
equal "$(py 'print([e["line"] for e in r["entries"]])')" "[3, 7, 11, 15, 19, 23]" "entry lines"
# Each row: the principal; granted; refused by an entry.
while IFS='|' read -r principal granted refused; do
    [ -n "$principal" ] || continue
    equal "$(py "p=[p for p in r['principals'] if p['principal']==$principal][0]; print(' '.join(p['granted'] or ['?']) + '|' + ' '.join(p['refused']))")" \
        "$granted|$refused" "who grants $principal"
done <<'ROWS'
"any user"|read list|
"any authenticated user"|read list write|
"dn CN=Bo Chen,O=Example\\x5c, Inc.,C=XY"|read list write|
"dn-list https://example.org/lists/gone"|read list write admin|
"dn-list https://example.org/lists/staff"|read list write|admin
"dn /C=XY/O=Example/CN=Cy Doe"|read list write|admin
ROWS
equal "$(py "p=[p for p in r['principals'] if p['kind']=='dn-list' and p['credentials']==['https://example.org/lists/gone']][0]; print(p['members'], p['list_missing'])")" "[] True" "a missing list holds nobody"

# An unreadable DN list is never shown as one without members.
if [ "$(id -u)" != 0 ]; then
    mkdir -p "$T/locked/inner"
    chmod 000 "$T/locked/inner"
    expect 0 "$TOLVANEX" who "$T/f/site/index.html" --dn-lists "$T/locked" --format json
    json=$out
    equal "$(py "p=[p for p in r['principals'] if p['credentials']==['https://example.org/lists/staff']][0]; print(p['members'], 'members_unreadable' in p)")" "None True" "unreadable list"
    chmod 700 "$T/locked/inner"
fi

# No ACL, or one that cannot be loaded: no table, status 2.
expect 2 "$TOLVANEX" who "$T/f/open/file.html"
has "no ACL governs" err
has "a server refuses every request" err
expect 2 "$TOLVANEX" who "$T/f/site/broken/x.html"
has "cannot be loaded" err
has "not well-formed XML" err
equal "$out" "" "stdout of who without an ACL"
expect 64 "$TOLVANEX" who
expect 64 "$TOLVANEX" who "$site" --format xml
finish

# SPDX-License-Identifier: Apache-2.0
# tolvanex check and show on the example site: the ACL file found, the
# permissions granted and left to others, the explanation, and the exit
# statuses for granted, nothing granted and no usable ACL.
source "$ITEST_LIB"
site=$SITE/htdocs lists=$SITE/dn-lists
ann='/C=XY/O=Example/CN=Ann Smith' admin='/C=XY/O=Example/CN=Site Admin'
export TOLV_DN_LISTS= # no system DN lists unless a case names them

# Each row: exit status; ACL file; granted; others; the arguments.
while IFS='|' read -r want acl granted others args; do
    [ -n "$want" ] || continue
    eval "set -- $args"
    expect "$want" "$TOLVANEX" check "$@"
    line "acl: $acl"
    line "granted: $granted"
    line "others: $others"
done <<ROWS
0|$site/.kobl|read list|read exec list write admin|$site/index.html
0|$site/.kobl|read list|read exec list write admin|$site/index.html --dn '$ann'
0|$site/.kobl|read list write|read exec list write admin|$site/index.html --dn '$ann' --dn-lists $lists
0|$site/.kobl|read list write|read exec list write admin|$site/index.html --dn '$ann' --dn-lists /nonexistent:$lists
0|$site/.kobl|read exec list write admin|read list write|$site/index.html --dn '$admin'
1|$site/private/.kobl|none|read list write admin|$site/private/report.html
1|$site/private/.kobl|none|read list write admin|$site/private/report.html --dn '$ann' --dn-lists $lists
0|$site/private/.kobl|read list write admin|none|$site/private/report.html --dn '$admin'
0|$site/docs/.kobl:guide.html|read|read write|$site/docs/guide.html
0|$site/docs/.kobl:guide.html|read|read write|$site/docs/guide.html --dn '$ann' --loa 1 --dn-lists $lists
0|$site/docs/.kobl:guide.html|read write|read write|$site/docs/guide.html --dn '$ann' --loa 2 --dn-lists $lists
1|$site/docs/.kobl:guide.html|none|read write|$site/docs/guide.html --dn '$ann' --loa 3 --dn-lists $lists --fqan /example/banned
0|$site/docs/.kobl|read list|read list write admin|$site/docs/index.html
0|$site/docs/.kobl|read list write|read list write admin|$site/docs/index.html --fqan /other --fqan /example/editors
0|$site/docs/.kobl|read list write admin|read list write|$site/docs/index.html --dn '$admin'
0|$site/docs/.kobl|read list|read list write admin|--xacml $site/docs/guide.html
0|$site/docs/.kobl|read list write|read list write admin|--xacml $site/docs/guide.html --fqan /example/editors
0|$site/.kobl|read list|read exec list write admin|$site
0|$site/.kobl|read list|read exec list write admin|$site/
1|$site/private/.kobl|none|read list write admin|$site//private//
0|$site/docs/.kobl:guide.html|read|read write|$site/docs//guide.html
ROWS

# The DN-list directory may come from the environment instead.
TOLV_DN_LISTS=$lists expect 0 "$TOLVANEX" check "$site/index.html" --dn "$ann"
line "granted: read list write"

# --explain: the lookup, the user's credentials, then each entry in order
# with the file and line it was read from.
expect 0 "$TOLVANEX" check "$site/docs/guide.html" --dn "$ann" --loa 2 --dn-lists "$lists" --explain
guide=$site/docs/.kobl:guide.html
expected="acl: $guide
lookup: $guide governs
lookup: a per-file ACL replaces its directory's ACL entirely
user: dn /C=XY/O=Example/CN=Ann Smith (nist-loa 2)
user: dn-list https://example.org/lists/staff (nist-loa 2)
entry 1 ($guide:6): allows read; denies none
  holds any user
  applies: granted += read; refused += none
entry 2 ($guide:10): allows read write; denies none
  holds dn-list https://example.org/lists/staff
  holds nist-loa 2
  applies: granted += read write; refused += none
entry 3 ($guide:17): allows none; denies read write
  lacks fqan /example/banned
  does not apply: adds nothing
granted by entries: read write; refused by entries: none
granted: read write
others: read write"
equal "$out" "$expected" "explanation"

# The candidates tried before the one that governs, and what an entry for
# everyone cannot grant.
mkdir -p "$T/walk/a/b"
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' \
    '<entry><any-user/><allow><read/><write/></allow></entry>' '</kobl>' >"$T/walk/.kobl"
expect 0 "$TOLVANEX" check "$T/walk/a/b/page.html" --explain
has "lookup: $T/walk/a/b/.kobl:page.html absent
lookup: $T/walk/a/b/.kobl absent
lookup: $T/walk/a/.kobl absent
lookup: $T/walk/.kobl governs
user: no credentials
entry 1 ($T/walk/.kobl:3): allows read write; denies none
  holds any user
  write withheld: an entry for everyone cannot grant them
  applies: granted += read; refused += none"
lacks "per-file ACL"

# A relative PATH is taken from the working directory.
expect 0 bash -c "cd '$site/docs' && '$TOLVANEX' check guide.html"
line "acl: $site/docs/.kobl:guide.html"
expect 0 bash -c "cd '$site/docs' && '$TOLVANEX' check ./index.html --xacml"
line "acl: $site/docs/.kobl"
expect 0 bash -c "cd '$site/private' && '$TOLVANEX' show ."
has "<auri>dn:/C=XY/O=Example/CN=Site+Admin</auri>"

# --need: 0 only when every permission named is granted.
while IFS='|' read -r want args; do
    [ -n "$want" ] || continue
    eval "set -- $args"
    expect "$want" "$TOLVANEX" check "$site/index.html" "$@"
done <<ROWS
0|--need read
0|--need read,list --need list
1|--need read,write
1|--need admin --dn '$ann' --dn-lists $lists
0|--need write --dn '$ann' --dn-lists $lists
1|--need write --dn '$ann' --dn-lists $T/walk
ROWS
expect 1 "$TOLVANEX" check "$site/index.html" --need write
has "not granted: write" err

# A refusal shows where it came from.
expect 1 "$TOLVANEX" check "$site/docs/guide.html" --fqan /example/banned --explain
has "  holds fqan /example/banned"
has "  applies: granted += none; refused += read write"
line "granted: none"

# No ACL, and an ACL that cannot be loaded (which hides the parent's).
mkdir -p "$T/bare/dir" "$T/broken/sub"
echo '<?xml version="1.0"?><kobl version="0.9.0"><entry><any-user/><allow><read/></allow></entry></kobl>' >"$T/broken/.kobl"
echo '<?xml version="1.0"?><acl/>' >"$T/broken/sub/.kobl"
echo 'not xml' >"$T/broken/.kobl:page.html"
expect 2 "$TOLVANEX" check "$T/bare/dir/page.html"
has "no ACL governs $T/bare/dir/page.html" err
equal "$out" "" "stdout without an ACL"
expect 2 "$TOLVANEX" check "$T/broken/sub/page.html"
has "the ACL file $T/broken/sub/.kobl cannot be loaded" err
has "$T/broken/sub/.kobl:1: error: the root element <acl> is neither <kobl> nor <Policy>" err
expect 2 "$TOLVANEX" check "$T/broken/page.html"
has "the ACL file $T/broken/.kobl:page.html cannot be loaded" err
has "$T/broken/.kobl:page.html:1: error: not well-formed XML: Start tag expected" err
expect 2 "$TOLVANEX" show "$T/broken/sub/page.html"
has "$T/broken/sub/.kobl:1: error: the root element <acl>" err
equal "$out" "" "stdout of show for an unloadable ACL"
expect 0 "$TOLVANEX" check "$T/broken/other.html"
line "granted: read"

# -v shows the library's own reports, and only then.
expect 0 "$TOLVANEX" -v check "$site/index.html"
has "TOLVkoblAclLoadFile() starting" err
has "TOLVkoblAclLoadFile parsing KOBL" err
expect 0 "$TOLVANEX" check "$site/index.html"
equal "$err" "" "stderr without -v"
expect 0 "$TOLVANEX" check -v "$site/docs/index.html"
has "TOLVkoblAclLoadFile parsing XACML" err

# show: the governing ACL in the library's own language, whatever its own.
expect 0 "$TOLVANEX" show "$site/docs/index.html"
expected='<?xml version="1.0"?>
<kobl version="0.9.0">
<entry>
<cred>
<auri>kobl:any-user</auri>
</cred>
<allow><read/><list/></allow>
</entry>
<entry>
<cred>
<auri>fqan:/example/editors</auri>
</cred>
<allow><write/></allow>
</entry>
<entry>
<cred>
<auri>dn:/C=XY/O=Example/CN=Site+Admin</auri>
</cred>
<allow><write/><admin/></allow>
</entry>
</kobl>'
equal "$out" "$expected" "show of the XACML directory ACL"
expect 0 "$TOLVANEX" show "$site/docs/guide.html"
has "<auri>https://example.org/lists/staff</auri>"
has "<auri>nist-loa:2</auri>"
expect 2 "$TOLVANEX" show "$T/bare/dir"
has "no ACL governs" err
finish

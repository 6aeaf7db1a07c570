# SPDX-License-Identifier: Apache-2.0
# A small tree holding every kind of audit finding, made under $1 (sourced by
# the who, audit and browser tests): an ACL file that is not XML, a lint
# warning, a DN written in RFC 2253 form and one with \xHH escapes, a DN
# list named but missing, a per-file ACL granting more than its directory's,
# a broad grant of write, and a directory no ACL governs.
make_findings_tree() {
    local top=$1
    mkdir -p "$top/site/broken" "$top/site/sub" "$top/site/lists" "$top/open"
    : >"$top/site/index.html"
    : >"$top/site/sub/page.html"
    : >"$top/open/file.html"
    cat >"$top/site/.kobl" <<'ACL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry>
<any-user/>
<allow><read/><list/></allow>
</entry>
<entry>
<auth-user/>
<allow><write/></allow>
</entry>
<entry>
<person><dn>CN=Bo Chen,O=Example\, Inc.,C=XY</dn></person>
<allow><read/><write/></allow>
</entry>
<entry>
<person><dn>/C=XY/CN=Jos\xC3\xA9</dn></person>
<allow><read/></allow>
</entry>
<entry>
<cred><auri>https://example.org/lists/gone</auri></cred>
<allow><admin/></allow>
</entry>
<entry>
<cred><auri>https://example.org/lists/staff</auri></cred>
<allow><read/><list/><write/></allow>
<deny><admin/></deny>
</entry>
</kobl>
ACL
    printf 'not xml\n' >"$top/site/broken/.kobl"
    cat >"$top/site/sub/.kobl" <<'ACL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry>
<any-user/>
<allow><read/><bogus/></allow>
</entry>
</kobl>
ACL
    cat >"$top/site/sub/.kobl:page.html" <<'ACL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry>
<person><dn>/C=XY/O=Example/CN=Ann Smith</dn></person>
<allow><read/><write/></allow>
</entry>
</kobl>
ACL
    printf '%s\n' '/C=XY/O=Example/CN=Ann Smith' '/C=XY/O=Example/CN=Cy Doe' \
        >"$top/site/lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
}

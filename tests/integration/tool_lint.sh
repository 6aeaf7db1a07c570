# SPDX-License-Identifier: Apache-2.0
# tolvanex lint: the example site lints clean; one small fixture per kind of
# finding, in the compilers' form, sorted by file and line; the exit status
# for clean, warnings only and errors; JSON; the server account's reach.
source "$ITEST_LIB"
export TOLV_DN_LISTS=

expect 0 "$TOLVANEX" lint "$SITE/htdocs" --dn-lists "$SITE/dn-lists"
equal "$out" "" "findings on the example site"

head='<?xml version="1.0"?>
<kobl version="0.9.0">'
acl() { # acl DIR LINES...: an ACL file of the library's own language in DIR
    local dir=$1
    shift
    mkdir -p "$dir"
    printf '%s\n' "$head" "$@" '</kobl>' >"$dir/.kobl"
}

# Warnings: each file holds one, on its line 3.
w=$T/warn
acl "$w/perm" '<entry><any-user/><allow><read/><reed/></allow></entry>'
acl "$w/value" '<entry><person><nd>/C=UK/CN=Ann</nd></person><allow><read/></allow></entry>'
acl "$w/credchild" '<entry><cred><auri>dn:/x</auri><loa>2</loa></cred><allow><read/></allow></entry>'
acl "$w/everyone" '<entry><any-user/><allow><read/><admin/></allow></entry>'
acl "$w/emptydeny" '<entry><any-user/><allow><read/></allow><deny/></entry>'
acl "$w/host" '<entry><dns><hostname>*.example.org</hostname></dns><allow><read/></allow></entry>'
acl "$w/url" '<entry><dn-list><url>https://example.org/l</url></dn-list><allow><read/></allow></entry>'
acl "$w/space" '<entry><cred><auri> dn:/x</auri></cred><allow><read/></allow></entry>'
acl "$w/list" '<entry><cred><auri>https://example.org/lists/gone</auri></cred><allow><read/></allow></entry>'
mkdir -p "$w/pagedir"
printf '%s\n' "$head" '<entry><any-user/><allow><read/></allow></entry>' '</kobl>' >"$w/pagedir/.kobl:nopage.html"
mkdir -p "$w/policy"
cat >"$w/policy/.kobl" <<'XML'
<?xml version="1.0"?>
<Policy PolicyId="p"><Target/>
<Rule RuleId="r" Effect="Permit"><Target><Actions><Action><ActionMatch><AttributeValue>reed</AttributeValue></ActionMatch></Action></Actions></Target></Rule>
</Policy>
XML
expect 1 "$TOLVANEX" lint "$w" --dn-lists "$SITE/dn-lists:$T/nolists"
expected="$T/nolists: warning: the DN-list directory does not exist
$w/credchild/.kobl:3: warning: <loa> in <cred> is passed over
$w/emptydeny/.kobl:3: warning: <deny> names no permission
$w/everyone/.kobl:3: warning: admin allowed to an entry for everyone, which is never granted
$w/host/.kobl:3: warning: '*' in hostname '*.example.org' is encoded as %2A and never matches as a pattern; the <cred><auri>dns:...</auri></cred> form keeps patterns
$w/list/.kobl:3: warning: the DN list 'https://example.org/lists/gone' is in none of the DN-list directories ($SITE/dn-lists:$T/nolists), so it holds nobody
$w/pagedir/.kobl:nopage.html: warning: 'nopage.html' is not in this directory, so this per-file ACL governs nothing
$w/perm/.kobl:3: warning: <reed> in <allow> is not a permission and is passed over
$w/policy/.kobl:3: warning: the Permit action 'reed' names no permission and grants nothing
$w/space/.kobl:3: warning: the <auri> text starts with white space, which is kept, so the credential matches nobody
$w/url/.kobl:3: warning: the ':' of url 'https://example.org/l' is encoded as %3A, so it never names the DN list; the <cred><auri>...</auri></cred> form keeps it
$w/value/.kobl:3: warning: unknown value name 'nd' in a 'person' credential: it matches nobody, so its entry never applies"
equal "$out" "$expected" "warnings"
# A warning is no refusal: every one of these files still loads.
expect 0 "$TOLVANEX" check "$w/perm/page.html"
line "granted: read"

# DN lists are looked for as the library's walk finds them: by decoded name,
# in any spelling, and through directory link loops in bounded time.
l=$T/looplists
mkdir -p "$l/sub"
printf '%s\n' /C=XY/CN=A >"$l/sub/https%3a%2f%2fexample.org%2fl%2Floop"
for n in 1 2 3 4 5 6; do ln -s . "$l/l$n"; done
acl "$T/loopacl" '<entry><cred><auri>https://example.org/l/loop</auri></cred><allow><read/></allow></entry>' \
    '<entry><cred><auri>https://example.org/l/gone</auri></cred><allow><read/></allow></entry>'
expect 1 timeout 20 "$TOLVANEX" lint "$T/loopacl" --dn-lists "$l"
equal "$out" "$T/loopacl/.kobl:4: warning: the DN list 'https://example.org/l/gone' is in none of the DN-list directories ($l), so it holds nobody" \
    "lint of lists below a link loop"

# Errors: one file per reason the readers refuse, and a file that cannot
# be loaded at all.
e=$T/err
acl "$e/comment" '<entry><any-user/><allow><read/></allow></entry>' '<!-- between entries -->'
acl "$e/noauri" '<entry><cred><nist-loa>2</nist-loa></cred><allow><read/></allow></entry>'
acl "$e/type" '<entry><persn><dn>/x</dn></persn><allow><read/></allow></entry>'
mkdir -p "$e/root" "$e/xml" "$e/dir/.kobl" "$e/xacml"
printf '%s\n' '<?xml version="1.0"?>' '<acl/>' >"$e/root/.kobl"
printf '%s\n' '<?xml version="1.0"?>' '<kobl>' '<entry>' '</kobl>' >"$e/xml/.kobl"
cat >"$e/xacml/.kobl" <<'XML'
<?xml version="1.0"?>
<Policy PolicyId="p"><Target/>
<Rule RuleId="r" Effect="Allow"><Target><Actions/></Target></Rule>
</Policy>
XML
expect 2 "$TOLVANEX" lint "$e"
expected="$e/comment/.kobl:4: error: a comment in <kobl>, where only entries may stand, so the document is refused
$e/dir/.kobl: error: not a regular file, so it is never loaded and the server refuses every request it governs
$e/noauri/.kobl:3: error: <cred> without <auri>
$e/root/.kobl:2: error: the root element <acl> is neither <kobl> nor <Policy>, so no reader takes it
$e/type/.kobl:3: error: <persn> in <entry> is neither a permission set nor a credential type
$e/xacml/.kobl:3: error: the effect 'Allow' is neither Permit nor Deny: it may be a Deny, so the policy is refused
$e/xml/.kobl:4: error: not well-formed XML: Opening and ending tag mismatch: entry line 3 and kobl"
equal "$out" "$expected" "errors"

# One file as PATH; findings of one file in line order; warnings and an
# error together give 2.
acl "$T/mixed" '<entry><any-user/><allow><reed/><read/></allow></entry>' '<entry><bogus/></entry>'
expect 2 "$TOLVANEX" lint "$T/mixed/.kobl"
expected="$T/mixed/.kobl:3: warning: <reed> in <allow> is not a permission and is passed over
$T/mixed/.kobl:4: error: <bogus> in <entry> is neither a permission set nor a credential type"
equal "$out" "$expected" "one file"

# JSON, one object a line, for editors and CI.
expect 1 "$TOLVANEX" lint "$w/perm" --format json
equal "$out" "{\"file\":\"$w/perm/.kobl\",\"line\":3,\"severity\":\"warning\",\"code\":\"unknown-permission\",\"message\":\"<reed> in <allow> is not a permission and is passed over\"}" "JSON finding"

# A relative PATH; no PATH is the working directory.
expect 1 bash -c "cd '$w' && '$TOLVANEX' lint perm"
line "$w/perm/.kobl:3: warning: <reed> in <allow> is not a permission and is passed over"
expect 0 bash -c "cd '$SITE/htdocs/private' && '$TOLVANEX' lint"

# --user: what the server's account cannot reach is an error. The account
# must be able to reach the temporary directory itself.
reachable=true
for d in "$T" $(d=$T; while [ "$d" != / ]; do d=$(dirname "$d"); echo "$d"; done); do
    [ "$(stat -c %A "$d" | cut -c10)" = x ] || [ "$(stat -c %A "$d" | cut -c10)" = t ] || reachable=false
done
if $reachable && getent passwd nobody >/dev/null; then
    acl "$T/locked/in" '<entry><any-user/><allow><read/></allow></entry>'
    acl "$T/open" '<entry><any-user/><allow><read/></allow></entry>'
    chmod 700 "$T/locked"
    chmod 600 "$T/open/.kobl"
    expect 2 "$TOLVANEX" lint "$T/locked" "$T/open" --user nobody
    has "$T/locked: error: the account nobody cannot search this directory"
    has "$T/open/.kobl: error: the account nobody cannot read this ACL file"
    chmod 644 "$T/open/.kobl"
    expect 0 "$TOLVANEX" lint "$T/open" --user nobody
    chmod 755 "$T/locked"
fi
# DNs in a form no server hands over: named with the slash DN meant; one
# whose comma form no form reads says why.
mkdir -p "$T/dnform"
cat >"$T/dnform/.kobl" <<'ACL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry><person><dn>CN=Bo Chen,O=Example\, Inc.,C=XY</dn></person><allow><read/></allow></entry>
<entry><person><dn>C = XY, CN = Di Eng</dn></person><allow><read/></allow></entry>
<entry><person><dn>/C=XY/CN=Jos\xC3\xA9</dn></person><allow><read/></allow></entry>
<entry><person><dn>/C=XY/CN=Ann Smith</dn></person><allow><read/></allow></entry>
<entry><person><dn>CN=a/b,C=XY</dn></person><allow><read/></allow></entry>
</kobl>
ACL
expect 1 "$TOLVANEX" lint "$T/dnform" --format json
line '{"file":"'"$T"'/dnform/.kobl","line":3,"severity":"warning","code":"dn-form","message":"entry 1: the DN '"'CN=Bo Chen,O=Example\\\\, Inc.,C=XY'"' is in the RFC 2253 form, which servers'"'"' names never match in an ACL; probably meant /C=XY/O=Example, Inc./CN=Bo Chen"}'
has '"line":4,"severity":"warning","code":"dn-form","message":"entry 2: the DN '"'C = XY, CN = Di Eng'"' is in the one-line form'
has 'probably meant /C=XY/CN=Di Eng"}'
has '"line":5,"severity":"warning","code":"dn-form","message":"entry 3: the DN '"'/C=XY/CN=Jos\\\\xC3\\\\xA9'"' holds \\xHH escapes'
has 'probably meant /C=XY/CN=José"}'
lacks '"line":6,'
has '"line":7,"severity":"warning","code":"dn-form","message":"entry 5: the DN '"'CN=a/b,C=XY'"' is in the RFC 2253 form'
has "no form reads it (a value holds '/'"
finish

# tolvanex convert between the two ACL languages: to standard output and
# with -o, the warning for policies the library cannot read back (and that
# the warning tells the truth), and failures to load or to write.
source "$ITEST_LIB"
site=$SITE/htdocs
export TOLV_DN_LISTS=

# XACML of the site root: written, and warned about, since its entries
# name credentials with an AURI.
expect 0 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource '/a&b'
head -n 2 <<<"$out" >"$T/head"
equal "$(cat "$T/head")" '<?xml version="1.0" encoding="UTF-8"?>
<Policy	xmlns="urn:oasis:names:tc:xacml:1.0:policy"' "start of the policy"
has '>/a&amp;b</AttributeValue>'
has '<Rule RuleId="Entry3A" Effect="Permit">'
has 'warning: the library cannot read this policy back (entry 1 names the credential kobl:any-user)' err
has 'refuse every request' err
stdout_policy=$out

# -o writes the same bytes, and the warning is true: the file is refused.
mkdir -p "$T/x"
echo '<?xml version="1.0"?><kobl version="0.9.0"><entry><any-user/><allow><read/></allow></entry></kobl>' >"$T/.kobl"
expect 0 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource '/a&b' -o "$T/x/.kobl"
equal "$out" "" "stdout with -o"
has 'cannot read this policy back' err
equal "$(cat "$T/x/.kobl")" "$stdout_policy" "policy written with -o"
expect 2 "$TOLVANEX" check "$T/x/page.html"
has "cannot be loaded" err

# An entry without credentials is written with an empty, indented subject
# list, which reads back: no warning, and the decision survives.
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' \
    '<entry><allow><read/></allow></entry>' '</kobl>' >"$T/open.kobl"
mkdir -p "$T/open"
expect 0 "$TOLVANEX" convert "$T/open.kobl" --to xacml --resource /open -o "$T/open/.kobl"
equal "$err" "" "stderr of an everyone entry's policy"
expect 0 "$TOLVANEX" check "$T/open/page.html" --xacml
line "granted: read"

# Credentials without AURI are written as any subject and read back so:
# no warning, and the decisions survive.
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' \
    '<entry><person><email>x</email></person><allow><read/><list/></allow><deny><write/></deny></entry>' \
    '</kobl>' >"$T/anyone.kobl"
mkdir -p "$T/anyone"
expect 0 "$TOLVANEX" convert "$T/anyone.kobl" --to xacml --resource /anyone --output "$T/anyone/.kobl"
equal "$err" "" "stderr of a policy that reads back"
expect 0 "$TOLVANEX" convert "$T/anyone.kobl" --to xacml --resource /anyone
equal "$err" "" "stderr of a policy that reads back, on standard output"
expect 0 "$TOLVANEX" check "$T/anyone/page.html" --xacml
line "granted: read list"
expect 0 "$TOLVANEX" show "$T/anyone/page.html"
has '<auri>kobl:any-user</auri>'
has '<allow><read/><list/></allow>'
has '<deny><write/></deny>'

# To the library's own language: the XACML docs policy, both ways out.
expect 0 "$TOLVANEX" convert "$site/docs/.kobl" --to kobl
kobl_out=$out
line '<kobl version="0.9.0">'
line '<auri>fqan:/example/editors</auri>'
expect 0 "$TOLVANEX" show "$site/docs/index.html"
equal "$kobl_out" "$out" "convert --to kobl and show"
expect 0 "$TOLVANEX" convert "$site/docs/.kobl" --to=kobl -o "$T/docs.kobl"
equal "$(cat "$T/docs.kobl")" "$kobl_out" "ACL written with -o"
# Converting back and forth keeps every decision.
mkdir -p "$T/again"
cp "$T/docs.kobl" "$T/again/.kobl"
expect 0 "$TOLVANEX" check "$T/again/page.html" --fqan /example/editors
line "granted: read list write"

# Failures: an input that is no ACL, an output that cannot be written.
expect 2 "$TOLVANEX" convert "$T/missing.kobl" --to kobl
has "cannot be loaded as an ACL" err
echo '<?xml version="1.0"?><acl/>' >"$T/acl.xml"
expect 2 "$TOLVANEX" convert "$T/acl.xml" --to kobl
expect 2 "$TOLVANEX" convert "$site/.kobl" --to kobl -o "$T/no/such/dir/out.kobl"
has "cannot write $T/no/such/dir/out.kobl" err
expect 2 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource r -o "$T/no/such/dir/out.kobl"
finish

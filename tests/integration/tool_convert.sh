# SPDX-License-Identifier: Apache-2.0
# tolvanex convert between the two ACL languages: to standard output and
# with -o, the warning for policies the library cannot read back (and that
# the warning tells the truth), links on the way to OUT, and failures to
# load or to write.
source "$ITEST_LIB"
site=$SITE/htdocs
export TOLV_DN_LISTS=

# XACML of the site root: its entries name credentials with an AURI, which
# the XACML reader does not read back, so it is refused unless --force.
expect 2 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource '/a&b'
equal "$out" "" "stdout of a refused policy"
has "not written: the library would refuse the written policy (unknown subject type 'cred'" err
has '--force writes it all the same' err
expect 0 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource '/a&b' --force
head -n 2 <<<"$out" >"$T/head"
equal "$(cat "$T/head")" '<?xml version="1.0" encoding="UTF-8"?>
<Policy	xmlns="urn:oasis:names:tc:xacml:1.0:policy"' "start of the policy"
has '>/a&amp;b</AttributeValue>'
has '<Rule RuleId="Entry3A" Effect="Permit">'
has 'warning: the library would refuse the written policy' err
has 'refuse every request' err
stdout_policy=$out

# -o writes the same bytes, and the warning is true: the file is refused.
mkdir -p "$T/x"
echo '<?xml version="1.0"?><kobl version="0.9.0"><entry><any-user/><allow><read/></allow></entry></kobl>' >"$T/.kobl"
expect 2 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource '/a&b' -o "$T/x/.kobl"
checks=$((checks + 1))
[ ! -e "$T/x/.kobl" ] || fail "a refused policy was written"
expect 0 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource '/a&b' -o "$T/x/.kobl" --force
equal "$out" "" "stdout with -o"
has 'would refuse the written policy' err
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

# A credential without AURI matches nobody, but would be left out (or
# written as any subject): neither language is written, the entry is named,
# and show warns.
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' \
    '<entry><any-user/><allow><list/></allow></entry>' \
    '<entry><person><nd>/C=UK/CN=Ann</nd></person><allow><read/></allow><deny><write/></deny></entry>' \
    '</kobl>' >"$T/nobody.kobl"
mkdir -p "$T/nobody"
for args in "--to kobl" "--to kobl -o $T/nobody/.kobl" "--to xacml --resource /n" \
    "--to xacml --resource /n -o $T/nobody/.kobl" "--to xacml --resource /n --force"; do
    eval "set -- $args"
    expect 2 "$TOLVANEX" convert "$T/nobody.kobl" "$@"
    has 'entry 2 holds a credential without AURI, which matches nobody' err
    equal "$out" "" "stdout of a refused conversion ($args)"
done
checks=$((checks + 1))
[ ! -e "$T/nobody/.kobl" ] || fail "an ACL that would widen was written"
cp "$T/nobody.kobl" "$T/nobody/.kobl"
expect 0 "$TOLVANEX" show "$T/nobody/page.html"
has 'warning: entry 2 holds a credential without AURI' err
has '<allow><read/></allow>'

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

# -o follows a link, of a directory or of the file, only when the link's
# owner owns what it leads to, as the edits do: a site user's link must not
# turn root's conversion onto a file that user could not change.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    mkdir -p "$T/ln/secure" "$T/ln/users/eve/own"
    echo kept >"$T/ln/secure/.kobl"
    ln -s ../../secure "$T/ln/users/eve/docs"
    ln -s ../../secure/.kobl "$T/ln/users/eve/acl"
    ln -s ../../secure/made "$T/ln/users/eve/made"
    ln -s own "$T/ln/users/eve/mine"
    chown -hR nobody "$T/ln/users/eve"
    while IFS='|' read -r link target dest; do
        for to in "--to kobl" "--to xacml --resource /r --force"; do
            eval "set -- $to"
            expect 2 "$TOLVANEX" convert "$T/docs.kobl" "$@" -o "$dest"
            has "$T/ln/users/eve/$link is a link to $target, which its owner does not own; nothing changed" err
        done
    done <<ROWS
docs|../../secure|$T/ln/users/eve/docs/.kobl
acl|../../secure/.kobl|$T/ln/users/eve/acl
made|../../secure/made|$T/ln/users/eve/made
ROWS
    equal "$(cat "$T/ln/secure/.kobl")" kept "root's file after conversions through a user's links"
    checks=$((checks + 1))
    [ ! -e "$T/ln/secure/made" ] || fail "a file was made through a user's dangling link"
    # A user's link to the user's own directory is followed.
    expect 0 "$TOLVANEX" convert "$T/docs.kobl" --to kobl -o "$T/ln/users/eve/mine/.kobl"
    equal "$(cat "$T/ln/users/eve/own/.kobl")" "$kobl_out" "ACL written through its owner's link"
fi

# Failures: an input that is no ACL, an output that cannot be written.
expect 2 "$TOLVANEX" convert "$T/missing.kobl" --to kobl
has "cannot be loaded as an ACL" err
echo '<?xml version="1.0"?><acl/>' >"$T/acl.xml"
expect 2 "$TOLVANEX" convert "$T/acl.xml" --to kobl
expect 2 "$TOLVANEX" convert "$site/.kobl" --to kobl -o "$T/no/such/dir/out.kobl"
has "cannot write $T/no/such/dir/out.kobl" err
expect 2 "$TOLVANEX" convert "$site/.kobl" --to xacml --resource r -o "$T/no/such/dir/out.kobl"
finish

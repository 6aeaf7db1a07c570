# SPDX-License-Identifier: Apache-2.0
# DNs in every form: tolvanex dn prints the form ACLs hold and the forms
# servers hand over (compared with what OpenSSL itself prints for the same
# certificates); each form, and a certificate, goes into grant and comes out
# of check, test and dnlist as the same person; DNs no form reads are
# refused with the reason and change nothing.
source "$ITEST_LIB"
need openssl
export TOLV_DN_LISTS=

# Two certificates: a UTF-8 name, and one whose organisation holds a comma.
cert() { # NAME SUBJECT [OPTION...]
    openssl req -x509 -newkey rsa:2048 -nodes -utf8 -keyout "$T/$1.key" -out "$T/$1.pem" \
        -days 2 -subj "$2" "${@:3}" 2>/dev/null
    openssl x509 -in "$T/$1.pem" -outform DER -out "$T/$1.der"
}
cert jose '/C=XY/O=Research Group/CN=José Núñez'
cert bo '/C=XY/O=Example, Inc./CN=Bo Chen'
cert ann '/C=XY/O=Example/CN=Ann Smith+UID=u1' -multivalue-rdn
jose='/C=XY/O=Research Group/CN=José Núñez'
bo='/C=XY/O=Example, Inc./CN=Bo Chen'

# dn --cert against OpenSSL's own printing of each certificate, and the
# same forms worked out from a pasted DN without the certificate.
for name in jose bo ann; do
    subject() { openssl x509 -in "$T/$name.pem" -noout -subject -nameopt "$1" | sed 's/^subject=//'; }
    for file in "$T/$name.pem" "$T/$name.der"; do
        expect 0 "$TOLVANEX" dn --cert "$file"
        line "mod_ssl: $(subject RFC2253,-esc_msb)"
        line "nginx: $(subject RFC2253)"
        line "mod_ssl legacy: $(subject compat)"
        line "oneline: $(subject oneline,-esc_msb)"
        from_cert=$(grep -v '^read as' <<<"$out")
    done
    for pasted in "$(subject RFC2253)" "$(subject compat)" "$(subject oneline,-esc_msb)"; do
        expect 0 "$TOLVANEX" dn "$pasted"
        equal "$(grep -v '^read as' <<<"$out")" "$from_cert" "dn '$pasted' against dn --cert"
    done
done
expect 0 "$TOLVANEX" dn --cert "$T/jose.pem"
line "acl: $jose"
line "auri: dn:/C=XY/O=Research+Group/CN=Jos%C3%A9+N%C3%BA%C3%B1ez"
expect 0 "$TOLVANEX" dn --cert "$T/ann.pem"
line "acl: /C=XY/O=Example/CN=Ann Smith+UID=u1"
expect 0 "$TOLVANEX" dn 'C = XY, O = "Example, Inc.", CN = Bo Chen' --format json
equal "$out" '{"acl":"/C=XY/O=Example, Inc./CN=Bo Chen","auri":"dn:/C=XY/O=Example%2C+Inc./CN=Bo+Chen","read_as":"one-line","mod_ssl":"CN=Bo Chen,O=Example\\, Inc.,C=XY","mod_ssl_legacy":"/C=XY/O=Example, Inc./CN=Bo Chen","nginx":"CN=Bo Chen,O=Example\\, Inc.,C=XY","oneline":"C = XY, O = \"Example, Inc.\", CN = Bo Chen"}' "dn as JSON"

# Each form in (grant), another out (check, test, dnlist): the same person.
# Each row: the DN grant is given (a certificate as @NAME); the DN check is
# asked with; the slash form expected in the ACL file.
n=0
while IFS='|' read -r given asked held; do
    [ -n "$given" ] || continue
    n=$((n + 1))
    mkdir -p "$T/g$n/lists"
    : >"$T/g$n/page.html"
    src=(--dn "$given") ask=(--dn "$asked")
    [[ $given == @* ]] && src=(--cert "$T/${given#@}")
    [[ $asked == @* ]] && ask=(--cert "$T/${asked#@}")
    expect 0 "$TOLVANEX" grant --file "$T/g$n/.kobl" --create read "${src[@]}"
    expect 0 "$TOLVANEX" show "$T/g$n/page.html"
    has "<auri>$(echo "$held" | "$TOLVANEX" mildencode | sed 's/^/dn:/')</auri>"
    expect 0 "$TOLVANEX" check "$T/g$n/page.html" "${ask[@]}" --need read
    expect 1 "$TOLVANEX" check "$T/g$n/page.html" --dn '/C=XY/CN=Someone Else'
    printf '%s\n' "page.html ${ask[*]@Q} => read" "page.html --dn /C=XY/CN=Other => none" >"$T/g$n/t.tests"
    expect 0 "$TOLVANEX" test "$T/g$n/t.tests"
    line "2 cases: 2 passed, 0 failed"
    expect 0 "$TOLVANEX" dnlist add https://example.org/l$n "${src[@]}" --dn-lists "$T/g$n/lists"
    expect 0 "$TOLVANEX" dnlist show https://example.org/l$n --dn-lists "$T/g$n/lists"
    equal "$out" "$held" "list member of '$given'"
    expect 0 "$TOLVANEX" dnlist which "${ask[@]}" --dn-lists "$T/g$n/lists"
    equal "$out" "https://example.org/l$n" "lists holding '$asked'"
done <<ROWS
$bo|CN=Bo Chen,O=Example\\, Inc.,C=XY|$bo
CN=Bo Chen,O=Example\\, Inc.,C=XY|C = XY, O = "Example, Inc.", CN = Bo Chen|$bo
C = XY, O = "Example, Inc.", CN = Bo Chen|@bo.pem|$bo
@bo.der|$bo|$bo
/C=XY/O=Research Group/CN=Jos\\xC3\\xA9 N\\xC3\\xBA\\xC3\\xB1ez|@jose.pem|$jose
@jose.pem|CN=José Núñez,O=Research Group,C=XY|$jose
CN=Jos\\C3\\A9 N\\C3\\BA\\C3\\B1ez,O=Research Group,C=XY|$jose|$jose
ROWS

# The \xHH escapes are read as bytes, with a warning naming the name read;
# --dn-form slash reads them too, and --dn-form forces a form.
expect 0 "$TOLVANEX" check "$T/g5/page.html" --dn '/C=XY/O=Research Group/CN=Jos\xC3\xA9 N\xC3\xBA\xC3\xB1ez' --need read
has "warning: the \\xHH escapes of --dn were read as the bytes they stand for: $jose" err
has "legacy slash format hands over the escapes" err
expect 0 "$TOLVANEX" check "$T/g1/page.html" --dn-form oneline --dn 'C = XY, O = "Example, Inc.", CN = Bo Chen' --need read
expect 2 "$TOLVANEX" check "$T/g1/page.html" --dn-form rfc2253 --dn "$bo"
has "read as RFC 2253" err
expect 0 "$TOLVANEX" dn --dn-form rfc4514 'CN=a,C=XY'
line "acl: /C=XY/CN=a"

# Refused: the reason is named, the ACL file is left as it was, check and
# test give no decision. Each row: the DN; the reason expected.
cp "$T/g1/.kobl" "$T/before"
while IFS='|' read -r dn why; do
    [ -n "$dn" ] || continue
    for cmd in "grant $T/g1/page.html write" "check $T/g1/page.html --dn-lists $T/none" \
        "dnlist which --dn-lists $T/none"; do
        eval "set -- $cmd"
        expect 2 "$TOLVANEX" "$@" --dn "$dn"
        has "$why" err
    done
    expect 2 "$TOLVANEX" dn "$dn"
    has "is no DN: read as" err
    has "$why" err
    printf '%s\n' "page.html --dn ${dn@Q} => none" >"$T/g1/bad.tests"
    expect 2 "$TOLVANEX" test "$T/g1/bad.tests"
    has "$why" err
done <<'ROWS'
O=Example/CN=Ann Smith,C=XY|a value holds '/'
CN=Ann, O=Example|a space follows ','
CN=Ann\5CSmith,C=XY|a value holds '\'
CN=Ann\\Smith,C=XY|a value holds '\'
/C=XY/CN=a\x2Fb|the escape \x2F stands for a byte a slash DN cannot hold
/C=XY/CN=a\x0Ab|the escape \x0A stands for a byte
/C=XY//CN=Ann|an empty component
/C=XY/CN Ann|the component 'CN Ann' has no '='
Ann Smith|it holds no 'type=value'
ROWS
equal "$(cat "$T/g1/.kobl")" "$(cat "$T/before")" "the ACL after refused DNs"

# A DN and a certificate at once, --dn-form without --dn, unreadable
# certificates.
expect 64 "$TOLVANEX" grant "$T/g1/page.html" read --dn /C=XY/CN=a --cert "$T/bo.pem"
has "--dn and --cert both name the DN" err
expect 64 "$TOLVANEX" check "$T/g1/page.html" --dn-form slash
has "--dn-form applies to --dn only" err
expect 64 "$TOLVANEX" check "$T/g1/page.html" --dn /C=XY/CN=a --dn-form ldap
has "--dn-form takes auto, slash, rfc2253 or oneline" err
expect 2 "$TOLVANEX" check "$T/g1/page.html" --cert "$T/missing.pem"
has "--cert: $T/missing.pem: No such file or directory" err
expect 2 "$TOLVANEX" dn --cert "$T/bo.key"
has "no certificate can be read from it" err
expect 2 "$TOLVANEX" dn --cert "$T"
has "not a regular file" err
expect 64 "$TOLVANEX" dn 'CN=a' 'CN=b'
has "more than one DN" err

# libcrypto is loaded for a certificate only; without it --cert says why and
# everything else goes on.
loaded() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u; }
checks=$((checks + 2))
[[ $(loaded "$TOLVANEX" dn 'CN=a,C=XY') != *libcrypto* ]] || fail "dn without --cert loads libcrypto"
[[ $(loaded "$TOLVANEX" dn --cert "$T/bo.pem") == *libcrypto* ]] || fail "dn --cert loads no libcrypto"
crypto=$(readlink -f "$(ldconfig -p | awk '/libcrypto\.so\.3 /{print $NF; exit}')")
if [ "$(id -u)" = 0 ] && [ -f "$crypto" ] && unshare -m true 2>/dev/null; then
    hidden() { unshare -m sh -c 'mount --bind /dev/null "$0" && exec "$@"' "$crypto" "$@"; }
    expect 2 hidden "$TOLVANEX" check "$T/g1/page.html" --cert "$T/bo.pem"
    has "reading a certificate needs OpenSSL's libcrypto (libcrypto.so.3, Debian package libssl3), which cannot be loaded" err
    expect 0 hidden "$TOLVANEX" check "$T/g1/page.html" --dn "$bo" --need read
fi
finish

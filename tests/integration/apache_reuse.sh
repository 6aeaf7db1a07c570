# SPDX-License-Identifier: Apache-2.0
# What the module may carry from one judgement to the next, and where it
# must not: on one keep-alive connection, a certificate the connection comes
# to show only after a renegotiation and a DN list rewritten between two
# requests; in a server of one process, clients of other certificates in
# turn; from a request to its sub-requests and internal redirects, a user
# made under another directory's DN lists or attributes.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/apache_lib.sh"
mpm=${APACHE_MPM:-event}

make_pki
port=$(free_port tcp)
base=https://127.0.0.1:$port
h=$T/htdocs
mkdir -p "$h/members/verified" "$h/listed" "$T/dn-lists" "$T/other-lists"
for d in members members/verified listed; do printf 'page of %s\n' "$d" >"$h/$d/page.html"; done
# /front/ leads to a page of a /back-* directory (an index, an error
# document), where the client needs the same DN list, read from the
# directories that one names, or lacks an attribute its ACL refuses.
for d in front back-lists back-attribute back-same; do
    mkdir -p "$h/$d"
    printf 'page of %s\n' "$d" >"$h/$d/page.html"
done
kobl() { printf '<?xml version="1.0"?>\n<kobl version="0.9.0">\n%s\n</kobl>\n' "$1" >"$2"; }
kobl '<entry><person><dn>/C=XY/O=Example/CN=Ann Smith</dn></person><allow><read/></allow></entry>' \
    "$h/members/.kobl"
kobl '<entry><cred><auri>https://example.org/lists/staff</auri></cred><allow><read/></allow></entry>' \
    "$h/listed/.kobl"
list="$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
printf '/C=XY/O=Example/CN=Somebody Else\n' >"$list"
staff='<entry><cred><auri>https://example.org/lists/staff</auri></cred><allow><read/><list/></allow></entry>'
kobl "$staff" "$h/front/.kobl"
kobl "$staff" "$h/back-lists/.kobl"
kobl "$staff" "$h/back-same/.kobl"
kobl "$staff<entry><voms><fqan>/example/banned</fqan></voms><deny><read/></deny></entry>" \
    "$h/back-attribute/.kobl"
front_lists=$T/front-lists
mkdir -p "$front_lists"
printf '/C=XY/O=Example/CN=Ann Smith\n' \
    >"$front_lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
cp "$front_lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff" "$T/other-lists/"

case $mpm in
prefork) one=$'StartServers 1\nMinSpareServers 1\nMaxSpareServers 1\nMaxRequestWorkers 1' ;;
*) one=$'ServerLimit 1\nStartServers 1\nThreadsPerChild 4\nMaxRequestWorkers 4\nMinSpareThreads 1\nMaxSpareThreads 4' ;;
esac
# No certificate is asked for until a request reaches "verified"; TLS 1.2,
# so that asking then is a renegotiation of the connection.
write_conf "$mpm" "$one
SSLProtocol -all +TLSv1.2
SSLVerifyClient none
KeepAlive On
MaxKeepAliveRequests 0
TolvanexDNLists \"$T/dn-lists\"
<Directory \"$h\">
    Require tolvanex
</Directory>
<Directory \"$h/members/verified\">
    SSLVerifyClient optional
</Directory>
<Directory \"$h/front\">
    TolvanexDNLists \"$front_lists\"
    SSLVerifyClient optional
</Directory>
<Directory \"$h/back-lists\">
    TolvanexDNLists \"$T/dn-lists\"
</Directory>
<Directory \"$h/back-same\">
    TolvanexDNLists \"$front_lists\"
</Directory>
<Directory \"$h/back-attribute\">
    TolvanexDNLists \"$front_lists\"
    SetEnvIfExpr true TOLV_FQANS=/example/banned
</Directory>
<Location /front-lists/>
    DirectoryIndex /back-lists/page.html
</Location>
<Location /front-attribute/>
    ErrorDocument 404 /back-attribute/page.html
</Location>
<Location /front-again/>
    ErrorDocument 404 /back-same/page.html
</Location>
<Location /front-same/>
    DirectoryIndex /back-same/page.html
</Location>
Alias /front-lists/ \"$h/front/\"
Alias /front-attribute/ \"$h/front/\"
Alias /front-same/ \"$h/front/\"
Alias /front-again/ \"$h/front/\"
"
start_apache

# one_connection WHO STEP...: the STEPs on one keep-alive connection with
# WHO's certificate: "GET PATH" asks for PATH, "list TEXT" rewrites the DN
# list with TEXT's lines between two requests. $out: a status a request,
# then "reused" when the connection stayed the one it began with.
one_connection() {
    out=$(python3 - "$base" "$T/pki/ca1.pem" "$T/pki/$1.pem" "$T/pki/$1.key" "$list" "${@:2}" <<'PY'
import http.client, ssl, sys, urllib.parse
base, ca, cert, key, listfile, *steps = sys.argv[1:]
ctx = ssl.create_default_context(cafile=ca)
ctx.load_cert_chain(cert, key)
url = urllib.parse.urlsplit(base)
conn = http.client.HTTPSConnection(url.hostname, url.port, context=ctx, timeout=20)
first = None
for step in steps:
    verb, _, arg = step.partition(" ")
    if verb == "list":
        with open(listfile, "w") as f:
            f.write(arg.replace("|", "\n") + "\n")
        continue
    conn.request("GET", arg)
    response = conn.getresponse()
    response.read()
    print(response.status)
    first = first or conn.sock
print("reused" if conn.sock is first else "new connection")
PY
    ) || true
}

# Before the renegotiation the connection shows no DN; after it, the same
# connection shows Ann's, to the page asked for before too.
one_connection ann "GET /members/page.html" "GET /members/verified/page.html" "GET /members/page.html"
equal "$out" $'403\n200\n200\nreused' "no DN, then Ann's after the renegotiation, on one connection"

# A DN list rewritten between two requests of one connection is seen by the
# next, both ways.
one_connection ann "GET /members/verified/page.html" "GET /listed/page.html" \
    "list /C=XY/O=Example/CN=Somebody Else|/C=XY/O=Example/CN=Ann Smith" "GET /listed/page.html" \
    "list /C=XY/O=Example/CN=Ann Smith Junior" "GET /listed/page.html"
equal "$out" $'200\n403\n200\n403\nreused' "the DN list as it is at each request"

# One process, clients in turn, each on a connection of its own: each is
# judged by its own certificate, whoever came before.
for who in ann bob ann eve ann; do
    one_connection "$who" "GET /members/verified/page.html" "GET /members/page.html"
    want=$'403\n403\nreused'
    [ "$who" != ann ] || want=$'200\n200\nreused'
    equal "$out" "$want" "$who after the others"
done

# A sub-request (an index) or an internal redirect (an error document) in a
# directory of its own is judged with that directory's DN lists and
# attributes, not by the user its request was granted to; with the same
# lists and attributes, it is served.
for case in "/front-lists/:refused" "/front-same/:page of back-same" \
    "/front-attribute/absent.html:refused" "/front-again/absent.html:page of back-same"; do
    path=${case%%:*} want=${case#*:}
    get ann "$path"
    if [ "$want" = refused ]; then
        lacks "page of back"
    else
        has "$want"
    fi
done

finish

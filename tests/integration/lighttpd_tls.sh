# SPDX-License-Identifier: Apache-2.0
# The example CGI program under lighttpd over TLS with real client
# certificates: each client gets exactly the permissions that its name, in
# the slash form, and its DN lists give; a subject with a slash inside a
# value is refused rather than read as somebody else, and a multi-valued RDN
# is not taken for separate ones. The program sits
# under a /cgi-bin/ alias and finds the site through TOLV_SITE_ROOT.
source "$ITEST_LIB"
: "${ACL_INFO:?}"
need lighttpd curl openssl
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)

copy_site
mkdir -p "$T/cgi-bin" "$T/log" "$T/pki" "$T/lib" "$T/site/htdocs/tls"
cp "$ACL_INFO" "$T/cgi-bin/acl-info.cgi"
cp -L "$TOLVANEX_LIB" "$T/lib/$(basename "$TOLVANEX_LIB")"
ln -sf "$(basename "$TOLVANEX_LIB")" "$T/lib/libtolvanex_nossl.so.2"
echo '<p>tls</p>' >"$T/site/htdocs/tls/page.html"
# One permission per name, so that a grant tells whose name was recognised;
# the staff list adds list.
cat >"$T/site/htdocs/tls/.kobl" <<'ACL'
<?xml version="1.0" encoding="UTF-8"?>
<kobl version="0.9.0">
<entry><person><dn>/C=XY/O=Example/CN=Ann Smith</dn></person><allow><read/></allow></entry>
<entry><person><dn>/C=XY/O=Ex, Inc./OU=R&amp;D "x"/CN=Zoë Ünal</dn></person><allow><exec/></allow></entry>
<entry><person><dn>/C=XY/O=Example/CN=Bo Chen+UID=bo</dn></person><allow><write/></allow></entry>
<entry><person><dn>/C=XY/O=Example/CN=Bo Chen/UID=bo</dn></person><allow><admin/></allow></entry>
<entry><person><dn>/C=XY/O=Example/CN=Bo Chen/emailAddress=bo@example.org</dn></person><allow><admin/></allow></entry>
<entry><cred><auri>https://example.org/lists/staff</auri></cred><allow><list/></allow></entry>
</kobl>
ACL

# A CA, the server's certificate for 127.0.0.1, and one client per subject.
pki=$T/pki
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key "$pki/ca.key"
openssl req -x509 -new -key "$pki/ca.key" -out "$pki/ca.pem" -days 2 -subj '/CN=Test CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
issue() { # NAME SUBJECT [EXTENSIONS]
    key "$pki/$1.key"
    openssl req -new -key "$pki/$1.key" -out "$pki/$1.csr" -utf8 -multivalue-rdn -subj "$2" 2>/dev/null
    printf '%s\n' "${3:-extendedKeyUsage=clientAuth}" >"$pki/$1.ext"
    openssl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
        -out "$pki/$1.pem" -days 2 -extfile "$pki/$1.ext" 2>/dev/null
}
issue server '/CN=127.0.0.1' $'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth'
cat "$pki/server.pem" "$pki/server.key" >"$pki/server-bundle.pem"
issue ann '/C=XY/O=Example/CN=Ann Smith'
issue zoe '/C=XY/O=Ex, Inc./OU=R&D "x"/CN=Zoë Ünal'
issue bo-uid '/C=XY/O=Example/CN=Bo Chen+UID=bo'
issue bo-mail '/C=XY/O=Example/CN=Bo Chen/emailAddress=bo@example.org'
issue forged '/C=XY/O=Example\/CN=Ann Smith'

port=$(free_port tcp)
user_lines=$(lighttpd_user_lines)
cat >"$T/lighttpd.conf" <<CONF
server.modules = ("mod_openssl", "mod_alias", "mod_setenv", "mod_cgi")
server.document-root = "$T/site/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$T/log/error.log"
$user_lines
ssl.engine = "enable"
ssl.pemfile = "$pki/server-bundle.pem"
ssl.ca-file = "$pki/ca.pem"
ssl.verifyclient.activate = "enable"
ssl.verifyclient.enforce = "disable"
ssl.verifyclient.exportcert = "enable"
alias.url = ("/cgi-bin/" => "$T/cgi-bin/")
cgi.assign = (".cgi" => "")
setenv.add-environment = ("TOLV_DN_LISTS" => "$T/site/dn-lists", "LD_LIBRARY_PATH" => "$T/lib",
                          "TOLV_SITE_ROOT" => "$T/site/htdocs")
CONF
"$lighttpd" -tt -f "$T/lighttpd.conf" >/dev/null || { cat "$T/log/error.log" >&2 || true; exit 1; }
"$lighttpd" -D -f "$T/lighttpd.conf" &
server=$!
cleanups+=("stop $server")
base=https://127.0.0.1:$port
tls=(--cacert "$pki/ca.pem")
wait_for 20 curl -sf "${tls[@]}" -o /dev/null "$base/index.html" || {
    cat "$T/log/error.log" >&2 || true
    fail "lighttpd did not answer over TLS"
    finish
}

# as CLIENT: the page for tls/page.html as that client sees it.
as() {
    local who=$1 certs=()
    [ "$who" = nobody ] || certs=(--cert "$pki/$who.pem" --key "$pki/$who.key")
    out=$(curl -s --max-time 30 "${tls[@]}" "${certs[@]}" \
        "$base/cgi-bin/acl-info.cgi?path=tls/page.html")
}
field() { has "<dd id=\"$1\">$2</dd>"; }

as nobody
field dn -
field acl /tls/.kobl
field granted none

as ann # in the staff list too
field dn "/C=XY/O=Example/CN=Ann Smith"
field granted "read list"

as zoe # escapes, quotes and UTF-8 in the subject, escaped again in the page
field dn "/C=XY/O=Ex, Inc./OU=R&amp;D &quot;x&quot;/CN=Zoë Ünal"
field granted exec

as bo-uid # a multi-valued RDN keeps its "+": the name of two RDNs is another
field dn "/C=XY/O=Example/CN=Bo Chen+UID=bo"
field granted write

as bo-mail
field dn "/C=XY/O=Example/CN=Bo Chen/emailAddress=bo@example.org"
field granted admin

as forged # O is "Example/CN=Ann Smith": never Ann
field dn -
field dn-refused "C = XY, O = Example/CN=Ann Smith"
field granted none

# The page's own site root, not the alias's directory, is the root.
as ann
field acl /tls/.kobl
finish

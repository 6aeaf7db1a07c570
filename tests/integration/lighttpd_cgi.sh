# SPDX-License-Identifier: Apache-2.0
# The example CGI program under lighttpd with mod_cgi, driven with curl:
# GET with a query string, URL-encoded POST bodies (1 MB, CR LF inside a
# value), the frame files found up the tree, path confinement, escaping,
# and a Content-Length that matches the bytes received.
source "$ITEST_LIB"
: "${ACL_INFO:?}"
need lighttpd curl
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)

copy_site
# The program sits in the document root, as DOCUMENT_ROOT is the root of
# the URL's own tree (an alias would make it the alias's).
mkdir -p "$T/site/htdocs/cgi-bin" "$T/site/htdocs/ann" "$T/log"
cp "$ACL_INFO" "$T/site/htdocs/cgi-bin/acl-info.cgi"
cp "$ACL_INFO" "$T/site/htdocs/ann/acl-info.cgi"
# The server's user may not read the build tree: the library goes along.
mkdir -p "$T/lib"
cp -L "$TOLVANEX_LIB" "$T/lib/$(basename "$TOLVANEX_LIB")"
ln -sf "$(basename "$TOLVANEX_LIB")" "$T/lib/libtolvanex_nossl.so.2"
port=$(free_port tcp)
user_lines=$(lighttpd_user_lines)
cat >"$T/lighttpd.conf" <<CONF
server.modules = ("mod_setenv", "mod_cgi")
server.document-root = "$T/site/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$T/log/error.log"
server.max-request-size = 4096
$user_lines
cgi.assign = (".cgi" => "")
setenv.add-environment = ("TOLV_DN_LISTS" => "$T/site/dn-lists", "LD_LIBRARY_PATH" => "$T/lib")
\$HTTP["url"] =~ "^/ann/" {
    # As lighttpd's own TLS passes a client certificate's name, and as a
    # module in front would pass its decision.
    setenv.add-environment = ("TOLV_DN_LISTS" => "$T/site/dn-lists", "LD_LIBRARY_PATH" => "$T/lib",
                              "SSL_CLIENT_S_DN" => "C = XY, O = Example, CN = Ann Smith",
                              "TOLV_PERMS" => "read list")
}
CONF
"$lighttpd" -tt -f "$T/lighttpd.conf" >/dev/null || { cat "$T/log/error.log" >&2 || true; exit 1; }
"$lighttpd" -D -f "$T/lighttpd.conf" &
server=$!
cleanups+=("stop $server")
base=http://127.0.0.1:$port
wait_for 20 curl -sf -o /dev/null "$base/index.html" || {
    cat "$T/log/error.log" >&2 || true
    fail "lighttpd did not answer"
    finish
}

# fetch URL [curl options]: sets $code, $out (the body) and $length.
fetch() {
    local url=$1
    shift
    code=$(curl -s --max-time 30 -D "$T/headers" -o "$T/body" -w '%{http_code}' "$@" "$url")
    out=$(cat "$T/body")
    length=$(tr -d '\r' <"$T/headers" | sed -n 's/^[Cc]ontent-[Ll]ength: *//p' | tail -n 1)
    checks=$((checks + 1))
    [ "$length" = "$(wc -c <"$T/body")" ] ||
        fail "Content-Length '$length' but $(wc -c <"$T/body") bytes received from $url"
}
field() { # ID VALUE: the page shows VALUE in the field ID
    has "<dd id=\"$1\">$2</dd>"
}
framed() { # HEAD: the page is framed by that header and the site's footer
    has "$1"
    has '<p class="frame">End of page</p>'
}

# GET with a query string, anonymous.
fetch "$base/cgi-bin/acl-info.cgi?path=docs%2Findex.html"
equal "$code" 200 "status of a GET"
field path docs/index.html
field dn -
field acl /docs/.kobl
field granted "read list"
field others "read list write admin"
framed '<p class="frame">Example site</p>'
grep -qi '^Content-Type: text/html' "$T/headers" || fail "no HTML content type"

# The client's name from the server's environment, turned into the slash
# form, and its DN lists.
fetch "$base/ann/acl-info.cgi?path=/index.html"
equal "$code" 200 "status with a client name"
field dn "/C=XY/O=Example/CN=Ann Smith"
field acl /.kobl
field granted "read list write"
field server-perms "read list"
fetch "$base/cgi-bin/acl-info.cgi?path=/index.html"
lacks 'server-perms'

# POST, URL-encoded; the body wins over the query string.
fetch "$base/cgi-bin/acl-info.cgi?path=index.html" --data 'path=private%2Freport.html'
equal "$code" 200 "status of a POST"
field path private/report.html
field granted none
field others "read list write admin"

# A body of 1 MB, the parameter after the bulk of it.
head -c 1048576 /dev/zero | tr '\0' x >"$T/filler"
{ printf 'filler='; cat "$T/filler"; printf '&path=docs%%2Fguide.html'; } >"$T/post"
fetch "$base/cgi-bin/acl-info.cgi" --data-binary "@$T/post"
equal "$code" 200 "status of a 1 MB POST"
field path docs/guide.html
field acl /docs/.kobl:guide.html
field granted read

# A value of 1 MB comes back whole, escaped, in a reply of more than 1 MB.
{ printf 'path='; head -c 524288 "$T/filler"; printf '%%3C'; head -c 524288 "$T/filler"; } >"$T/post"
fetch "$base/cgi-bin/acl-info.cgi" --data-binary "@$T/post"
equal "$code" 404 "status for a 1 MB path"
sed -n 's/^.*<dd id="path">\(.*\)<\/dd>$/\1/p' "$T/body" >"$T/echoed"
{ head -c 524288 "$T/filler"; printf '&lt;'; head -c 524288 "$T/filler"; echo; } >"$T/expected"
checks=$((checks + 1))
cmp -s "$T/echoed" "$T/expected" || fail "the 1 MB value is not echoed whole and escaped"
checks=$((checks + 1))
(($(wc -c <"$T/body") > 1048576)) || fail "reply shorter than the value"

# CR LF inside a value, encoded and raw: the line feed stays, the CR goes.
for body in 'path=docs%2Fa%0D%0Ab.html' $'path=docs/a\r\nb.html'; do
    fetch "$base/cgi-bin/acl-info.cgi" --data-binary "$body"
    equal "$code" 404 "status for a missing page"
    has $'<dd id="path">docs/a\nb.html</dd>'
    checks=$((checks + 1))
    ! grep -q $'\r' "$T/body" || fail "a carriage return reached the page"
    has '<p id="error">There is no such page.</p>'
done

# Echoed values are escaped; the path cannot leave the document root.
fetch "$base/cgi-bin/acl-info.cgi?path=%3Cscript%3E%22%27%26"
equal "$code" 404 "status for markup in the path"
field path '&lt;script&gt;&quot;&#39;&amp;'
lacks '<script>'
for p in ..%2F..%2Fetc%2Fpasswd docs%2F..%2F..%2Fsite docs/../../lighttpd.conf; do
    fetch "$base/cgi-bin/acl-info.cgi?path=$p"
    equal "$code" 400 "status for $p"
    has '<p id="error">The path leaves the document root.</p>'
done
ln -s "$T" "$T/site/htdocs/escape"
fetch "$base/cgi-bin/acl-info.cgi?path=escape%2Flighttpd.conf"
equal "$code" 400 "status for a link out of the root"
fetch "$base/cgi-bin/acl-info.cgi"
equal "$code" 400 "status without a path"

# The header nearest to the page wins; the footer comes from higher up.
printf '<p class="frame">Docs header</p>\n' >"$T/site/htdocs/docs/tolvanexhead.txt"
[ "$(id -u)" != 0 ] || chown www-data:www-data "$T/site/htdocs/docs/tolvanexhead.txt"
fetch "$base/cgi-bin/acl-info.cgi?path=docs/guide.html"
framed '<p class="frame">Docs header</p>'
lacks 'Example site'
fetch "$base/cgi-bin/acl-info.cgi?path=private/report.html"
framed '<p class="frame">Example site</p>'

# A stock configuration publishes the ACL files; the lines that the
# deployment page gives refuse every one of them, however the name is
# spelled.
for variant in stock guarded; do
    port2=$(free_port tcp)
    cat >"$T/$variant.conf" <<CONF
server.document-root = "$T/site/htdocs"
server.bind = "127.0.0.1"
server.port = $port2
server.errorlog = "$T/log/$variant.log"
$user_lines
CONF
    if [ "$variant" = guarded ]; then
        cat >>"$T/$variant.conf" <<'CONF'
server.modules += ("mod_access")
# Every name that begins with ".kobl" (.kobl, .kobl:NAME), in any directory.
$HTTP["url"] =~ "(^|/)\.kobl" {
    url.access-deny = ("")
}
CONF
    fi
    "$lighttpd" -D -f "$T/$variant.conf" &
    pid2=$!
    cleanups+=("stop $pid2")
    wait_for 20 curl -sf -o /dev/null "http://127.0.0.1:$port2/index.html" || fail "$variant lighttpd did not answer"
    for name in /.kobl /docs/.kobl /docs/.kobl:guide.html /docs/%2Ekobl:guide.html \
        /docs/%2ekobl /private/../docs/.kobl:guide.html '/docs/.kobl:guide.html?x=1'; do
        code=$(curl -s --path-as-is -o "$T/body" -w '%{http_code}' "http://127.0.0.1:$port2$name")
        checks=$((checks + 1))
        if [ "$variant" = stock ]; then
            [ "$name" != /docs/.kobl:guide.html ] || [ "$code" = 200 ] ||
                fail "the stock configuration did not serve $name ($code): the check shows nothing"
        else
            [[ $code == 403 || $code == 404 ]] || fail "$name: status $code with the refusing lines"
            ! grep -q 'kobl version' "$T/body" || fail "$name: an ACL was served"
        fi
    done
    stop "$pid2"
done
finish

# SPDX-License-Identifier: Apache-2.0
# The nginx module in a real nginx over TLS with client certificates, driven
# with curl: who gets what (DN, DN list, level of assurance through a map,
# VOMS attributes, no certificate, a rogue CA), the permission each method
# needs, per-file ACLs, ACL files, directories and index files, WebDAV,
# programs behind a proxy with $tolvanex_perms, the XACML lookup, unloadable
# and changed ACLs, every subrequest and internal redirect, listings and
# gzip_static's compressed copies, the audit lines, the decision log read as
# JSON, and configurations "nginx -t" refuses.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/nginx_lib.sh"

make_pki
make_cert multi ca1 "/C=XY/O=Example/CN=Multi Valued+UID=m42"
make_ca rogue "Rogue CA"
make_cert rogue-ann rogue "/C=XY/O=Example/CN=Ann Smith"
port=$(free_port tcp)
port2=$(free_port tcp)
port3=$(free_port tcp)
base=https://127.0.0.1:$port
h=$T/htdocs
mkdir -p "$h"/{open,members,loa,vo,prog,broken,xacml,plain,idx,ssi,add,try,err,mir,change} \
    "$T/dn-lists"

ANN='/C=XY/O=Example/CN=Ann Smith'
BOB='/C=XY/O=Example/CN=Brown, Bob'
ADA='/C=XY/O=Example/CN=Ada Admin'
# The attributes of a multi-valued RDN in the certificate's order.
MULTI='/C=XY/O=Example/UID=m42+CN=Multi Valued'
ANYONE='<any-user/>'
STAFF='<cred><auri>https://example.org/lists/staff</auri></cred>'

for d in open members loa vo prog broken xacml plain idx add try err mir change; do
    printf 'page of %s\n' "$d" >"$h/$d/page.html"
done
printf 'the secret\n' >"$h/members/secret.txt"
# No ACL governs it; an alias's ".." reaches it from a directory one does.
mkdir -p "$h/bare"
printf 'page of bare\n' >"$h/bare/page.html"
printf 'the index\n' >"$h/idx/index.html"
printf '/C=XY/O=Example/CN=Somebody Else\n/C=XY/O=Example/CN=José Müller\n' \
    >"$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
# A DN-list directory larger than the walk goes through.
mkdir -p "$T/dn-big"
(cd "$T/dn-big" && seq 10001 | xargs touch)
kobl_acl "$h/open/.kobl" "$ANYONE|read list"
kobl_acl "$h/members/.kobl" "$(kobl_dn "$ANN")|read list write" "$(kobl_dn "$BOB")|read" "$STAFF|read" \
    "$(kobl_dn "$ADA")|read list write admin" "$(kobl_dn "$MULTI")|read"
kobl_acl "$h/members/.kobl:secret.txt" "$(kobl_dn "$BOB")|read" "$(kobl_dn "$ADA")|read admin"
kobl_acl "$h/loa/.kobl" '<level><nist-loa>2</nist-loa></level>|read'
kobl_acl "$h/vo/.kobl" '<voms><fqan>/lab/analysis</fqan></voms>|read'
kobl_acl "$h/prog/.kobl" "$(kobl_dn "$ANN")|exec" "$(kobl_dn "$BOB")|read"
printf '<kobl version="0.9.0"><entry>' >"$h/broken/.kobl"
cp "$SITE/htdocs/docs/.kobl" "$h/xacml/.kobl"
kobl_acl "$h/xacml/.kobl:page.html" "$(kobl_dn "$ADA")|read"
cp "$h/xacml/.kobl" "$h/plain/.kobl"
cp "$h/xacml/.kobl:page.html" "$h/plain/.kobl:page.html"
# Pages open to all that pull in the secret by each kind of subrequest or
# internal redirect.
for d in idx ssi add try err mir; do kobl_acl "$h/$d/.kobl" "$ANYONE|read list"; done
kobl_acl "$h/idx/.kobl:index.html" "$(kobl_dn "$ANN")|read"
printf 'before <!--# include virtual="/members/secret.txt" --> after\n' >"$h/ssi/page.html"
printf 'open <!--# include virtual="/open/page.html" --> end\n' >"$h/ssi/open.html"
# A subrequest asks with its own location's attributes, not its request's.
printf 'vo <!--# include virtual="/vo/page.html" --> end\n' >"$h/ssi/vo.html"
mkdir -p "$h/vonly"
printf 'page of vonly\n' >"$h/vonly/page.html"
kobl_acl "$h/vonly/.kobl" '<voms><fqan>/lab/analysis</fqan></voms>|read'
printf 'vo <!--# include virtual="/vonly/page.html" --> end\n' >"$h/ssi/vonly.html"
kobl_acl "$h/change/.kobl" "$(kobl_dn "$BOB")|read"
# Links: from an open directory to the secret, to an ACL file, to nothing.
ln -s ../members/secret.txt "$h/open/to-secret"
ln -s ../members/.kobl "$h/open/to-acl"
ln -s ../members/gone.txt "$h/open/dangling"
ln -s ../open/new.txt "$h/members/to-open"
# WebDAV on trees: Ann writes /dav but nothing under team/private, which is
# Ada's; /mine is Ann's own, with a template holding an ACL; a link to a
# tree, and a directory the walk may not read.
mkdir -p "$h"/dav/{team/private,src,plain/sub,own/sub,linky,shut/inner} "$h"/mine/tmpl
kobl_acl "$h/dav/.kobl" "$(kobl_dn "$ANN")|read list write" "$(kobl_dn "$ADA")|read list write admin"
kobl_acl "$h/dav/team/private/.kobl" "$(kobl_dn "$ADA")|read list write admin"
printf 'the team secret\n' >"$h/dav/team/private/secret.txt"
printf 'f\n' >"$h/dav/src/f"
printf 'a\n' >"$h/dav/plain/sub/a.txt"
kobl_acl "$h/dav/own/.kobl" "$(kobl_dn "$ANN")|read list write"
printf 'b\n' >"$h/dav/own/sub/b.txt"
ln -s ../team "$h/dav/linky/team"
kobl_acl "$h/mine/.kobl" "$(kobl_dn "$ANN")|read list write admin"
kobl_acl "$h/mine/tmpl/.kobl" "$(kobl_dn "$ANN")|read list write admin"
printf 't\n' >"$h/mine/tmpl/t.txt"
chmod 0 "$h/dav/shut/inner"
# Listings, each directory open to all but for one member a listing must
# not show to Eve: a file with its own ACL, a link to the secret, a
# directory she may not list, a link to nothing. Names with a leading dot
# (ACL files among them) are not listed; an index file is served instead.
mkdir -p "$h"/lst/{perfile,link,sub/inner,dots,index,dangle}
for d in perfile link sub dots index dangle; do
    kobl_acl "$h/lst/$d/.kobl" "$ANYONE|read list"
    printf 'a\n' >"$h/lst/$d/a.html"
done
printf 'b\n' >"$h/lst/perfile/b.html"
kobl_acl "$h/lst/perfile/.kobl:b.html" "$(kobl_dn "$BOB")|read"
ln -s ../../members/secret.txt "$h/lst/link/s"
kobl_acl "$h/lst/sub/inner/.kobl" "$(kobl_dn "$BOB")|read list"
printf 'hidden\n' >"$h/lst/dots/.hidden"
kobl_acl "$h/lst/dots/.kobl:.hidden" "$(kobl_dn "$ADA")|read"
printf 'the index\n' >"$h/lst/index/index.html"
printf 'b\n' >"$h/lst/index/b.html"
kobl_acl "$h/lst/index/.kobl:b.html" "$(kobl_dn "$BOB")|read"
ln -s ../gone "$h/lst/dangle/d"
# A directory autoindex cannot read, for its own error page.
mkdir -p "$h/lst/noread"
kobl_acl "$h/lst/noread/.kobl" "$ANYONE|read list"
chmod 0311 "$h/lst/noread"
cleanups+=("chmod 755 '$h/lst/noread'")
printf 'list <!--# include virtual="/lst/perfile/" --> end\n' >"$h/ssi/list.html"
mkdir -p "$h/accel"
kobl_acl "$h/accel/.kobl" "$ANYONE|read"
# try_files falling back on a named location of another root.
mkdir -p "$h/named" "$h/members/named"
kobl_acl "$h/named/.kobl" "$ANYONE|read list"
printf 'the named secret\n' >"$h/members/named/s.txt"
# gzip_static serves NAME.gz for NAME: a twin with its own ACL, one that
# is a link to a file Eve may not read.
mkdir -p "$h/gz" "$h/gzsecret"
kobl_acl "$h/gz/.kobl" "$ANYONE|read list"
kobl_acl "$h/gzsecret/.kobl" "$(kobl_dn "$BOB")|read"
for f in own link plain; do printf 'page %s\n' "$f" >"$h/gz/$f.html"; done
printf 'the compressed secret\n' | gzip -9n >"$h/gz/own.html.gz"
kobl_acl "$h/gz/.kobl:own.html.gz" "$(kobl_dn "$BOB")|read"
printf 'the linked secret\n' | gzip -9n >"$h/gzsecret/s.gz"
ln -s ../gzsecret/s.gz "$h/gz/link.html.gz"
printf 'plain twin\n' | gzip -9n >"$h/gz/plain.html.gz"
mkdir -p "$h/gz/dir"
printf 'the directory twin\n' | gzip -9n >"$h/gz/dir.gz"
kobl_acl "$h/gz/.kobl:dir.gz" "$(kobl_dn "$BOB")|read"

# site PORT VERIFY [http2]: the guarded site's server block.
site() {
    cat <<SERVER
    server {
        listen 127.0.0.1:$1 ssl ${3-};
        ssl_certificate $T/pki/server.pem;
        ssl_certificate_key $T/pki/server.key;
        ssl_client_certificate $T/pki/clients-ca.pem;
        ssl_verify_client $2;
        ssl_verify_depth 2;
        root $h;
        tolvanex on;
        tolvanex_dn_lists $T/dn-lists;
        tolvanex_loa \$tolv_loa;
        tolvanex_decision_log $T/log/decisions.json;
        dav_methods PUT DELETE MKCOL COPY MOVE;
        create_full_put_path on;
        location /members/ { autoindex on; }
        location /dav/ { autoindex on; }
        location /idx/ { autoindex on; }
        location /lst/ { autoindex on; dav_ext_methods PROPFIND OPTIONS; }
        location /x { alias $h/open/; }
        location /accel/ { proxy_pass http://127.0.0.1:$port3; }
        location /named/ { try_files \$uri @named; }
        location @named { root $h/members; }
        location /gz/ { gzip_static on; }
        location /gza/ { alias $h/gz/; gzip_static always; gunzip on; }
        location /vo/ { tolvanex_fqans "/other, /lab/analysis"; }
        location /loabad/ { tolvanex_loa \$tolv_loa_bad; alias $h/loa/; }
        location /xacml/ { tolvanex_xacml on; }
        location /prog/ {
            tolvanex_exec on;
            proxy_set_header X-Tolv-Perms \$tolvanex_perms;
            proxy_pass http://127.0.0.1:$port3;
        }
        location /perms/ { alias $h/members/; return 200 "perms=\$tolvanex_perms\\n"; }
        location /ssi/ { ssi on; }
        location /vossi/ { alias $h/ssi/; ssi on; tolvanex_fqans "/lab/analysis"; }
        location /add/ { add_before_body /members/secret.txt; }
        location /try/ { try_files /members/secret.txt =404; }
        location /err/ { error_page 404 /members/secret.txt; }
        location /mir/ { mirror /members/secret.txt; }
        location /off/ { tolvanex off; alias $h/members/; }
        location /big-lists/ { tolvanex_dn_lists $T/dn-big; alias $h/members/; }
    }
SERVER
}
# The second port's TLS takes certificates it cannot verify, and speaks
# HTTP/2.
# PROPFIND comes from the WebDAV module Debian ships apart.
nginx_modules=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
if [ ! -e "$nginx_modules" ]; then
    [ "${CI:-}" != true ] || { echo "FAIL: libnginx-mod-http-dav-ext is not installed" >&2; exit 1; }
    echo "skipped: libnginx-mod-http-dav-ext is not installed"
    exit 77
fi
write_nginx_conf "
    map \$ssl_client_i_dn \$tolv_loa {
        default \"\";
        \"CN=Second CA\" 2;
    }
    map \$ssl_client_i_dn \$tolv_loa_bad {
        default two;
    }
$(site "$port" optional)
$(site "$port2" optional_no_ca http2)
    server {
        listen 127.0.0.1:$port3;
        location / { return 200 \"program ran; perms=\$http_x_tolv_perms\\n\"; }
        location /accel/ { add_header X-Accel-Redirect /members/secret.txt; return 200 \"up\\n\"; }
    }"
start_nginx

# Who gets a page of /members/: by DN (a blank, a comma, a multi-valued
# RDN), through a DN list (UTF-8), or not at all; names a hostile client
# tries (an ACL file's, an alias's prefix followed by "..", an upstream's
# X-Accel-Redirect, a named location try_files falls back on).
while IFS='|' read -r who path want body; do
    code_is "$want" "$who" "$path"
    [ -z "$body" ] || equal "$out" "$body" "body of $path for $who"
done <<'TABLE'
ann|/members/page.html|200|page of members
bob|/members/page.html|200|
jose|/members/page.html|200|
multi|/members/page.html|200|
eve|/members/page.html|403|
-|/members/page.html|403|
ann-blank|/members/page.html|403|
ann-blank|/open/page.html|200|
-|/open/page.html|200|page of open
-|/nothing.html|403|
carl|/loa/page.html|200|
ann|/loa/page.html|403|
carl|/loabad/page.html|403|
-|/vo/page.html|200|
eve|/vo/page.html|200|
bob|/members/secret.txt|200|the secret
ann|/members/secret.txt|403|
ann|/members/|403|
bob|/members/|403|
ann|/members/.kobl|403|
ann|/members/.kobl:secret.txt|403|
ann|/members/%2Ekobl|403|
ann|/members/x/../.kobl|403|
ann|/members//.kobl|403|
ada|/members/.kobl:secret.txt|200|
-|/xacml/page.html|200|
-|/plain/page.html|403|
ada|/plain/page.html|200|
ann|/off/page.html|200|
eve|/open/to-secret|403|
bob|/open/to-secret|200|the secret
ada|/open/to-acl|200|
bob|/open/to-acl|403|
-|/open/dangling|403|
eve|/x../members/secret.txt|403|
eve|/x../bare/page.html|403|
bob|/x../members/secret.txt|200|the secret
eve|/accel/x|403|
bob|/accel/x|200|the secret
eve|/named/s.txt|403|
bob|/named/s.txt|200|the named secret
TABLE
code_is 200 ada /members/.kobl
has '<kobl version="0.9.0">'
# Only a certificate nginx verified names anyone: "optional" turns an
# unverified one away, "optional_no_ca" lets it in as nobody.
code_is 400 rogue-ann /open/page.html
base=https://127.0.0.1:$port2
code_is 200 ann /members/page.html --http2
equal "$(curl -s -o /dev/null -w '%{http_version}' --cacert "$T/pki/ca1.pem" --http2 "$base/open/page.html")" 2 "HTTP/2"
code_is 403 eve /members/page.html --http2
code_is 403 rogue-ann /members/page.html
code_is 200 rogue-ann /open/page.html
base=https://127.0.0.1:$port
equal "$(log_count 'tolvanex_loa "two" is not a whole number')" 1 "reports of a bad level"

# Directories and their index files: the directory needs list, the index
# file it serves is judged as the file it is.
code_is 200 ann /idx/
equal "$out" "the index" "index for Ann"
code_is 403 eve /idx/
lacks "the index"

# A listing goes out only when every member it shows may be seen: a file
# read, a directory listed, each by its own ACL and through a link by its
# target's; else the whole listing is refused. WHO|URI|STATUS|IN BODY|NOT
# IN BODY
while IFS='|' read -r who uri want in notin; do
    code_is "$want" "$who" "$uri"
    [ -z "$in" ] || has "$in"
    [ -z "$notin" ] || lacks "$notin"
done <<'TABLE'
eve|/lst/perfile/|403||b.html
bob|/lst/perfile/|200|b.html|
eve|/lst/link/|403||"s"
bob|/lst/link/|200|"s"|
eve|/lst/sub/|403||inner
bob|/lst/sub/|200|inner/|
eve|/lst/dots/|200|a.html|.kobl
eve|/lst/index/|200|the index|
bob|/lst/dangle/|403||"d"
eve|/ssi/list.html|200|list|b.html
bob|/ssi/list.html|200|b.html|
TABLE
code_is 403 eve /lst/perfile/ -I
code_is 200 bob /lst/perfile/ -I
# A PROPFIND of Depth 1 lists the members too; Depth 0 only the top.
code_is 403 eve /lst/perfile/ -X PROPFIND -H 'Depth: 1'
lacks b.html
code_is 207 bob /lst/perfile/ -X PROPFIND -H 'Depth: 1'
has /lst/perfile/b.html
code_is 207 eve /lst/perfile/ -X PROPFIND -H 'Depth: 0'
lacks b.html
code_is 207 eve /lst/dots/ -X PROPFIND -H 'Depth: 1'
has /lst/dots/a.html
# nginx's own error pages for a listing that fails go out whole, with
# their status, whatever the directory holds.
code_is 403 eve /lst/noread/
code_is 405 eve /open/ -X PROPFIND -H 'Depth: 1'
run grep -F "refused GET /lst/perfile/ for /C=XY/O=Example/CN=Eve Unknown: needs read on the member $h/lst/perfile/b.html; ACL $h/lst/perfile/.kobl:b.html; a listing shows every member of the directory" "$T/log/error.log"
equal "$status" 0 "audit line of a refused listing"

# gzip_static's NAME.gz is judged as the file it is, by its own ACL and
# through a link by its target's; without it, NAME alone. WHO|URI|GZIP|
# STATUS|FILE SERVED
while IFS='|' read -r who uri gz want served; do
    hdr=()
    [ "$gz" = - ] || hdr=(-H "Accept-Encoding: $gz")
    # A compressed body holds NUL bytes, which $out drops with a warning.
    code_is "$want" "$who" "$uri" "${hdr[@]}" 2>"$T/gz.err"
    grep -av 'ignored null byte' "$T/gz.err" >&2 || true
    [ -z "$served" ] || { checks=$((checks + 1)); cmp -s "$T/body" "$h/$served" || fail "$uri for $who: not the body of $served"; }
done <<'TABLE'
eve|/gz/own.html|gzip|403|
bob|/gz/own.html|gzip|200|gz/own.html.gz
eve|/gz/own.html|-|200|gz/own.html
eve|/gz/link.html|gzip|403|
bob|/gz/link.html|gzip|200|gzsecret/s.gz
eve|/gz/plain.html|gzip|200|gz/plain.html.gz
eve|/gz/dir|gzip|403|
bob|/gz/dir|gzip|200|gz/dir.gz
eve|/gza/own.html|-|403|
TABLE
code_is 200 bob /gza/own.html
equal "$out" "the compressed secret" "gunzipped twin for Bob"
run grep -F "refused GET /gz/own.html for /C=XY/O=Example/CN=Eve Unknown: needs read on the compressed copy $h/gz/own.html.gz; ACL $h/gz/.kobl:own.html.gz" "$T/log/error.log"
equal "$status" 0 "audit line of a refused compressed copy"

# Programs need exec, and see what was granted.
code_is 200 ann /prog/run
equal "$out" "program ran; perms=exec" "perms seen by the program"
code_is 403 bob /prog/run
lacks "program ran"
code_is 200 ann /perms/page.html
equal "$out" "perms=read list write" "\$tolvanex_perms"
code_is 200 bob /perms/secret.txt
equal "$out" "perms=read" "\$tolvanex_perms of a per-file ACL"

# Every subrequest and internal redirect judged, and its counterpart still
# working: SSI include, the addition module, try_files, error_page, mirror.
code_is 200 eve /ssi/page.html
lacks "the secret"
has "before"
code_is 200 bob /ssi/page.html
has "before the secret"
code_is 200 eve /ssi/open.html
has "open page of open"
code_is 200 eve /add/page.html
lacks "the secret"
has "page of add"
code_is 200 bob /add/page.html
has "the secret"
code_is 403 eve /try/x
lacks "the secret"
code_is 200 bob /try/x
equal "$out" "the secret" "try_files for Bob"
code_is 403 eve /err/missing
lacks "the secret"
code_is 404 bob /err/missing
equal "$out" "the secret" "error page for Bob"
code_is 200 eve /mir/page.html
equal "$out" "page of mir" "mirrored page"
code_is 200 - /ssi/vo.html
has "vo page of vo"
code_is 200 - /vossi/vo.html
has "vo page of vo"
code_is 403 - /vonly/page.html
code_is 200 - /vossi/vonly.html
lacks "page of vonly"
has "vo "

# One keep-alive connection: what changed on disk between two of its
# requests is judged on the second, a file become a link to the secret, a
# directory on the way become a link, and back.
mkdir -p "$h/open/ka/dir"
printf 'plain\n' >"$h/open/ka/f.txt"
printf 'inner\n' >"$h/open/ka/dir/secret.txt"
cat >"$T/ka.py" <<'PY'
import http.client, os, shutil, ssl, sys
port, pki, ka = sys.argv[1:]
ctx = ssl.create_default_context(cafile=pki + "/ca1.pem")
ctx.load_cert_chain(pki + "/eve.pem", pki + "/eve.key")
conn = http.client.HTTPSConnection("127.0.0.1", int(port), context=ctx)
def get(path):
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read().decode().strip()
    return "200 " + body if r.status == 200 else str(r.status)
def to_members(name):
    if os.path.isdir(name) and not os.path.islink(name):
        shutil.rmtree(name)
    else:
        os.remove(name)
    os.symlink(os.path.relpath(os.path.dirname(ka) + "/../members", os.path.dirname(name))
               + ("/secret.txt" if name.endswith(".txt") else ""), name)
seen = [get("/open/ka/f.txt")]
to_members(ka + "/f.txt")
seen.append(get("/open/ka/f.txt"))
os.remove(ka + "/f.txt")
with open(ka + "/f.txt", "w") as f:
    f.write("plain again\n")
seen.append(get("/open/ka/f.txt"))
seen.append(get("/open/ka/dir/secret.txt"))
to_members(ka + "/dir")
seen.append(get("/open/ka/dir/secret.txt"))
print(" | ".join(seen))
PY
run python3 "$T/ka.py" "$port" "$T/pki" "$h/open/ka"
[ "$status" = 0 ] || echo "$err" >&2
equal "$out" "200 plain | 403 | 200 plain again | 200 inner | 403" "one connection across changes of links"

# PUT, DELETE and MKCOL need write; COPY and MOVE write (and read) here and
# write on the destination.
code_is 403 bob /members/new.txt -T - <<<"from bob"
checks=$((checks + 1))
[ ! -e "$h/members/new.txt" ] || fail "a refused PUT created the file"
code_is 201 ann /members/new.txt -T - <<<"from ann"
equal "$(cat "$h/members/new.txt" 2>/dev/null)" "from ann" "content put"
code_is 403 bob /members/new.txt -X DELETE
checks=$((checks + 1))
[ -e "$h/members/new.txt" ] || fail "a refused DELETE removed the file"
code_is 204 ann /members/new.txt -X DELETE
code_is 403 bob /members/sub/ -X MKCOL
code_is 201 ann /members/sub/ -X MKCOL
code_is 403 ann /members/.kobl -T - <<<"<kobl/>"
# Through a link, what is written is judged where it lands.
code_is 403 ann /members/to-open -T - <<<"from ann"
checks=$((checks + 1))
[ ! -e "$h/open/new.txt" ] || fail "a PUT through a link wrote where Ann may not"
run grep -F "refused GET /open/to-secret for /C=XY/O=Example/CN=Eve Unknown: needs read on the link's target $h/members/secret.txt; ACL $h/members/.kobl:secret.txt" "$T/log/error.log"
equal "$status" 0 "audit line of a link's target"
get ann /members/page.html -X COPY -H "Destination: $base/members/copy.html"
checks=$((checks + 1))
[[ $code == 201 || $code == 204 ]] || fail "COPY by Ann: status $code"
equal "$(cat "$h/members/copy.html" 2>/dev/null)" "page of members" "copied file"
code_is 403 ann /members/copy.html -X MOVE -H "Destination: $base/open/moved.html"
checks=$((checks + 1))
[ -e "$h/members/copy.html" ] && [ ! -e "$h/open/moved.html" ] || fail "a refused MOVE moved"
code_is 403 ann /members/copy.html -X MOVE -H "Destination: /members/.kobl:page.html"
checks=$((checks + 1))
[ ! -e "$h/members/.kobl:page.html" ] || fail "a MOVE made an ACL file"
code_is 403 ann /members/copy.html -X MOVE -H "Destination: /members/%2ekobl"
code_is 403 ann /members/copy.html -X COPY
# Methods acting on a whole collection: refused where an ACL file below the
# top governs part of it, whatever the top's ACL grants. WHO|METHOD|URI|
# HEADERS (;-separated, @ for the base)|STATUS|FILES LEFT (+) OR GONE (-)
while IFS='|' read -r who method uri headers want left; do
    hdr=()
    IFS=';' read -ra hs <<<"$headers"
    for x in "${hs[@]}"; do hdr+=(-H "${x//@/$base}"); done
    code_is "$want" "$who" "$uri" -X "$method" "${hdr[@]}"
    for f in $left; do
        checks=$((checks + 1))
        case $f in
        +*) [ -e "$h/${f#+}" ] || [ -L "$h/${f#+}" ] || fail "$method $uri by $who: ${f#+} is gone" ;;
        -*) [ ! -e "$h/${f#-}" ] || fail "$method $uri by $who: ${f#-} is there" ;;
        esac
    done
done <<'TABLE'
ann|DELETE|/dav/team/||403|+dav/team/private/secret.txt +dav/team/private/.kobl
ann|MOVE|/dav/team/|Destination: @/dav/team2/|403|+dav/team/private/.kobl -dav/team2
ann|COPY|/dav/team/|Destination: @/dav/team3/|403|-dav/team3
ann|COPY|/dav/src/f|Destination: @/dav/team/;Overwrite: T|403|+dav/team/private/.kobl
ann|MOVE|/dav/src/|Destination: /dav/team/|403|+dav/team/private/.kobl +dav/src/f
ann|DELETE|/dav/linky/||403|+dav/linky/team +dav/team/private/.kobl
ann|COPY|/mine/tmpl/|Destination: @/dav/made/|403|-dav/made
ann|DELETE|/dav/shut/||403|+dav/shut/inner
ann|MOVE|/mine/tmpl/|Destination: @/dav/made/|403|-dav/made +mine/tmpl/.kobl
ann|COPY|/dav/plain/|Destination: @/dav/plain2/|201|+dav/plain2/sub/a.txt
ann|COPY|/mine/tmpl/|Destination: @/mine/made/|201|+mine/made/.kobl +mine/made/t.txt
ann|DELETE|/dav/plain/||204|-dav/plain
ann|DELETE|/dav/own/||204|-dav/own
ada|DELETE|/dav/team/||403|+dav/team/private/.kobl
TABLE
run grep -F "refused DELETE /dav/team/ for /C=XY/O=Example/CN=Ann Smith: it acts on the whole tree, whose top alone was judged; " "$T/log/error.log"
equal "$status" 0 "audit line of a refused DELETE of a tree"
has "$h/dav/team/private/.kobl"
run grep -F "refused MOVE /dav/src/ for /C=XY/O=Example/CN=Ann Smith: it acts on the whole tree, whose top alone was judged; overwriting the destination: " "$T/log/error.log"
equal "$status" 0 "audit line of a refused overwrite of a tree"
run grep -F "refused COPY /mine/tmpl/ for /C=XY/O=Example/CN=Ann Smith: needs write admin on the destination $h/dav/made" "$T/log/error.log"
equal "$status" 0 "audit line of a refused COPY of an ACL"
has 'the source holds an ACL file'

# An ACL that cannot be loaded refuses everyone and is reported once per
# change of the file.
code_is 403 ann /broken/page.html
code_is 403 - /broken/page.html
equal "$(log_count "ACL file $h/broken/.kobl cannot be loaded")" 1 "reports of the broken ACL"
run grep -F "ACL file $h/broken/.kobl cannot be loaded: every request it governs is refused; $h/broken/.kobl:1: " "$T/log/error.log"
equal "$status" 0 "the broken ACL's report names its first error"
has '[error]'
sleep 1.1
printf '<kobl version="0.9.0"><entry><' >"$h/broken/.kobl"
code_is 403 ann /broken/page.html
code_is 403 ann /broken/page.html
equal "$(log_count "ACL file $h/broken/.kobl cannot be loaded")" 2 "reports after a change"

# A DN list changed between two requests is read again; a walk that cannot
# finish refuses even those named by DN.
printf '/C=XY/O=Example/CN=Somebody Else\n' >"$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
code_is 403 jose /members/page.html
printf '/C=XY/O=Example/CN=José Müller\n' >"$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
code_is 200 jose /members/page.html
code_is 403 ann /big-lists/page.html
run grep -F "refused GET /big-lists/page.html for /C=XY/O=Example/CN=Ann Smith: needs read; ACL $h/members/.kobl; the DN lists could not be read in full" "$T/log/error.log"
equal "$status" 0 "audit line of an unfinished DN-list walk"

# A change of an ACL takes effect on the next request.
code_is 200 bob /change/page.html
kobl_acl "$T/new.kobl" "$(kobl_dn "$ANN")|read"
run "$TOLVANEX" convert "$T/new.kobl" --to kobl -o "$h/change/.kobl"
equal "$status" 0 "rewrite of the ACL: $err"
code_is 403 bob /change/page.html
code_is 200 ann /change/page.html

# A name longer than any file's is refused without an error line.
long=$(printf 'x%.0s' $(seq 4200))
code_is 403 ann "/open/$long"
equal "$(grep -c '\[error\].*xxxxxxxx' "$T/log/error.log" || true)" 0 "error lines for a long name"
run grep -F "the path is too long to name a file" "$T/log/error.log"
equal "$status" 0 "audit line of a long name"

# The audit: one info line per refusal.
code_is 403 eve /members/page.html
run grep -F "refused GET /members/page.html for /C=XY/O=Example/CN=Eve Unknown: needs read; ACL $h/members/.kobl; entry 1 ($h/members/.kobl:3) would grant read but lacks dn /C=XY/O=Example/CN=Ann Smith" "$T/log/error.log"
equal "$status" 0 "audit line of a refusal"
has '[info]'
run grep -F "refused GET /nothing.html for no client certificate: needs read; no ACL" "$T/log/error.log"
equal "$status" 0 "audit line without certificate or ACL"
run grep -F "refused GET /members/secret.txt for /C=XY/O=Example/CN=Eve Unknown: needs read" "$T/log/error.log"
equal "$status" 0 "audit line of a refused subrequest"
run grep -F 'for /C=XY/O=Example/CN=José Müller: needs read' "$T/log/decisions.json"

# The decision log: every line a JSON object with the fields, and the
# decisions the matrix saw.
python3 - "$T/log/decisions.json" "$h" >"$T/dlog.out" 2>&1 <<'PY'
import json, sys
path, h = sys.argv[1], sys.argv[2]
lines = [json.loads(l) for l in open(path, encoding="utf-8")]
fields = {"time", "id", "method", "uri", "file", "dn", "credentials", "needed", "granted",
          "decision", "acl", "entries", "cached", "reason"}
bad = [l for l in lines if not fields <= set(l)]
assert not bad, f"lines without every field: {bad[:2]}"
assert all(l["decision"] in ("allow", "deny") for l in lines)
def find(**want):
    return [l for l in lines if all(l.get(k) == v for k, v in want.items())]
eve = "/C=XY/O=Example/CN=Eve Unknown"
ann = "/C=XY/O=Example/CN=Ann Smith"
jose = "/C=XY/O=Example/CN=José Müller"
got = find(uri="/members/page.html", dn=ann, decision="allow")
assert got and got[0]["needed"] == "read" and got[0]["granted"] == "read list write", got[:1]
assert got[0]["acl"] == h + "/members/.kobl", got[0]
assert got[0]["entries"] == [{"number": 1, "file": h + "/members/.kobl", "line": 3}], got[0]
assert got[0]["credentials"] == ["dn " + ann], got[0]
assert got[0]["reason"] is None and got[0]["subrequest"] is False, got[0]
assert got[0]["file"] == h + "/members/page.html", got[0]
assert any(l["cached"] is True for l in got), "no decision from the cache"
got = find(uri="/members/page.html", dn=eve, decision="deny")
assert got and got[0]["granted"] == "" and got[0]["entries"] == [], got[:1]
assert "would grant read but lacks dn " + ann in got[0]["why"], got[0]
assert find(uri="/members/page.html", dn=jose, decision="allow"), "José through the DN list"
assert find(uri="/nothing.html", dn=None, decision="deny", acl=None), "no ACL, no certificate"
# The subrequests and redirects, each judged for the file it reaches.
for uri in ("/ssi/page.html", "/add/page.html", "/mir/page.html", "/err/missing", "/try/x"):
    first = find(uri=uri, dn=eve)
    assert first, f"no decision for {uri}"
secret = find(uri="/members/secret.txt", dn=eve, decision="deny")
ids = {l["id"] for l in secret}
for uri in ("/ssi/page.html", "/add/page.html", "/mir/page.html", "/err/missing"):
    assert any(l["id"] in ids for l in find(uri=uri, dn=eve)), f"the secret was not judged for {uri}"
assert len({l["id"] for l in lines}) > 10, "request ids"
broken = find(file=h + "/broken/page.html")
assert broken and all(l["decision"] == "deny" and l["reason"].startswith(h + "/broken/.kobl:1: ")
                      for l in broken), broken[:1]
assert all(l["reason"] is None for l in lines if l["file"] != h + "/broken/page.html"), "reasons"
assert any(l["subrequest"] for l in secret), "subrequests marked"
# A refused listing names the member that decided, a refused compressed
# copy the copy.
for uri, file, acl in (("/lst/perfile/", "/lst/perfile/b.html", "/lst/perfile/.kobl:b.html"),
                       ("/gz/own.html", "/gz/own.html.gz", "/gz/.kobl:own.html.gz")):
    got = find(uri=uri, dn=eve, decision="deny")
    assert got and got[0]["file"] == h + file and got[0]["acl"] == h + acl, (uri, got[:1])
print(len(lines), "decisions read")
PY
dlog_status=$?
checks=$((checks + 1))
[ "$dlog_status" = 0 ] || fail "decision log: $(cat "$T/dlog.out")"

# A reload: new workers, new caches, the same answers.
kill -HUP "$server"
sleep 1
code_is 200 ann /members/page.html
code_is 403 eve /members/page.html
code_is 200 - /xacml/page.html
checks=$((checks + 1))
kill -0 "$server" 2>/dev/null || fail "nginx did not survive a reload"
equal "$(log_count 'signal 11')" 0 "crashed workers"
stop "$server"

# Configurations "nginx -t" refuses, each with its reason.
while IFS='|' read -r lines reason; do
    write_nginx_conf "$(printf '%b' "$lines")"
    nginx_t
    checks=$((checks + 1))
    [ "$status" != 0 ] || fail "accepted: $lines"
    has "$reason" err
done <<'TABLE'
tolvanex maybe;|invalid value "maybe" in "tolvanex" directive
tolvanex_cache_entries lots;|"tolvanex_cache_entries" takes a whole number
tolvanex_cache_entries -1;|"tolvanex_cache_entries" takes a whole number
tolvanex_cache_entries 99999999999;|"tolvanex_cache_entries" takes a whole number
server { tolvanex_cache_entries 10; }|"tolvanex_cache_entries" directive is not allowed here
tolvanex_xacml maybe;|invalid value "maybe" in "tolvanex_xacml" directive
tolvanex_exec 1;|invalid value "1" in "tolvanex_exec" directive
tolvanex_dn_lists a::b;|"tolvanex_dn_lists" takes directories separated by ":"
tolvanex_dn_lists :a;|"tolvanex_dn_lists" takes directories separated by ":"
tolvanex_dn_lists a b;|invalid number of arguments in "tolvanex_dn_lists"
tolvanex_decision_log /nonexistent-dir/x/decisions.json;|/nonexistent-dir/x/decisions.json
tolvanex_loa;|invalid number of arguments in "tolvanex_loa"
open_file_cache max=10; server { tolvanex on; }|"open_file_cache" may serve a file other than the one "tolvanex" judged
server { location /a/ { tolvanex on; open_file_cache max=10; } }|"open_file_cache" may serve a file other than the one "tolvanex" judged
TABLE
write_nginx_conf "tolvanex_cache_entries 0; open_file_cache max=10; server { listen 127.0.0.1:$port; tolvanex on; tolvanex_decision_log off; open_file_cache off; location /c/ { tolvanex off; open_file_cache max=10; } }"
nginx_t
equal "$status" 0 "a good configuration: $err"
finish

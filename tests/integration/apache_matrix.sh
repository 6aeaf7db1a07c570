# SPDX-License-Identifier: Apache-2.0
# mod_tolvanex in a real Apache over TLS with client certificates, driven
# with curl: who gets what (DN, DN list, level of assurance, VOMS attributes,
# no certificate), the permission each method needs, per-file ACLs, ACL files
# themselves, WebDAV methods on whole collections, CGI programs and
# TOLV_PERMS, unloadable and changed ACLs, the
# audit lines, the decision log (every line read back by a JSON parser and
# held against the requests made), and configurations refused at start-up. APACHE_MPM picks the
# MPM (event by default).
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/apache_lib.sh"
mpm=${APACHE_MPM:-event}

make_pki
# Ann's name, signed by a CA the server does not know.
make_ca rogue "Rogue CA"
make_cert rogue-ann rogue "/C=XY/O=Example/CN=Ann Smith"
port=$(free_port tcp)
base=https://127.0.0.1:$port
# A second port whose TLS takes certificates it cannot verify.
port2=$(free_port tcp)
h=$T/htdocs
mkdir -p "$h"/{open,members,loa,loabad,vo,cgi,broken,xacml,plain,public,hosts,nohosts} "$T/dn-lists"

ANN='/C=XY/O=Example/CN=Ann Smith'
BOB='/C=XY/O=Example/CN=Brown, Bob'
ADA='/C=XY/O=Example/CN=Ada Admin'
STAFF='<cred><auri>https://example.org/lists/staff</auri></cred>'

for d in open members loa loabad vo cgi broken xacml plain public hosts nohosts; do
    printf 'page of %s\n' "$d" >"$h/$d/page.html"
done
printf 'the secret\n' >"$h/members/secret.txt"
printf '/C=XY/O=Example/CN=Somebody Else\n/C=XY/O=Example/CN=José Müller\n' \
    >"$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"

kobl_acl "$h/open/.kobl" '<any-user/>|read list'
kobl_acl "$h/members/.kobl" "$(kobl_dn "$ANN")|read list write" "$(kobl_dn "$BOB")|read" "$STAFF|read" \
    "$(kobl_dn "$ADA")|read list write admin"
kobl_acl "$h/members/.kobl:secret.txt" "$(kobl_dn "$BOB")|read" "$(kobl_dn "$ADA")|read admin"
kobl_acl "$h/loa/.kobl" '<level><nist-loa>2</nist-loa></level>|read'
cp "$h/loa/.kobl" "$h/loabad/.kobl"
kobl_acl "$h/vo/.kobl" '<voms><fqan>/lab/analysis</fqan></voms>|read'
kobl_acl "$h/cgi/.kobl" "$(kobl_dn "$ANN")|exec" "$(kobl_dn "$BOB")|read"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\n\\nperms=%%s\\n" "$TOLV_PERMS"\n' >"$h/cgi/run.cgi"
chmod 755 "$h/cgi/run.cgi"
printf '<kobl version="0.9.0"><entry>' >"$h/broken/.kobl"
# The XACML walk reads directory ACLs only: the per-file ACL that refuses
# everyone counts under the ordinary walk and not under the XACML one.
cp "$SITE/htdocs/docs/.kobl" "$h/xacml/.kobl"
kobl_acl "$h/xacml/.kobl:page.html" "$(kobl_dn "$ADA")|read"
cp "$h/xacml/.kobl" "$h/plain/.kobl"
cp "$h/xacml/.kobl:page.html" "$h/plain/.kobl:page.html"
kobl_acl "$h/public/.kobl" "$(kobl_dn "$ADA")|admin"
kobl_acl "$h/hosts/.kobl" '<cred><auri>dns:local*</auri></cred>|read'
cp "$h/hosts/.kobl" "$h/nohosts/.kobl"
# WebDAV on trees: Ann writes /dav but nothing under team/private, which is
# Ada's; /mine is Ann's own, with a template holding an ACL.
mkdir -p "$h"/dav/{team/private,src,plain/sub,own/sub,linky,lock} "$h"/mine/tmpl
kobl_acl "$h/dav/.kobl" "$(kobl_dn "$ANN")|read list write" "$(kobl_dn "$ADA")|read list write admin"
kobl_acl "$h/dav/team/private/.kobl" "$(kobl_dn "$ADA")|read list write admin"
printf 'the team secret\n' >"$h/dav/team/private/secret.txt"
printf 'notes\n' >"$h/dav/team/notes.txt"
printf 'f\n' >"$h/dav/src/f"
printf 'a\n' >"$h/dav/plain/sub/a.txt"
kobl_acl "$h/dav/own/.kobl" "$(kobl_dn "$ANN")|read list write"
printf 'b\n' >"$h/dav/own/sub/b.txt"
ln -s ../team "$h/dav/linky/team"
printf 'l\n' >"$h/dav/lock/l.txt"
kobl_acl "$h/dav/lock/.kobl:l.txt" "$(kobl_dn "$ADA")|read write"
kobl_acl "$h/mine/.kobl" "$(kobl_dn "$ANN")|read list write admin"
kobl_acl "$h/mine/tmpl/.kobl" "$(kobl_dn "$ANN")|read list write admin"
printf 't\n' >"$h/mine/tmpl/t.txt"
# A tree the walk cannot finish: one directory it may not read, and one
# entry more than it looks at.
mkdir -p "$h/dav/shut/inner" "$h/dav/big/sub"
(cd "$h/dav/big/sub" && seq 100001 | xargs touch)
chmod 0 "$h/dav/shut/inner"
# A directory with an ACL of its own beside a per-file ACL of its name that
# would let Ann write: the directory's own decides, with or without a slash.
mkdir -p "$h/dav/pf"
kobl_acl "$h/dav/.kobl:pf" "$(kobl_dn "$ANN")|read list write"
kobl_acl "$h/dav/pf/.kobl" "$(kobl_dn "$ADA")|read list write admin"

# Doors within one directory that httpd passes without asking the module
# again: index pages, server-side includes, negotiation, rewrites, error
# documents and the listing's entries, each beside what must still work.
mkdir -p "$h"/{lonly,lonly2/sub,pfidx,cgi2,inc,neg,rw,drop} "$h/members/inner" "$h/open/closed"
printf 'index page\n' | tee "$h/lonly/index.html" >"$h/pfidx/index.html"
printf 'page of lonly2\n' >"$h/lonly2/page.html"
kobl_acl "$h/lonly/.kobl" "$(kobl_dn "$ANN")|list" "$(kobl_dn "$ADA")|read list"
cp "$h/lonly/.kobl" "$h/lonly2/.kobl"
kobl_acl "$h/pfidx/.kobl" "$(kobl_dn "$ANN")|read list" "$(kobl_dn "$ADA")|read list"
kobl_acl "$h/pfidx/.kobl:index.html" "$(kobl_dn "$ADA")|read"
ran='#!/bin/sh\nprintf "Content-Type: text/plain\\n\\nran the program\\n"\n'
printf "$ran" >"$h/cgi2/index.cgi"
printf "$ran" >"$h/inc/run.cgi"
chmod 755 "$h/cgi2/index.cgi" "$h/inc/run.cgi"
kobl_acl "$h/cgi2/.kobl" "$(kobl_dn "$ANN")|read list" "$(kobl_dn "$ADA")|read list exec"
kobl_acl "$h/inc/.kobl" "$(kobl_dn "$ANN")|read list" "$(kobl_dn "$ADA")|read list exec"
printf 'the secret\n' | tee "$h/inc/secret.txt" "$h/neg/secret.html" >"$h/rw/secret.txt"
kobl_acl "$h/inc/.kobl:secret.txt" "$(kobl_dn "$ADA")|read"
cp "$h/inc/.kobl:secret.txt" "$h/rw/.kobl:secret.txt"
cp "$h/inc/.kobl:secret.txt" "$h/neg/.kobl:secret.html"
while read -r name door; do
    printf 'before <!--#%s --> after\n' "$door" >"$h/inc/$name.shtml"
done <<'PAGES'
virtual include virtual="secret.txt"
negotiated include virtual="note.html"
file include file="secret.txt"
virtual-cgi include virtual="run.cgi"
exec-cgi exec cgi="run.cgi"
PAGES
# Programs Ann may run that send her elsewhere in their directory.
for to in page.html ann.txt; do
    printf '#!/bin/sh\nprintf "Location: /cgi/%s\\n\\n"\n' "$to" >"$h/cgi/goto-$to.cgi"
    chmod 755 "$h/cgi/goto-$to.cgi"
done
printf 'for ann\n' >"$h/cgi/ann.txt"
kobl_acl "$h/cgi/.kobl:ann.txt" "$(kobl_dn "$ANN")|read"
printf 'note in English\n' >"$h/inc/note.html.en"
printf 'Notiz auf Deutsch\n' >"$h/inc/note.html.de"
kobl_acl "$h/inc/.kobl:note.html.en" "$(kobl_dn "$ADA")|read"
kobl_acl "$h/neg/.kobl" '<any-user/>|read list' "$(kobl_dn "$ADA")|read list"
printf 'page of neg\n' >"$h/neg/page.html"
printf 'doc in English\n' >"$h/neg/doc.html.en"
printf 'doc in German\n' >"$h/neg/doc.html.de"
kobl_acl "$h/neg/.kobl:doc.html.en" "$(kobl_dn "$ADA")|read"
printf 'URI: secret.html\nContent-Type: text/html\n' >"$h/neg/map.var"
printf 'URI: page.html\nContent-Type: text/html\n' >"$h/neg/map2.var"
kobl_acl "$h/rw/.kobl" '<any-user/>|read list'
printf 'page of rw\n' >"$h/rw/page.html"
printf 'hidden\n' >"$h/open/hidden-name.txt"
kobl_acl "$h/open/.kobl:hidden-name.txt" "$(kobl_dn "$ADA")|read"
kobl_acl "$h/open/closed/.kobl" "$(kobl_dn "$ADA")|read list"
# Links: to a file under a per-file ACL, to a directory under another
# directory's ACL, to an ACL file; in a tree Ann writes, one to nothing, one
# to a directory she may only list and one to a directory she writes too.
printf 'deep page\n' >"$h/members/inner/p.txt"
ln -s ../members/secret.txt "$h/open/link.txt"
ln -s ../members/inner "$h/open/deep"
ln -s ../members/.kobl "$h/open/acl-link"
ln -s page.html "$h/open/near-link.html"
ln -s team/private/made.txt "$h/dav/dangle"
ln -s ../members/secret.txt "$h/dav/slink.txt"
ln -s ../lonly2/sub "$h/dav/ro"
ln -s ../members/inner "$h/dav/mem"
# WebDAV sources: a drop box Ann may write but not read; a tree holding a
# link, whose copy would read what the link points to.
kobl_acl "$h/drop/.kobl" "$(kobl_dn "$ANN")|write" "$(kobl_dn "$BOB")|read list write"
printf 'from bob\n' >"$h/drop/bob.txt"
mkdir -p "$h/dav/withlink"
ln -s ../src/f "$h/dav/withlink/l"
# A PROPFIND of Depth 1 shows every member of a collection: Bob may list
# seen/ and administer it but not read b.txt; Ann may read all of kept/
# but its ACL file; in lnk/
# a link leads to a file only Bob and Ada may read; gone/ holds a link to
# nothing, badsub/ a directory whose ACL cannot be loaded.
mkdir -p "$h"/dav/{seen/sub,kept,lnk,gone,badsub/inner}
kobl_acl "$h/dav/kept/.kobl" "$(kobl_dn "$ANN")|read list" "$(kobl_dn "$BOB")|list" "$(kobl_dn "$ADA")|read list admin"
printf 'k\n' >"$h/dav/kept/k.txt"
kobl_acl "$h/dav/seen/.kobl" "$(kobl_dn "$ANN")|read list" "$(kobl_dn "$BOB")|read list admin" \
    "$(kobl_dn "$ADA")|read list write admin"
printf 'a\n' >"$h/dav/seen/a.txt"
printf 'b\n' >"$h/dav/seen/b.txt"
kobl_acl "$h/dav/seen/.kobl:b.txt" "$(kobl_dn "$ADA")|read admin"
printf 'ok\n' >"$h/dav/lnk/ok.txt"
ln -s ../../members/secret.txt "$h/dav/lnk/s.txt"
printf 'ok\n' >"$h/dav/gone/ok.txt"
ln -s nothing "$h/dav/gone/dangling"
printf '<kobl version="0.9.0"><entry>' >"$h/dav/badsub/inner/.kobl"

# Every request made is told to the decision log's check.
requests_file=$T/requests.tsv
write_conf "$mpm" "
LoadModule unique_id_module $moddir/mod_unique_id.so
LoadModule headers_module $moddir/mod_headers.so
Header always set X-Request-Id %{UNIQUE_ID}e
TolvanexDecisionLog log/decisions.json
Listen 127.0.0.1:$port2
<VirtualHost 127.0.0.1:$port2>
    SSLVerifyClient optional_no_ca
</VirtualHost>
Include \"$(dirname "$ITEST_LIB")/../../modules/apache/tolvanex.conf\"
<Directory \"$h/public\">
    Require all granted
</Directory>
SetEnvIfExpr \"%{SSL_CLIENT_I_DN_CN} == 'Second CA'\" TOLV_LOA=2
TolvanexDNLists \"$T/dn-lists\"
<Directory \"$h\">
    Options +Indexes +ExecCGI
    AddHandler cgi-script .cgi
    IndexIgnore .kobl*
    Dav On
    Require tolvanex
</Directory>
<Directory \"$h/vo\">
    SetEnvIfExpr true TOLV_FQANS=/other,/lab/analysis
</Directory>
<Directory \"$h/loabad\">
    SetEnvIfExpr true TOLV_LOA=two
</Directory>
<Directory \"$h/xacml\">
    TolvanexXacmlLookup On
</Directory>
<Directory \"$h/dav\">
    DavDepthInfinity On
</Directory>
LoadModule include_module $moddir/mod_include.so
LoadModule negotiation_module $moddir/mod_negotiation.so
LoadModule rewrite_module $moddir/mod_rewrite.so
<Directory \"$h/cgi2\">
    DirectoryIndex index.html index.cgi
</Directory>
<Directory \"$h/inc\">
    Options +Includes +MultiViews
    AddLanguage en .en
    AddLanguage de .de
    AddType text/html .shtml
    AddOutputFilter INCLUDES .shtml
</Directory>
<Directory \"$h/neg\">
    Options +MultiViews
    AddHandler type-map .var
    AddLanguage en .en
    AddLanguage de .de
</Directory>
<Directory \"$h/rw\">
    RewriteEngine On
    RewriteRule ^pretty$ secret.txt
    RewriteRule ^nice$ page.html
    ErrorDocument 404 /rw/secret.txt
</Directory>
<Directory \"$h/hosts\">
    HostnameLookups Double
</Directory>"
start_apache

# Who gets a page of /members/: by DN (a blank, a comma), through a DN list
# (UTF-8), or not at all.
code_is 200 ann /members/page.html
equal "$out" "page of members" "body for Ann"
code_is 200 bob /members/page.html
code_is 200 jose /members/page.html
code_is 403 eve /members/page.html
code_is 403 - /members/page.html
# A name that differs from Ann's by a trailing blank is not Ann's.
code_is 403 ann-blank /members/page.html
code_is 200 ann-blank /open/page.html
# Only a certificate mod_ssl verified names anyone.
base=https://127.0.0.1:$port2
code_is 200 ann /members/page.html
code_is 403 rogue-ann /members/page.html
code_is 200 rogue-ann /open/page.html
base=https://127.0.0.1:$port
# Without a certificate, what the entry for everyone gives.
code_is 200 - /open/page.html
equal "$out" "page of open" "body without a certificate"
code_is 403 - /nothing.html
# The level of assurance comes from the second CA only.
code_is 200 carl /loa/page.html
code_is 403 ann /loa/page.html
# VOMS attributes from the request variables, without a certificate too.
code_is 200 - /vo/page.html
code_is 200 eve /vo/page.html
# A per-file ACL beats its directory's.
code_is 200 bob /members/secret.txt
equal "$out" "the secret" "body of the secret"
code_is 403 ann /members/secret.txt

# Listing needs list; the ACL files are left out of the listing, and so is
# a file the requester may not read.
code_is 200 ann /members/
has page.html
lacks secret.txt
lacks '.kobl'
code_is 200 ada /members/
has secret.txt
code_is 403 bob /members/

# PUT needs write and creates the file; DELETE needs write.
code_is 403 bob /members/new.txt -T - <<<"from bob"
checks=$((checks + 1))
[ ! -e "$h/members/new.txt" ] || fail "a refused PUT created the file"
get ann /members/new.txt -T - <<<"from ann"
checks=$((checks + 1))
[[ $code == 201 || $code == 204 ]] || fail "PUT by Ann: status $code"
equal "$(cat "$h/members/new.txt" 2>/dev/null)" "from ann" "content put"
code_is 403 bob /members/new.txt -X DELETE
checks=$((checks + 1))
[ -e "$h/members/new.txt" ] || fail "a refused DELETE removed the file"
code_is 204 ann /members/new.txt -X DELETE
checks=$((checks + 1))
[ ! -e "$h/members/new.txt" ] || fail "DELETE by Ann left the file"
code_is 403 bob /members/sub -X MKCOL
code_is 201 ann /members/sub -X MKCOL

# COPY and MOVE need write on the destination as well.
code_is 201 ann /members/page.html -X COPY -H "Destination: $base/members/copy.html"
equal "$(cat "$h/members/copy.html" 2>/dev/null)" "page of members" "copied file"
code_is 403 ann /members/copy.html -X MOVE -H "Destination: $base/open/moved.html"
checks=$((checks + 1))
[ -e "$h/members/copy.html" ] && [ ! -e "$h/open/moved.html" ] || fail "a refused MOVE moved"
# A writer cannot make a file into an ACL by moving it.
code_is 403 ann /members/copy.html -X MOVE -H "Destination: $base/members/.kobl:page.html"
checks=$((checks + 1))
[ ! -e "$h/members/.kobl:page.html" ] || fail "a MOVE made an ACL file"
code_is 403 ann /members/copy.html -X COPY

# Methods acting on a whole collection: refused where an ACL file below the
# top governs part of it, whatever the top's ACL grants. WHO|METHOD|URI|
# HEADER (;-separated)|STATUS|FILE LEFT ON DISK (+) OR GONE (-)
lock_body='<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockinfo>'
while IFS='|' read -r who method uri headers want left; do
    hdr=()
    IFS=';' read -ra hs <<<"$headers"
    for x in "${hs[@]}"; do hdr+=(-H "${x//@/$base}"); done
    body=()
    [ "$method" != LOCK ] || body=(--data "$lock_body")
    [ "$method" != PUT ] || body=(--data-binary put)
    code_is "$want" "$who" "$uri" -X "$method" "${hdr[@]}" "${body[@]}"
    for f in $left; do
        checks=$((checks + 1))
        case $f in
        +*) [ -e "$h/${f#+}" ] || [ -L "$h/${f#+}" ] || fail "$method $uri by $who: ${f#+} is gone" ;;
        -*) [ ! -e "$h/${f#-}" ] || fail "$method $uri by $who: ${f#-} is there" ;;
        esac
    done
done <<'TABLE'
ann|DELETE|/dav/team/||403|+dav/team/private/secret.txt +dav/team/private/.kobl +dav/team/notes.txt
ann|COPY|/drop/bob.txt|Destination: @/mine/stolen.txt|403|-mine/stolen.txt
ann|MOVE|/drop/bob.txt|Destination: @/mine/stolen.txt|403|-mine/stolen.txt +drop/bob.txt
ann|COPY|/drop/|Destination: @/mine/dropcopy/|403|-mine/dropcopy
ann|COPY|/dav/slink.txt|Destination: @/dav/stolen.txt|403|-dav/stolen.txt
ann|COPY|/dav/withlink/|Destination: @/dav/wl2/|403|-dav/wl2
ann|MOVE|/dav/withlink/|Destination: @/dav/wl3/|403|-dav/wl3 +dav/withlink/l
ann|PUT|/drop/ann.txt||201|+drop/ann.txt
ann|COPY|/dav/src/f|Destination: @/dav/ro/f|403|-lonly2/sub/f
ann|PUT|/dav/ro/new.txt||403|-lonly2/sub/new.txt
ann|PUT|/dav/mem/new.txt||201|+members/inner/new.txt
bob|COPY|/drop/bob.txt|Destination: @/drop/bob2.txt|201|+drop/bob2.txt +drop/bob.txt
ann|MOVE|/dav/team/|Destination: @/dav/team2/|403|+dav/team/private/.kobl -dav/team2
ann|COPY|/dav/team/|Destination: @/dav/team3/|403|-dav/team3
ann|COPY|/dav/src/f|Destination: @/dav/team/;Overwrite: T|403|+dav/team/private/secret.txt +dav/team/private/.kobl
ann|MOVE|/dav/src/|Destination: @/dav/team/|403|+dav/team/private/.kobl +dav/src/f
ann|PROPFIND|/dav/team/|Depth: infinity|403|
ann|PROPFIND|/dav/team/||403|
ann|LOCK|/dav/team/|Depth: infinity|403|
ann|LOCK|/dav/lock/||403|
ann|DELETE|/dav/linky/||403|+dav/linky/team +dav/team/private/.kobl
ann|COPY|/mine/tmpl/|Destination: @/dav/made/|403|-dav/made
ann|DELETE|/dav/shut/||403|+dav/shut/inner
ann|DELETE|/dav/big/||403|+dav/big/sub/100000
ann|DELETE|/dav/pf||403|+dav/pf/.kobl
ann|DELETE|/dav/pf/||403|+dav/pf/.kobl
ann|MOVE|/mine/tmpl/|Destination: @/dav/made/|403|-dav/made +mine/tmpl/.kobl
ann|COPY|/dav/team/|Destination: @/dav/flat/;Depth: 0|201|+dav/flat -dav/flat/private
ann|PROPFIND|/dav/plain/|Depth: infinity|207|
ann|COPY|/dav/plain/|Destination: @/dav/plain2/|201|+dav/plain2/sub/a.txt
ann|COPY|/mine/tmpl/|Destination: @/mine/made/|201|+mine/made/.kobl +mine/made/t.txt
ann|COPY|/dav/src/f|Destination: @/dav/plain2/;Overwrite: T|204|-dav/plain2/sub
ann|DELETE|/dav/plain/||204|-dav/plain
ann|DELETE|/dav/own/||204|-dav/own
ada|DELETE|/dav/team/||403|+dav/team/private/.kobl
TABLE
# A write through a link to nothing would create what was never judged;
# httpd refuses it before the module is asked.
requests_file= code_is 403 ann /dav/dangle -T - <<<"through"
checks=$((checks + 1))
[ ! -e "$h/dav/team/private/made.txt" ] || fail "a PUT through a dangling link created its target"
code_is 207 ann /dav/src/ -X PROPFIND -H "Depth: infinity"
has '/dav/src/f'
# Depth 1: refused when one member is not the requester's to see (read for
# a file, list for a directory, admin for an ACL file, by the member's own
# ACL and a link's target's), else every member is shown. WHO|URI|DEPTH|
# STATUS|HREFS HELD|HREFS LACKED (each ;-separated)
while IFS='|' read -r who uri depth want holds lacks; do
    [ -n "$who" ] && [ "${who:0:1}" != '#' ] || continue
    code_is "$want" "$who" "$uri" -X PROPFIND -H "Depth: $depth"
    IFS=';' read -ra words <<<"$holds"
    hrefs=$(grep -o '<D:href>[^<]*' <<<"$out" | tr '\n' ' ' || true)
    for x in "${words[@]}"; do [[ $out == *"<D:href>$x</D:href>"* ]] || fail "$who PROPFIND $uri: no $x in: $hrefs"; done
    IFS=';' read -ra words <<<"$lacks"
    for x in "${words[@]}"; do [[ $out != *"$x"* ]] || fail "$who PROPFIND $uri: $x in: $hrefs ${out:0:300}"; done
done <<'TABLE'
bob|/dav/seen/|1|403||b.txt
ann|/dav/kept/|1|403||k.txt
ada|/dav/kept/|1|207|/dav/kept/k.txt;/dav/kept/.kobl|
ann|/dav/kept/|infinity|403||.kobl
bob|/dav/kept/|infinity|403||k.txt
ada|/dav/kept/|infinity|207|/dav/kept/k.txt;/dav/kept/.kobl|
ada|/dav/seen/|1|207|/dav/seen/;/dav/seen/a.txt;/dav/seen/b.txt;/dav/seen/.kobl:b.txt;/dav/seen/.kobl;/dav/seen/sub/|
bob|/dav/seen/|0|207|/dav/seen/|a.txt
ann|/dav/seen/|0|207|/dav/seen/|.kobl
ann|/dav/team/|1|403||private
ada|/dav/team/|1|207|/dav/team/private/;/dav/team/notes.txt|secret.txt
ann|/dav/team/|0|207|/dav/team/|private
ann|/dav/lnk/|1|403||ok.txt
ada|/dav/lnk/|1|207|/dav/lnk/ok.txt|
ada|/dav/gone/|1|403||ok.txt
ada|/dav/badsub/|1|403||inner
ann|/dav/big/sub/|1|403||<D:href>
TABLE
for line in "refused PROPFIND /dav/seen/ for $BOB: needs read on the member $h/dav/seen/b.txt; ACL $h/dav/seen/.kobl:b.txt; Depth 1 lists every member of the collection; " \
    "refused PROPFIND /dav/kept/ for $ANN: needs admin on the member $h/dav/kept/.kobl; ACL $h/dav/kept/.kobl; Depth 1 lists every member" \
    "refused PROPFIND /dav/team/ for $ANN: needs list on the member $h/dav/team/private; ACL $h/dav/team/private/.kobl; Depth 1 lists every member" \
    "refused PROPFIND /dav/lnk/ for $ANN: needs read on the link's target $h/members/secret.txt; ACL $h/members/.kobl:secret.txt; Depth 1 lists every member" \
    "refused PROPFIND /dav/gone/ for $ADA: Depth 1 lists every member of the collection; the member $h/dav/gone/dangling cannot be examined" \
    "refused PROPFIND /dav/badsub/ for $ADA: needs list on the member $h/dav/badsub/inner; ACL $h/dav/badsub/inner/.kobl; Depth 1 lists every member of the collection; the ACL file cannot be loaded" \
    "refused PROPFIND /dav/big/sub/ for $ANN: Depth 1 lists every member of the collection; it holds more than 100000 members"; do
    equal "$(log_count "$line")" 1 "log line: $line"
done
run grep -F "refused DELETE /dav/team/ for /C=XY/O=Example/CN=Ann Smith: it acts on the whole tree, whose top alone was judged; the tree holds the ACL file $h/dav/team/private/.kobl" "$T/log/error.log"
equal "$status" 0 "audit line of a refused DELETE of a tree"
has '[tolvanex:info]'
for why in "the tree cannot be read in full at $h/dav/shut/inner" \
    "the tree is too large to be checked, at $h/dav/big/sub"; do
    equal "$(log_count "$why")" 1 "refusal: $why"
done
run grep -F "refused COPY /mine/tmpl/ for /C=XY/O=Example/CN=Ann Smith: needs admin on the destination" "$T/log/error.log"
equal "$status" 0 "audit line of a refused COPY of an ACL"
has 'the source holds an ACL file'

# Every door to a file is judged, in one directory as across directories;
# each refusal beside the request that must still work. WHO|URI|STATUS|
# BODY HOLDS|BODY LACKS (each ;-separated)|HEADER
while IFS='|' read -r who uri want holds lacks header; do
    [ -n "$who" ] && [ "${who:0:1}" != '#' ] || continue
    hdr=()
    [ -z "$header" ] || hdr=(-H "$header")
    code_is "$want" "$who" "$uri" "${hdr[@]}"
    IFS=';' read -ra words <<<"$holds"
    for x in "${words[@]}"; do [[ $out == *"$x"* ]] || fail "$who $uri: no '$x' in: ${out:0:300}"; done
    IFS=';' read -ra words <<<"$lacks"
    for x in "${words[@]}"; do [[ $out != *"$x"* ]] || fail "$who $uri: '$x' in: ${out:0:300}"; done
done <<'TABLE'
# DirectoryIndex: the index needs read, a program index exec; a missing
# index.html refuses nothing, so a list-only user gets the listing.
ann|/lonly/|403||index page|
ada|/lonly/|200|index page||
ann|/lonly2/|200|Index of /lonly2;sub/|page.html|
ada|/lonly2/|200|sub/;page.html||
ann|/pfidx/|403||index page|
ada|/pfidx/|200|index page||
ann|/cgi2/|403||ran the program|
ada|/cgi2/|200|ran the program||
# Server-side includes: include virtual, include file, exec cgi.
ann|/inc/virtual.shtml|200|before;after|the secret|
ada|/inc/virtual.shtml|200|the secret||
ann|/inc/file.shtml|200|before;after|the secret|
ada|/inc/file.shtml|200|the secret||
ann|/inc/virtual-cgi.shtml|200|before;after|ran the program|
ada|/inc/virtual-cgi.shtml|200|ran the program||
ann|/inc/exec-cgi.shtml|200|before;after|ran the program|
ada|/inc/exec-cgi.shtml|200|ran the program||
ann|/inc/negotiated.shtml|200|Notiz auf Deutsch|note in English;an error occurred|Accept-Language: en, de;q=0.5
ada|/inc/negotiated.shtml|200|note in English||Accept-Language: en, de;q=0.5
# Negotiation: the variant served is one the requester may read.
-|/neg/secret|404||the secret|
ada|/neg/secret|200|the secret||
-|/neg/page|200|page of neg||
-|/neg/doc|200|doc in German|doc in English|Accept-Language: en, de;q=0.5
ada|/neg/doc|200|doc in English||Accept-Language: en, de;q=0.5
-|/neg/doc|406|doc.html.de|doc.html.en|Accept-Language: en
-|/neg/map.var|403||the secret|
ada|/neg/map.var|200|the secret||
-|/neg/map2.var|200|page of neg||
# Per-directory rewrites, error documents, a program's local redirect.
-|/rw/pretty|403||the secret|
ada|/rw/pretty|200|the secret||
-|/rw/nice|200|page of rw||
-|/rw/nothing|404||the secret|
ada|/rw/nothing|404|the secret||
ann|/cgi/goto-page.html.cgi|403||page of cgi|
ann|/cgi/goto-ann.txt.cgi|200|for ann||
# A listing shows what the requester may read or list.
-|/open/|200|page.html;near-link.html|hidden-name.txt;closed/;link.txt;deep/;acl-link|
ada|/open/|200|hidden-name.txt;closed/;link.txt;deep/;acl-link||
bob|/open/|200|link.txt|hidden-name.txt;deep/|
# Links: the ACL of the file opened must grant too.
-|/open/link.txt|403||the secret|
bob|/open/link.txt|200|the secret||
-|/open/deep/p.txt|403||deep page|
ann|/open/deep/p.txt|200|deep page||
ann|/open/acl-link|403||<kobl|
ada|/open/acl-link|200|<kobl||
-|/open/near-link.html|200|page of open||
TABLE

# ACL files need admin, whatever the method.
code_is 403 ann /members/.kobl
code_is 403 ann /members/.kobl:secret.txt
code_is 403 ann /members/.kobl -T - <<<"<kobl/>"
code_is 200 ada /members/.kobl
has '<kobl version="0.9.0">'
code_is 200 ada /members/.kobl:secret.txt
has 'Brown'

# A CGI program needs exec, and sees what was granted.
code_is 200 ann /cgi/run.cgi
equal "$out" "perms=exec" "TOLV_PERMS seen by the program"
code_is 403 bob /cgi/run.cgi
code_is 200 bob /cgi/page.html

# A host credential only where HostnameLookups gives a checked name.
if [ "$(getent hosts 127.0.0.1 | awk '{print $2}')" = localhost ]; then
    code_is 200 - /hosts/page.html
fi
code_is 403 - /nohosts/page.html

# The module's own configuration keeps ACL files to their administrators
# in a tree open to all.
requests_file= code_is 200 - /public/page.html
code_is 403 ann /public/.kobl
code_is 200 ada /public/.kobl

# The XACML walk, switched on for one directory only.
code_is 200 - /xacml/page.html
code_is 403 - /plain/page.html
code_is 200 ada /plain/page.html

# An ACL that cannot be loaded refuses everyone and is reported once per
# change of the file.
code_is 403 ann /broken/page.html
code_is 403 ada /broken/page.html
code_is 403 - /broken/page.html
equal "$(log_count "ACL file $h/broken/.kobl cannot be loaded")" 1 "reports of the broken ACL"
# With the first error "tolvanex lint" finds, in its words.
run "$TOLVANEX" lint "$h/broken/.kobl"
first_error=$(grep -m1 -F ': error: ' <<<"$out$err" | sed 's/: error: /: /')
checks=$((checks + 1))
[ -n "$first_error" ] || fail "lint found no error in the broken ACL: $out $err"
equal "$(log_count "every request it governs is refused; $first_error")" 1 "reason of the broken ACL"
sleep 1.1
printf '<kobl version="0.9.0"><entry><' >"$h/broken/.kobl"
code_is 403 ann /broken/page.html
code_is 403 ann /broken/page.html
equal "$(log_count "ACL file $h/broken/.kobl cannot be loaded")" 2 "reports after a change"

# A change of a DN list too, through each process's DN-list cache: José
# leaves the staff list, and comes back.
staff="$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
code_is 200 jose /members/page.html
printf '/C=XY/O=Example/CN=Somebody Else\n' >"$staff"
code_is 403 jose /members/page.html
code_is 403 jose /members/page.html
printf '/C=XY/O=Example/CN=Somebody Else\n/C=XY/O=Example/CN=José Müller\n' >"$staff"
code_is 200 jose /members/page.html

# A change of an ACL takes effect on the next request.
code_is 200 bob /members/page.html
kobl_acl "$T/new.kobl" "$(kobl_dn "$ANN")|read list write"
run "$TOLVANEX" convert "$T/new.kobl" --to kobl -o "$h/members/.kobl"
equal "$status" 0 "rewrite of the ACL: $err"
code_is 403 bob /members/page.html
code_is 200 ann /members/page.html

# The audit: one line per refusal with method, URI, DN, permission, ACL and
# the deciding entries; grants at debug.
code_is 403 eve /members/page.html
# Entries counted from 1 with file and line as "tolvanex check --explain"
# tells them, the DN lacked decoded.
first=$(grep -n '<entry' "$h/members/.kobl" | head -1 | cut -d: -f1)
run grep -F "refused GET /members/page.html for /C=XY/O=Example/CN=Eve Unknown: needs read; ACL $h/members/.kobl; entry 1 ($h/members/.kobl:$first) would grant read but lacks dn /C=XY/O=Example/CN=Ann Smith" "$T/log/error.log"
equal "$status" 0 "audit line of a refusal"
has '[tolvanex:info]'
# The tool names the same entry, line and missing credential.
run "$TOLVANEX" check "$h/members/page.html" --dn '/C=XY/O=Example/CN=Eve Unknown' \
    --dn-lists "$T/dn-lists" --explain
has "entry 1 ($h/members/.kobl:$first): allows read"
has "lacks dn /C=XY/O=Example/CN=Ann Smith"
run grep -F "refused GET /nothing.html for no client certificate: needs read; no ACL" "$T/log/error.log"
equal "$status" 0 "audit line without certificate or ACL"
run grep -F "granted GET /members/page.html for /C=XY/O=Example/CN=Ann Smith: needs read; ACL $h/members/.kobl; entry 1 ($h/members/.kobl:3) grants read" "$T/log/error.log"
equal "$status" 0 "audit line of a grant"
has '[tolvanex:debug]'
run grep -F "refused GET /cgi/run.cgi for /C=XY/O=Example/CN=Brown, Bob: needs exec" "$T/log/error.log"
equal "$status" 0 "audit line of a CGI refusal"
code_is 403 carl /loabad/page.html
equal "$(log_count 'TOLV_LOA "two" is not a whole number')" 1 "reports of a bad level"
# The UTF-8 name reaches the log intact (httpd escapes bytes above 127).
run grep -F 'for /C=XY/O=Example/CN=Jos\xc3\xa9 M\xc3\xbcller: needs read' "$T/log/error.log"
equal "$status" 0 "UTF-8 name in the log"

# A graceful restart: new processes, new caches, the same answers.
kill -USR1 "$server"
sleep 1
wait_for 20 curl -s -o /dev/null --max-time 2 --cacert "$T/pki/ca1.pem" "$base/" || fail "no answer after a restart"
code_is 200 ann /members/page.html
code_is 403 bob /members/page.html
code_is 200 - /xacml/page.html
checks=$((checks + 1))
kill -0 "$server" 2>/dev/null || fail "the server did not survive a graceful restart"

# The decision log: one JSON object per judged request and sub-request.
people=$(python3 -c 'import json, sys; print(json.dumps(dict(zip(sys.argv[1::2], sys.argv[2::2]))))' \
    ann "$ANN" bob "$BOB" ada "$ADA" eve '/C=XY/O=Example/CN=Eve Unknown' \
    jose '/C=XY/O=Example/CN=José Müller' carl '/C=XY/O=Example/CN=Carl Second')
people=${people%\}},\"-\":null,\"ann-blank\":null,\"rogue-ann\":null}
spots=$(
    cat <<JSON
[{"who": "eve", "method": "GET", "path": "/members/page.html",
  "want": {"decision": "deny", "acl": "$h/members/.kobl", "entries": [], "needed": "read",
           "granted": "", "file": "$h/members/page.html", "reason": null}},
 {"who": "ann", "method": "GET", "path": "/members/page.html",
  "want": {"decision": "allow", "granted": "read list write",
           "entries": [{"number": 1, "file": "$h/members/.kobl", "line": 3}],
           "why": "entry 1 ($h/members/.kobl:3) grants read",
           "credentials": ["dn /C=XY/O=Example/CN=Ann Smith"]}},
 {"who": "bob", "method": "GET", "path": "/members/page.html",
  "want": {"entries": [{"number": 2, "file": "$h/members/.kobl", "line": 7}]}},
 {"who": "bob", "method": "GET", "path": "/members/secret.txt",
  "want": {"decision": "allow", "acl": "$h/members/.kobl:secret.txt", "granted": "read",
           "entries": [{"number": 1, "file": "$h/members/.kobl:secret.txt", "line": 3}]}},
 {"who": "-", "method": "GET", "path": "/nothing.html",
  "want": {"decision": "deny", "acl": null, "entries": [], "file": "$h/nothing.html", "dn": null}},
 {"who": "bob", "method": "PROPFIND", "path": "/dav/seen/",
  "want": {"decision": "deny", "file": "$h/dav/seen/b.txt", "acl": "$h/dav/seen/.kobl:b.txt",
           "needed": "read", "why~": "Depth 1 lists every member of the collection"}},
 {"who": "ann", "method": "DELETE", "path": "/dav/team/",
  "want": {"decision": "deny", "why~": "the tree holds the ACL file $h/dav/team/private/.kobl"}},
 {"who": "ann", "method": "GET", "path": "/broken/page.html",
  "want": {"decision": "deny", "acl": "$h/broken/.kobl", "entries": [],
           "reason": "$first_error"}},
 {"who": "jose", "method": "GET", "path": "/members/page.html",
  "want": {"decision": "allow", "credentials~": "https://example.org/lists/staff"}},
 {"who": "ann", "method": "GET", "path": "/cgi/run.cgi", "want": {"needed": "exec"}},
 {"who": "ada", "method": "GET", "path": "/members/.kobl", "want": {"needed": "admin"}},
 {"who": "-", "method": "GET", "path": "/vo/page.html",
  "want": {"dn": null, "credentials~": "/lab/analysis"}}]
JSON
)
run python3 "$(dirname "$ITEST_LIB")/decision_log_check.py" "$T/log/decisions.json" \
    "$requests_file" "$people" "$spots"
equal "$status" 0 "decision log: $out $err"
checks=$((checks + 1))
[ "$(grep -c '"subrequest":true' "$T/log/decisions.json")" -gt 0 ] ||
    fail "no sub-request in the decision log"
requests_file=

stop "$server"

# Configurations refused at start-up, each with its reason.
while IFS='|' read -r lines reason; do
    write_conf "$mpm" "$(printf '%b' "$lines")"
    run "$apache2" -t -f "$T/httpd.conf"
    checks=$((checks + 1))
    [ "$status" != 0 ] || fail "accepted: $lines"
    has "$reason" err
done <<'TABLE'
TolvanexCacheEntries lots|TolvanexCacheEntries takes a whole number
TolvanexCacheEntries -1|TolvanexCacheEntries takes a whole number
TolvanexCacheEntries 99999999999|TolvanexCacheEntries takes a whole number
<VirtualHost 127.0.0.1:1>\nTolvanexCacheEntries 10\n</VirtualHost>|cannot occur within <VirtualHost> section
<Directory /srv>\nTolvanexCacheEntries 10\n</Directory>|not allowed in <Directory> context
TolvanexXacmlLookup maybe|TolvanexXacmlLookup must be On or Off
TolvanexDNLists a::b|TolvanexDNLists takes directories separated by ':'
TolvanexDecisionLog|TolvanexDecisionLog takes one argument
TolvanexDecisionLog "\x7c "|a piped log needs a program
<Directory /srv>\nTolvanexDecisionLog x\n</Directory>|not allowed in <Directory> context
<Location />\nRequire tolvanex read\n</Location>|Require tolvanex takes no argument
<Location />\n<RequireAll>\nRequire all granted\nRequire not tolvanex\n</RequireAll>\n</Location>|Require tolvanex cannot be negated
<Location />\n<RequireAll>\nRequire all granted\n<RequireNone>\nRequire tolvanex\n</RequireNone>\n</RequireAll>\n</Location>|cannot stand in <RequireNone>
TABLE
write_conf "$mpm" "TolvanexCacheEntries 0
<Location />
    Require tolvanex
</Location>"
run "$apache2" -t -f "$T/httpd.conf"
equal "$status" 0 "a good configuration: $err"
finish

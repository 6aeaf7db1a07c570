# SPDX-License-Identifier: Apache-2.0
# mod_tolvanex beside the modules that reach a file or a name on their own:
# a caching quick handler that answers before authorization, a listing that
# would show refused entries, a spelling corrector that reads directories,
# programs given the file their extra path names, and the ways into a
# guarded tree from an open one (links, WebDAV on whole trees); then the
# other doors a hostile client may try. Each refusal beside the request
# that must still work. APACHE_MPM picks the MPM (event by default).
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/apache_lib.sh"
mpm=${APACHE_MPM:-event}

make_pki
port=$(free_port tcp)
base=https://127.0.0.1:$port
h=$T/htdocs
mkdir -p "$h"/{open/closed,open/other,members,public/ada,cgi,neg}

ANN='/C=XY/O=Example/CN=Ann Smith'
ADA='/C=XY/O=Example/CN=Ada Admin'

# open/ is everyone's to read and list, but for three hidden names (two of
# them the stem of a spelling correction), a link into members/, a
# directory of Ada's and one of Ada's in a section of its own; members/ is
# Ann's and Ada's, not Bob's.
kobl_acl "$h/open/.kobl" '<any-user/>|read list' "$(kobl_dn "$ADA")|read list admin"
printf 'page of open\n' >"$h/open/page.html"
for f in hidden-name.txt hidden-name.html secret-plan.txt; do
    printf 'hidden\n' >"$h/open/$f"
    kobl_acl "$h/open/.kobl:$f" "$(kobl_dn "$ADA")|read admin"
done
ln -s ../members/page.html "$h/open/to-members.html"
kobl_acl "$h/open/closed/.kobl" "$(kobl_dn "$ADA")|read list"
kobl_acl "$h/open/other/.kobl" "$(kobl_dn "$ADA")|read list"
kobl_acl "$h/members/.kobl" "$(kobl_dn "$ANN")|read list write" "$(kobl_dn "$ADA")|read list admin"
for f in page other third fourth; do printf '%s of members\n' "$f" >"$h/members/$f.html"; done
mkdir -p "$h/members/.DAV"
printf 'props of the page\n' >"$h/members/.DAV/page.html.pag"
printf 'page of public\n' >"$h/public/page.html"
kobl_acl "$h/public/ada/.kobl" "$(kobl_dn "$ADA")|read list"
# Links from the open tree into members/: to a file, to the directory.
ln -s ../members/fourth.html "$h/public/link.html"
ln -s ../members "$h/public/mlink"
# Links under names of no ACL file to members/'s ACL files: the target's
# name decides, so Ann, who reads members/ but is not its administrator,
# gets none of them.
kobl_acl "$h/members/.kobl:fifth.html" "$(kobl_dn "$ANN")|read" "$(kobl_dn "$ADA")|read admin"
printf 'fifth of members\n' >"$h/members/fifth.html"
ln -s ../members/.kobl "$h/public/rules.txt"
ln -s ../members/.kobl:fifth.html "$h/public/fifth-rules.txt"
printf 'before <!--#include virtual="/public/rules.txt" --> after\n' >"$h/public/rules.shtml"
# A tree open to all but the people of a DN list that only its own
# configuration searches (Ann), and a link to it from the open tree: the
# target is judged as its own tree would judge it.
mkdir -p "$h/banned" "$T/dn-lists"
printf '%s\n' "$ANN" >"$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fbanned"
cat >"$h/banned/.kobl" <<'KOBL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry><cred><auri>https://example.org/lists/banned</auri></cred><deny><read/></deny></entry>
<entry><any-user/><allow><read/><list/></allow></entry>
</kobl>
KOBL
printf 'page of banned\n' >"$h/banned/page.html"
ln -s ../banned/page.html "$h/public/banned.html"
printf 'before <!--#include virtual="/members/page.html" --> after\n' >"$h/public/inc.shtml"
# A program that shows the file its extra path names, as handlers started
# by Action do; a page of the file facts of a hidden file; variants of a
# negotiated document, one of them Ada's.
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\n\\n"; cat "$PATH_TRANSLATED"\n' >"$h/cgi/show.cgi"
chmod 755 "$h/cgi/show.cgi"
mkdir -p "$T/bin"
cp "$h/cgi/show.cgi" "$T/bin/show.cgi"
kobl_acl "$h/cgi/.kobl" '<any-user/>|read list exec'
printf 'shown to all\n' >"$h/open/x.show"
printf 'size <!--#fsize file="secret-plan.txt" --> date <!--#flastmod virtual="/members/page.html" -->\n' \
    >"$h/open/facts.shtml"
kobl_acl "$h/neg/.kobl" '<any-user/>|read list'
printf 'doc in English\n' >"$h/neg/doc.html.en"
printf 'doc in German\n' >"$h/neg/doc.html.de"
kobl_acl "$h/neg/.kobl:doc.html.en" "$(kobl_dn "$ADA")|read"
# What mod_dav_fs keeps of a hidden file's properties, in a tree served
# without WebDAV, beside a name that is not its store.
mkdir -p "$h/open/.DAV"
printf 'props of the plan\n' >"$h/open/.DAV/secret-plan.txt.pag"
printf 'not a store\n' >"$h/open/.DAVID.txt"
# An open WebDAV share holding a tree of Ada's, and one without ACLs.
mkdir -p "$h/share/ada" "$h/share/plain/sub"
printf 'ada in the share\n' >"$h/share/ada/s.txt"
kobl_acl "$h/share/ada/.kobl" "$(kobl_dn "$ADA")|read list write"
printf 'plain\n' | tee "$h/share/plain/sub/p.txt" >"$h/share/f.txt"
ln -s ../members "$h/share/mlink"
mkdir -p "$h/share/links"
ln -s ../../members/.kobl "$h/share/links/rules.txt"
# Ann's own pages, served by UserDir from outside the document root.
mkdir -p "$T/homes/ann"
printf 'page of ann\n' >"$T/homes/ann/page.html"
kobl_acl "$T/homes/ann/.kobl" "$(kobl_dn "$ANN")|read list"
# Old files stay fresh in a cache for hours without being asked again.
find "$h" -exec touch -h -d '2 days ago' {} +

write_conf "$mpm" "
TolvanexDecisionLog log/decisions.json
LoadModule cache_module $moddir/mod_cache.so
LoadModule cache_disk_module $moddir/mod_cache_disk.so
LoadModule include_module $moddir/mod_include.so
LoadModule rewrite_module $moddir/mod_rewrite.so
LoadModule speling_module $moddir/mod_speling.so
LoadModule actions_module $moddir/mod_actions.so
LoadModule negotiation_module $moddir/mod_negotiation.so
LoadModule userdir_module $moddir/mod_userdir.so
ScriptAlias /bin/ \"$T/bin/\"
<Directory \"$T/bin\">
    Require all granted
</Directory>
UserDir \"$T/homes/*\"
<Directory \"$T/homes\">
    Require tolvanex
</Directory>
Alias /alias \"$h/members/page.html\"
RewriteEngine On
RewriteRule ^/rewritten\$ \"$h/members/page.html\"
# The quick handler is mod_cache's default; every answer it may keep is kept.
CacheRoot \"$T/run/cache\"
CacheEnable disk /
CacheQuickHandler On
CacheIgnoreNoLastMod On
CacheIgnoreCacheControl On
CacheDefaultExpire 600
CacheHeader On
<Directory \"$h\">
    Options +Indexes
    IndexOptions ShowForbidden
    Require tolvanex
</Directory>
<Directory \"$h/open\">
    CheckSpelling On
    HeaderName /members/page.html
    Options +Includes
    AddType text/html .shtml
    AddOutputFilter INCLUDES .shtml
    AddHandler show-it .show
    Action show-it /cgi/show.cgi
</Directory>
<Directory \"$h/members\">
    Dav On
</Directory>
<Directory \"$h/cgi\">
    Options +ExecCGI
    AddHandler cgi-script .cgi
</Directory>
<Directory \"$h/neg\">
    Options +MultiViews
    AddLanguage en .en
    AddLanguage de .de
</Directory>
<Directory \"$h/open/other\">
    Options +Indexes
</Directory>
<Directory \"$h/public\">
    Require all granted
    CheckSpelling On
    Options +Includes
    AddType text/html .shtml
    AddOutputFilter INCLUDES .shtml
    RewriteEngine On
    RewriteRule ^go$ /members/third.html
</Directory>
<Directory \"$h/public/ada\">
    Require tolvanex
</Directory>
<Directory \"$h/banned\">
    TolvanexDNLists \"$T/dn-lists\"
</Directory>
<Directory \"$h/share\">
    Require all granted
    DirectorySlash Off
    Dav On
    DavDepthInfinity On
</Directory>
<Directory \"$h/share/ada\">
    Require tolvanex
</Directory>"
mkdir -p "$T/run/cache"
start_apache

# WHO|URI|STATUS|HOLDS|LACKS (each ;-separated, looked for in the headers
# and the body)|HEADER. Rows run in order: a cache would answer a row with
# what an earlier one stored.
while IFS='|' read -r who uri want holds lacks header; do
    [ -n "$who" ] && [ "${who:0:1}" != '#' ] || continue
    hdr=()
    [ -z "$header" ] || hdr=(-H "$header")
    code_is "$want" "$who" "$uri" "${hdr[@]}"
    out="$(cat "$T/head")$out"
    IFS=';' read -ra words <<<"$holds"
    for x in "${words[@]}"; do [[ $out == *"$x"* ]] || fail "$who $uri: no '$x' in: ${out:0:600}"; done
    IFS=';' read -ra words <<<"$lacks"
    for x in "${words[@]}"; do [[ $out != *"$x"* ]] || fail "$who $uri: '$x' in: ${out:0:600}"; done
done <<'TABLE'
# A caching quick handler answers before any authorization: nothing judged
# is stored, so Bob is refused what Ann was given, and a refusal stored
# would not refuse Ann either.
ann|/members/page.html|200|page of members||
bob|/members/page.html|403||page of members|
ann|/members/page.html|200|page of members||
bob|/members/other.html|403||other of members|
ann|/members/other.html|200|other of members||
# The same through an include and a rewrite in an unguarded tree.
ann|/public/inc.shtml|200|page of members||
bob|/public/inc.shtml|200|before;after|page of members|
ann|/public/go|200|third of members||
bob|/public/go|403||third of members|
-|/public/page.html|200|page of public||
# A listing shows no entry its reader may not see, even where it would show
# refused ones; the listing refused to its reader stays 403.
-|/open/|200|page.html;.DAVID.txt|hidden-name;secret-plan;to-members;closed/;other/;.kobl;page of members;.DAV/|
ada|/open/|200|hidden-name.txt;secret-plan.txt;to-members.html;closed/;other/;.kobl:secret-plan.txt;page of members||
bob|/members/|403||page.html|
ann|/members/|200|page.html;other.html|.kobl;.DAV|
-|/public/|200|page.html|ada/;link.html;mlink/|
ada|/public/|200|page.html;ada/;link.html;mlink/;rules.txt;fifth-rules.txt;banned.html||
ann|/public/|200|page.html;mlink/|ada/;rules.txt;fifth-rules.txt;banned.html|
# A link in the open tree leads to a file the target's ACL governs.
-|/public/link.html|403||fourth of members|
ann|/public/link.html|200|fourth of members||
bob|/public/link.html|403||fourth of members|
-|/public/mlink/other.html|403||other of members|
-|/public/mlink/|403||other.html|
ada|/public/mlink/other.html|200|other of members||
ann|/public/mlink/Other.html|404||other.html|
ada|/public/mlink/.DAV/page.html.pag|403||props of the page|
ann|/public/rules.txt|403||Ada Admin|
ada|/public/rules.txt|200|Ada Admin||
ann|/public/fifth-rules.txt|403||Ada Admin|
ada|/public/fifth-rules.txt|200|Ada Admin||
ann|/public/mlink/.kobl|403||Ada Admin|
ada|/public/mlink/.kobl|200|Ada Admin||
ann|/public/mlink/.kobl:fifth.html|403||Ada Admin|
ann|/public/mlink/|200|page.html|.kobl|
ada|/public/mlink/|200|page.html;.kobl||
ann|/public/rules.shtml|200|before;after|Ada Admin|
ada|/public/rules.shtml|200|Ada Admin||
ann|/banned/page.html|403||page of banned|
ann|/public/banned.html|403||page of banned|
ada|/public/banned.html|200|page of banned||
# A spelling correction names only what was judged: in a guarded tree a
# missing file is just missing; outside it the corrector still works.
-|/open/Secret-Plan.txt|404||secret-plan|
-|/open/secret-pla.txt|404||secret-plan|
-|/open/hidden-name|404||hidden-name.|
-|/open/.KOBL:secret-plan.txt|404||kobl:secret-plan|
ada|/open/Secret-Plan.txt|404||secret-plan|
-|/open/Page.html|404||/open/page.html|
-|/open/page.html|200|page of open||
-|/public/Page.html|301|/public/page.html||
# mod_dav_fs's property store is nobody's, its directory's administrators'
# neither.
-|/open/.DAV/|403||secret-plan|
ada|/open/.DAV/secret-plan.txt.pag|403||props of the plan|
-|/open/.DAVID.txt|200|not a store||
# A program is given the file its extra path names (PATH_TRANSLATED), as
# Action does: only one its requester may fetch, whether the program is
# guarded or not; a path to nothing runs.
-|/cgi/show.cgi/members/fourth.html|403||fourth of members|
ann|/cgi/show.cgi/members/fourth.html|200|fourth of members||
-|/bin/show.cgi/members/fourth.html|403||fourth of members|
ann|/bin/show.cgi/members/fourth.html|200|fourth of members||
-|/bin/show.cgi/public/page.html|200|page of public||
-|/bin/show.cgi/public/link.html|403||fourth of members|
-|/open/x.show|200|shown to all||
-|/cgi/show.cgi/no/such/file|200|||
# Other doors, each judged: file facts in a page, transparent negotiation,
# an alias, a server rewrite and a user's directory leading to a guarded
# file, conditions; then HEAD, OPTIONS and WebDAV methods on a file.
-|/open/facts.shtml|200|size [an error;date [an error||
ada|/open/facts.shtml|200|size ;date |[an error|
-|/neg/doc|300|doc.html.de|doc.html.en|Negotiate: vlist
ada|/neg/doc|300|doc.html.de;doc.html.en||Negotiate: vlist
bob|/alias|403||page of members|
ann|/alias|200|page of members||
bob|/rewritten|403||page of members|
ann|/rewritten|200|page of members||
bob|/~ann/page.html|403||page of ann|
ann|/~ann/page.html|200|page of ann||
bob|/members/page.html|403||Last-Modified;ETag|If-None-Match: *
bob|/members/page.html|403||Last-Modified;ETag|If-Modified-Since: Sun, 01 Jan 2040 00:00:00 GMT
TABLE
equal "$(log_count "refused GET /cgi/show.cgi/members/fourth.html for no client certificate: the path after the file, /members/fourth.html, names what the requester may not fetch (status 403)")" 1 \
    "refusal line of a program given a guarded file"
code_is 304 ann /members/page.html -H "If-Modified-Since: $(LC_ALL=C date -u '+%a, %d %b %Y %H:%M:%S GMT')"
# Methods that tell of a file without its body: no date for Bob.
for m in HEAD OPTIONS PROPFIND PROPPATCH LOCK; do
    flag=(-X "$m")
    [ "$m" != HEAD ] || flag=(-I)
    code_is 403 bob /members/page.html "${flag[@]}"
    out="$(cat "$T/head")$out"
    lacks Last-Modified
done
code_is 200 ann /members/page.html -I
out=$(cat "$T/head")
has Last-Modified
code_is 200 ann /members/page.html -X OPTIONS
out=$(cat "$T/head")
has 'DAV: 1'
code_is 207 ann /members/page.html -X PROPFIND -H 'Depth: 0'
has getlastmodified
# From an open share, a method on a whole tree holding a guarded one, or
# overwriting it, is refused; on a tree without ACLs it goes ahead.
# METHOD|URI|HEADERS (;-separated)|STATUS|ON DISK AFTER (+ there, - gone)
while IFS='|' read -r method uri headers want left; do
    hdr=()
    IFS=';' read -ra hs <<<"$headers"
    for x in "${hs[@]}"; do hdr+=(-H "${x//@/$base}"); done
    code_is "$want" - "$uri" -X "$method" "${hdr[@]}"
    [ "$method" != PROPFIND ] || [ "$want" = 207 ] || { lacks 's.txt'; lacks '/share/ada/'; }
    for f in $left; do
        checks=$((checks + 1))
        case $f in
        +*) [ -e "$h/${f#+}" ] || fail "$method $uri: ${f#+} is gone" ;;
        -*) [ ! -e "$h/${f#-}" ] || fail "$method $uri: ${f#-} is there" ;;
        esac
    done
done <<'ROWS'
PROPFIND|/share/|Depth: infinity|403|
PROPFIND|/share/plain/|Depth: infinity|207|
COPY|/share/|Destination: @/share/copy/|403|-share/copy
MOVE|/share/|Destination: @/public/moved/|403|+share/ada/s.txt -public/moved
COPY|/share/f.txt|Destination: @/share/ada/|403|+share/ada/s.txt
COPY|/share/f.txt|Destination: @/share/mlink/copied.txt|403|-members/copied.txt
MOVE|/share/f.txt|Destination: @/share/mlink/moved.txt|403|-members/moved.txt +share/f.txt
DELETE|/share/|Depth: infinity|403|+share/ada/s.txt
COPY|/share/plain/|Destination: @/share/plain2/|201|+share/plain2/sub/p.txt
PROPFIND|/share/|Depth: 1|403|
PROPFIND|/share/plain/|Depth: 1|207|
PROPFIND|/share|Depth: 1|403|
ROWS
# Depth 1 shows every member, as a listing would: refused while one is hidden
# from the requester, given to one who may see them all.
code_is 200 - /share/
has 'plain2/'
lacks 'ada/'
code_is 403 ann /share/ -X PROPFIND -H 'Depth: 1'
lacks '/share/ada/'
equal "$(log_count "refused PROPFIND /share/ for $ANN: Depth 1 shows every member of the collection, which the module was not asked about; the member $h/share/ada/ is left out of a listing (status 403)")" 1 \
    "refusal line of a Depth 1 answer from an open share"
code_is 207 ada /share/ -X PROPFIND -H 'Depth: 1'
has '/share/ada/'
has '/share/plain2/'
code_is 207 ada /share -X PROPFIND -H 'Depth: 1'
has '/share/ada/'
# A WebDAV source through a link to an ACL file is the ACL file.
code_is 403 ann /share/links/rules.txt -X COPY -H "Destination: $base/share/plain/rules-copy.txt"
checks=$((checks + 1))
[ ! -e "$h/share/plain/rules-copy.txt" ] || fail "Ann copied members/.kobl through a link of the share"
code_is 403 ann /share/links/rules.txt -X PROPFIND -H 'Depth: 0'
code_is 207 ada /share/links/rules.txt -X PROPFIND -H 'Depth: 0'
# Through a link of the share: a new file in members/ needs write there, a
# PROPFIND of Depth 1 that the requester may see every member.
code_is 403 - /share/mlink/new.txt -T - <<<"through the link"
checks=$((checks + 1))
[ ! -e "$h/members/new.txt" ] || fail "a PUT through a link of the share made a file in members/"
code_is 201 ann /share/mlink/new.txt -T - <<<"through the link"
code_is 403 - /share/mlink/ -X PROPFIND -H 'Depth: 1'
lacks other.html
code_is 207 ada /share/mlink/ -X PROPFIND -H 'Depth: 1'
has other.html
equal "$(log_count "refused PROPFIND /share/: it acts on the whole tree, which the module was not asked about; the tree holds the ACL file $h/share/ada/.kobl")" 1 \
    "refusal line of a tree method from an open share"

# Only a GET of a missing file goes without its correction: a new file is
# still made, with the corrector loaded.
code_is 201 ann /members/new.html -T - <<<"made by ann"
equal "$(cat "$h/members/new.html" 2>/dev/null)" "made by ann" "file made by PUT"

# The decision log has the refusals of requests outside the guarded trees
# too, each with what decided it. URI|DECISION|FIELD|VALUE HELD IN IT
check=$(
    cat <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
h = sys.argv[2]
want = [
    ("/public/link.html", None, "deny", "file", h + "/members/fourth.html"),
    ("/public/link.html", "/C=XY/O=Example/CN=Ann Smith", "allow", "acl", h + "/members/.kobl"),
    ("/share/", None, "deny", "why", "the tree holds the ACL file " + h + "/share/ada/.kobl"),
    ("/bin/show.cgi/members/fourth.html", None, "deny", "why", "the path after the file"),
    ("/share/", "/C=XY/O=Example/CN=Ann Smith", "deny", "why", h + "/share/ada/ is left out"),
]
for uri, dn, decision, field, value in want:
    found = [l for l in lines if l["uri"] == uri and l["dn"] == dn and not l["subrequest"]
             and l["decision"] == decision and value in (l[field] or "")]
    if not found:
        print("no %s line for %s by %s with %s holding %s" % (decision, uri, dn, field, value))
PY
)
run_in "$check" python3 - "$T/log/decisions.json" "$h"
equal "$out$err" "" "decision log of the refusals outside the guarded trees"

finish

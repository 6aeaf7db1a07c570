# SPDX-License-Identifier: Apache-2.0
# mod_tolvanex beside the modules that reach a file or a name on their own:
# a caching quick handler that answers before authorization, a listing that
# would show refused entries, a spelling corrector that reads directories,
# and the other doors a hostile client may try. Each refusal beside the
# request that must still work. APACHE_MPM picks the MPM (event by default).
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/apache_lib.sh"
mpm=${APACHE_MPM:-event}

make_pki
port=$(free_port tcp)
base=https://127.0.0.1:$port
h=$T/htdocs
mkdir -p "$h"/{open/closed,open/other,members,public,cgi}

ANN='/C=XY/O=Example/CN=Ann Smith'
ADA='/C=XY/O=Example/CN=Ada Admin'

# open/ is everyone's to read and list, but for three hidden names (two of
# them the stem of a spelling correction), a directory of Ada's and one of
# Ada's in a section of its own; members/ is Ann's and Ada's, not Bob's.
kobl_acl "$h/open/.kobl" '<any-user/>|read list' "$(kobl_dn "$ADA")|read list admin"
printf 'page of open\n' >"$h/open/page.html"
for f in hidden-name.txt hidden-name.html secret-plan.txt; do
    printf 'hidden\n' >"$h/open/$f"
    kobl_acl "$h/open/.kobl:$f" "$(kobl_dn "$ADA")|read admin"
done
kobl_acl "$h/open/closed/.kobl" "$(kobl_dn "$ADA")|read list"
kobl_acl "$h/open/other/.kobl" "$(kobl_dn "$ADA")|read list"
kobl_acl "$h/members/.kobl" "$(kobl_dn "$ANN")|read list" "$(kobl_dn "$ADA")|read list admin"
for f in page other third fourth; do printf '%s of members\n' "$f" >"$h/members/$f.html"; done
printf 'page of public\n' >"$h/public/page.html"
printf 'before <!--#include virtual="/members/page.html" --> after\n' >"$h/public/inc.shtml"
# Old files stay fresh in a cache for hours without being asked again.
find "$h" -exec touch -h -d '2 days ago' {} +

write_conf "$mpm" "
LoadModule cache_module $moddir/mod_cache.so
LoadModule cache_disk_module $moddir/mod_cache_disk.so
LoadModule include_module $moddir/mod_include.so
LoadModule rewrite_module $moddir/mod_rewrite.so
LoadModule speling_module $moddir/mod_speling.so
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
-|/open/|200|page.html|hidden-name;secret-plan;closed/;other/;.kobl|
ada|/open/|200|hidden-name.txt;secret-plan.txt;closed/;other/;.kobl:secret-plan.txt||
bob|/members/|403||page.html|
ann|/members/|200|page.html;other.html|.kobl|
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
TABLE

finish

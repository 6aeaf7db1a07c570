# SPDX-License-Identifier: Apache-2.0
# mod_tolvanex under load: eight clients with keep-alive for a few seconds
# while another process rewrites the ACL, by the library's save, between two
# versions. Ann is let in by both, Eve by neither, Bob by the first only: no
# answer may be a 5xx, Ann must always get the page and Eve never, Bob only
# either, and the server must still be up. APACHE_MPM picks the MPM.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/apache_lib.sh"
mpm=${APACHE_MPM:-event}
seconds=${APACHE_LOAD_SECONDS:-5}

make_pki
port=$(free_port tcp)
base=https://127.0.0.1:$port
h=$T/htdocs
mkdir -p "$h/members" "$T/dn-lists"
head -c 2000 /dev/zero | tr '\0' m >"$h/members/page.html"
size=$(wc -c <"$h/members/page.html")
printf '/C=XY/O=Example/CN=Ann Smith\n' >"$T/dn-lists/https%3A%2F%2Fexample.org%2Flists%2Fstaff"
cat >"$T/a.kobl" <<'ACL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry><person><dn>/C=XY/O=Example/CN=Ann Smith</dn></person><allow><read/></allow></entry>
<entry><person><dn>/C=XY/O=Example/CN=Brown, Bob</dn></person><allow><read/></allow></entry>
</kobl>
ACL
cat >"$T/b.kobl" <<'ACL'
<?xml version="1.0"?>
<kobl version="0.9.0">
<entry><cred><auri>https://example.org/lists/staff</auri></cred><allow><read/><list/></allow></entry>
<entry><person><dn>/C=XY/O=Example/CN=Eve Unknown</dn></person><deny><read/></deny></entry>
</kobl>
ACL
cp "$T/a.kobl" "$h/members/.kobl"

write_conf "$mpm" "
TolvanexDNLists \"$T/dn-lists\"
<Directory \"$h\">
    Require tolvanex
</Directory>"
start_apache

pids=()
for who in ann ann ann ann eve eve bob bob; do
    load_client "$base/members/page.html" "$seconds" "$who" "$T/answers.$who.${#pids[@]}" &
    pids+=($!)
done
load_rewriter "$seconds" "$h/members/.kobl" &
pids+=($!)
for p in "${pids[@]}"; do wait "$p"; done

checks=$((checks + 1))
kill -0 "$server" 2>/dev/null || fail "Apache is gone"
rewrites=$(tail -n 1 "$T/rewrites")
checks=$((checks + 1))
! grep -q failed "$T/rewrites" || fail "a rewrite of the ACL failed"
checks=$((checks + 1))
((rewrites >= 10)) || fail "only $rewrites rewrites"
cat "$T"/answers.ann.* >"$T/ann"
cat "$T"/answers.eve.* >"$T/eve"
cat "$T"/answers.bob.* >"$T/bob"
total=$(cat "$T/ann" "$T/eve" "$T/bob" | wc -l)
checks=$((checks + 1))
((total >= 200)) || fail "only $total answers"
equal "$(grep -c . "$T/ann")" "$(grep -cx "200 $size" "$T/ann")" "answers to Ann that are not the page: $(grep -vx "200 $size" "$T/ann" | sort | uniq -c)"
equal "$(grep -c . "$T/eve")" "$(grep -c '^403 ' "$T/eve")" "answers to Eve that are not 403: $(grep -v '^403 ' "$T/eve" | sort | uniq -c)"
equal "$(grep -c . "$T/bob")" "$(grep -cE "^(200 $size|403 [0-9]+)$" "$T/bob")" "answers to Bob neither the page nor 403: $(grep -vE "^(200 $size|403 [0-9]+)$" "$T/bob" | sort | uniq -c)"
equal "$(log_count 'cannot be loaded')" 0 "ACL reported unloadable during rewrites"
equal "$(log_count 'exit signal')" 0 "crashed server processes"
echo "$total answers ($(grep -c '^200' "$T/bob") of $(grep -c . "$T/bob") to Bob granted) during $rewrites rewrites"
finish

# SPDX-License-Identifier: Apache-2.0
# The nginx module under load: eight keep-alive clients for a few seconds
# while another process rewrites the ACL, by the library's save, between two
# versions, and nginx reloads its configuration halfway. Ann is let in by
# both versions, Eve by neither, Bob by the first only: no answer may be a
# 5xx or a broken connection, Ann must always get the page and Eve never,
# Bob only either, and the server must still be up.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/nginx_lib.sh"
seconds=${NGINX_LOAD_SECONDS:-6}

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

write_nginx_conf "
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $T/pki/server.pem;
        ssl_certificate_key $T/pki/server.key;
        ssl_client_certificate $T/pki/clients-ca.pem;
        ssl_verify_client optional;
        keepalive_requests 100000;
        root $h;
        tolvanex on;
        tolvanex_dn_lists $T/dn-lists;
    }"
start_nginx

pids=()
for who in ann ann ann ann eve eve bob bob; do
    load_client "$base/members/page.html" "$seconds" "$who" "$T/answers.$who.${#pids[@]}" &
    pids+=($!)
done
load_rewriter "$seconds" "$h/members/.kobl" &
pids+=($!)
sleep $((seconds / 2))
kill -HUP "$server"
for p in "${pids[@]}"; do wait "$p"; done

checks=$((checks + 1))
kill -0 "$server" 2>/dev/null || fail "nginx is gone"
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
equal "$(log_count 'exited on signal')" 0 "crashed workers"
checks=$((checks + 1))
grep -q 'reconfiguring' "$T/log/error.log" || fail "nginx did not reload"
echo "$total answers ($(grep -c '^200' "$T/bob") of $(grep -c . "$T/bob") to Bob granted) during $rewrites rewrites and a reload"
finish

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
load_site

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

load_start "$base" "$seconds"
sleep $((seconds / 2))
kill -HUP "$server"
for p in "${pids[@]}"; do wait "$p"; done

checks=$((checks + 1))
kill -0 "$server" 2>/dev/null || fail "nginx is gone"
load_check
equal "$(log_count 'exited on signal')" 0 "crashed workers"
checks=$((checks + 1))
grep -q 'reconfiguring' "$T/log/error.log" || fail "nginx did not reload"
echo "$total answers ($(grep -c '^200' "$T/bob") of $(grep -c . "$T/bob") to Bob granted) during $rewrites rewrites and a reload"
finish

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
load_site

write_conf "$mpm" "
TolvanexDNLists \"$T/dn-lists\"
<Directory \"$h\">
    Require tolvanex
</Directory>"
start_apache

load_start "$base" "$seconds"
for p in "${pids[@]}"; do wait "$p"; done

checks=$((checks + 1))
kill -0 "$server" 2>/dev/null || fail "Apache is gone"
load_check
equal "$(log_count 'exit signal')" 0 "crashed server processes"
echo "$total answers ($(grep -c '^200' "$T/bob") of $(grep -c . "$T/bob") to Bob granted) during $rewrites rewrites"
finish

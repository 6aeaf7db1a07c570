# SPDX-License-Identifier: Apache-2.0
# HTCP against Squid: lighttpd is the origin of a page that Squid caches
# through curl -x; a TST for that URL finds it, one for an uncached URL
# does not, the transaction id comes back, and a version 0.0 TST (which
# Squid reads in a historic layout of its own) gets no answer.
source "$ITEST_LIB"
need lighttpd squid curl
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
squid=$(command -v squid || echo /usr/sbin/squid)

mkdir -p "$T/origin/htdocs" "$T/origin/log" "$T/squid"
printf '<p>cached page</p>\n' >"$T/origin/htdocs/page.html"
printf '<p>never fetched</p>\n' >"$T/origin/htdocs/other.html"
http_port=$(free_port tcp) proxy_port=$(free_port tcp) htcp_port=$(free_port udp)
origin_user= squid_user=
if [ "$(id -u)" = 0 ]; then
    origin_user='server.username = "www-data"
server.groupname = "www-data"'
    squid_user='cache_effective_user proxy
cache_effective_group proxy'
    chown -R www-data:www-data "$T/origin"
    chown -R proxy:proxy "$T/squid"
fi

cat >"$T/origin/lighttpd.conf" <<CONF
server.modules = ("mod_setenv")
server.document-root = "$T/origin/htdocs"
server.bind = "127.0.0.1"
server.port = $http_port
server.errorlog = "$T/origin/log/error.log"
$origin_user
setenv.add-response-header = ("Cache-Control" => "public, max-age=3600")
CONF
"$lighttpd" -D -f "$T/origin/lighttpd.conf" &
origin=$!
cleanups+=("stop $origin")

cat >"$T/squid/squid.conf" <<CONF
http_port 127.0.0.1:$proxy_port
htcp_port $htcp_port
icp_port 0
udp_incoming_address 127.0.0.1
udp_outgoing_address 127.0.0.1
acl loopback src 127.0.0.1/32
htcp_access allow loopback
htcp_access deny all
http_access allow loopback
http_access deny all
$squid_user
visible_hostname tolvanex-test
pid_filename $T/squid/squid.pid
cache_log $T/squid/cache.log
access_log stdio:$T/squid/access.log
cache_store_log none
coredump_dir $T/squid
cache_mem 8 MB
maximum_object_size_in_memory 1 MB
pinger_enable off
shutdown_lifetime 1 seconds
dns_nameservers 127.0.0.1
CONF
"$squid" -k parse -f "$T/squid/squid.conf" >"$T/squid/parse.log" 2>&1 ||
    { cat "$T/squid/parse.log" >&2; fail "squid refuses its configuration"; finish; }
"$squid" -N -f "$T/squid/squid.conf" >"$T/squid/stdout.log" 2>&1 &
proxy=$!
cleanups+=("stop $proxy")

page=http://127.0.0.1:$http_port/page.html
other=http://127.0.0.1:$http_port/other.html
wait_for 20 curl -sf -o /dev/null "$page" || { fail "lighttpd did not answer"; finish; }
cached() { curl -sf --max-time 5 -x "127.0.0.1:$proxy_port" -D - -o /dev/null "$page" | grep -qi '^X-Cache: HIT'; }
wait_for 60 cached || {
    cat "$T/squid/cache.log" >&2 || true
    fail "squid did not cache $page"
    finish
}

# Found: RESPONSE 0 with the response, entity and cache headers.
expect 0 "$TOLVANEX" htcp tst "127.0.0.1:$htcp_port" --uri "$page" --minor 1 --trans-id 4242 --timeout 30
line "opcode: 1 TST"
line "rr: 1"
line "response: 0"
line "trans-id: 4242 (matches the request)"
has "resp-hdrs: "
has "entity-hdrs: "
has "cache-hdrs: "
lacks "resp-hdrs: 0 bytes"
has "  Last-Modified: "   # among the entity headers of the cached page

# Not found: RESPONSE 1, and only the cache headers.
expect 0 "$TOLVANEX" htcp tst "127.0.0.1:$htcp_port" --uri "$other" --minor 1 --trans-id 4343 --timeout 30
line "response: 1"
line "trans-id: 4343 (matches the request)"
lacks "resp-hdrs:"
lacks "entity-hdrs:"

# Version 0.0 as built: Squid reads bytes 6 and 7 in its historic layout
# and does not answer the TST.
expect 3 "$TOLVANEX" htcp tst "127.0.0.1:$htcp_port" --uri "$page" --trans-id 4444 --timeout 3
has "no reply with transaction id 4444" err
# Squid is still serving after it.
expect 0 "$TOLVANEX" htcp tst "127.0.0.1:$htcp_port" --uri "$page" --minor 1 --timeout 30
line "response: 0"
finish

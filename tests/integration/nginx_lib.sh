# SPDX-License-Identifier: Apache-2.0
# Shared by the nginx scripts, sourced after lib.sh: an nginx of the test's
# own (prefix, configuration, pid file and logs in $T), started on free
# loopback ports and stopped by its pid; certificates and curl from
# tls_lib.sh.
: "${NGX_TOLVANEX:?}"
need nginx openssl curl python3
nginx=$(command -v nginx || echo /usr/sbin/nginx)
source "$(dirname "${BASH_SOURCE[0]}")/tls_lib.sh"

# write_nginx_conf HTTP-LINES: $T/nginx.conf loading the module, its http
# block holding HTTP-LINES (the test's servers).
write_nginx_conf() {
    local user_line=
    mkdir -p "$T/run" "$T/log" "$T/tmp"
    [ "$(id -u)" != 0 ] || user_line='user www-data www-data;'
    cat >"$T/nginx.conf" <<CONF
load_module $NGX_TOLVANEX;
$user_line
worker_processes ${NGINX_WORKERS:-2};
pid $T/run/nginx.pid;
error_log $T/log/error.log ${NGINX_LOGLEVEL:-info};
events { worker_connections 512; }
http {
    access_log $T/log/access.log;
    client_body_temp_path $T/tmp/body;
    proxy_temp_path $T/tmp/proxy;
    fastcgi_temp_path $T/tmp/fastcgi;
    uwsgi_temp_path $T/tmp/uwsgi;
    scgi_temp_path $T/tmp/scgi;
    types { text/html html shtml; text/plain txt; }
    default_type application/octet-stream;
$1
}
CONF
}

# nginx_t: runs "nginx -t" on $T/nginx.conf; sets $status and $err.
nginx_t() { run "$nginx" -p "$T" -c "$T/nginx.conf" -t; }

# start_nginx: the master in the foreground of a background job; $server is
# its pid.
start_nginx() {
    nginx_t
    if [ "$status" != 0 ]; then
        echo "$err" >&2
        fail "the configuration was refused"
        finish
    fi
    [ "$(id -u)" != 0 ] || chown -R www-data:www-data "$T/htdocs" "$T/log" "$T/tmp"
    "$nginx" -p "$T" -c "$T/nginx.conf" -g 'daemon off;' </dev/null >>"$T/log/stdout.log" 2>&1 &
    server=$!
    cleanups+=("stop $server")
    [ -z "${NGINX_KEEP_LOG:-}" ] || cleanups+=("cp '$T/log/error.log' '$NGINX_KEEP_LOG/'")
    if ! wait_for 20 curl -s -o /dev/null --max-time 2 --cacert "$T/pki/ca1.pem" "$base/"; then
        cat "$T/log/error.log" "$T/log/stdout.log" >&2 || true
        fail "nginx did not answer"
        finish
    fi
}

# log_count TEXT: how many lines of the error log hold TEXT.
log_count() { grep -cF -- "$1" "$T/log/error.log" || true; }

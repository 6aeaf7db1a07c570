# SPDX-License-Identifier: Apache-2.0
# Shared by the nginx scripts, sourced after lib.sh: an nginx of the test's
# own (prefix, configuration, pid file and logs in $T), started on free
# loopback ports and stopped by its pid; certificates and curl from
# tls_lib.sh.
: "${NGX_TOLVANEX:?}"
need nginx openssl curl python3
nginx=$(command -v nginx || echo /usr/sbin/nginx)
source "$(dirname "${BASH_SOURCE[0]}")/tls_lib.sh"

# write_nginx_conf HTTP-LINES: $T/nginx$inst.conf loading the module (and
# the modules of $nginx_modules after it), its http block holding
# HTTP-LINES (the test's servers); $inst (empty by default) tells servers
# of one test apart.
inst=
nginx_modules=
write_nginx_conf() {
    local user_line= m more=
    for m in $nginx_modules; do more+="load_module $m;"$'\n'; done
    mkdir -p "$T/run$inst" "$T/log$inst" "$T/tmp$inst"
    [ "$(id -u)" != 0 ] || user_line='user www-data www-data;'
    cat >"$T/nginx$inst.conf" <<CONF
load_module $NGX_TOLVANEX;
$more$user_line
worker_processes ${NGINX_WORKERS:-2};
pid $T/run$inst/nginx.pid;
error_log $T/log$inst/error.log ${NGINX_LOGLEVEL:-info};
events { worker_connections 512; }
http {
    access_log $T/log$inst/access.log;
    client_body_temp_path $T/tmp$inst/body;
    proxy_temp_path $T/tmp$inst/proxy;
    fastcgi_temp_path $T/tmp$inst/fastcgi;
    uwsgi_temp_path $T/tmp$inst/uwsgi;
    scgi_temp_path $T/tmp$inst/scgi;
    types { text/html html shtml; text/plain txt; }
    default_type application/octet-stream;
$1
}
CONF
}

# nginx_t: runs "nginx -t" on $T/nginx$inst.conf; sets $status and $err.
nginx_t() { run "$nginx" -p "$T" -c "$T/nginx$inst.conf" -t; }

# start_nginx: the master in the foreground of a background job; $server is
# its pid.
start_nginx() {
    nginx_t
    if [ "$status" != 0 ]; then
        echo "$err" >&2
        fail "the configuration was refused"
        finish
    fi
    [ "$(id -u)" != 0 ] || chown -R www-data:www-data "$T/htdocs" "$T/log$inst" "$T/tmp$inst"
    "$nginx" -p "$T" -c "$T/nginx$inst.conf" -g 'daemon off;' </dev/null >>"$T/log$inst/stdout.log" 2>&1 &
    server=$!
    cleanups+=("stop $server")
    [ -z "${NGINX_KEEP_LOG:-}" ] || cleanups+=("cp '$T/log$inst/error.log' '$NGINX_KEEP_LOG/'")
    if ! wait_for 20 curl -s -o /dev/null --max-time 2 --cacert "$T/pki/ca1.pem" "$base/"; then
        cat "$T/log$inst/error.log" "$T/log$inst/stdout.log" >&2 || true
        fail "nginx did not answer"
        finish
    fi
}

# log_count TEXT: how many lines of the error log hold TEXT.
log_count() { grep -cF -- "$1" "$T/log$inst/error.log" || true; }

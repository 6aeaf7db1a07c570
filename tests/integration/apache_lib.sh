# SPDX-License-Identifier: Apache-2.0
# Shared by the Apache scripts, sourced after lib.sh: an httpd configuration
# of the test's own in $T, the server started on a free loopback port and
# stopped by its pid; certificates and curl from tls_lib.sh.
: "${MOD_TOLVANEX:?}"
need apache2 openssl curl
apache2=$(command -v apache2 || echo /usr/sbin/apache2)
moddir=$(apxs -q LIBEXECDIR 2>/dev/null || echo /usr/lib/apache2/modules)

source "$(dirname "${BASH_SOURCE[0]}")/tls_lib.sh"

# write_conf MPM EXTRA: $T/httpd$inst.conf for the tree $T/htdocs, with
# EXTRA lines (directives of the test) at the end; $inst (empty by default)
# tells servers of one test apart.
inst=
write_conf() {
    local mpm=$1 extra=${2-} user_lines= mpm_lines
    mkdir -p "$T/run$inst" "$T/log$inst"
    if [ "$(id -u)" = 0 ]; then
        user_lines=$'User www-data\nGroup www-data'
    fi
    case $mpm in
    prefork) mpm_lines=$'StartServers 3\nMinSpareServers 2\nMaxSpareServers 6\nMaxRequestWorkers 20' ;;
    *) mpm_lines=$'StartServers 2\nServerLimit 4\nThreadsPerChild 10\nMaxRequestWorkers 40\nMinSpareThreads 5\nMaxSpareThreads 40' ;;
    esac
    cat >"$T/httpd$inst.conf" <<CONF
ServerRoot "$T"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$T/run$inst/httpd.pid"
DefaultRuntimeDir "$T/run$inst"
ErrorLog "$T/log$inst/error.log"
LogLevel ${APACHE_LOGLEVEL:-warn tolvanex:debug}
$user_lines
LoadModule mpm_${mpm}_module $moddir/mod_mpm_${mpm}.so
$mpm_lines
LoadModule authz_core_module $moddir/mod_authz_core.so
LoadModule mime_module $moddir/mod_mime.so
LoadModule alias_module $moddir/mod_alias.so
LoadModule dir_module $moddir/mod_dir.so
LoadModule autoindex_module $moddir/mod_autoindex.so
LoadModule setenvif_module $moddir/mod_setenvif.so
LoadModule ssl_module $moddir/mod_ssl.so
LoadModule dav_module $moddir/mod_dav.so
LoadModule dav_fs_module $moddir/mod_dav_fs.so
LoadModule cgid_module $moddir/mod_cgid.so
LoadModule tolvanex_module $MOD_TOLVANEX
TypesConfig /etc/mime.types
ScriptSock "$T/run$inst/cgid.sock"
DavLockDB "$T/run$inst/davlock"
DocumentRoot "$T/htdocs"
DirectoryIndex index.html
SSLEngine on
SSLCertificateFile "$T/pki/server.pem"
SSLCertificateKeyFile "$T/pki/server.key"
SSLCACertificateFile "$T/pki/clients-ca.pem"
SSLVerifyClient optional
SSLVerifyDepth 2
<Directory />
    AllowOverride None
    Require all denied
</Directory>
$extra
CONF
}

# start_apache: starts the server in the foreground of a background job;
# $server is its pid.
start_apache() {
    local out
    if ! out=$("$apache2" -t -f "$T/httpd$inst.conf" 2>&1); then
        echo "$out" >&2
        fail "the configuration was refused"
        finish
    fi
    [ "$(id -u)" != 0 ] || chown -R www-data:www-data "$T/htdocs" "$T/run$inst" "$T/log$inst"
    # A session of its own: prefork signals its whole process group when
    # it stops, which must not reach the test.
    setsid "$apache2" -DFOREGROUND -f "$T/httpd$inst.conf" </dev/null >>"$T/log$inst/stdout.log" 2>&1 &
    server=$!
    cleanups+=("stop $server")
    # APACHE_KEEP_LOG=DIR keeps a copy of the error log for a post-mortem.
    [ -z "${APACHE_KEEP_LOG:-}" ] || cleanups+=("cp '$T/log$inst/error.log' '$APACHE_KEEP_LOG/'")
    if ! wait_for 20 curl -s -o /dev/null --max-time 2 --cacert "$T/pki/ca1.pem" "$base/"; then
        cat "$T/log$inst/error.log" >&2 || true
        fail "Apache did not answer"
        finish
    fi
}

# log_count TEXT: how many lines of the error log hold TEXT.
log_count() { grep -cF -- "$1" "$T/log/error.log" || true; }

# Shared by the Apache scripts, sourced after lib.sh: certificates made with
# openssl, an httpd configuration of the test's own in $T, the server started
# on a free loopback port and stopped by its pid, and curl with or without a
# client certificate.
: "${MOD_TOLVANEX:?}"
need apache2 openssl curl
apache2=$(command -v apache2 || echo /usr/sbin/apache2)
moddir=$(apxs -q LIBEXECDIR 2>/dev/null || echo /usr/lib/apache2/modules)

# make_ca NAME CN: a self-signed CA in $T/pki/NAME.{pem,key}.
make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -keyout "$T/pki/$1.key" -out "$T/pki/$1.pem" -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
        2>/dev/null
}
# make_cert NAME CA SUBJECT [EXT]: a certificate signed by CA; the subject in
# openssl's slash syntax, UTF-8.
make_cert() {
    local name=$1 ca=$2 subject=$3 ext=${4:-extendedKeyUsage=clientAuth}
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -utf8 \
        -keyout "$T/pki/$name.key" -out "$T/pki/$name.csr" -subj "$subject" 2>/dev/null
    printf '%s\n' "$ext" >"$T/pki/$name.ext"
    openssl x509 -req -in "$T/pki/$name.csr" -CA "$T/pki/$ca.pem" -CAkey "$T/pki/$ca.key" \
        -CAcreateserial -days 2 -extfile "$T/pki/$name.ext" -out "$T/pki/$name.pem" 2>/dev/null
    cat "$T/pki/$name.pem" "$T/pki/$name.key" >"$T/pki/$name.both"
}

# The people of the tests: one name with a comma, one in UTF-8, one from the
# second CA.
make_pki() {
    mkdir -p "$T/pki"
    make_ca ca1 "Test CA One"
    make_ca ca2 "Second CA"
    make_cert server ca1 "/CN=127.0.0.1" "subjectAltName=IP:127.0.0.1
extendedKeyUsage=serverAuth"
    make_cert ann ca1 "/C=XY/O=Example/CN=Ann Smith"
    make_cert bob ca1 "/C=XY/O=Example/CN=Brown, Bob"
    make_cert jose ca1 "/C=XY/O=Example/CN=José Müller"
    make_cert eve ca1 "/C=XY/O=Example/CN=Eve Unknown"
    make_cert ada ca1 "/C=XY/O=Example/CN=Ada Admin"
    make_cert carl ca2 "/C=XY/O=Example/CN=Carl Second"
    make_cert ann-blank ca1 "/C=XY/O=Example/CN=Ann Smith "
    cat "$T/pki/ca1.pem" "$T/pki/ca2.pem" >"$T/pki/clients-ca.pem"
}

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

# get WHO URL-PATH [curl options]: WHO is a client name or "-" for none; sets
# $code and $out (the body). With $requests_file set, each request is told
# there for the decision log's check: its X-Request-Id, who, status,
# method, path and base, tab-separated.
get() {
    local who=$1 path=$2
    shift 2
    local cert=()
    [ "$who" = - ] || cert=(--cert "$T/pki/$who.pem" --key "$T/pki/$who.key")
    code=$(curl -s --max-time 20 --cacert "$T/pki/ca1.pem" "${cert[@]}" -o "$T/body" \
        -D "$T/head" -w '%{http_code}' "$@" "$base$path") || true
    out=$(cat "$T/body" 2>/dev/null || true)
    [ -z "${requests_file:-}" ] || tell_request "$who" "$path" "$@"
}

tell_request() {
    local who=$1 path=$2 method=GET id
    shift 2
    while [ $# -gt 0 ]; do
        case $1 in
        -X) method=$2; shift ;;
        -T) [ "$method" != GET ] || method=PUT ;;
        --data) [ "$method" != GET ] || method=POST ;;
        -I) method=HEAD ;;
        esac
        shift
    done
    id=$(tr -d '\r' <"$T/head" 2>/dev/null | sed -n 's/^[Xx]-[Rr]equest-[Ii]d: //p' | tail -1)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$id" "$who" "$code" "$method" "$path" "$base" \
        >>"$requests_file"
}

# code_is WANT WHO PATH [curl options]: checks the status of one request.
code_is() {
    local want=$1
    shift
    get "$@"
    checks=$((checks + 1))
    [ "$code" = "$want" ] || fail "$1 $2 ${*:3}: status $code, expected $want; body: ${out:0:300}"
}

# log_count TEXT: how many lines of the error log hold TEXT.
log_count() { grep -cF -- "$1" "$T/log/error.log" || true; }

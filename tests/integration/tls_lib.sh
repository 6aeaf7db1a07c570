# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts that drive a server over TLS with client
# certificates, sourced after lib.sh: certificates made with openssl in
# $T/pki, and curl with or without a client certificate against $base.

# make_ca NAME CN: a self-signed CA in $T/pki/NAME.{pem,key}.
make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -keyout "$T/pki/$1.key" -out "$T/pki/$1.pem" -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
        2>/dev/null
}
# make_cert NAME CA SUBJECT [EXT]: a certificate signed by CA; the subject in
# openssl's slash syntax, UTF-8, "+" joining the attributes of one RDN.
make_cert() {
    local name=$1 ca=$2 subject=$3 ext=${4:-extendedKeyUsage=clientAuth}
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -utf8 -multivalue-rdn \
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

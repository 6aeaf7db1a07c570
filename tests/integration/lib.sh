# SPDX-License-Identifier: Apache-2.0
# Shared by the integration scripts: checks that count their failures,
# a private temporary directory, free ports and bounded waits. Sourced.
set -euo pipefail
: "${TOLVANEX:?}" "${SITE:?}"

T=$(mktemp -d "${TMPDIR:-/tmp}/tolv-itest.XXXXXX")
chmod 755 "$T"
checks=0 fails=0
cleanups=()
cleanup() {
    local c
    for c in "${cleanups[@]}"; do eval "$c" || true; done
    rm -rf "$T"
}
trap cleanup EXIT

fail() { fails=$((fails + 1)); echo "FAIL: $*" >&2; }

# run CMD...: sets $status, $out (stdout) and $err (stderr).
run() {
    set +e
    "$@" >"$T/.out" 2>"$T/.err" </dev/null
    status=$?
    set -e
    out=$(cat "$T/.out") err=$(cat "$T/.err")
}
# run_in TEXT CMD...: as run, with TEXT on standard input.
run_in() {
    local input=$1
    shift
    set +e
    printf '%s' "$input" | "$@" >"$T/.out" 2>"$T/.err"
    status=$?
    set -e
    out=$(cat "$T/.out") err=$(cat "$T/.err")
}

# expect STATUS CMD...: runs CMD and checks its exit status.
expect() {
    local want=$1
    shift
    checks=$((checks + 1))
    run "$@"
    [ "$status" = "$want" ] || fail "'$*' exited $status, expected $want; stderr: $err; stdout: $out"
}
# has TEXT [err]: the last stdout (or stderr) holds TEXT, line ends and all.
has() {
    checks=$((checks + 1))
    local text=$out
    [ "${2-}" = err ] && text=$err
    [[ $text == *"$1"* ]] || fail "expected '$1' in: ${text:0:2000}"
}
lacks() {
    checks=$((checks + 1))
    local text=$out
    [ "${2-}" = err ] && text=$err
    [[ $text != *"$1"* ]] || fail "did not expect '$1' in: ${text:0:2000}"
}
# line TEXT: some line of stdout is exactly TEXT.
line() {
    checks=$((checks + 1))
    grep -qxF -- "$1" <<<"$out" || fail "expected the line '$1' in: ${out:0:2000}"
}
equal() {
    checks=$((checks + 1))
    [ "$1" = "$2" ] || fail "${3:-values differ}: '$1' != '$2'"
}

finish() {
    if ((fails)); then
        echo "$((checks - fails)) passed, $fails failed"
        exit 1
    fi
    echo "$checks passed, 0 failed"
    exit 0
}

# Servers the test needs: skip without them, except in CI, where their
# absence is a fault of the set-up.
need() {
    local p
    for p in "$@"; do
        if ! command -v "$p" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$p" ]; then
            if [ "${CI:-}" = true ]; then
                echo "FAIL: $p is not installed" >&2
                exit 1
            fi
            echo "skipped: $p is not installed"
            exit 77
        fi
    done
}

free_port() { "$HTCP_PEER" free-port "$1"; }

# wait_for SECONDS CMD...: retries CMD every 0.2 s until it succeeds.
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || return 1
        sleep 0.2
    done
}

# stop PID: TERM, up to 10 s for it to end, then KILL.
stop() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# Copies the example site into the temporary directory.
copy_site() { cp -a "$SITE" "$T/site"; }

# The lines of a lighttpd configuration that name the user it runs as: root
# starts the server, which then runs as www-data, and www-data is given the
# server's private directory. Nothing when not run as root.
lighttpd_user_lines() {
    if [ "$(id -u)" = 0 ]; then
        chown -R www-data:www-data "$T"
        printf '%s\n' 'server.username = "www-data"' 'server.groupname = "www-data"'
    fi
}

# load_client URL SECONDS WHO OUT: requests for URL with WHO's certificate in
# batches of 20 over one connection until SECONDS have passed, one
# "status size" line per answer appended to OUT.
load_client() {
    local url=$1 seconds=$2 who=$3 file=$4 urls=() i
    for i in $(seq 20); do urls+=(-o /dev/null "$url"); done
    local end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
        curl -s --max-time 20 --cacert "$T/pki/ca1.pem" --cert "$T/pki/$who.pem" \
            --key "$T/pki/$who.key" -w '%{http_code} %{size_download}\n' \
            "${urls[@]}" >>"$file" || echo "curl-failed $?" >>"$file"
    done
}

# load_rewriter SECONDS ACL: writes ACL from $T/b.kobl and $T/a.kobl in turn
# until SECONDS have passed; each failure, then the count, go to $T/rewrites.
load_rewriter() {
    local seconds=$1 acl=$2 end=$((SECONDS + $1)) n=0
    while ((SECONDS < end)); do
        "$TOLVANEX" convert "$T/b.kobl" --to kobl -o "$acl" || echo failed >>"$T/rewrites"
        "$TOLVANEX" convert "$T/a.kobl" --to kobl -o "$acl" || echo failed >>"$T/rewrites"
        n=$((n + 2))
    done
    echo "$n" >>"$T/rewrites"
}

# kobl_acl FILE ENTRY...: an ACL in the library's language; each ENTRY is
# "CREDENTIAL-XML|perm perm".
kobl_acl() {
    local file=$1 e creds perms p
    shift
    {
        echo '<?xml version="1.0"?>'
        echo '<kobl version="0.9.0">'
        for e in "$@"; do
            creds=${e%%|*} perms=${e#*|}
            printf '<entry>\n%s\n<allow>' "$creds"
            for p in $perms; do printf '<%s/>' "$p"; done
            printf '</allow>\n</entry>\n'
        done
        echo '</kobl>'
    } >"$file"
}
kobl_dn() { printf '<person><dn>%s</dn></person>' "$1"; }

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

# load_site: the load tests' site, $h, with its page members/page.html of
# $size bytes under $T/a.kobl (Ann and Bob may read), which the rewriter
# swaps for $T/b.kobl (the DN list $T/dn-lists of Ann, and Eve denied).
load_site() {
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
}

# load_start BASE SECONDS: eight clients of the page under BASE (Ann four
# times, Eve and Bob twice) and the rewriter, for SECONDS; their pids in
# $pids.
load_start() {
    local base=$1 seconds=$2 who
    pids=()
    for who in ann ann ann ann eve eve bob bob; do
        load_client "$base/members/page.html" "$seconds" "$who" "$T/answers.$who.${#pids[@]}" &
        pids+=($!)
    done
    load_rewriter "$seconds" "$h/members/.kobl" &
    pids+=($!)
}

# load_check: once the clients and the rewriter are done, every rewrite
# worked and there were enough of them ($rewrites), enough answers ($total),
# Ann always had the page, Eve never, Bob one or the other, and the log
# names no ACL that could not be loaded (log_count of the server's library).
load_check() {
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

#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the example of one docs/ page ($1, built as $2) against fixtures in a
# temporary directory; $3 is the example site. Fails on any wrong result.
set -eu
page=$1 program=$2 site=$3
tmp=$(mktemp -d) && trap 'rm -rf "$tmp"' EXIT
fail() { echo "docs/$page.md example: $*" >&2; exit 1; }

case $page in
acl-model)
    # Saves an ACL granting Ann read and write into ./site.
    mkdir "$tmp/site"
    (cd "$tmp" && "$program") >"$tmp/out" 2>&1 || fail "exited $?: $(cat "$tmp/out")"
    test ! -s "$tmp/out" || fail "wrote: $(cat "$tmp/out")"
    grep -q '<auri>dn:/C=XY/O=Example/CN=Ann+Smith</auri>' "$tmp/site/.kobl" ||
        fail "no credential for Ann in: $(cat "$tmp/site/.kobl")"
    grep -q '<allow><read/><write/></allow>' "$tmp/site/.kobl" ||
        fail "not read and write in: $(cat "$tmp/site/.kobl")"
    ;;
cgi)
    # The page framed by the header and footer beside the script, with an
    # exact length: the whole answer is known.
    mkdir -p "$tmp/htdocs/app"
    printf '<html>head\n' >"$tmp/htdocs/tolvanexhead.txt"
    printf 'foot</html>\n' >"$tmp/htdocs/tolvanexfoot.txt"
    : >"$tmp/htdocs/app/form.cgi"
    env -u TOLV_HEAD_FILE -u TOLV_FOOT_FILE -u REDIRECT_TOLV_HEAD_FILE -u REDIRECT_TOLV_FOOT_FILE \
        -u REDIRECT_QUERY_STRING -u CONTENT_LENGTH \
        SCRIPT_FILENAME="$tmp/htdocs/app/form.cgi" QUERY_STRING='a=1&name=Ann%20S' \
        "$program" </dev/null >"$tmp/out" || fail "exited $?"
    body='<html>head
<p>5 bytes received</p>
foot</html>'
    printf 'Content-Type: text/html\nContent-Length: %s\n\n%s\n' \
        "$(printf '%s\n' "$body" | wc -c | tr -d ' ')" "$body" >"$tmp/want"
    cmp -s "$tmp/want" "$tmp/out" || fail "answered:
$(cat "$tmp/out")
instead of:
$(cat "$tmp/want")"
    ;;
*)
    (cd "$tmp" && TMPDIR="$tmp" "$program" "$site") || fail "driver failed"
    ;;
esac
echo "docs/$page.md example runs as described"

# SPDX-License-Identifier: Apache-2.0
# tolvanex test: the example site's policy tests pass; a failing case is
# shown with its explanation; exact and +/- expectations; lines that cannot
# be run; the exit statuses.
source "$ITEST_LIB"
export TOLV_DN_LISTS=

expect 0 "$TOLVANEX" test "$SITE/policy.tests"
line "13 cases: 13 passed, 0 failed"
# From another directory too: paths are the test file's.
expect 0 bash -c "cd / && '$TOLVANEX' test '$SITE/policy.tests'"

site=$SITE/htdocs
cat >"$T/cases" <<CASES
# comment lines and blank lines are no cases

$site/index.html => read list          # exact
$site/index.html => +read -write       # must have, must not have
$site/index.html => read               # fails: list is granted too
$site/private/report.html --dn '/C=XY/O=Example/CN=Site Admin' => -admin
"$site/docs/guide.html" --fqan "/example/banned" => none
CASES
expect 1 "$TOLVANEX" test "$T/cases"
has "$T/cases:5: fail: $site/index.html: expected read, granted read list
acl: $site/.kobl
lookup: $site/.kobl:index.html absent
lookup: $site/.kobl governs
user: no credentials
entry 1 ($site/.kobl:5): allows read list; denies none"
has "$T/cases:6: fail: $site/private/report.html: expected -admin, granted read list write admin"
line "5 cases: 3 passed, 2 failed"
lacks "$T/cases:3:"

# Lines are counted across blank ones, and a last case with no line end is
# run as any other.
printf '\n\n%s => none\n\n%s => read' "$T/nowhere/a.html" "$T/nowhere/b.html" >"$T/unended"
expect 2 "$TOLVANEX" test "$T/unended"
line "$T/unended:3: error: no decision for $T/nowhere/a.html"
line "$T/unended:5: error: no decision for $T/nowhere/b.html"
line "2 cases: 0 passed, 0 failed, 2 could not be run"

# Lines that cannot be run make the result 2, after the other cases ran.
cat >"$T/bad" <<CASES
$site/index.html read list
$site/index.html => reed
$site/index.html => read +list
$site/index.html --dn => read
$site/index.html --explain => read
$T/nowhere/page.html => none
"$site/index.html => read
$site/index.html --dn /C=XY/CN=Ann Smith => read list
--dn /C=XY/CN=Ann => read list
$site/index.html => read list
CASES
expect 2 "$TOLVANEX" test "$T/bad"
line "$T/bad:1: error: no => before the expected permissions"
line "$T/bad:2: error: 'reed' is no permission"
line "$T/bad:3: error: mix of exact names and +/- terms"
has "$T/bad:4: error: the case's options are not check's"
line "$T/bad:5: error: --need and --explain have no place in a case"
line "$T/bad:6: error: no decision for $T/nowhere/page.html"
line "$T/bad:7: error: unterminated \""
line "$T/bad:8: error: unexpected word 'Smith' after the PATH $site/index.html (a case names one PATH; quote a word holding spaces)"
line "$T/bad:9: error: the case names no PATH"
line "10 cases: 1 passed, 0 failed, 9 could not be run"
expect 2 "$TOLVANEX" test "$T/missing"
has "$T/missing: error: cannot be read"
# Only regular files are test files: a directory is no empty one, and a FIFO
# is never waited on.
mkfifo "$T/fifo"
for f in "$T" "$T/fifo"; do
    expect 2 timeout 10 "$TOLVANEX" test "$f"
    line "$f: error: cannot be read"
    line "0 cases: 0 passed, 0 failed, 1 could not be run"
done
expect 64 "$TOLVANEX" test
has "missing FILE" err
finish

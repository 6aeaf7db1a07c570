# SPDX-License-Identifier: Apache-2.0
# tolvanex grant, deny and revoke on a copy of the example site: the entry
# that names exactly the credentials is changed, else one is added; the
# decisions follow; the file keeps its mode; XACML files, ACLs that would
# widen and unknown entries are refused; --dry-run and --create; links on the
# path and locks that others cannot hold.
source "$ITEST_LIB"
export TOLV_DN_LISTS=
copy_site
site=$T/site/htdocs
ann='/C=XY/O=Example/CN=Ann Smith'

chmod 640 "$site/.kobl"
expect 0 "$TOLVANEX" grant "$site/index.html" write --fqan /example/editors
line "$site/.kobl: entry 4 added: allows write; denies none"
expect 0 "$TOLVANEX" check "$site/index.html" --fqan /example/editors
line "granted: read list write"
# The same credentials again: the entry is changed, not repeated.
expect 0 "$TOLVANEX" grant "$site/index.html" exec,read --fqan /example/editors
line "$site/.kobl: entry 4 changed: allows read exec write; denies none"
expect 0 "$TOLVANEX" show "$site/index.html"
equal "$(grep -c '<auri>fqan:/example/editors</auri>' <<<"$out")" 1 "entries for the editors"
equal "$(stat -c %a "$site/.kobl")" 640 "mode of the edited file"

# deny takes the permission out of the entry's allowed set; the decision
# follows, for that credential set only.
expect 0 "$TOLVANEX" deny "$site/index.html" write --fqan /example/editors
line "$site/.kobl: entry 4 changed: allows read exec; denies write"
expect 0 "$TOLVANEX" check "$site/index.html" --fqan /example/editors --dn "$ann" --dn-lists "$SITE/dn-lists"
line "granted: read exec list"
expect 0 "$TOLVANEX" check "$site/index.html" --dn "$ann" --dn-lists "$SITE/dn-lists"
line "granted: read list write"

# revoke: permissions, then the whole entry; an entry left with nothing goes.
expect 0 "$TOLVANEX" revoke "$site/index.html" exec --fqan /example/editors
line "$site/.kobl: entry 4 changed: allows read; denies write"
expect 0 "$TOLVANEX" revoke "$site/index.html" --fqan /example/editors
line "$site/.kobl: entry 4 removed"
expect 0 "$TOLVANEX" revoke "$site/index.html" read,list --everyone
line "$site/.kobl: entry 1 removed"
expect 1 "$TOLVANEX" check "$site/index.html"
line "granted: none"
expect 2 "$TOLVANEX" revoke "$site/index.html" --fqan /nobody
has "no entry of $site/.kobl names exactly these credentials" err

# Credentials of every kind make an entry that reads back the same.
expect 0 "$TOLVANEX" grant "$site/private/report.html" read --dn "$ann" --loa 2 --dns host.example.org \
    --dn-list https://example.org/lists/staff --auri fqan:/vo --authenticated
line "$site/private/.kobl: entry 2 added: allows read; denies none"
expect 0 "$TOLVANEX" show "$site/private/report.html"
for a in 'dn:/C=XY/O=Example/CN=Ann+Smith' nist-loa:2 dns:host.example.org \
    https://example.org/lists/staff fqan:/vo kobl:auth-user; do
    has "<auri>$a</auri>"
done
expect 0 "$TOLVANEX" lint "$site/private"

# --dry-run prints the new ACL and leaves the file alone.
before=$(cat "$site/private/.kobl")
expect 0 "$TOLVANEX" grant "$site/private/report.html" admin --everyone --dry-run
has '<auri>kobl:any-user</auri>'
has '(not saved)' err
equal "$(cat "$site/private/.kobl")" "$before" "file after --dry-run"

# --file and --create.
expect 2 "$TOLVANEX" grant --file "$site/new/.kobl" read --everyone
has "does not exist; --create makes it" err
mkdir "$site/new"
expect 0 "$TOLVANEX" grant --file "$site/new/.kobl" --create read --everyone
expect 0 "$TOLVANEX" check "$site/new/page.html"
line "acl: $site/new/.kobl"
line "granted: read"
expect 2 "$TOLVANEX" grant "$T/elsewhere/page.html" read --everyone
has "no ACL governs" err

# Refusals: an XACML policy, an ACL that would widen, one that cannot be
# loaded. None of them is changed.
before=$(cat "$site/docs/.kobl")
expect 2 "$TOLVANEX" grant "$site/docs/index.html" read --fqan /vo
has "is an XACML policy, which is not edited" err
has "tolvanex convert $site/docs/.kobl --to kobl -o $site/docs/.kobl" err
equal "$(cat "$site/docs/.kobl")" "$before" "XACML file after a refused edit"
mkdir -p "$T/wide" "$T/broken"
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' \
    '<entry><person><nd>/C=UK/CN=Ann</nd></person><allow><read/></allow></entry>' '</kobl>' >"$T/wide/.kobl"
before=$(cat "$T/wide/.kobl")
expect 2 "$TOLVANEX" grant "$T/wide/page.html" list --everyone
has "entry 1 holds a credential without AURI" err
equal "$(cat "$T/wide/.kobl")" "$before" "widening ACL after a refused edit"
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' '<entry><bogus/></entry>' '</kobl>' >"$T/broken/.kobl"
expect 2 "$TOLVANEX" deny "$T/broken/page.html" read --everyone
has "$T/broken/.kobl:3: error: <bogus> in <entry>" err

# Every entry for the same credentials is changed: a revoke leaves none of
# them granting, a deny none allowing.
mkdir "$T/twice"
entry='<entry><cred><auri>dn:/C=XY/O=Example/CN=Ann+Smith</auri></cred><allow><read/><write/></allow></entry>'
printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' "$entry" \
    '<entry><cred><auri>kobl:any-user</auri></cred><allow><list/></allow></entry>' "$entry" '</kobl>' \
    >"$T/twice/.kobl"
expect 0 "$TOLVANEX" revoke "$T/twice/page.html" write --dn "$ann"
line "$T/twice/.kobl: entry 1 changed: allows read; denies none; entry 3 changed: allows read; denies none"
expect 0 "$TOLVANEX" check "$T/twice/page.html" --dn "$ann"
line "granted: read list"
expect 0 "$TOLVANEX" deny "$T/twice/page.html" read --dn "$ann"
expect 0 "$TOLVANEX" check "$T/twice/page.html" --dn "$ann"
line "granted: list"
expect 0 "$TOLVANEX" revoke "$T/twice/page.html" --dn "$ann"
line "$T/twice/.kobl: entry 1 removed; entry 3 removed"
expect 0 "$TOLVANEX" show "$T/twice/page.html"
lacks "Ann+Smith"
has "<auri>kobl:any-user</auri>"

# Parallel edits of one ACL each hold the directory's lock: none is lost.
mkdir "$T/par"
pids=()
for n in $(seq 1 20); do
    "$TOLVANEX" grant --file "$T/par/.kobl" --create read --fqan "/vo/g$n" >/dev/null &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a parallel grant failed"; done
expect 0 "$TOLVANEX" show "$T/par/page.html"
equal "$(grep -c '<auri>fqan:/vo/g' <<<"$out")" 20 "entries after 20 parallel grants"
expect 0 "$TOLVANEX" lint "$T/par"

# Once saved, a report that cannot be printed is only told of.
if [ -w /dev/full ]; then
    set +e
    "$TOLVANEX" grant --file "$T/par/.kobl" read --fqan /vo/full >/dev/full 2>"$T/full.err"
    status=$?
    set -e
    equal "$status" 0 "status of a saved grant whose report cannot be written"
    err=$(cat "$T/full.err")
    has "saved, but the report could not be written" err
    expect 0 "$TOLVANEX" show "$T/par/page.html"
    has "<auri>fqan:/vo/full</auri>"
fi

# The whole path is resolved before an edit: a link anywhere on it, of a
# directory or of the file, is followed only when its owner owns what it
# leads to, and the report names the file written.
acl='<entry><cred><auri>kobl:any-user</auri></cred><allow><list/></allow></entry>'
mkdir -p "$T/ln/secure" "$T/ln/admin" "$T/ln/users/eve/own"
for d in secure admin users/eve/own; do
    printf '%s\n' '<?xml version="1.0"?>' '<kobl version="0.9.0">' "$acl" '</kobl>' >"$T/ln/$d/.kobl"
done
ln -s admin "$T/ln/alias"
expect 0 "$TOLVANEX" grant "$T/ln/alias/x.html" read --dn "$ann"
line "$T/ln/admin/.kobl: entry 2 added: allows read; denies none"
expect 0 "$TOLVANEX" grant --file "$T/ln/alias/.kobl" write --dn "$ann"
line "$T/ln/admin/.kobl: entry 2 changed: allows read write; denies none"
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    # A site user's link into root's tree: users/eve/docs -> ../../secure.
    before=$(cat "$T/ln/secure/.kobl")
    ln -s ../../secure "$T/ln/users/eve/docs"
    ln -s docs/.kobl "$T/ln/users/eve/acl"
    ln -s ../../secure/made "$T/ln/users/eve/made"
    ln -s own "$T/ln/users/eve/mine"
    chown -hR nobody "$T/ln/users/eve"
    while IFS='|' read -r link target args; do
        eval "set -- $args"
        expect 2 "$TOLVANEX" grant "$@" read --dn "$ann"
        has "$T/ln/users/eve/$link is a link to $target, which its owner does not own; nothing changed" err
    done <<ROWS
docs|../../secure|"$T/ln/users/eve/docs/x.html"
docs|../../secure|--file "$T/ln/users/eve/docs/.kobl"
acl|docs/.kobl|--file "$T/ln/users/eve/acl"
made|../../secure/made|--file "$T/ln/users/eve/made" --create
ROWS
    equal "$(cat "$T/ln/secure/.kobl")" "$before" "root's ACL after edits through a user's links"
    checks=$((checks + 1))
    [ ! -e "$T/ln/secure/made" ] || fail "a file was made through a user's dangling link"
    # A user's link to the user's own directory is followed.
    expect 0 "$TOLVANEX" grant "$T/ln/users/eve/mine/x.html" read --dn "$ann"
    line "$T/ln/users/eve/own/.kobl: entry 2 added: allows read; denies none"
    equal "$(stat -c %U "$T/ln/users/eve/own/.kobl")" nobody "owner of the ACL edited through its owner's link"
fi

# Locks no other user can hold hostage: the lock file is its owner's alone,
# one of another user's is refused, and an edit waits for a held lock a
# bounded time, then changes nothing and names the lock file.
mkdir "$T/lk"
lock=$T/lk/.kobl.lock
expect 0 "$TOLVANEX" grant --file "$T/lk/.kobl" --create read --everyone
equal "$(stat -c %a "$lock")" 600 "mode of a new lock file"
chmod 644 "$lock" # as older versions made it
expect 0 "$TOLVANEX" grant --file "$T/lk/.kobl" list --everyone
equal "$(stat -c %a "$lock")" 600 "mode of an older lock file after an edit"
before=$(cat "$T/lk/.kobl")
mkfifo "$T/release"
# The holder keeps the lock until told to let go, however slow the machine.
flock -o -x "$lock" bash -c "read -t 120 _ <>'$T/release'" &
holder=$!
cleanups+=("stop $holder")
wait_for 60 bash -c "! flock -n -x '$lock' true" || fail "the holder did not take the lock"
expect 2 env TOLV_LOCK_WAIT=0.3 "$TOLVANEX" grant --file "$T/lk/.kobl" write --everyone
has "the lock file $lock is held by another edit; gave up after 0.3 s; nothing changed" err
equal "$(cat "$T/lk/.kobl")" "$before" "ACL after an edit that gave up waiting"
printf 'go\n' 1<>"$T/release" # never blocks, even when the holder is gone
wait "$holder" || true
expect 0 env TOLV_LOCK_WAIT=0.3 "$TOLVANEX" grant --file "$T/lk/.kobl" write --everyone
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
    # Another user cannot even open the lock to hold it...
    expect 66 setpriv --reuid=nobody --regid=nogroup --clear-groups flock -n -s "$lock" true
    has "cannot open lock file $lock: Permission denied" err
    # ... nor make one of theirs that edits would wait on.
    chown nobody "$lock"
    before=$(cat "$T/lk/.kobl")
    expect 2 "$TOLVANEX" grant --file "$T/lk/.kobl" exec --everyone
    has "the lock file $lock belongs to uid $(id -u nobody), neither this user nor root" err
    equal "$(cat "$T/lk/.kobl")" "$before" "ACL after an edit refused another user's lock file"
fi

# Usage errors.
while IFS='|' read -r message args; do
    [ -n "$message" ] || continue
    eval "set -- $args"
    expect 64 "$TOLVANEX" "$@"
    has "$message" err
done <<ROWS
missing PERM|grant $site/index.html --everyone
name the entry's credentials|grant $site/index.html read
'reed' is no permission|deny $site/index.html reed --everyone
missing PATH|revoke --everyone
--create needs --file|grant $site/index.html read --everyone --create
--loa needs a whole number|grant $site/index.html read --loa x
ROWS
finish

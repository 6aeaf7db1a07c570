# SPDX-License-Identifier: Apache-2.0
# tolvanex dnlist: lists made under their encoded names, DNs converted and
# trimmed, added once, removed, shown; which asks the library; the file is
# replaced whole with its mode kept; and a list edited here grants in check.
source "$ITEST_LIB"
export TOLV_DN_LISTS=
mkdir -p "$T/lists/sub" "$T/other"
cp "$SITE/dn-lists/"* "$T/lists/sub/"
staff=https://example.org/lists/staff
staff_file=$T/lists/sub/https%3A%2F%2Fexample.org%2Flists%2Fstaff
dirs=$T/other:$T/lists

expect 0 "$TOLVANEX" dnlist show "$staff" --dn-lists "$dirs"
equal "$out" "/C=XY/O=Example/CN=Ann Smith
/C=XY/O=Example/CN=Bo Chen" "the example list"

# add: converted, trimmed, never twice; the list found below a directory is
# the one changed, and keeps its mode.
chmod 640 "$staff_file"
expect 0 "$TOLVANEX" dnlist add "$staff" 'CN=Cy Doe,O=Example,C=XY' '  /C=XY/O=Example/CN=Bo Chen ' \
    'C = XY, O = Example, CN = Di Eng' --dn-lists "$dirs"
line "$staff_file: 4 DNs"
# The example list ends its lines with CR LF: the lines added do too.
checks=$((checks + 1))
cmp -s "$staff_file" <(printf '%s\r\n' "/C=XY/O=Example/CN=Ann Smith" "/C=XY/O=Example/CN=Bo Chen" \
    "/C=XY/O=Example/CN=Cy Doe" "/C=XY/O=Example/CN=Di Eng") || fail "list after add: $(od -c "$staff_file")"
equal "$(stat -c %a "$staff_file")" 640 "mode of the rewritten list"
checks=$((checks + 1))
[ -z "$(ls -A "$T/lists/sub" | grep -v -e '^https' -e '^\.kobl\.lock$')" ] || fail "a temporary file was left: $(ls -A "$T/lists/sub")"

# which: the library's own walk names the lists holding the DN.
expect 0 "$TOLVANEX" dnlist which 'CN=Cy Doe,O=Example,C=XY' --dn-lists "$dirs"
equal "$out" "$staff" "lists holding Cy"
expect 1 "$TOLVANEX" dnlist which /C=XY/CN=Nobody --dn-lists "$dirs"
equal "$out" "" "lists holding nobody"

# A list edited here grants what the ACL gives the list.
expect 0 "$TOLVANEX" check "$SITE/htdocs/index.html" --dn '/C=XY/O=Example/CN=Cy Doe' --dn-lists "$dirs"
line "granted: read list write"

# remove: a DN not in the list is named and gives 1, the others still go.
expect 1 "$TOLVANEX" dnlist remove "$staff" '/C=XY/O=Example/CN=Bo Chen' /C=XY/CN=Nobody --dn-lists "$dirs"
has "/C=XY/CN=Nobody is not in $staff" err
expect 0 "$TOLVANEX" dnlist show "$staff" --dn-lists "$dirs"
lacks "Bo Chen"
line "/C=XY/O=Example/CN=Cy Doe"

# A new list is made in the first directory, under the encoded name.
TOLV_DN_LISTS=$T/other expect 0 "$TOLVANEX" dnlist add https://example.org/new /C=XY/CN=A
equal "$(cat "$T/other/https%3A%2F%2Fexample.org%2Fnew")" "/C=XY/CN=A" "new list"

# Failures change nothing.
before=$(cat "$staff_file")
expect 2 "$TOLVANEX" dnlist add "$staff" /C=XY/CN=Good 'not a dn' --dn-lists "$dirs"
has "'not a dn' is no DN the library can read; nothing changed" err
expect 2 "$TOLVANEX" dnlist add "$staff" '/C=XY/CN=a/b' --dn-lists "$dirs"
equal "$(cat "$staff_file")" "$before" "list after refused adds"
expect 2 "$TOLVANEX" dnlist remove https://example.org/none /C=XY/CN=A --dn-lists "$dirs"
expect 2 "$TOLVANEX" dnlist show https://example.org/none --dn-lists "$dirs"

# A list kept in several files is every one of them to the library: remove
# takes the DN out of all, however the names are escaped and whether found
# through a directory link or a file link, and show shows all their DNs.
mkdir -p "$T/m/a" "$T/m/b" "$T/m/real" "$T/m/c"
ann='/C=XY/O=Example/CN=Ann Smith'
printf '%s\n' "$ann" /C=XY/CN=A >"$T/m/a/https%3A%2F%2Fexample.org%2Fm"
printf '%s\n' "$ann" /C=XY/CN=B >"$T/m/b/https%3a%2f%2fexample.org%2fm"
printf '%s\n' "$ann" /C=XY/CN=R >"$T/m/real/https%3A%2F%2Fexample.org%2Fm"
ln -s ../real "$T/m/b/linked"
printf '%s\n' "$ann" /C=XY/CN=C >"$T/m/target"
ln -s ../target "$T/m/c/https%3A%2f%2Fexample.org%2Fm"
mdirs=$T/m/a:$T/m/b:$T/m/c
expect 0 "$TOLVANEX" dnlist show https://example.org/m --dn-lists "$mdirs"
equal "$(sort <<<"$out")" "$(printf '%s\n' /C=XY/CN=A /C=XY/CN=B /C=XY/CN=C /C=XY/CN=R "$ann" | sort)" \
    "show of a list in several files"
# A list written by hand: CR LF line ends, blank lines, a padded line and a
# last DN with no line end. The library matches a line byte for byte, so the
# padded line matches nobody: show says so rather than list it, and a
# rewrite keeps every line it was not asked to change as it was, which
# keeps the padded line a member of nothing.
mkdir -p "$T/hand"
hand=$T/hand/https%3A%2F%2Fexample.org%2Fp
printf '  /C=XY/CN=P1 \r\n\r\n\t\n/C=XY/CN=P2\r\n/C=XY/CN=P3' >"$hand"
expect 1 "$TOLVANEX" dnlist which /C=XY/CN=P1 --dn-lists "$T/hand"
expect 0 "$TOLVANEX" dnlist show https://example.org/p --dn-lists "$T/hand"
equal "$out" "$(printf '%s\n' /C=XY/CN=P2 /C=XY/CN=P3)" "show of a list written by hand"
has "$hand line 1 is \"  /C=XY/CN=P1 \", which matches nobody" err
has "$hand line 3 is \"\\t\", which matches nobody" err
expect 0 "$TOLVANEX" dnlist remove https://example.org/p /C=XY/CN=P2 --dn-lists "$T/hand"
line "$hand: 1 DNs"
checks=$((checks + 1))
cmp -s "$hand" <(printf '  /C=XY/CN=P1 \r\n\r\n\t\n/C=XY/CN=P3') ||
    fail "the list after a remove: $(od -c "$hand")"
expect 1 "$TOLVANEX" dnlist which /C=XY/CN=P1 --dn-lists "$T/hand"
expect 0 "$TOLVANEX" dnlist which /C=XY/CN=P3 --dn-lists "$T/hand"
# The padded line is not the DN: a remove leaves it and says so, an add
# puts the DN on a line of its own after the last DN, which keeps its own.
expect 1 "$TOLVANEX" dnlist remove https://example.org/p /C=XY/CN=P1 --dn-lists "$T/hand"
has "/C=XY/CN=P1 is not in https://example.org/p" err
has "$hand line 1 is \"  /C=XY/CN=P1 \", which matches nobody; it is left as it is" err
expect 0 "$TOLVANEX" dnlist add https://example.org/p /C=XY/CN=P1 --dn-lists "$T/hand"
has "$hand line 1 is \"  /C=XY/CN=P1 \", which matches nobody; /C=XY/CN=P1 is added as a line of its own" err
checks=$((checks + 1))
cmp -s "$hand" <(printf '  /C=XY/CN=P1 \r\n\r\n\t\n/C=XY/CN=P3\n/C=XY/CN=P1\n') ||
    fail "the list after an add: $(od -c "$hand")"
for dn in /C=XY/CN=P1 /C=XY/CN=P3; do
    expect 0 "$TOLVANEX" dnlist which "$dn" --dn-lists "$T/hand"
done
expect 0 "$TOLVANEX" dnlist remove https://example.org/p /C=XY/CN=P1 --dn-lists "$T/hand"
checks=$((checks + 1))
cmp -s "$hand" <(printf '  /C=XY/CN=P1 \r\n\r\n\t\n/C=XY/CN=P3\n') ||
    fail "the list after the DN's removal: $(od -c "$hand")"
expect 1 "$TOLVANEX" dnlist which /C=XY/CN=P1 --dn-lists "$T/hand"
# An edit made for one DN grants no other: the padded line and one with a
# NUL byte match nobody before and after the edit of a neighbour.
mkdir -p "$T/pad"
pad=$T/pad/https%3A%2F%2Fexample.org%2Fpad
printf '  /C=XY/CN=P1 \n/C=XY/CN=N\0x\n/C=XY/CN=P2\n' >"$pad"
expect 0 "$TOLVANEX" dnlist show https://example.org/pad --dn-lists "$T/pad"
equal "$out" /C=XY/CN=P2 "show of a list with a padded line"
has "$pad line 2 is \"/C=XY/CN=N\\x00x\", which matches nobody" err
expect 0 "$TOLVANEX" dnlist remove https://example.org/pad /C=XY/CN=P2 --dn-lists "$T/pad"
line "$pad: 0 DNs"
for dn in /C=XY/CN=P1 /C=XY/CN=N /C=XY/CN=P2; do
    expect 1 "$TOLVANEX" dnlist which "$dn" --dn-lists "$T/pad"
done
checks=$((checks + 1))
cmp -s "$pad" <(printf '  /C=XY/CN=P1 \n/C=XY/CN=N\0x\n') || fail "the padded list after a remove: $(od -c "$pad")"
expect 0 "$TOLVANEX" dnlist remove https://example.org/m "$ann" --dn-lists "$mdirs"
# The report names the files written, not the links they were found through.
line "$T/m/real/https%3A%2F%2Fexample.org%2Fm: 1 DNs"
line "$T/m/target: 1 DNs"
expect 1 "$TOLVANEX" dnlist which "$ann" --dn-lists "$mdirs"
equal "$out" "" "lists holding Ann after remove"
equal "$(cat "$T/m/target")" /C=XY/CN=C "link target after remove"
checks=$((checks + 1))
[ -L "$T/m/c/https%3A%2f%2Fexample.org%2Fm" ] || fail "the link to a list was replaced by a file"
expect 0 "$TOLVANEX" dnlist which /C=XY/CN=R --dn-lists "$mdirs"
equal "$out" https://example.org/m "the other members stay"

# A link whose owner does not own its target is not written through.
if [ "$(id -u)" = 0 ]; then
    mkdir "$T/m/d"
    printf '%s\n' "$ann" >"$T/m/theirs"
    ln -s ../theirs "$T/m/d/https%3A%2F%2Fexample.org%2Fm"
    chown -h nobody "$T/m/d/https%3A%2F%2Fexample.org%2Fm"
    printf '%s\n' "$ann" >"$T/m/a/https%3A%2F%2Fexample.org%2Fm"
    expect 2 "$TOLVANEX" dnlist remove https://example.org/m "$ann" --dn-lists "$mdirs:$T/m/d"
    has "m/d/https%3A%2F%2Fexample.org%2Fm is a link to ../theirs, which its owner does not own; nothing changed" err
    equal "$(cat "$T/m/theirs")" "$ann" "the other owner's file"
    equal "$(cat "$T/m/a/https%3A%2F%2Fexample.org%2Fm")" "$ann" "the lists of a refused remove"
    # Nor through another user's directory link on the way to a list: a
    # user's lists/users/eve -> ../../root-lists.
    mkdir -p "$T/dl/lists/users" "$T/dl/root-lists"
    printf '%s\n' "$ann" >"$T/dl/root-lists/https%3A%2F%2Fexample.org%2Fdl"
    ln -s ../../root-lists "$T/dl/lists/users/eve"
    chown -hR nobody "$T/dl/lists/users"
    for op in remove add; do
        expect 2 "$TOLVANEX" dnlist $op https://example.org/dl /C=XY/CN=New "$ann" --dn-lists "$T/dl/lists"
        has "$T/dl/lists/users/eve is a link to ../../root-lists, which its owner does not own; nothing changed" err
    done
    equal "$(cat "$T/dl/root-lists/https%3A%2F%2Fexample.org%2Fdl")" "$ann" "root's list after edits through a user's link"
fi

# A directory the editor cannot read may hold a file of the list that a
# server reads: remove refuses rather than leave the DN there unseen.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    mkdir -p "$T/u/hidden"
    printf '%s\n' "$ann" >"$T/u/https%3A%2F%2Fexample.org%2Fu"
    printf '%s\n' "$ann" >"$T/u/hidden/https%3A%2F%2Fexample.org%2Fu"
    chmod 700 "$T/u/hidden"
    chown nobody "$T/u" "$T/u/https%3A%2F%2Fexample.org%2Fu"
    expect 2 setpriv --reuid=nobody --regid=nogroup --clear-groups \
        "$TOLVANEX" dnlist remove https://example.org/u "$ann" --dn-lists "$T/u"
    has "$T/u/hidden cannot be read, so a list file there is unseen; nothing changed" err
    equal "$(cat "$T/u/https%3A%2F%2Fexample.org%2Fu")" "$ann" "the readable file of a refused remove"
fi

# Directory link loops are walked once, as the library walks them.
mkdir "$T/loop"
printf '%s\n' "$ann" >"$T/loop/https%3A%2F%2Fexample.org%2Floop"
for n in 1 2 3 4 5 6; do ln -s . "$T/loop/l$n"; done
expect 0 timeout 20 "$TOLVANEX" dnlist remove https://example.org/loop "$ann" --dn-lists "$T/loop"
expect 0 timeout 20 "$TOLVANEX" dnlist add https://example.org/loop /C=XY/CN=L --dn-lists "$T/loop"
equal "$(cat "$T/loop/https%3A%2F%2Fexample.org%2Floop")" /C=XY/CN=L "list in a looped directory"
expect 0 timeout 20 "$TOLVANEX" dnlist add https://example.org/new-loop /C=XY/CN=L --dn-lists "$T/loop"
equal "$(cat "$T/loop/https%3A%2F%2Fexample.org%2Fnew-loop")" /C=XY/CN=L "new list in a looped directory"

# Parallel edits each hold the directory's lock: no DN is lost.
mkdir "$T/par"
pids=()
for n in $(seq 1 20); do
    "$TOLVANEX" dnlist add https://example.org/par "/C=XY/CN=P$n" --dn-lists "$T/par" >/dev/null &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a parallel dnlist add failed"; done
equal "$(wc -l <"$T/par/https%3A%2F%2Fexample.org%2Fpar")" 20 "DNs after 20 parallel adds"

# Once saved, a report that cannot be printed is only told of.
if [ -w /dev/full ]; then
    set +e
    "$TOLVANEX" dnlist add https://example.org/par /C=XY/CN=Full --dn-lists "$T/par" \
        >/dev/full 2>"$T/full.err"
    status=$?
    set -e
    equal "$status" 0 "status of a saved add whose report cannot be written"
    err=$(cat "$T/full.err")
    has "saved, but the report could not be written" err
    expect 0 "$TOLVANEX" dnlist show https://example.org/par --dn-lists "$T/par"
    line /C=XY/CN=Full
fi

# Lists whose full names pass PATH_MAX are the library's lists as any other:
# a search-path directory just short of the limit, made a level at a time,
# with lists one, two and three levels below it.
level=$(printf '%0250d' 0 | tr 0 d)
path_max=$(getconf PATH_MAX /)
deep=$T/deep
mkdir "$deep"
levels=0
while ((${#deep} + 251 <= path_max - 100)); do deep=$deep/$level levels=$((levels + 1)); done
(cd "$T/deep" && for _ in $(seq $levels); do mkdir "$level" && cd "$level"; done)
far_name='https%3A%2F%2Fexample.org%2Ffar'
only_name='https%3A%2F%2Fexample.org%2Fonly-far'
checks=$((checks + 1))
((path_max <= ${#deep} + 2 * 251 + ${#far_name})) || fail "the deep lists are within PATH_MAX"
(
    cd "$deep"
    mkdir -p "$level/$level/$level"
    printf '%s\n' "$ann" /C=XY/CN=Near >"$far_name"
    printf '%s\n' "$ann" /C=XY/CN=Two >"$level/$level/$far_name"
    printf '%s\n' "$ann" /C=XY/CN=Three >"$level/$level/$level/$far_name"
    printf '%s\n' /C=XY/CN=Only >"$level/$level/$only_name"
)
deep_file() { (cd "$deep" && cd "$level/$level" && cat "$1"); }
expect 0 "$TOLVANEX" dnlist show https://example.org/far --dn-lists "$deep"
equal "$(sort <<<"$out")" "$(printf '%s\n' /C=XY/CN=Near /C=XY/CN=Three /C=XY/CN=Two "$ann" | sort)" \
    "show of a list with files past PATH_MAX"
lacks "cannot be read" err
expect 0 "$TOLVANEX" dnlist which /C=XY/CN=Three --dn-lists "$deep"
equal "$out" https://example.org/far "the library's walk past PATH_MAX"
expect 0 "$TOLVANEX" dnlist remove https://example.org/far "$ann" --dn-lists "$deep"
line "$deep/$level/$level/$far_name: 1 DNs"
line "$deep/$level/$level/$level/$far_name: 1 DNs"
equal "$(deep_file "$far_name")" /C=XY/CN=Two "the list two levels down after remove"
equal "$(deep_file "$level/$far_name")" /C=XY/CN=Three "the list three levels down after remove"
expect 1 "$TOLVANEX" dnlist which "$ann" --dn-lists "$deep"
expect 0 "$TOLVANEX" dnlist add https://example.org/only-far /C=XY/CN=Added --dn-lists "$deep"
equal "$(deep_file "$only_name")" "$(printf '%s\n' /C=XY/CN=Only /C=XY/CN=Added)" "the far list after add"
equal "$(cd "$deep" && cd "$level/$level" && ls -A | grep -vx "$level" | sort)" \
    "$(printf '%s\n' .kobl.lock "$far_name" "$only_name" | sort)" "the directory past PATH_MAX after edits"
expect 0 "$TOLVANEX" dnlist show https://example.org/only-far --dn-lists "$deep"
line /C=XY/CN=Added
# A search-path directory that itself passes the limit is one the library
# cannot open: nothing is shown or changed there either.
padded=$deep
while ((${#padded} <= path_max + 10)); do padded=$padded/.; done
expect 2 "$TOLVANEX" dnlist which /C=XY/CN=Near --dn-lists "$padded"
expect 2 "$TOLVANEX" dnlist remove https://example.org/far /C=XY/CN=Near --dn-lists "$padded"
has "cannot be read, so a list file there is unseen; nothing changed" err
equal "$(cat "$deep/$far_name")" /C=XY/CN=Near "the list of a refused remove past PATH_MAX"
# The link rule holds past the limit: a link there is written through to
# its owner's file, another user's link to root's file is not.
if [ "$(id -u)" = 0 ]; then
    printf '%s\n' /C=XY/CN=Ln >"$T/deep-target"
    printf '%s\n' /C=XY/CN=Theirs >"$T/deep-theirs"
    (
        cd "$deep" && cd "$level/$level"
        ln -s "$T/deep-target" 'https%3A%2F%2Fexample.org%2Flinked'
        ln -s "$T/deep-theirs" 'https%3A%2F%2Fexample.org%2Ftheirs'
        chown -h nobody 'https%3A%2F%2Fexample.org%2Ftheirs'
    )
    expect 0 "$TOLVANEX" dnlist add https://example.org/linked /C=XY/CN=Ln2 --dn-lists "$deep"
    line "$T/deep-target: 2 DNs"
    checks=$((checks + 1))
    (cd "$deep" && cd "$level/$level" && [ -L 'https%3A%2F%2Fexample.org%2Flinked' ]) ||
        fail "the link past PATH_MAX was replaced by a file"
    expect 2 "$TOLVANEX" dnlist remove https://example.org/theirs /C=XY/CN=Theirs --dn-lists "$deep"
    has "https%3A%2F%2Fexample.org%2Ftheirs is a link to $T/deep-theirs, which its owner does not own; nothing changed" err
    equal "$(cat "$T/deep-theirs")" /C=XY/CN=Theirs "root's file after an edit through a user's link past PATH_MAX"
fi

# A file named like a credential of another kind is no list to the library,
# nor here.
mkdir "$T/poses"
printf '%s\n' "$ann" >"$T/poses/dn:%2FC=XY%2FCN=Admin"
expect 2 "$TOLVANEX" dnlist show dn:/C=XY/CN=Admin --dn-lists "$T/poses"
expect 1 "$TOLVANEX" dnlist which "$ann" --dn-lists "$T/poses"
expect 2 "$TOLVANEX" dnlist remove dn:/C=XY/CN=Admin "$ann" --dn-lists "$T/poses"
expect 2 "$TOLVANEX" dnlist add dn:/C=XY/CN=Admin /C=XY/CN=X --dn-lists "$T/poses"
has "is named like a credential of another kind" err
equal "$(ls -A "$T/poses")" "dn:%2FC=XY%2FCN=Admin" "the directory after an add of a list no walk reads"

while IFS='|' read -r message args; do
    [ -n "$message" ] || continue
    eval "set -- $args"
    expect 64 "$TOLVANEX" "$@"
    has "$message" err
done <<ROWS
missing add, remove, show or which|dnlist
unknown request 'list'|dnlist list
missing DN|dnlist add $staff
show takes one URL|dnlist show
which takes one DN|dnlist which
ROWS
finish

# SPDX-License-Identifier: Apache-2.0
# tolvanex audit: every directory and per-file ACL with the file governing
# it, each ACL's principals as who decides them, and every kind of finding;
# as text (the example site's is kept in examples/), JSON and the page.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/audit_fixture.sh"
export TOLV_DN_LISTS=
copy_site
site=$T/site/htdocs lists=$T/site/dn-lists

# The example site: the report kept beside it is what the tool says today
# (with the site where the manual puts it).
expect 1 "$TOLVANEX" audit "$site" --dn-lists "$lists"
equal "${out//$T\/site//srv/site}" "$(cat "$SITE/audit.txt")" "examples/site/audit.txt"
line "$site/docs/guide.html (per-file)  $site/docs/.kobl:guide.html"
has "$site/docs/.kobl:guide.html: warning: grants dn-list https://example.org/lists/staff and nist-loa 2 write beyond the directory's ACL $site/docs/.kobl (which grants read list)"

# Every place's principals are those who gives for it.
expect 1 "$TOLVANEX" audit "$site/" --dn-lists "$lists" --format json
audit_json=$out
checks=$((checks + 1))
for place in $(python3 -c 'import json,sys; [print(p["path"]) for p in json.loads(sys.argv[1])["places"]]' "$audit_json"); do
    [ -d "$place" ] || place=$place # a per-file ACL's place is its file
    "$TOLVANEX" who "$place" --dn-lists "$lists" --format json >"$T/who.json"
    python3 - "$audit_json" "$T/who.json" "$place" <<'PY' || fail "audit and who differ for $place"
import json, sys
audit = json.loads(sys.argv[1]); who = json.load(open(sys.argv[2])); place = sys.argv[3]
gov = [p["governing"] for p in audit["places"] if p["path"] == place][0]
acl = [a for a in audit["acls"] if a["file"] == gov][0]
assert who["acl"] == gov, (who["acl"], gov)
assert who["principals"] == acl["principals"], (who["principals"], acl["principals"])
assert who["entries"] == acl["entries"]
PY
done
python3 -c 'import json,sys; r=json.loads(sys.argv[1]); assert r["root"] == sys.argv[2], r["root"]' "$audit_json" "$site" ||
    fail "a DIR ending in / is named once, cleanly"

# A tree with every kind of finding. Each row: the finding's FILE[:LINE],
# severity and code, and words of its message.
make_findings_tree "$T/f"
f=$T/f
expect 2 "$TOLVANEX" audit "$f" --dn-lists "$f/site/lists" --format json --lint
findings=$(python3 -c 'import json,sys
for x in json.loads(sys.argv[1])["findings"]:
    print("%s%s|%s|%s|%s" % (x["file"], ":%d" % x["line"] if x["line"] else "", x["severity"], x["code"], x["message"]))' "$out")
while IFS='|' read -r where severity code words; do
    [ -n "$where" ] || continue
    checks=$((checks + 1))
    grep -F -- "$where|$severity|$code|" <<<"$findings" | grep -qF -- "$words" ||
        fail "no $severity $code at $where with '$words' in: $findings"
done <<ROWS
$f/site/broken/.kobl|error|unloadable|a server refuses every request it governs: line 1: not well-formed XML
$f/site/broken/.kobl:1|error|not-xml|not well-formed XML
$f/site/sub/.kobl:5|warning|unknown-permission|<bogus>
$f/site/.kobl:11|warning|dn-form|probably meant /C=XY/O=Example, Inc./CN=Bo Chen
$f/site/.kobl:15|warning|dn-form|holds \\xHH escapes
$f/site/.kobl:15|warning|dn-form|probably meant /C=XY/CN=José
$f/site/.kobl:19|warning|dn-list-missing|https://example.org/lists/gone is in none of the DN-list directories
$f/site/sub/.kobl:page.html|warning|broader-than-directory|grants dn /C=XY/O=Example/CN=Ann Smith write beyond the directory's ACL $f/site/sub/.kobl (which grants read)
$f/open|warning|no-acl|
ROWS
report=$out
# Lint's warnings only with --lint; its errors always.
expect 2 "$TOLVANEX" audit "$f" --dn-lists "$f/site/lists"
lacks "<bogus>"
has "$f/site/broken/.kobl:1: error: not well-formed XML"
python3 - "$report" "$f" <<'PY' || fail "the findings tree's places and principals"
import json, sys
r = json.loads(sys.argv[1]); f = sys.argv[2]
places = {p["path"]: p["governing"] for p in r["places"]}
assert places == {f: None, f + "/open": None, f + "/site": f + "/site/.kobl",
                  f + "/site/broken": f + "/site/broken/.kobl", f + "/site/lists": f + "/site/.kobl",
                  f + "/site/sub": f + "/site/sub/.kobl",
                  f + "/site/sub/page.html": f + "/site/sub/.kobl:page.html"}, places
acls = {a["file"]: a for a in r["acls"]}
assert not acls[f + "/site/broken/.kobl"]["loaded"]
top = {p["principal"]: p for p in acls[f + "/site/.kobl"]["principals"]}
assert top["any authenticated user"]["granted"] == ["read", "list", "write"]
assert top["any authenticated user"]["broad"] and top["any user"]["broad"]
assert top["any user"]["granted"] == ["read", "list"]
assert top["dn /C=XY/O=Example/CN=Ann Smith"]["member_of"] == "https://example.org/lists/staff"
assert acls[f + "/site/.kobl"]["governs"] == [f + "/site", f + "/site/lists"]
PY

# Text: the same findings; the exit status is the worst.
expect 2 "$TOLVANEX" audit "$f" --dn-lists "$f/site/lists"
line "$f/site/broken/.kobl:1: error: not well-formed XML: Start tag expected, '<' not found"
has "acl $f/site/broken/.kobl
  governs $f/site/broken
  cannot be loaded: line 1: not well-formed XML"
equal "$(grep -F "$f/open " <<<"$out" | tr -s ' ')" "$f/open no ACL governs: refused" "a place no ACL governs"
# What governs the top comes from above it.
expect 1 "$TOLVANEX" audit "$f/site/lists" --dn-lists "$f/site/lists"
line "$f/site/lists  $f/site/.kobl"

# A per-file ACL named after a directory governs nothing: the directory's
# own lookup never reads it.
mkdir -p "$T/pf/dir"
cp "$f/site/sub/.kobl" "$T/pf/.kobl"
cp "$f/site/sub/.kobl:page.html" "$T/pf/.kobl:dir"
expect 1 "$TOLVANEX" audit "$T/pf"
line "$T/pf/.kobl:dir: warning: a server never reads it for $T/pf/dir, which is not a file"
checks=$((checks + 1))
tr -s ' ' <<<"$out" | grep -qxF "$T/pf/dir $T/pf/.kobl" || fail "the directory's ACL: $out"

# The page: written whole, nothing external in it, every row there.
expect 1 "$TOLVANEX" audit "$site" --dn-lists "$lists" --html "$T/page.html"
checks=$((checks + 1))
grep -qiE '<link|<script[^>]+src=|<img|@import|url\(' "$T/page.html" && fail "the page loads something from outside"
has "$site/docs/guide.html (per-file)"
equal "$(grep -c '<tr data-place=' "$T/page.html")" 17 "rows of the page"
equal "$(grep -c '<tr data-place="[^"]*" class="broad"' "$T/page.html")" 6 "broad rows of the page"
expect 2 "$TOLVANEX" audit "$site" --html "$T/no/such/dir/page.html"
has "cannot write $T/no/such/dir/page.html" err
# The page follows a link only where the link's owner owns what it leads
# to, as the edits do.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    mkdir -p "$T/ln/secure" "$T/ln/users/eve/own"
    echo kept >"$T/ln/secure/page.html"
    ln -s ../../secure "$T/ln/users/eve/docs"
    ln -s ../../secure/page.html "$T/ln/users/eve/page.html"
    ln -s own "$T/ln/users/eve/mine"
    chown -hR nobody "$T/ln/users/eve"
    while IFS='|' read -r link target page; do
        expect 2 "$TOLVANEX" audit "$site" --dn-lists "$lists" --html "$page"
        has "$T/ln/users/eve/$link is a link to $target, which its owner does not own; nothing changed" err
    done <<ROWS
docs|../../secure|$T/ln/users/eve/docs/page.html
page.html|../../secure/page.html|$T/ln/users/eve/page.html
ROWS
    equal "$(cat "$T/ln/secure/page.html")" kept "root's file after pages through a user's links"
    expect 1 "$TOLVANEX" audit "$site" --dn-lists "$lists" --html "$T/ln/users/eve/mine/page.html"
    equal "$(grep -c '<tr data-place=' "$T/ln/users/eve/own/page.html")" 17 "rows of the page written through its owner's link"
fi

expect 64 "$TOLVANEX" audit
expect 64 "$TOLVANEX" audit "$site" --format html
expect 2 "$TOLVANEX" audit "$T/none"
has "is no directory that can be read" err
finish

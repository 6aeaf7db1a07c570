# SPDX-License-Identifier: Apache-2.0
# The audit page in a real headless Chromium: the example site's and the
# findings tree's pages load with nothing from outside, hold the report's
# rows, sort and filter by script, and give a screenshot.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/audit_fixture.sh"
need chromium python3
export TOLV_DN_LISTS=
copy_site
make_findings_tree "$T/f"
page() { # NAME DIR LISTS FILTER... ; the tree is clicked on DIR's first subdirectory
    local name=$1 dir=$2 lists=$3
    shift 3
    run "$TOLVANEX" audit "$dir" --dn-lists "$lists" --format json --html "$T/$name.html"
    checks=$((checks + 1))
    [ "$status" -le 2 ] && [ -s "$T/$name.html" ] || fail "audit of $dir exited $status: $err"
    python3 - "$out" "$T/$name.json" "$@" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
r["filters"] = sys.argv[3:]
r["tree_clicks"] = [p["path"] for p in r["places"] if p["path"] != r["root"]][:1]
json.dump(r, open(sys.argv[2], "w"))
PY
    checks=$((checks + 1))
    timeout 120 python3 "$(dirname "$ITEST_LIB")/../browser/audit_page.py" \
        "$T/$name.html" "$T/$name.json" "${SCREENSHOT_DIR:-$T}/$name.png" ||
        fail "the $name page in the browser"
}
page example "$T/site/htdocs" "$T/site/dn-lists" 'Site Admin' 'broad yes' 'per-file banned'
page findings "$T/f" "$T/f/site/lists" 'refused' 'Cy Doe' 'Bo Chen yes'
finish

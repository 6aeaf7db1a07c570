# SPDX-License-Identifier: Apache-2.0
# mod_tolvanex's counters on mod_status's page (HTML and ?auto) in a server
# of one process, so that every request lands on the counters read; the
# decision log through a piped program, and switched off for a virtual host.
source "$ITEST_LIB"
source "$(dirname "$ITEST_LIB")/apache_lib.sh"
mpm=${APACHE_MPM:-event}

make_pki
port=$(free_port tcp)
port2=$(free_port tcp)
base=https://127.0.0.1:$port
h=$T/htdocs
mkdir -p "$h"/{open,members,broken,crowded} "$T/dn-lists" "$T/crowd"
for d in open members broken crowded; do printf 'page of %s\n' "$d" >"$h/$d/page.html"; done
kobl() { printf '<?xml version="1.0"?>\n<kobl version="0.9.0">\n%s\n</kobl>\n' "$1" >"$2"; }
kobl '<entry><any-user/><allow><read/></allow></entry>' "$h/open/.kobl"
kobl '<entry><person><dn>/C=XY/O=Example/CN=Ann Smith</dn></person><allow><read/></allow></entry>' \
    "$h/members/.kobl"
cp "$h/members/.kobl" "$h/crowded/.kobl"
printf '<kobl version="0.9.0"><entry>' >"$h/broken/.kobl"
# More entries than the DN-list walk reads: it cannot finish.
(cd "$T/crowd" && seq 10001 | xargs touch)

case $mpm in
prefork) one=$'StartServers 1\nMinSpareServers 1\nMaxSpareServers 1\nMaxRequestWorkers 1' ;;
*) one=$'ServerLimit 1\nStartServers 1\nThreadsPerChild 4\nMaxRequestWorkers 4\nMinSpareThreads 1\nMaxSpareThreads 4' ;;
esac
write_conf "$mpm" "$one
KeepAlive Off
LoadModule status_module $moddir/mod_status.so
TolvanexDecisionLog \"||/bin/dd bs=65536 of=$T/log/piped.json oflag=append conv=notrunc status=none\"
TolvanexDNLists \"$T/dn-lists\"
<Location /server-status>
    SetHandler server-status
    Require all granted
</Location>
Listen 127.0.0.1:$port2
<VirtualHost 127.0.0.1:$port2>
    TolvanexDecisionLog off
</VirtualHost>
<Directory \"$h\">
    Require tolvanex
</Directory>
<Directory \"$h/crowded\">
    TolvanexDNLists \"$T/crowd\"
</Directory>"
start_apache

# figure NAME: the value of NAME on the ?auto page.
figures() { get - "/server-status?auto"; auto=$out; }
figure() { sed -n "s/^$1: //p" <<<"$auto"; }
names=(TolvanexRequestsJudged TolvanexRequestsAllowed TolvanexRequestsRefused
    TolvanexUnloadableACLs TolvanexDNListWalksUnfinished TolvanexDecisionLogLost
    TolvanexACLCacheHits TolvanexACLCacheMisses TolvanexACLCacheReloads
    TolvanexACLCacheEvictions TolvanexACLCacheEntries TolvanexDNListCacheHits
    TolvanexDNListCacheMisses TolvanexDNListCacheReloads TolvanexDNListCacheEvictions
    TolvanexDNListCacheEntries)
figures
equal "$code" 200 "server-status?auto"
declare -A before
for n in "${names[@]}"; do
    before[$n]=$(figure "$n")
    checks=$((checks + 1))
    [[ ${before[$n]} =~ ^[0-9]+$ ]] || fail "$n is '${before[$n]}' on: $auto"
done
pid=$(figure TolvanexProcess)

code_is 200 ann /open/page.html
code_is 200 ann /open/page.html
code_is 403 - /members/page.html
code_is 403 ann /broken/page.html
code_is 403 ann /broken/page.html
code_is 403 ann /crowded/page.html
code_is 200 ann /members/page.html
# The virtual host counts too, but logs nothing.
base=https://127.0.0.1:$port2
code_is 200 - /open/page.html
base=https://127.0.0.1:$port

figures
equal "$(figure TolvanexProcess)" "$pid" "one process served every request"
delta() { echo $(($(figure "$1") - ${before[$1]})); }
while read -r name want; do
    equal "$(delta "$name")" "$want" "$name"
done <<'TABLE'
TolvanexRequestsJudged 8
TolvanexRequestsAllowed 4
TolvanexRequestsRefused 4
TolvanexUnloadableACLs 2
TolvanexDNListWalksUnfinished 1
TolvanexDecisionLogLost 0
TolvanexACLCacheReloads 0
TolvanexACLCacheEvictions 0
TolvanexACLCacheEntries 4
TABLE
# Every lookup is a hit or a miss: the second /open, /members and /broken
# are hits.
equal "$(($(delta TolvanexACLCacheHits) + $(delta TolvanexACLCacheMisses)))" 8 "ACL cache lookups"
checks=$((checks + 1))
(($(delta TolvanexACLCacheHits) >= 3)) || fail "ACL cache hits: $auto"

# Ann's DN is looked for in the lists at each grant: the empty directory is
# read once, then found unchanged.
checks=$((checks + 1))
(($(delta TolvanexDNListCacheMisses) >= 1 && $(delta TolvanexDNListCacheHits) >= 2)) ||
    fail "DN-list cache: $auto"

get - /server-status
equal "$code" 200 "server-status"
has "Require tolvanex in process $pid"
has "<tr><td>requests judged</td><td>$(figure TolvanexRequestsJudged)</td></tr>"
get - "/server-status?notable"
has "<dt>refused: $(figure TolvanexRequestsRefused)</dt>"
lacks "<td>requests judged"

# A URI longer than a pipe takes whole (a missing file under /open, whose
# ACL lets everyone read) makes a line cut to fit.
long=$(printf "$(printf 'b%.0s' {1..200})/%.0s" {1..18})
code_is 404 ann "/open/${long}x.html"

# The piped log holds the requests of the main server, in order (after the
# start's probe of /), each line whole.
lines_at_least() { [ "$(wc -l <"$1")" -ge "$2" ]; }
wait_for 10 lines_at_least "$T/log/piped.json" 9 || true
run python3 -c '
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
long = [l for l in lines if len(l["uri"]) > 100]
assert len(long) == 1 and long[0]["truncated"] and long[0]["decision"] == "allow", long
assert all(len(json.dumps(l, ensure_ascii=False).encode()) < 4096 for l in lines)
print(" ".join(l["decision"] + ":" + l["uri"] + ":" + str(l["cached"])
               for l in lines if l["uri"] != "/" and l not in long))' \
    "$T/log/piped.json"
equal "$status" 0 "piped log read: ${err: -300}"
# A second look at an ACL, broken ones too, finds it held.
equal "$out" "allow:/open/page.html:False allow:/open/page.html:True deny:/members/page.html:False deny:/broken/page.html:False deny:/broken/page.html:True deny:/crowded/page.html:False allow:/members/page.html:True" "piped log"
finish

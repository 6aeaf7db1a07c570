# SPDX-License-Identifier: Apache-2.0
# Usage errors of every command: status 64, a message naming the fault on
# standard error and nothing on standard output; help on standard output.
source "$ITEST_LIB"
site=$SITE/htdocs

# Each row: the expected message, then the arguments.
while IFS='|' read -r message args; do
    [ -n "$message" ] || continue
    eval "set -- $args"
    expect 64 "$TOLVANEX" "$@"
    has "$message" err
    equal "$out" "" "stdout of a usage error ($args)"
done <<ROWS
missing COMMAND|
unknown command 'frobnicate'|frobnicate
unknown option --bogus|--bogus check $site
missing PATH|check
more than one PATH|check $site/index.html $site/docs
unknown option --user|check $site/index.html --user ann
--dn needs a distinguished name|check $site/index.html --dn
--loa needs --dn|check $site/index.html --loa 2
--loa needs a whole number|check $site/index.html --dn /CN=a --loa two
--loa needs a whole number|check $site/index.html --dn /CN=a --loa 99999999999
--dn given twice|check $site/index.html --dn /CN=a --dn /CN=b
--fqan needs an attribute|check $site/index.html --fqan
PATH is empty|check ''
missing PATH|show
unknown option --explain|show $site/index.html --explain
missing FILE|convert --to kobl
missing --to|convert $site/.kobl
--to takes xacml or kobl|convert $site/.kobl --to json
--to xacml needs --resource|convert $site/.kobl --to xacml
--resource applies to --to xacml only|convert $site/.kobl --to kobl --resource r
-o needs a file name|convert $site/.kobl --to kobl -o
missing nop or tst|htcp
unknown request 'ping'|htcp ping 127.0.0.1
missing HOST|htcp nop
tst needs --uri|htcp tst 127.0.0.1
--uri, --method and --headers apply to tst only|htcp nop 127.0.0.1 --uri http://x/
HOST[:PORT] expected|htcp nop 127.0.0.1:0
HOST[:PORT] expected|htcp nop 127.0.0.1:http
--minor takes 0 to 255|htcp nop 127.0.0.1 --minor 256
--timeout takes seconds above 0|htcp nop 127.0.0.1 --timeout 0
--timeout takes seconds above 0|htcp nop 127.0.0.1 --timeout soon
--trans-id takes 0 to 4294967295|htcp nop 127.0.0.1 --trans-id -1
unexpected argument|htcp nop 127.0.0.1 extra
unknown option -x|urlencode -x
--need takes permission names|check $site/index.html --need reed
--need needs a permission|check $site/index.html --need
--format takes text or json|lint $site --format xml
no account named|lint $site --user no-such-account-here
ROWS

# Help: standard output, status 0, and the command's own synopsis.
while IFS=';' read -r synopsis args; do
    eval "set -- $args"
    expect 0 "$TOLVANEX" "$@"
    has "$synopsis"
    equal "$err" "" "stderr of help ($args)"
done <<ROWS
Usage: tolvanex [-v] COMMAND;--help
Usage: tolvanex [-v] COMMAND;-h
Usage: tolvanex check PATH;check --help
Usage: tolvanex show PATH;show -h
Usage: tolvanex convert FILE --to xacml;convert --help
Usage: tolvanex htcp nop|tst HOST[:PORT];htcp --help
Usage: tolvanex urlencode|mildencode|urldecode;urldecode --help
Usage: tolvanex lint [PATH...];lint --help
Usage: tolvanex test FILE...;test -h
Usage: tolvanex grant|deny PATH PERM...;grant --help
Usage: tolvanex grant|deny PATH PERM...;revoke --help
Usage: tolvanex dnlist add|remove URL DN...;dnlist --help
ROWS

# --version: the project's version.
expect 0 "$TOLVANEX" --version
[[ $out =~ ^tolvanex\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version line: $out"
checks=$((checks + 1))

# The tool starts on the C library and the shared library alone: its C++
# runtime is its own, and libxml2 comes with the first command that reads XML.
loaded() { LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u; }
libs=$(loaded "$TOLVANEX" --version)
[[ $libs == *libtolvanex* ]] || fail "--version: the loader's report names no library: $libs"
# A sanitizer's runtime brings libstdc++ along itself; the tool's own
# dependence on it is what is checked, so such a build checks libxml2 alone.
unwanted="libstdc++ libxml2"
[[ $libs != *libasan* && $libs != *libtsan* ]] || unwanted=libxml2
for lib in $unwanted; do
    [[ $libs != *$lib* ]] || fail "--version loads $lib: $libs"
done
# The stream runtime, whose static initialisation every start would pay for,
# is not in the tool at all.
syms=$(nm -C "$TOLVANEX" 2>/dev/null; nm -D -C "$TOLVANEX" 2>/dev/null) || true
[[ -n $syms ]] || fail "no symbols in the tool to check"
! grep -q -E 'std::ios_base::Init|std::basic_ios<' <<<"$syms" || fail "the tool carries the stream runtime"
libs=$(loaded "$TOLVANEX" check "$site/index.html")
[[ $libs == *libxml2* ]] || fail "check does not load libxml2: $libs"
checks=$((checks + 6))

# Text that looks like an option is coded after "--".
expect 0 "$TOLVANEX" urlencode -- -x
line "-x"
finish

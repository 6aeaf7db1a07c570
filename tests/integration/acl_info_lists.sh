# SPDX-License-Identifier: Apache-2.0
# The example CGI program run as a server runs it: a member of a DN list
# that the ACL grants write to gets it when every list was read, and nothing
# when descriptors ran out during the walk (a list left unread may deny).
source "$ITEST_LIB"
: "${ACL_INFO:?}"

mkdir -p "$T/root/docs" "$T/lists"
printf 'page\n' >"$T/root/docs/page.html"
cat >"$T/root/docs/.kobl" <<'ACL'
<kobl><entry><cred><auri>https://lists.example/staff</auri></cred>
<allow><read/><write/></allow></entry></kobl>
ACL
printf '/C=XY/O=Example/CN=Bo Chen\n' >"$T/lists/https%3A%2F%2Flists.example%2Fstaff"

cgi() {
    env -i DOCUMENT_ROOT="$T/root" REQUEST_METHOD=GET QUERY_STRING="path=docs%2Fpage.html" \
        SSL_CLIENT_S_DN="/C=XY/O=Example/CN=Bo Chen" TOLV_DN_LISTS="$T/lists" "$@"
}

expect 0 cgi "$ACL_INFO"
has 'read write'
# Descriptors up to the lowest free one only: the list directory takes it,
# so the list itself cannot be opened (the program's libraries load first).
expect 0 cgi "$(command -v bash)" -c \
    'i=0; while [ -e /proc/$$/fd/$i ]; do i=$((i + 1)); done; ulimit -n $((i + 1)); exec "$@"' \
    sh "$ACL_INFO"
has 'The DN lists cannot be read.'
lacks 'read write'

finish

# SPDX-License-Identifier: Apache-2.0
# tolvanex htcp against a scripted peer on loopback: the bytes sent (the
# transaction id, the MINOR byte, the TST fields), the reply printed, and
# the statuses for a stranger's reply, garbage, silence and no listener.
source "$ITEST_LIB"
: "${HTCP_PEER:?}"

peer_pid=
start_peer() { # MODE
    rm -f "$T/port" "$T/request"
    "$HTCP_PEER" serve "$1" "$T/port" "$T/request" &
    peer_pid=$!
    cleanups+=("kill $peer_pid 2>/dev/null")
    wait_for 60 test -s "$T/port" || { fail "peer did not start"; finish; }
    port=$(cat "$T/port")
}
end_peer() {
    stop "$peer_pid"
}
little_endian=$(printf '\1\0' | od -An -tu2 | tr -d ' ')

# NOP: the request is the 14 bytes of the protocol, and the reply is shown.
start_peer reply
expect 0 "$TOLVANEX" htcp nop "127.0.0.1:$port" --trans-id 305419896 --timeout 30
end_peer
if [ "$little_endian" = 1 ]; then
    equal "$(cat "$T/request")" "00 0E 00 00 00 08 00 02 78 56 34 12 00 02" "NOP request bytes"
fi
line "reply: 14 bytes from 127.0.0.1 port $port"
line "version: 0.0"
line "opcode: 0 NOP"
line "rr: 1"
line "trans-id: 305419896 (matches the request)"

# TST with --minor 1: the MINOR byte is rewritten, the fields are sent as
# given, and the three header strings of the reply are printed line by line.
start_peer reply
expect 0 "$TOLVANEX" htcp tst "127.0.0.1:$port" --uri http://example.org/a --method HEAD \
    --headers $'Accept: */*\r\n' --minor 1 --trans-id 7 --timeout 30
end_peer
read -r -a bytes <"$T/request"
equal "${bytes[3]}" 01 "MINOR byte sent"
equal "${bytes[6]} ${bytes[7]}" "10 02" "TST request opcode and flags"
equal "${#bytes[@]}" $((30 + 4 + 20 + 13)) "TST request length"
line "version: 0.1"
line "opcode: 1 TST"
line "response: 0"
line "trans-id: 7 (matches the request)"
line "resp-hdrs: 17 bytes"
line "  HTTP/1.1 200 OK"
line "entity-hdrs: 44 bytes"
line "  Content-Length: 5"
line "cache-hdrs: 8 bytes"
line "  Age: 7"

# A reply to another transaction is passed over; the right one counts.
start_peer stranger
expect 0 "$TOLVANEX" htcp nop "127.0.0.1:$port" --timeout 30
end_peer
has "ignoring a reply to another transaction" err
line "opcode: 0 NOP"

# A reply that does not parse, silence, and nobody listening.
start_peer garbage
expect 4 "$TOLVANEX" htcp tst "127.0.0.1:$port" --uri /x --timeout 30
end_peer
has "does not parse as an HTCP message" err
equal "$out" "" "stdout for garbage"

# Silence ends in the timeout's status; the outer bound only turns a hang
# into a failure (124), without timing the tool on a busy machine.
start_peer silent
expect 3 timeout 120 "$TOLVANEX" htcp nop "127.0.0.1:$port" --timeout 0.5
end_peer
has "no reply with transaction id" err

closed=$(free_port udp)
expect 2 "$TOLVANEX" htcp nop "127.0.0.1:$closed" --timeout 30
has "no HTCP service at 127.0.0.1 port $closed" err
finish

#!/usr/bin/env bash
# The demo: installs what is missing, builds the host program, and runs two
# of them in direct mode on loopback (no server): alice asks for bob's
# capabilities and prints what came back, opens a chat with bob, which bob
# accepts at once, and closes it; alice sends bob a standalone message
# asking for its delivery notification, bob prints it, and alice hears it
# sent and delivered; then both stop. The library's stop
# ends each host process with exit status 255: that is the normal end of a
# run, and this script reports it as success.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset normal >/dev/null
cmake --build --preset normal --target vanrich-cli -j"$(nproc)"
cli=build/normal/tools/vanrich-cli/vanrich-cli

work=$(mktemp -d)
bob_pid=""
alice_pid=""
cleanup() {
  [ -n "$bob_pid" ] && kill "$bob_pid" 2>/dev/null || true
  [ -n "$alice_pid" ] && kill "$alice_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

settings() {  # name address capabilities [extra host lines]
  cat <<TOML
[identity]
public_user_id = "sip:$1@$2"
private_user_id = "$1@$2"
home_domain = "$2"
[net]
local_address = "$2"
[log]
file = "$work/$1.log"
[host]
name = "$1"
capabilities = [$3]
${4:-}
TOML
}
settings alice 127.0.0.2 '"im", "ft", "sm"' > "$work/alice.toml"
settings bob 127.0.0.3 '"im", "ft", "is", "sm"' 'auto_accept = ["chat"]
dispositions = ["send-delivery"]' > "$work/bob.toml"

# bob runs until told to quit on its standard input.
mkfifo "$work/bob.in"
"$cli" --settings "$work/bob.toml" < "$work/bob.in" > "$work/bob.out" &
bob_pid=$!
exec 3> "$work/bob.in"
for _ in $(seq 100); do grep -q "ready" "$work/bob.out" 2>/dev/null && break; sleep 0.1; done
echo "bob:   $(grep ready "$work/bob.out" || echo 'did not start')"

# alice takes her commands on a pipe too, so that each follows the event
# it waits for: the capabilities, then the chat, closed once established.
waitfor() {  # file text
  for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
set +e
mkfifo "$work/alice.in"
"$cli" --settings "$work/alice.toml" < "$work/alice.in" > "$work/alice.out" &
alice_pid=$!
exec 4> "$work/alice.in"
waitfor "$work/alice.out" ready
echo "capabilities sip:bob@127.0.0.3" >&4
waitfor "$work/alice.out" "^capabilities"
echo "chat open sip:bob@127.0.0.3" >&4
waitfor "$work/alice.out" "chat 1 established"
echo "chat close 1" >&4
waitfor "$work/alice.out" "chat 1 closed"
echo "sm send dn=2 sip:bob@127.0.0.3 hello bob" >&4
waitfor "$work/alice.out" "sm_disposition .* delivered"
echo quit >&4
exec 4>&-
wait "$alice_pid"
alice=$?
alice_pid=""
sed 's/^/alice: /' "$work/alice.out"
grep -E "chat|sm_message" "$work/bob.out" | sed 's/^/bob:   /'
echo quit >&3
exec 3>&-
wait "$bob_pid"
bob=$?
bob_pid=""
set -e
echo "alice ended with $alice, bob with $bob (255 is the library's normal stop)"
[ "$alice" -eq 255 ] && [ "$bob" -eq 255 ]

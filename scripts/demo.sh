#!/usr/bin/env bash
# The demo: installs what is missing, builds the host program, and runs two
# of them in direct mode on loopback (no server): alice asks for bob's
# capabilities and prints what came back, opens a chat with bob with a first
# text, which bob accepts at once; both send texts with every delivery and
# display report, alice tells bob she is composing, and she closes the chat;
# alice sends bob a standalone message asking for its delivery notification,
# bob prints it, and alice hears it sent and delivered; alice sends bob a
# file, which bob takes at once (progress, transferred, compared byte for
# byte, delivered), then a larger one that bob cancels mid-way and alice
# sends again from where bob's partial ends; then both stop. Then
# Kamailio runs as a presence server on loopback: alice and bob register and
# publish through it, and alice prints bob's capabilities by presence. The
# library's stop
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
kam_pid=""
cleanup() {
  [ -n "$bob_pid" ] && kill "$bob_pid" 2>/dev/null || true
  [ -n "$alice_pid" ] && kill "$alice_pid" 2>/dev/null || true
  [ -n "$kam_pid" ] && kill "$kam_pid" 2>/dev/null || true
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
reports='dispositions = ["request-delivery", "request-display", "send-delivery", "send-display"]
auto_display = true'
settings alice 127.0.0.2 '"im", "ft", "sm"' "$reports" > "$work/alice.toml"
mkdir -p "$work/bob-files"
settings bob 127.0.0.3 '"im", "ft", "is", "sm"' "auto_accept = [\"chat\", \"ft\"]
$reports
[fs]
download_dir = \"$work/bob-files\"" > "$work/bob.toml"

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
echo "chat open sip:bob@127.0.0.3 hello bob" >&4
waitfor "$work/alice.out" "chat 1 established"
waitfor "$work/bob.out" "chat 1 message [0-9]*: hello bob"
echo "chat composing 1 on" >&4
waitfor "$work/bob.out" "chat 1 composing"
echo "chat send 1 how are you?" >&4
waitfor "$work/bob.out" "chat 1 message [0-9]*: how are you?"
echo "chat send 1 fine, thanks" >&3
waitfor "$work/alice.out" "chat 1 message [0-9]*: fine, thanks"
waitfor "$work/bob.out" "chat 1 message [0-9]* displayed"
for _ in $(seq 100); do [ "$(grep -c "chat 1 message [0-9]* displayed" "$work/alice.out")" -ge 2 ] && break; sleep 0.1; done
echo "chat close 1" >&4
waitfor "$work/alice.out" "chat 1 closed"
echo "sm send dn=2 sip:bob@127.0.0.3 hello bob" >&4
waitfor "$work/alice.out" "sm_disposition .* delivered"
# A file: bob takes it at once; alice hears it delivered.
head -c 5242880 /dev/urandom > "$work/photo.bin"
echo "ft send sip:bob@127.0.0.3 $work/photo.bin" >&4
waitfor "$work/bob.out" "ft 1 transferred"
waitfor "$work/alice.out" "ft 1 delivery status 1"
ft_ok=0
cmp "$work/photo.bin" "$work/bob-files/photo.bin" && echo "demo:  bob's photo.bin is byte-identical" || ft_ok=1
# A larger one, cancelled by bob mid-way and sent again from his partial.
head -c 134217728 /dev/urandom > "$work/big.bin"
echo "ft send sip:bob@127.0.0.3 $work/big.bin" >&4
waitfor "$work/bob.out" "ft 2 [0-9]* of 134217728 bytes"
echo "ft cancel 2" >&3
waitfor "$work/alice.out" "ft 2 \(closed\|transferred\)"
if [ -f "$work/bob-files/.big.bin.part" ]; then
  part=$(stat -c %s "$work/bob-files/.big.bin.part")
  echo "demo:  bob keeps $part bytes of big.bin; alice sends it again from there"
  echo "ft send sip:bob@127.0.0.3 $work/big.bin $part" >&4
  for _ in $(seq 600); do grep -q "ft 3 transferred" "$work/bob.out" && break; sleep 0.1; done
fi
cmp "$work/big.bin" "$work/bob-files/big.bin" && echo "demo:  bob's big.bin is byte-identical" || ft_ok=1
echo quit >&4
exec 4>&-
wait "$alice_pid"
alice=$?
alice_pid=""
sed 's/^/alice: /' "$work/alice.out"
grep -E "chat|sm_message|^ft [0-9]* (incoming|established|transferred|closed)" "$work/bob.out" | sed 's/^/bob:   /'
echo quit >&3
exec 3>&-
wait "$bob_pid"
bob=$?
bob_pid=""
set -e
echo "alice ended with $alice, bob with $bob (255 is the library's normal stop)"
[ "$alice" -eq 255 ] && [ "$bob" -eq 255 ] && [ "$ft_ok" -eq 0 ]

# Presence through Kamailio on loopback: its presence template with the
# db_text tables of the package, without a challenge.
proxy=127.0.0.4
proxy_port=5090
modules=/usr/lib/x86_64-linux-gnu/kamailio/modules
mkdir -p "$work/db" "$work/kam"
for t in version presentity active_watchers watchers xcap; do
  cp "/usr/share/kamailio/dbtext/kamailio/$t" "$work/db/$t"
done
sed -e "s|@ADDRESS@|$proxy|g" -e "s|@PORT@|$proxy_port|g" -e "s|@MPATH@|$modules/|g" \
    -e "s|@REALM@|rcs.example|g" -e "s|@DBDIR@|$work/db|g" -e "s|@DIGEST@|0|g" -e "s|@USER_PASSWORDS@||" \
    -e 's|@MODULES@|loadmodule "db_text.so"\nloadmodule "presence.so"\nloadmodule "presence_xml.so"|' \
    tests/integration/registrar/presence.cfg.in > "$work/kam/kamailio.cfg"
/usr/sbin/kamailio -f "$work/kam/kamailio.cfg" -DD -E -n 1 -P "$work/kam/kamailio.pid" -w "$work/kam" \
  > "$work/kam/kamailio.log" 2>&1 &
kam_pid=$!
# The hosts start once the server listens; their registration and
# publication may take some seconds.
waitlong() {  # file text
  for _ in $(seq 300); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
waitlong "$work/kam/kamailio.log" "Listening on"
presence_settings() {  # name address
  cat <<TOML
[identity]
public_user_id = "sip:$1@rcs.example"
private_user_id = "$1@rcs.example"
home_domain = "rcs.example"
password = "demo-$1"
[net]
local_address = "$2"
[sip]
outbound_proxy = "$proxy:$proxy_port"
registrar = "sip:rcs.example"
[log]
file = "$work/$1-presence.log"
[host]
name = "$1"
capabilities = ["im", "ft", "presence"]
auto_accept = ["presence"]
start_timeout_ms = 15000
[nv]
ims_operation_mode = 0
[presence]
volte_provisioned = 1
subscribe = 1
TOML
}
presence_settings alice 127.0.0.2 > "$work/alice-p.toml"
presence_settings bob 127.0.0.3 > "$work/bob-p.toml"
set +e
mkfifo "$work/bob-p.in" "$work/alice-p.in"
"$cli" --settings "$work/bob-p.toml" < "$work/bob-p.in" > "$work/bob-p.out" &
bob_pid=$!
exec 3> "$work/bob-p.in"
"$cli" --settings "$work/alice-p.toml" < "$work/alice-p.in" > "$work/alice-p.out" &
alice_pid=$!
exec 4> "$work/alice-p.in"
waitlong "$work/bob-p.out" "answer 200"
waitlong "$work/alice-p.out" "answer 200"
echo "presence query sip:bob@rcs.example" >&4
waitlong "$work/alice-p.out" "presence capabilities"
grep "presence capabilities" "$work/alice-p.out" | sed 's/^/alice: /'
echo quit >&4
exec 4>&-
wait "$alice_pid"
alice=$?
alice_pid=""
echo quit >&3
exec 3>&-
wait "$bob_pid"
bob=$?
bob_pid=""
kill "$kam_pid" 2>/dev/null
wait "$kam_pid" 2>/dev/null
kam_pid=""
set -e
echo "by presence: alice ended with $alice, bob with $bob"
[ "$alice" -eq 255 ] && [ "$bob" -eq 255 ]

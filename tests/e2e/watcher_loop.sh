#!/usr/bin/env bash
# Loop mode: two confirmations in one run, the chat re-read after each send so that nothing
# already on screen is taken for new, then a stop.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
write_profile '{"sent_after": "loop"}'
start_watching

chat "25-10 47+"
wait_log '^INFO WATCHING$'
expect_field state WATCHING
[ "$(field last_action | unstamped)" = "Message Sent: 25-10 47- ㅎㅈ" ] || fail "carried action"
expect_field last_quote "25-10 47+"
messages | grep -qF "source watermark reseed |" || fail "no re-seed after the send"

chat "25-10 46+"
for _ in $(seq 200); do [ "$(grep -c . "$perf_file")" = 3 ] && break; sleep 0.05; done
for _ in $(seq 100); do [ "$(messages | grep -cx 'INFO WATCHING')" = 2 ] && break; sleep 0.05; done
[ "$(messages | grep -c 'source watermark reseed |')" = 2 ] || fail "re-seeds: $(messages)"
"$desk" received notepad >"$dir/notepad"
[ "$(grep '^text: ' "$dir/notepad" | tr '\n' '|')" = "text: 25-10 47- ㅎㅈ|text: 25-10 46- ㅎㅈ|" ] \
  || fail "notepad: $(cat "$dir/notepad")"
[ "$(grep -c '^event: enter' "$dir/notepad")" = 2 ] || fail "enters: $(cat "$dir/notepad")"
[ "$(jq -r .event_detail "$audit_file" | unstamped | tr '\n' '|')" \
  = "Message Sent: 25-10 47- ㅎㅈ|Message Sent: 25-10 46- ㅎㅈ|" ] || fail "audit: $(cat "$audit_file")"
kill -0 "$watcher" || fail "the loop ended after a send"

touch "$data/watcher.stop"
expect_exit 0
expect_field state STOPPED
expect_field last_quote "25-10 46+"
echo ok

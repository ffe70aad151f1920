#!/usr/bin/env bash
# The console's start and stop endpoints and its background threads, across processes: the real
# `orvane --serve` with the simulated desktop and the admin-server double. A stop with no watch
# answers "stopped" and records nothing; a start without a profile is refused with the profile
# error and leaves the ERROR status; the policy poller and the audit uploader reach the admin
# server at start-up (which does not know this device: 401), and the shutdown makes one more
# upload after the SERVER "Stopped" record.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

"$build/orvane-adminsim" --plain --ready-file "$dir/adminsim.json" >"$dir/adminsim.log" 2>&1 &
console_pids+=($!)
for _ in $(seq 200); do [ -s "$dir/adminsim.json" ] && break; sleep 0.05; done
[ -s "$dir/adminsim.json" ] || fail "the admin-server double did not start"
admin_port="$(sed -n 's/.*"port": \([0-9]*\).*/\1/p' "$dir/adminsim.json")"
control_port="$(sed -n 's/.*"control_port": \([0-9]*\).*/\1/p' "$dir/adminsim.json")"
export VELMO_ADMIN_URL="http://127.0.0.1:$admin_port"
ingests() { curl -s "http://127.0.0.1:$control_port/control/state" | grep -o '"/api/audit/ingest"' | wc -l; }

start_console

request POST /api/start
[ "$status" = 401 ] || fail "start without the token: $status"
[ "$(cat "$dir/body")" = '{"error":"unauthorized"}' ] || fail "start without the token: $(cat "$dir/body")"

request POST /api/stop -H "x-velmo-token: $token" -d '{"ignored": true}'
[ "$status" = 200 ] || fail "stop: $status $(cat "$dir/body")"
[ "$(cat "$dir/body")" = '{"ok":true,"message":"stopped"}' ] || fail "stop: $(cat "$dir/body")"
! grep -q '"event": "STATUS"' "$data/audit.jsonl" || fail "a stop of no watch was recorded"
grep -q '"state": "STOPPED"' "$data/runtime_status.json" || fail "status after the stop"

request POST /api/start -H "x-velmo-token: $token"
[ "$status" = 400 ] || fail "start without a profile: $status $(cat "$dir/body")"
[ "$(cat "$dir/body")" = "{\"detail\":\"Profile not found: $data/profile.json\"}" ] ||
  fail "start without a profile: $(cat "$dir/body")"
grep -q '"state": "ERROR"' "$data/runtime_status.json" || fail "status after the refused start"

# Both threads have asked the admin server by now, or will shortly.
for _ in $(seq 200); do
  request GET /api/status
  grep -q '"audit_upload":{"ok":false' "$dir/body" && grep -q '"profile_sync":{"ok":false' "$dir/body" && break
  sleep 0.05
done
grep -q '"audit_upload":{"ok":false,[^}]*"error":"Admin HTTP 401: ' "$dir/body" ||
  fail "upload status: $(cat "$dir/body")"
grep -q '"profile_sync":{"ok":false,"pending":false,"message":"Admin HTTP 401: ' "$dir/body" ||
  fail "profile sync: $(cat "$dir/body")"

before="$(ingests)"
stop_console
[ "$stopped_status" = 0 ] || fail "console exited $stopped_status: $(cat "$dir/console.err")"
tail -n1 "$data/audit.jsonl" | grep -q '"event": "SERVER", "event_detail": "Stopped"' || fail "last record"
[ "$(ingests)" -gt "$before" ] || fail "no upload at shutdown"
grep -q '"pending": [1-9]' "$data/audit_upload_status.json" || fail "upload status: $(cat "$data/audit_upload_status.json")"
echo ok

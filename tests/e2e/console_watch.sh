#!/usr/bin/env bash
# The console's start and stop endpoints and its background threads, across processes: the real
# `orvane --serve` with the simulated desktop and the admin-server double over HTTPS. A stop with
# no watch answers "stopped" and records nothing; a start without a profile is refused with the
# profile error and leaves the ERROR status; the policy poller asks for an approved profile at
# start-up, the audit uploader sends the log, and the shutdown's last upload brings the SERVER
# "Stopped" record: in the end the server holds every record of the log once, and the cursor
# names the last.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"
source "$(dirname "${BASH_SOURCE[0]}")/lib/adminsim.bash"
start_adminsim
export VELMO_ADMIN_URL="$admin_url" VELMO_SIGNING_PUBLIC_KEY="$admin_public_key"
ids() { grep -oE '"event_id": ?"[^"]*"' | sed -E 's/.*"([^"]*)"$/\1/'; }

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
  grep -q '"audit_upload":{"ok":true,"last_upload_at"' "$dir/body" &&
    grep -q '"profile_sync":{"ok":true' "$dir/body" && break
  sleep 0.05
done
grep -q '"audit_upload":{"ok":true,"last_upload_at":[0-9.]*,"last_event_id":"' "$dir/body" ||
  fail "upload status: $(cat "$dir/body")"
grep -qE '"profile_sync":\{"ok":true,"pending":true,"message":"waiting for Admin approval","checked_at":"[0-9-]{10}T[0-9:]{8}[+-][0-9:]{5}"\}' "$dir/body" ||
  fail "profile sync: $(cat "$dir/body")"

stop_console
[ "$stopped_status" = 0 ] || fail "console exited $stopped_status: $(cat "$dir/console.err")"
tail -n1 "$data/audit.jsonl" | grep -q '"event": "SERVER", "event_detail": "Stopped"' || fail "last record"
admin_control /control/state
[ "$(ids <"$dir/admin_answer")" = "$(ids <"$data/audit.jsonl")" ] ||
  fail "the server holds $(ids <"$dir/admin_answer" | wc -l) records, the log $(ids <"$data/audit.jsonl" | wc -l)"
[ "$(cat "$data/audit_cursor.txt")" = "$(ids <"$data/audit.jsonl" | tail -n1)" ] || fail "cursor"
echo "ok: $(ids <"$data/audit.jsonl" | wc -l) records uploaded"

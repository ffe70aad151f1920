#!/usr/bin/env bash
# The console's access log never holds up serving. With its standard output a pipe that nobody
# reads, thousands of answered (and refused) requests later the trader's status request is
# still answered at once; when that pipe's reader goes away, the console goes on serving
# instead of dying by SIGPIPE, and once stopped it has written its SERVER "Stopped" record.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/console.bash"

# A reader that holds the pipe open and never reads from it.
mkfifo "$dir/out.pipe"
sleep 600 <"$dir/out.pipe" &
reader=$!
console_pids+=("$reader")  # ended on exit with the consoles
start_console console "$dir/out.pipe"

status_answered() {  # WHAT: the trader's status request answers 200 within a second
  local got
  got="$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 5 "$base/api/status" || true)"
  [ "${got%% *}" = 200 ] && awk -v t="${got#* }" 'BEGIN { exit !(t < 1.0) }' \
    || fail "$1: status answered '$got'"
}

# Far more access lines than the pipe holds: answers from the handler (404) and refusals from
# the guard (403), which are logged by the thread that reads requests.
urls=()
for _ in $(seq 1500); do urls+=("$base/none"); done
timeout 60 curl -s --max-time 10 "${urls[@]}" >/dev/null || fail "the requests were not all answered"
timeout 60 curl -s --max-time 10 -H 'Host: evil.example' "${urls[@]}" >/dev/null ||
  fail "the refused requests were not all answered"
status_answered "with the output not read"

# The reader goes away: the console's next lines fail to be written, and it serves on.
kill "$reader"
wait "$reader" 2>/dev/null || true
timeout 30 curl -s --max-time 10 "${urls[@]:0:200}" >/dev/null || fail "requests after the reader left"
kill -0 "$console" 2>/dev/null || fail "the console ended when its output's reader went away"
status_answered "after the reader left"

stop_console
[ "$stopped_status" = 0 ] || fail "the console exited $stopped_status"
tail -n1 "$data/audit.jsonl" | grep -q '"event": "SERVER", "event_detail": "Stopped"' ||
  fail "no Stopped record: $(tail -n2 "$data/audit.jsonl")"
echo "console_stalled_output: ok"

#!/usr/bin/env bash
# The console's audit uploader against the admin-server double over HTTPS, measured from
# outside through /proc: a data folder whose audit log holds RECORDS records of the size the
# watcher writes, none uploaded yet, and `orvane --serve` started on it with VELMO_ADMIN_URL.
#
#   first pass   the uploader thread's CPU time for the pass that sends every record, and the
#                console's peak resident memory (VmHWM) once its outcome is recorded;
#   later passes a console started on the same log with every record uploaded, one record
#                appended before each pass (every 10 s): the thread's CPU time per pass, the log
#                read from the cursor's place on and the request included.
#
#   bench/audit_uploader.sh BUILD_DIR [RECORDS] [PASSES]   (100000 records, 3 passes)
set -euo pipefail
build="$(cd "$1" && pwd)"
records="${2:-100000}"
passes="${3:-3}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v jq >/dev/null || { echo "jq is missing: run scripts/setup" >&2; exit 1; }
dir="$(mktemp -d)"
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$root/tests/e2e/lib/console.bash"
trap 'for p in "${console_pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
source "$root/tests/e2e/lib/adminsim.bash"
source "$root/bench/stats.sh"
start_adminsim

# Records shaped as the watcher's STATUS records (about 560 bytes each), each event id distinct.
record() {  # FIRST COUNT
  awk -v first="$1" -v n="$2" -v dev="$device_id" 'BEGIN {
    for (i = first; i < first + n; i++)
      printf "{\"event_id\": \"%08x-0000-4000-8000-%012x\", \"timestamp\": \"2026-12-17T09:15:02+09:00\", \"event\": \"STATUS\", \"event_detail\": \"(09:15:02) Quote Skipped\", \"detail\": {\"state\": \"WATCHING\", \"target\": \"25-10\", \"quantity\": 100, \"looking_for\": \"BID\", \"threshold\": 0.0, \"last_quote\": \"25-10 47+\", \"last_output\": -20000.0, \"last_action\": \"(09:15:02) Quote Skipped\", \"total_ms\": 3.1, \"excel_ms\": 1.2, \"send_ms\": 1.5, \"mode\": 2, \"raw_line\": \"김대리 (09:15): 25-10 47+\", \"sent_message\": \"25-10 47+ ㅎㅈ\"}, \"name\": \"Desk A\", \"device_id\": \"%s\", \"engine_version\": \"0.3.9\"}\r\n", i, i, dev
  }'
}
record 0 "$records" >"$data/audit.jsonl"
echo "audit log: $records records, $(du -h "$data/audit.jsonl" | cut -f1); load averages $(bench_load)"

export VELMO_ADMIN_URL="$admin_url"
uploader_cpu_ns() {  # the CPU time of the console's "audit-uploader" thread
  local t
  for t in /proc/"$console"/task/*; do
    if [ "$(cat "$t/comm")" = audit-uploader ]; then awk '{print $1}' "$t/schedstat"; fi
  done
}
last_id() { jq -r '.last_event_id // empty' "$data/audit_upload_status.json" 2>/dev/null || true; }
id_of() { printf '%08x-0000-4000-8000-%012x' "$1" "$1"; }

# The first pass, with every record pending: its outcome as the status records it (the double
# may take longer to answer so large a batch than the client waits), the thread's CPU time and
# the console's peak memory.
start_console
for _ in $(seq 2400); do [ -s "$data/audit_upload_status.json" ] && break; sleep 0.05; done
echo "first pass: uploader cpu $(awk '{printf "%.1f", $1 / 1e6}' <<<"$(uploader_cpu_ns)") ms," \
     "console peak memory $(awk '/^VmHWM/ {printf "%.1f MB", $2 / 1024}' /proc/"$console"/status);" \
     "status: $(jq -c '{ok, accepted, duplicates, pending, error}' "$data/audit_upload_status.json")"
kill -9 "$console"
wait "$console" 2>/dev/null || true

# Later passes: a console started on a log whose records are all uploaded (the cursor names the
# last), one record appended before each pass.
tail -n1 "$data/audit.jsonl" | jq -r .event_id | tr -d '\n' >"$data/audit_cursor.txt"
rm -f "$data/audit_upload_status.json"
start_console
for _ in $(seq 2400); do [ -s "$data/audit_upload_status.json" ] && break; sleep 0.05; done
echo "console start: the first pass looks for the cursor through the whole log:" \
     "uploader cpu $(awk '{printf "%.1f", $1 / 1e6}' <<<"$(uploader_cpu_ns)") ms"
for i in $(seq "$passes"); do
  before="$(uploader_cpu_ns)"
  record $((records + i)) 1 >>"$data/audit.jsonl"
  for _ in $(seq 600); do [ "$(last_id)" = "$(id_of $((records + i)))" ] && break; sleep 0.05; done
  [ "$(last_id)" = "$(id_of $((records + i)))" ] || fail "pass $i: $(cat "$data/audit_upload_status.json")"
  echo $(($(uploader_cpu_ns) - before))
done | awk '{ print $1 / 1e6 }' >"$dir/passes.txt"
echo "pass with one record pending: uploader cpu $(bench_spread " ms" <"$dir/passes.txt")"
echo "console memory now $(awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' /proc/"$console"/status); load averages $(bench_load)"

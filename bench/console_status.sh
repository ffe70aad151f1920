#!/usr/bin/env bash
# The console under load: GET /api/status driven by wrk against a Release `orvane --serve` while
# a watch runs on the simulated desktop's demo desk in loop mode and a quote that meets the rule
# arrives every 1.5 s, each of which must still be confirmed. Three runs of SECONDS each: about
# 200 requests per second (one connection pausing 5 ms between requests), about 2000 (ten such
# connections), and as fast as the console answers (ten connections, no pause), which shows
# where it saturates. Prints wrk's latency distribution and rate for each, the quotes put and
# confirmed, and the machine's load. Goal: a 99th percentile under 5 ms at 200 requests per
# second, and saturation above 2000.
#
#   bench/console_status.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup" >&2; exit 1; }
source "$root/bench/lib.sh"
export ORVANE_CONSOLE_PORT=$((20000 + RANDOM % 40000))

bench_start_desk "$build" "$root"
desk call excel.set_recalc_delay '{"seconds": 0}' >/dev/null
"$build/orvane" --serve >"$work/console.out" 2>"$work/console.err" &
bench_pids+=($!)
base="http://127.0.0.1:$ORVANE_CONSOLE_PORT"
for _ in $(seq 200); do curl -s -o /dev/null "$base/api/status" && break; sleep 0.05; done
token="$(cat "$data/web_token.txt")"

# The demo desk's profile, saved and applied by the console itself (development, no admin
# server), in loop mode; then a watch on it, which polls the demo chat for the whole run.
profile='{"profile_name": "Desk A", "instrument": "25-10", "looking_for": "BID",
  "required_qty": 100, "threshold": 0, "threshold_op": "<=",
  "excel_workbook": "C:\\Users\\trader\\Documents\\BondDesk.xlsx", "excel_sheet": "Pricing",
  "yield_input_cell": "C7", "pnl_cell": "F7", "yield_prefix": 3, "mode": 2,
  "velmo_chat_title": "Bond Desk", "sent_after": "loop",
  "message_template": "{instrument} {confirm_token}"}'
curl -s -X POST -H "x-velmo-token: $token" -H 'content-type: application/json' \
  --data "$profile" "$base/api/profile" >/dev/null
curl -s -X POST -H "x-velmo-token: $token" "$base/api/start" >/dev/null
for _ in $(seq 100); do
  curl -s "$base/api/status" | grep -q '"WATCHING"' && break
  sleep 0.1
done
curl -s "$base/api/status" | grep -q '"WATCHING"' || { echo "the watch did not start" >&2; exit 1; }

# Quotes every 1.5 s while wrk runs: each a new line that meets the rule.
put=0
feed() {  # SECONDS FIRST
  local n="$2"
  local end=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$end" ]; do
    n=$((n + 1))
    desk call chat.append "$(printf '{"room": "Bond Desk", "sender": "kim", "time": "11:%02d:%02d", "text": "25-10 47+"}' $((n / 60 % 60)) $((n % 60)))" >/dev/null
    echo "$n" >"$work/put"
    sleep 1.5
  done
}
confirmed() { tr -d "\r" <"$data/logs/watcher.log" | grep -c " SENT$" || true; }

cat >"$work/pace.lua" <<'LUA'
function delay() return 5 end
LUA
run() {  # LABEL WRK-ARGS...
  local label="$1"; shift
  echo "== $label; load averages $(bench_load)"
  feed "$seconds" "$put" &
  local feeder=$!
  wrk --latency -d"${seconds}s" "$@" "$base/api/status" | sed -n '/Latency Distribution/,/Transfer/p'
  wait "$feeder"
  put="$(cat "$work/put")"
  sleep 2  # the last quote's send
}
run "about 200 requests/s" -t1 -c1 -s "$work/pace.lua"
run "about 2000 requests/s" -t2 -c10 -s "$work/pace.lua"
run "as fast as it answers" -t2 -c10
echo "quotes put: $put, confirmed: $(confirmed); state: $(curl -s "$base/api/status" | jq -r .state)"
[ "$(confirmed)" = "$put" ] || { echo "not every quote was confirmed" >&2; exit 1; }

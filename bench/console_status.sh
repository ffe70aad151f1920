#!/usr/bin/env bash
# Latency of GET /api/status at about 200 requests per second, measured with wrk against a
# Release `orvane --serve`, while the simulated desktop runs the demo scenario and, where this
# build has the watcher, a watch runs on it. Prints wrk's latency distribution; the goal is a
# 99th percentile under 5 ms.
#
#   bench/console_status.sh BUILD_DIR [SECONDS]
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/setup" >&2; exit 1; }

dir="$(mktemp -d)"
export ORVANE_SIMDESK_SOCKET="$dir/desk.sock" LOCALAPPDATA="$dir/local" HOME="$dir/home"
export ORVANE_CONSOLE_PORT=$((20000 + RANDOM % 40000))
unset VELMO_ADMIN_URL VELMO_DEPLOY_MODE
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"' EXIT

"$build/orvane-simdesk" serve >"$dir/desk.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do "$build/orvane-simdesk" call methods >/dev/null 2>&1 && break; sleep 0.05; done
"$build/orvane-simdesk" load "$root/tools/simdesk/scenarios/demo.json" >/dev/null

"$build/orvane" --serve >"$dir/console.out" 2>"$dir/console.err" &
pids+=($!)
base="http://127.0.0.1:$ORVANE_CONSOLE_PORT"
for _ in $(seq 200); do curl -s -o /dev/null "$base/api/status" && break; sleep 0.05; done
token="$(cat "$LOCALAPPDATA/Orvane-dev/web_token.txt")"

# The demo desk's profile, saved and applied by the console itself (development, no admin
# server), in loop mode; then a watch on it, which polls the demo chat for the whole run.
profile='{"profile_name": "Desk A", "instrument": "25-10", "looking_for": "BID",
  "required_qty": 100, "threshold": 0, "threshold_op": "<=",
  "excel_workbook": "C:\\Users\\trader\\Documents\\BondDesk.xlsx", "excel_sheet": "Pricing",
  "yield_input_cell": "C7", "pnl_cell": "F7", "yield_prefix": 3, "mode": 2,
  "velmo_chat_title": "Bond Desk", "sent_after": "loop",
  "message_template": "{instrument} {confirm_token}"}'
echo "profile: $(curl -s -X POST -H "x-velmo-token: $token" -H 'content-type: application/json' \
  --data "$profile" "$base/api/profile" | head -c 80)"
echo "start: $(curl -s -X POST -H "x-velmo-token: $token" "$base/api/start")"
for _ in $(seq 100); do
  curl -s "$base/api/status" -H "x-velmo-token: $token" | grep -q '"WATCHING"' && break
  sleep 0.1
done
echo "state before: $(curl -s -H "x-velmo-token: $token" "$base/api/status" | head -c 120)"

# One connection that waits 5 ms before each request: about 200 requests per second.
cat >"$dir/pace.lua" <<'LUA'
function delay() return 5 end
LUA
wrk -t1 -c1 -d"${seconds}s" --latency -s "$dir/pace.lua" "$base/api/status"
echo "state after: $(curl -s -H "x-velmo-token: $token" "$base/api/status" | head -c 120)"

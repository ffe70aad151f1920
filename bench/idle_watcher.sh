#!/usr/bin/env bash
# The idle watcher's cost, measured from outside through /proc: `orvane --run-profile` watching
# the demo desktop's chat at the default 0.3 s poll with no quotes arriving, against the
# simulated desktop daemon. Prints the watcher's CPU use over the window (percent of one core)
# and its resident memory (now and at its peak).
#
# usage: bench/idle_watcher.sh BUILD_DIR [SECONDS]   (BUILD_DIR: a Release build; SECONDS: 60)
set -euo pipefail
build="$(cd "$1" && pwd)"
seconds="${2:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
export ORVANE_SIMDESK_SOCKET="$work/desk.sock" LOCALAPPDATA="$work/local" HOME="$work/home"
export VELMO_DEPLOY_MODE=dev
unset VELMO_ADMIN_URL
desk="$build/orvane-simdesk"
"$desk" serve >"$work/daemon.log" 2>&1 &
daemon=$!
watcher=""
trap 'kill $watcher $daemon 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 200); do "$desk" call methods >/dev/null 2>&1 && break; sleep 0.05; done
"$desk" load "$root/tools/simdesk/scenarios/demo.json" >/dev/null

data="$LOCALAPPDATA/Orvane-dev"
mkdir -p "$data"
cat >"$data/profile.json" <<'JSON'
{"profile_name": "Bench", "profile_version": 1, "profile_schema_version": 2, "instrument": "25-10",
 "looking_for": "BID", "required_qty": 100, "threshold": 0, "threshold_op": "<=",
 "excel_workbook": "C:\\Users\\trader\\Documents\\BondDesk.xlsx", "excel_sheet": "Pricing",
 "yield_input_cell": "C7", "pnl_cell": "F7", "yield_prefix": 3.0, "mode": 2,
 "velmo_chat_title": "Bond Desk", "sent_after": "one-shot"}
JSON
"$build/orvane" --run-profile >"$work/watcher.out" 2>&1 &
watcher=$!
for _ in $(seq 200); do grep -q "source watermark |" "$data/logs/watcher.log" 2>/dev/null && break; sleep 0.05; done
grep -q "source watermark |" "$data/logs/watcher.log" || { cat "$work/watcher.out"; exit 1; }
sleep 1  # past the start-up

# CPU time in nanoseconds, summed over the process's threads (schedstat's run time).
cpu_ns() { cat /proc/"$watcher"/task/*/schedstat | awk '{s += $1} END {printf "%d", s}'; }
t0="$(date +%s.%N)"; c0="$(cpu_ns)"
sleep "$seconds"
t1="$(date +%s.%N)"; c1="$(cpu_ns)"
rss="$(awk '/^VmRSS/ {print $2}' "/proc/$watcher/status")"
hwm="$(awk '/^VmHWM/ {print $2}' "/proc/$watcher/status")"
awk -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" -v rss="$rss" -v hwm="$hwm" 'BEGIN {
  printf "idle watcher over %.1f s: cpu %.3f %% of one core, rss %.1f MB (peak %.1f MB)\n",
         t1 - t0, 100 * c / 1e9 / (t1 - t0), rss / 1024, hwm / 1024 }'
kill -0 "$watcher" || { echo "the watcher ended: $(cat "$work/watcher.out")"; exit 1; }

# Sourced by the measurement scripts: a private simulated-desktop daemon with the demo desk, the
# data folder, the demo profile and a watcher, all stopped and removed on exit. Sets work, data,
# desk_bin and watcher; `desk` runs the daemon's command line.
work="$(mktemp -d)"
export ORVANE_SIMDESK_SOCKET="$work/desk.sock" LOCALAPPDATA="$work/local" HOME="$work/home"
export VELMO_DEPLOY_MODE=dev
unset VELMO_ADMIN_URL
data="$LOCALAPPDATA/Orvane-dev"
bench_pids=()
watcher=""
trap 'for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

desk() { "$desk_bin" "$@"; }

bench_start_desk() {  # BUILD_DIR ROOT
  desk_bin="$1/orvane-simdesk"
  "$desk_bin" serve >"$work/daemon.log" 2>&1 &
  bench_pids+=($!)
  for _ in $(seq 200); do desk call methods >/dev/null 2>&1 && break; sleep 0.05; done
  desk load "$2/tools/simdesk/scenarios/demo.json" >/dev/null
}

# The chat pane's text replaced by `chars` characters of chat about another instrument, in lines
# of 40 characters (each distinct), ahead of the demo's lines.
bench_fill_history() {  # CHARS
  awk -v chars="$1" 'BEGIN {
      n = int(chars / 40)
      for (i = 0; i < n; i++) printf "김대리 (09:15:02): 24-05 45+ 100억 #%06d\r\n", i
    }' >"$work/history.txt"
  jq -Rs '{steps: [{method: "chat.set_text", args: {room: "Bond Desk", text: .}}]}' \
    "$work/history.txt" >"$work/history.json"
  desk load "$work/history.json" >/dev/null
}

# The demo desk's profile, applied as it stands (development mode, no admin server).
bench_write_profile() {  # one-shot|loop
  mkdir -p "$data"
  cat >"$data/profile.json" <<JSON
{"profile_name": "Bench", "profile_version": 1, "profile_schema_version": 2, "instrument": "25-10",
 "looking_for": "BID", "required_qty": 100, "threshold": 0, "threshold_op": "<=",
 "excel_workbook": "C:\\\\Users\\\\trader\\\\Documents\\\\BondDesk.xlsx", "excel_sheet": "Pricing",
 "yield_input_cell": "C7", "pnl_cell": "F7", "yield_prefix": 3.0, "mode": 2,
 "velmo_chat_title": "Bond Desk", "sent_after": "$1"}
JSON
}

# Starts `orvane --run-profile` and waits until it watches.
bench_start_watcher() {  # BUILD_DIR
  "$1/orvane" --run-profile >"$work/watcher.out" 2>&1 &
  watcher=$!
  bench_pids+=("$watcher")
  for _ in $(seq 400); do
    grep -q "source watermark |" "$data/logs/watcher.log" 2>/dev/null && break
    sleep 0.05
  done
  grep -q "source watermark |" "$data/logs/watcher.log" || { cat "$work/watcher.out"; exit 1; }
}

source "$(dirname "${BASH_SOURCE[0]}")/stats.sh"

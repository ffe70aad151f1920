# Sourced by the watcher's end-to-end scripts after simdesk_daemon.bash: the demo desktop (the
# messenger's "Bond Desk" room, Notepad, BondDesk.xlsx whose F7 = -1000000 * C7 + 3450000), a
# private data folder of the dev deploy mode holding an applied profile, and helpers to run
# `orvane --run-profile` as its own process and read what it left behind.
export LOCALAPPDATA="$dir/local" HOME="$dir/home" VELMO_DEPLOY_MODE=dev
unset VELMO_ADMIN_URL VELMO_SIGNING_PUBLIC_KEY VELMO_SIGNING_PRIVATE_KEY
data="$LOCALAPPDATA/Orvane-dev"
status_file="$data/runtime_status.json"
audit_file="$data/audit.jsonl"
log_file="$data/logs/watcher.log"
perf_file="$data/logs/sent_perf.csv"
book='C:\Users\trader\Documents\BondDesk.xlsx'
mkdir -p "$data"
"$desk" load "$root/tools/simdesk/scenarios/demo.json" >/dev/null || fail "demo scenario"

# A mode 2 one-shot profile watching 25-10 for BID quotes, triggering at P&L <= 0; a JSON
# object given as $1 replaces fields.
write_profile() {
  jq -n --argjson over "${1:-{\}}" '{
    profile_name: "Desk A", profile_version: 3, profile_schema_version: 2, trader_id: "t1",
    instrument: "25-10", looking_for: "BID", required_qty: 100, threshold: 0, threshold_op: "<=",
    excel_workbook: "C:\\Users\\trader\\Documents\\BondDesk.xlsx", excel_sheet: "Pricing",
    yield_input_cell: "C7", pnl_cell: "F7", yield_prefix: 3.0, yield_prefix_cell: "", mode: 2,
    velmo_chat_title: "Bond Desk", sent_after: "one-shot",
    message_template: "{instrument} {confirm_token} ㅎㅈ"} + $over' >"$data/profile.json"
}

# Starts the watcher in the background; its output goes to $dir/watcher.out.
start_watcher() {
  "$build/orvane" --run-profile >"$dir/watcher.out" 2>&1 &
  watcher=$!
}
# Waits for the watcher to end and checks its exit status.
expect_exit() {  # status [seconds]
  local limit=$(( ${2:-20} * 20 ))
  for _ in $(seq "$limit"); do kill -0 "$watcher" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$watcher" 2>/dev/null && { kill "$watcher"; fail "watcher still running: $(tail -5 "$log_file")"; }
  set +e; wait "$watcher"; local got=$?; set -e
  [ "$got" = "$1" ] || fail "watcher exited $got, not $1: $(cat "$dir/watcher.out")"
}
# Waits until a log message (the time stamp dropped) matches the extended regular expression.
wait_log() {  # regex [seconds]
  local limit=$(( ${2:-20} * 20 ))
  for _ in $(seq "$limit"); do
    [ -f "$log_file" ] && messages | grep -Eq "$1" && return 0
    sleep 0.05
  done
  fail "no log line matching '$1': $(cat "$log_file" 2>/dev/null)"
}
# Starts the watcher and waits until it watches the chat with its watermark set: a new
# watermark line, as the log keeps those of earlier runs.
start_watching() {
  local before=0
  [ -f "$log_file" ] && before="$(messages | grep -c '^INFO source watermark |' || true)"
  start_watcher
  for _ in $(seq 400); do
    [ -f "$log_file" ] && [ "$(messages | grep -c '^INFO source watermark |' || true)" -gt "$before" ] \
      && return 0
    sleep 0.05
  done
  fail "the watcher set no watermark: $(cat "$log_file" 2>/dev/null)"
}
chat() {  # text: a chat line from 박과장 in the watched room
  "$desk" chat --room "Bond Desk" --sender 박과장 --time 09:20:00 --text "$1"
}
field() { jq -r ".$1" "$status_file"; }           # a field of the runtime status
audit_count() { [ -f "$audit_file" ] && grep -c . "$audit_file" || echo 0; }
last_audit() { tail -n 1 "$audit_file"; }
# The log's messages (time stamp dropped), CR removed.
messages() { sed -e 's/\r$//' -e 's/^[0-9-]* [0-9:]* //' "$log_file"; }
expect_field() {  # key value (a number compares as a number: 10000.0 is 10000)
  local got; got="$(field "$1")"
  if [[ "$2" =~ ^-?[0-9]+(\.[0-9]+)?$ ]]; then
    jq -e ".$1 == $2" "$status_file" >/dev/null || fail "status $1 is '$got', not $2"
  else
    [ "$got" = "$2" ] || fail "status $1 is '$got', not '$2': $(cat "$status_file")"
  fi
}
# The text of a stamped action, "(HH:MM:SS) " dropped.
unstamped() { cut -c12-; }
# The ERROR exit: exit status 1, then what check_error checks.
expect_error_exit() {  # message [log-prefix]
  expect_exit 1
  check_error "$@"
}
# What an ended run's error left: the status, the log line, the audit record, no pid file.
check_error() {  # message [log-prefix]
  expect_field state ERROR
  expect_field last_error null
  [ "$(field last_action | unstamped)" = "Error: $1" ] || fail "last action: $(field last_action)"
  messages | grep -qxF "ERROR ${2:-ERROR | }$1" || fail "no ERROR line for '$1': $(messages | tail -5)"
  [ "$(last_audit | jq -r .event_detail | unstamped)" = "Error: $1" ] \
    || fail "audit record: $(last_audit)"
  [ ! -e "$data/watcher.pid" ] || fail "pid file left behind"
}
# A fresh demo desktop and data folder, for the next run of a script with several.
restart_desk() {
  kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true
  rm -f "$ORVANE_SIMDESK_SOCKET"
  "$desk" serve >>"$dir/daemon.log" 2>&1 &
  daemon=$!
  for _ in $(seq 200); do "$desk" call methods >/dev/null 2>&1 && break; sleep 0.05; done
  "$desk" load "$root/tools/simdesk/scenarios/demo.json" >/dev/null || fail "demo scenario"
  rm -rf "$LOCALAPPDATA"; mkdir -p "$data"
}
pid_of() { "$desk" windows | jq -r "[.[] | select(.image == \"$1\")][0].pid"; }
end_process() { "$desk" call desktop.end_process "{\"pid\": $(pid_of "$1")}" >/dev/null; }
# The message of the run's error, from its status.
error_message() { field last_action | unstamped | sed 's/^Error: //'; }
# Holds the process still (SIGSTOP) between two of its status writes: held in the middle of one,
# it would hold the status lock, and every other writer of the status would wait for it.
hold_between_status_writes() {  # pid
  local attempt inode
  for attempt in $(seq 101); do
    [ "$attempt" -le 100 ] || fail "process $1 was always held in the middle of a status write"
    kill -STOP "$1"
    until [ "$(ps -o state= -p "$1")" = T ]; do sleep 0.01; done
    inode="$(stat -c %i "$status_file.lock" 2>/dev/null)" || return 0
    grep -q ":$inode " /proc/locks || return 0
    kill -CONT "$1"
    sleep 0.02
  done
}

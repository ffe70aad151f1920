#!/usr/bin/env bash
# The program's command line, and the watcher's refusals before it watches anything: no desktop
# to drive, and no applied profile.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/watcher.bash"
orvane="$build/orvane"

expect_status 2 "$orvane"
grep -qx "usage: orvane \[-h\] \[--run-profile\] \[--serve\]" "$dir/out" || fail "help: $(cat "$dir/out")"
grep -qx "  --run-profile" "$dir/out" || fail "help lists the options"
[ ! -s "$dir/err" ] || fail "no option wrote to standard error"
expect_status 0 "$orvane" -h
grep -q "^options:" "$dir/out" || fail "-h help"
expect_status 2 "$orvane" --run-profile extra
[ ! -s "$dir/out" ] || fail "a refused argument wrote to standard output"
grep -qx "orvane: error: unrecognized arguments: extra" "$dir/err" || fail "refusal: $(cat "$dir/err")"
expect_status 2 "$orvane" --serve=1
# Both flags: the console runs (it answers on its port), not the watcher. A port that another
# program took before the console bound it is tried again on another.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  LOCALAPPDATA="$dir/both" ORVANE_CONSOLE_PORT=$port "$orvane" --run-profile --serve >"$dir/out" 2>"$dir/err" &
  both=$!
  for _ in $(seq 400); do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/status" && break
    kill -0 "$both" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "could not bind" "$dir/err" || break
  wait "$both" || true
done
curl -s -o /dev/null "http://127.0.0.1:$port/api/status" || fail "both flags: no console: $(cat "$dir/err")"
kill -TERM "$both"; wait "$both" || true

# Without the simulated desktop this build has no desktop to watch: one line, status 1.
write_profile
(unset ORVANE_SIMDESK_SOCKET; expect_status 1 "$orvane" --run-profile)
[ "$(wc -l <"$dir/err")" = 1 ] || fail "not one line: $(cat "$dir/err")"
grep -q "ORVANE_SIMDESK_SOCKET" "$dir/err" || fail "desktop message: $(cat "$dir/err")"
[ ! -e "$status_file" ] || fail "the refused watcher wrote a status"

# No applied profile: only a minimal ERROR status; no log, no audit record, no pid file.
rm "$data/profile.json"
expect_status 1 "$orvane" --run-profile
expect_field state ERROR
[ "$(field last_action | unstamped)" = "Error: Profile not found: $data/profile.json" ] \
  || fail "last action: $(field last_action)"
[ "$(jq -c '[.instrument, .watcher_pid, .profile_version, .engine_version]' "$status_file")" \
  = '["",null,null,"0.3.9"]' ] || fail "minimal status: $(cat "$status_file")"
[ ! -e "$audit_file" ] && [ ! -e "$log_file" ] && [ ! -e "$data/watcher.pid" ] \
  || fail "files left by a run without a profile"
echo ok

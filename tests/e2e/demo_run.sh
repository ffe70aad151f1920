#!/usr/bin/env bash
# scripts/demo as a newcomer follows its output: it prints the console's address, has a signed
# profile for its desk applied so that a start works at once, and prints one chat line that ends
# in a confirmation in Notepad and the line that shows it. Every run has its own folder, whatever
# the shell exported from an earlier one; a taken port is named with the variable that moves it;
# Ctrl+C ends the console and everything the demo started. The build step is skipped: the demo
# runs the programs of this build folder.
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$(mktemp -d)"
demo=""
cleanup() {
  if [ -n "$demo" ] && kill -0 "$demo" 2>/dev/null; then
    kill -INT -- "-$demo" 2>/dev/null || true
    sleep 5
    kill -KILL -- "-$demo" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$dir/out" ] && cat "$dir/out" >&2; exit 1; }

mkdir "$dir/bin"
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/cmake"
chmod +x "$dir/bin/cmake"
port=$((20000 + RANDOM % 40000))

# What an earlier run left exported in the shell: its socket, its data folder and an admin link.
mkdir -p "$dir/old/local/Orvane-dev"
echo '{"stale": true}' >"$dir/old/local/Orvane-dev/profile.json"
run_demo() {
  # The demo's own process group, with Ctrl+C's signal at its default (a shell's background job
  # ignores it), as in a terminal.
  PATH="$dir/bin:$PATH" ORVANE_DEMO_BUILD_DIR="$build" ORVANE_CONSOLE_PORT=$port \
    ORVANE_SIMDESK_SOCKET="$dir/old/simdesk.sock" LOCALAPPDATA="$dir/old/local" \
    VELMO_ADMIN_URL="http://127.0.0.1:9" VELMO_DEPLOY_MODE=pilot \
    setsid env --default-signal=INT "$root/scripts/demo" >"$1" 2>&1 &
}
# The port was free when picked; another program may take it before the console binds it. The
# demo then says so and ends: the test tries again on another port.
for attempt in $(seq 5); do
  run_demo "$dir/out"
  demo=$!
  for _ in $(seq 1200); do
    grep -q "^Ctrl+C here stops" "$dir/out" && break
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^Ctrl+C here stops" "$dir/out" && break
  kill -0 "$demo" 2>/dev/null && fail "the demo did not get ready"
  wait "$demo" || true
  demo=""
  grep -q "could not bind 127.0.0.1:$port" "$dir/out" || fail "the demo ended early"
  kept="$(sed -n 's/^The demo.s logs and data stay in //p' "$dir/out")"
  [ -n "$kept" ] && rm -rf "$kept"
  port=$((20000 + RANDOM % 40000))
done
[ -n "$demo" ] || fail "no free port in five tries"

url="http://127.0.0.1:$port/"
grep -qx "  1. Open $url in your browser." "$dir/out" || fail "no address to open"
chat="$(sed -n 's/^ *\(ORVANE_SIMDESK_SOCKET=.* chat .*\)$/\1/p' "$dir/out")"
received="$(sed -n 's/^ *\(ORVANE_SIMDESK_SOCKET=.* received notepad\)$/\1/p' "$dir/out")"
[ -n "$chat" ] && [ -n "$received" ] || fail "no chat or received line"
socket="$(sed 's/^ORVANE_SIMDESK_SOCKET=\([^ ]*\) .*/\1/' <<<"$chat")"
case "$socket" in "$dir/old/"*) fail "the demo reused the exported socket $socket" ;; esac
run="$(dirname "$socket")"
[ "$(cat "$dir/old/local/Orvane-dev/profile.json")" = '{"stale": true}' ] ||
  fail "the demo wrote into the exported data folder"

# The page as the browser gets it: a signed profile, and the token the page sends back.
curl -sf "${url}api/status" | grep -q '"authorized":true' || fail "no signed profile applied"
token="$(curl -sf "$url" | sed -n 's/.*name="velmo-token" content="\([^"]*\)".*/\1/p')"
[ -n "$token" ] || fail "no token on the page"
state() { curl -sf "${url}api/status" | sed -n 's/.*"state":"\([A-Z_]*\)".*/\1/p'; }
wait_state() {
  for _ in $(seq 300); do [ "$(state)" = "$1" ] && return 0; sleep 0.05; done
  fail "the watcher never reached $1 (it is $(state))"
}
# Press Start.
curl -sf -X POST -H "x-velmo-token: $token" -o "$dir/start" "${url}api/start" ||
  fail "start refused: $(cat "$dir/start")"
wait_state WATCHING
# The chat line as printed, in a second terminal.
env -i PATH="$PATH" bash -c "$chat" || fail "the printed chat line failed"
wait_state SENT
env -i PATH="$PATH" bash -c "$received" >"$dir/received"
grep -qx "text: 25-10 47+ 50억 ㅎㅈ" "$dir/received" || fail "Notepad received: $(cat "$dir/received")"
grep -q '25-10 47+ 50억 ㅎㅈ' <<<"$(sed -n '/The banner turns green/p' "$dir/out")" ||
  fail "the output does not say what the banner shows"

# A second demo on the same port says which variable moves it, and leaves the first serving.
run_demo "$dir/second"
second=$!
wait "$second" && fail "a second demo on a taken port succeeded" || true
grep -q "set ORVANE_CONSOLE_PORT to serve on another port" "$dir/second" ||
  fail "the second demo says: $(cat "$dir/second")"
grep -q "Open http" "$dir/second" && fail "the second demo printed an address"
kept="$(sed -n 's/^The demo.s logs and data stay in //p' "$dir/second")"
[ -n "$kept" ] || fail "the failed demo does not say where its logs are"
rm -rf "$kept"
[ "$(state)" = SENT ] || fail "the first console stopped serving"

# Ctrl+C ends everything; the run's folder goes with it.
kill -INT -- "-$demo"
for _ in $(seq 300); do kill -0 "$demo" 2>/dev/null || break; sleep 0.05; done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end after Ctrl+C"
wait "$demo" || fail "the demo ended with $?"
demo_group="$(ps -o pid= -g "$demo" 2>/dev/null | grep -v "^ *$demo$" || true)"
[ -z "$demo_group" ] || fail "left running: $demo_group"
[ ! -e "$run" ] || fail "the run's folder $run stayed"
curl -s -o /dev/null "${url}api/status" && fail "the console still answers"
demo=""
echo ok

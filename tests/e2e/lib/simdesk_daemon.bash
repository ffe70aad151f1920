# Sourced by the end-to-end scripts: starts a private simulated-desktop daemon for the script and
# stops it on exit. Expects $1 to be the build folder. Sets build, root, desk, dir and daemon;
# defines fail and expect_status.
build="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
desk="$build/orvane-simdesk"
dir="$(mktemp -d)"
export ORVANE_SIMDESK_SOCKET="$dir/desk.sock"
"$desk" serve >"$dir/daemon.log" 2>&1 &
daemon=$!
trap 'kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 200); do "$desk" call methods >/dev/null 2>&1 && break; sleep 0.05; done

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_status() {  # expected-status command...
  local want="$1"; shift
  set +e; "$@" >"$dir/out" 2>"$dir/err"; local got=$?; set -e
  [ "$got" = "$want" ] || fail "$* exited $got, not $want: $(cat "$dir/err")"
}

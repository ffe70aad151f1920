#!/usr/bin/env bash
# scripts/demo builds only what it runs: the product, the simulated desktop and the admin-server
# double, no test or benchmark program. cmake is replaced by a wrapper that configures for real in a fresh build
# folder, lists the commands the build would run instead of running them, and then stops the demo.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$dir/bin"
cat >"$dir/bin/cmake" <<SHIM
#!/usr/bin/env bash
if [ "\$1" = "--build" ]; then
  "$(command -v cmake)" "\$@" -- -t commands >"$dir/plan"
  exit 3
fi
exec "$(command -v cmake)" "\$@"
SHIM
chmod +x "$dir/bin/cmake"

set +e
PATH="$dir/bin:$PATH" ORVANE_DEMO_BUILD_DIR="$dir/build" "$root/scripts/demo" >"$dir/out" 2>&1
status=$?
set -e
[ "$status" = 3 ] || fail "the demo did not reach its build step (status $status): $(tail -5 "$dir/out")"

programs="$(grep -oE -- ' -o [^ ]+' "$dir/plan" | grep -vE '\.(o|a)$' | sort -u)"
grep -qx -- " -o orvane" <<<"$programs" || fail "the product is not built"
grep -qx -- " -o orvane-simdesk" <<<"$programs" || fail "the simulated desktop is not built"
grep -qx -- " -o orvane-adminsim" <<<"$programs" || fail "the admin-server double is not built"
if grep -E "orvane_tests|bench_" <<<"$programs"; then
  fail "the demo builds a test or benchmark program"
fi
echo "demo build plan: product, simulated desktop and admin-server double only"

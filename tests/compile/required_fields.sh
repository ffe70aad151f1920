#!/usr/bin/env bash
# Records built by naming their fields: the full form compiles, and leaving out any field that
# has no default does not. Usage: required_fields.sh SOURCE_DIR COMPILER FLAG...
set -euo pipefail
src="$1"; cxx="$2"; shift 2
case_file="$(dirname "${BASH_SOURCE[0]}")/required_fields.cc"
compile() { "$cxx" -std=c++20 -fsyntax-only "$@" -I"$src/src" "$case_file"; }

# Every case at once; each is a separate compiler run.
declare -A runs
for c in 0 1 2 3 4 5 6 7; do
  compile "$@" -DCASE=$c >/dev/null 2>&1 &
  runs[$c]=$!
done
failed=0
for c in 0 1 2 3 4 5 6 7; do
  if wait "${runs[$c]}"; then ok=1; else ok=0; fi
  if [ $c = 0 ] && [ $ok = 0 ]; then echo "FAIL: the full records do not compile" >&2; failed=1; fi
  if [ $c != 0 ] && [ $ok = 1 ]; then echo "FAIL: case $c (a field left out) compiles" >&2; failed=1; fi
done
[ $failed = 0 ] && echo "every left-out field is refused"
exit $failed

#!/usr/bin/env bash
# Subsystems sit on one another, never both ways round: the data folder's state is the floor of
# src/app and includes nothing above it, and device identity with its signatures sits on the
# state alone (applying a signed profile is identity's, as it checks before it writes). The
# program entry (src/main*) sits on everything and nothing else includes its header: what the
# watcher run uses lives with the watcher run.
# Usage: layers.sh SOURCE_DIR
set -euo pipefail
src="$1/src"

# A folder of src/app and the folders of src/app that its files may include.
rules=(
  "app/state    | app/state"
  "app/identity | app/state app/identity"
)

failed=0
for rule in "${rules[@]}"; do
  folder="$(echo "${rule%%|*}" | xargs)"
  allowed=" $(echo "${rule#*|}" | xargs) "
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    included="$(sed -E 's|.*#include "(app/[a-z_]+)/.*|\1|' <<<"$hit")"
    case "$allowed" in
      *" $included "*) ;;
      *) echo "FAIL: ${hit#"$src/"}: $folder may not include $included" >&2; failed=1 ;;
    esac
  done <<<"$(grep -rnE '^#include "app/' "$src/$folder" || true)"
done
entry_users="$(grep -rnE '^#include "main[a-z_]*\.h"' "$src" --include='*.cpp' --include='*.h' |
                grep -vE "^$src/main[a-z_]*\.(cpp|h):" || true)"
if [ -n "$entry_users" ]; then
  echo "FAIL: the program entry's header is the entry's own:" >&2
  echo "${entry_users//"$src/"/}" >&2
  failed=1
fi
[ "$failed" = 0 ] && echo ok
exit "$failed"

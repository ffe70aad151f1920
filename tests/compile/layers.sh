#!/usr/bin/env bash
# Subsystems sit on one another, never both ways round: the data folder's state is the floor of
# src/app and includes nothing above it, and device identity with its signatures sits on the
# state alone (applying a signed profile is identity's, as it checks before it writes).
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
[ "$failed" = 0 ] && echo ok
exit "$failed"

#!/usr/bin/env bash
# The workbook application through the simulated desktop's command line: the demo scenario opens
# the trader's workbook, a yield written from the command line recalculates the P&L after the
# recalculation delay, bad requests change nothing, and COM faults can be injected and cleared.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/simdesk_daemon.bash" "$1"
book='C:\Users\trader\Documents\BondDesk.xlsx'

"$desk" load "$root/tools/simdesk/scenarios/demo.json" >/dev/null || fail "load"
"$desk" excel-list | grep -qF '"full_name": "C:\\Users\\trader\\Documents\\BondDesk.xlsx"' \
  || fail "workbook not listed: $("$desk" excel-list)"
"$desk" excel-cell BondDesk.xlsx Pricing F7 | tr -d ' \n' | grep -qx '{"double":0.0}' \
  || fail "initial P&L"

# A written yield shows its P&L once the recalculation delay (0.2 s) has passed.
"$desk" excel-set-cell "$book" Pricing C7 3.47 >/dev/null
for _ in $(seq 100); do
  "$desk" excel-cell BondDesk.xlsx Pricing F7 | tr -d ' \n' | grep -qx '{"double":-20000.0}' && break
  sleep 0.05
done
"$desk" excel-cell BondDesk.xlsx Pricing F7 | tr -d ' \n' | grep -qx '{"double":-20000.0}' \
  || fail "recalculated P&L: $("$desk" excel-cell BondDesk.xlsx Pricing F7)"

# Refused requests say why and change nothing.
expect_status 1 "$desk" excel-close Nope.xlsx
grep -q "Workbook not open: Nope.xlsx" "$dir/err" || fail "close message"
expect_status 2 "$desk" excel-calc
expect_status 1 "$desk" excel-calc sideways
expect_status 1 "$desk" excel-fault add ws.bogus
grep -q "Unknown COM operation: ws.bogus" "$dir/err" || fail "fault message"
expect_status 1 "$desk" excel-open 'C:\x.xlsx' --yield-cell C7 --pnl-cell C7
[ "$("$desk" excel-list | grep -c full_name)" = 1 ] || fail "refused open left a workbook"

# Modes, faults and statistics.
"$desk" excel-calc manual >/dev/null
"$desk" excel-error BondDesk.xlsx '#N/A' >/dev/null
"$desk" excel-cell BondDesk.xlsx Pricing F7 | tr -d ' \n' | grep -qx '{"error":-2146826246}' \
  || fail "error value"
"$desk" excel-error BondDesk.xlsx clear >/dev/null
"$desk" excel-fault add '*' --hresult busy --times 2 >/dev/null
"$desk" excel-fault add ws.range_value --match '{"address": "C7"}' --nth 2 --workbook "$book" \
  --value '{"double": 3.1500001}' >/dev/null
expect_status 1 "$desk" excel-fault add wb.name --value '"x"'
grep -q "can answer a value" "$dir/err" || fail "value fault message: $(cat "$dir/err")"
"$desk" excel-fault clear >/dev/null
"$desk" excel-stats | grep -q '"live_references": 0' || fail "stats: $("$desk" excel-stats)"
"$desk" excel-close "$book" >/dev/null
[ "$("$desk" excel-list | tr -d ' \n')" = "[]" ] || fail "workbook still listed"
echo ok

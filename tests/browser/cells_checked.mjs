// Cells that no worksheet has: the cell pattern lets through row 0, a column past XFD and a row
// past 1048576, which the workbook refuses only when the watch starts ("Exception occurred.",
// with no field named). The console refuses such a cell at every save and at Start, naming the
// field; the page marks it; nothing is stored and no watcher starts.

import { DESK_PROFILE, applyDeskProfile, buttonStates, expectAnswer, fillProfile, openConsole,
         press, startDesk } from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

async function marked(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#profile [aria-invalid="true"]')].map((el) => el.name));
}

// Each case: the field, the cell typed, the console's answer.
const REFUSED = [
  ["yield_input_cell", "C0", "yield_input_cell must be a cell like D19, got 'C0'"],
  ["pnl_cell", "XFE7", "pnl_cell must be a cell like D19, got 'XFE7'"],
  ["pnl_cell", "F1048577", "pnl_cell must be a cell like D19, got 'F1048577'"],
];

async function refusedAtEverySave(world) {
  await applyDeskProfile(world);
  const page = await openConsole(world);
  await fillProfile(page, DESK_PROFILE);
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  const stored = { draft: world.readData("profile.draft.json"), applied: world.readData("profile.json") };
  for (const action of ["save-draft", "save-runtime"]) {
    for (const [field, cell, answer] of REFUSED) {
      await fillProfile(page, { yield_input_cell: "C7", pnl_cell: "F7", [field]: cell });
      const refused = await press(page, action);
      const what = `${action} ${field}=${cell}`;
      if (refused.ok || refused.text !== answer)
        throw new Error(`${what}: the console answered ${JSON.stringify(refused)}`);
      const shown = await marked(page);
      if (JSON.stringify(shown) !== JSON.stringify([field]))
        throw new Error(`${what}: the marked fields are ${shown}`);
    }
  }
  await world.picture("cell-refused");
  if (world.readData("profile.draft.json") !== stored.draft) throw new Error("a refused cell was saved in the draft");
  if (world.readData("profile.json") !== stored.applied) throw new Error("a refused cell was saved in the profile");
  // The last cell of the sheet is a cell.
  await fillProfile(page, { yield_input_cell: "C7", pnl_cell: "xfd1048576" });
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
}

// Written by hand into the applied profile (a cell is not signed): Start is refused before the
// workbook is asked, naming the field that the form shows.
async function startRefusedNamingField(world) {
  const page = world.page;
  world.removeData("profile.draft.json");
  const profile = JSON.parse(world.readData("profile.json"));
  world.writeData("profile.json", { ...profile, yield_input_cell: "C0" });
  await openConsole(world);
  if ((await page.locator("#f-yield_input_cell").inputValue()) !== "C0")
    throw new Error("the form does not show the applied cell");
  await waitFor("Start enabled", async () => (await buttonStates(page)).start);
  const refused = await press(page, "start");
  if (refused.ok || refused.text !== "yield_input_cell must be a cell like D19, got 'C0'")
    throw new Error(`the start answered ${JSON.stringify(refused)}`);
  const shown = await marked(page);
  if (JSON.stringify(shown) !== JSON.stringify(["yield_input_cell"]))
    throw new Error(`the marked fields are ${shown}`);
  const status = JSON.parse(world.readData("runtime_status.json"));
  if (status.state !== "ERROR" || status.watcher_pid !== null)
    throw new Error(`a watcher was started: ${JSON.stringify(status)}`);
  world.writeData("profile.json", profile);
}

await runFlow(
  "cells_checked",
  startDesk,
  [
    ["a cell that no worksheet has is refused at every save, the field marked", refusedAtEverySave],
    ["an applied cell that no worksheet has is refused at Start, the field marked", startRefusedNamingField],
  ],
);

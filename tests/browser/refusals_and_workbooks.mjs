// Small things the trader meets: a field refused at a save shows below the sticky banner once the
// banner has grown by the refusal (at the common laptop sizes and in a narrow window), and
// "Refresh" of the open workbooks says how many it found, or why none.

import { applyDeskProfile, fillProfile, openConsole, press, startDesk } from "./lib/console_page.mjs";
import { runFlow } from "./lib/world.mjs";

const SIZES = [[1366, 768], [1280, 800], [800, 600]];

// Where the field lies against the banner and the window.
async function placeOf(page, name) {
  return page.evaluate((field) => {
    const box = document.getElementById("f-" + field).closest(".field").getBoundingClientRect();
    const banner = document.getElementById("banner").getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, banner: banner.bottom, height: window.innerHeight };
  }, name);
}

// From a fresh page (no answer line yet) scrolled down to the save buttons, a save refused for
// one field: by the page's own check (the threshold) or by the console (the profile name).
async function refusedFieldBelowBanner(world) {
  await applyDeskProfile(world);
  const page = world.page;
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    for (const [name, bad, said] of [["threshold", "NaN", /Threshold must be a finite number/],
                                     ["profile_name", "", /Profile_name is required/]]) {
      await openConsole(world);
      await fillProfile(page, { [name]: bad });
      await page.locator('button[data-action="save-draft"]').scrollIntoViewIfNeeded();
      const answer = await press(page, "save-draft");
      if (answer.ok || !said.test(answer.text)) throw new Error(`the save answered ${JSON.stringify(answer)}`);
      await page.locator(`#f-${name}[aria-invalid=true]`).waitFor();
      const where = await placeOf(page, name);
      await world.picture(`refused-${name}-${width}x${height}`);
      if (where.top < where.banner || where.bottom > where.height)
        throw new Error(`at ${width}x${height} the refused ${name} lies at ${where.top}..${where.bottom} ` +
                        `(banner to ${where.banner}, window ${where.height})`);
    }
  }
  await page.setViewportSize({ width: 1366, height: 720 });
  await openConsole(world);
}

async function refreshSaysWhatItFound(world) {
  const page = world.page;
  const found = await press(page, "workbooks");
  if (!found.ok || found.note !== "1 workbook open: BondDesk.xlsx")
    throw new Error(`the refresh answered ${JSON.stringify(found)}`);
  await world.desk("excel-quit");
  const none = await press(page, "workbooks");
  if (none.note !== "No workbook is open: Excel is not running, or it has no workbook open")
    throw new Error(`the refresh answered ${JSON.stringify(none)}`);
  const listed = await page.locator("#workbooks").textContent();
  if (!/^No workbook is open/.test(listed)) throw new Error(`the list shows ${listed}`);

  // A refresh the console fails on says so, beside the button and in the banner.
  await page.route("**/api/workbooks", (route) =>
    route.fulfill({ status: 500, contentType: "text/plain", body: "Internal Server Error" }));
  const failed = await press(page, "workbooks");
  if (failed.ok || !/^The workbooks could not be listed: The console failed on this request/.test(failed.note) ||
      failed.text !== failed.note)
    throw new Error(`the failed refresh answered ${JSON.stringify(failed)}`);
  await page.unroute("**/api/workbooks");
}

await runFlow(
  "refusals_and_workbooks",
  startDesk,
  [
    ["a refused field shows below the banner", refusedFieldBelowBanner],
    ["Refresh says what it found", refreshSaysWhatItFound],
  ],
);

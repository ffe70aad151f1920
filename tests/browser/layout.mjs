// The page's layout on a 1366 px laptop screen and in a 720 px window beside the trader's
// workbook: nothing sticks out of its panel, the page never scrolls sideways, the banner stays in
// view at the bottom of the page, every control has a label, and loading the page asks the
// console for nothing it does not serve (no favicon request).

import { applyDeskProfile, expectAnswer, fillProfile, openConsole, press, startDesk }
  from "./lib/console_page.mjs";
import { runFlow } from "./lib/world.mjs";

const WIDTHS = [1366, 720];

// Every control, hint and line of a panel lies within the panel; the page is no wider than the
// window. Answers the offending elements.
async function overflowing(page) {
  return page.evaluate(() => {
    const bad = [];
    if (document.documentElement.scrollWidth > window.innerWidth)
      bad.push(`page ${document.documentElement.scrollWidth} > ${window.innerWidth}`);
    for (const panel of document.querySelectorAll(".panel")) {
      const box = panel.getBoundingClientRect();
      for (const el of panel.querySelectorAll("input, select, textarea, button, small, dd, li, p, pre")) {
        const r = el.getBoundingClientRect();
        if (r.width && (r.right > box.right + 0.5 || r.left < box.left - 0.5))
          bad.push(`${panel.id} ${el.tagName.toLowerCase()}${el.name ? "[" + el.name + "]" : ""} ${Math.round(r.left)}..${Math.round(r.right)} outside ${Math.round(box.left)}..${Math.round(box.right)}`);
      }
    }
    return bad;
  });
}

async function fitsBothWidths(world) {
  await applyDeskProfile(world);
  const page = await openConsole(world);
  // A long workbook path and template, as a trader's real ones are.
  await fillProfile(page, {
    excel_workbook: "C:\\Users\\trader\\Documents\\Desk books 2026\\Fixed income\\BondDesk-pricing-master-copy.xlsx",
    message_template: "{instrument} {confirm_token} ㅎㅈ — yield {yield_value} P&L {pnl:,.0f} for {quantity}억 ({raw_line})",
  });
  await press(page, "test-send-target");
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 720 });
    await world.picture(`layout-${width}`);
    const bad = await overflowing(page);
    if (bad.length) throw new Error(`at ${width} px: ${bad.slice(0, 5).join("; ")}`);
  }
  await page.setViewportSize({ width: 1366, height: 720 });
}

async function bannerStaysInView(world) {
  const page = world.page;
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 720 });
    await page.locator('button[data-action="apply"]').scrollIntoViewIfNeeded();
    expectAnswer(await press(page, "test-send-target"), /^Send target report below$/);
    const top = await page.locator("#answer").evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight && window.scrollY > 0;
    });
    if (!top) throw new Error(`at ${width} px the answer scrolled out of view`);
  }
  await page.setViewportSize({ width: 1366, height: 720 });
}

async function labelledAndQuiet(world) {
  const page = world.page;
  world.requests.length = 0;
  // The form holds unsaved edits from above: the page asks before it is left.
  page.once("dialog", (d) => d.accept());
  await openConsole(world);
  const unlabelled = await page.evaluate(() =>
    [...document.querySelectorAll("input, select, textarea")]
      .filter((el) => !el.labels || !el.labels.length).map((el) => el.name || el.id));
  if (unlabelled.length) throw new Error(`controls without a label: ${unlabelled}`);
  const template = await page.locator("#f-message_template").evaluate((el) => el.tagName);
  if (template !== "TEXTAREA") throw new Error("the template is a one-line field");
  await page.waitForTimeout(1500);
  const favicon = world.requests.filter((r) => /favicon/.test(r));
  if (favicon.length) throw new Error(`the page asked for ${favicon}`);
  const failed = world.pageLog.filter((l) => l.startsWith("[http "));
  if (failed.length) throw new Error(`failed requests: ${failed}`);
  if (world.pageErrors().length) throw new Error(`script errors: ${world.pageErrors()}`);
}

await runFlow(
  "layout",
  startDesk,
  [
    ["nothing sticks out of its panel at 1366 and 720 px", fitsBothWidths],
    ["the answer stays in view at the bottom of the page", bannerStaysInView],
    ["every control is labelled and the page asks for no favicon", labelledAndQuiet],
  ],
);

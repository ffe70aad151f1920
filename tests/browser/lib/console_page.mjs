// What the trader does on the console page, as Playwright calls: open it, fill the profile form,
// press a button and read the answer the page shows.
import path from "node:path";

import { SOURCE_DIR, WAIT_MS } from "./world.mjs";

// The profile a trader of the test desk fills in: mode 2 reads the "Bond Desk" room of the
// messenger and confirms in Notepad; the workbook is the one that desk.json opens.
export const DESK_PROFILE = {
  profile_name: "Desk A",
  trader_id: "T-07",
  instrument: "25-10",
  looking_for: "OFFER",
  required_qty: "50",
  threshold: "0",
  threshold_op: "<=",
  excel_workbook: "C:\\Users\\trader\\Documents\\BondDesk.xlsx",
  excel_sheet: "Pricing",
  yield_input_cell: "C7",
  pnl_cell: "F7",
  yield_prefix: "3",
  mode: "2",
  velmo_chat_title: "Bond Desk",
  sent_after: "one-shot",
  message_template: "{instrument} {confirm_token} ㅎㅈ",
};

// The trader's desk of desk.json, the admin double (with it a save keeps a draft; without one,
// development applies the profile at once) and the console.
export async function startDesk(world) {
  await world.startDesktop(path.join(SOURCE_DIR, "tests/browser/desk.json"));
  await world.startAdmin();
  await world.startConsole();
}

export async function openConsole(world, query = "") {
  const page = world.page;
  await page.goto(world.base + "/" + query);
  // The first status poll has filled the panel, and the form holds the stored profile (typing
  // before that would be overwritten).
  await page.locator('[data-status="audit_upload"]').filter({ hasText: /\S/ }).waitFor();
  await page.locator("#form-source").filter({ hasText: /\S/ }).waitFor();
  return page;
}

export async function fillProfile(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const field = page.locator(`#profile [name="${name}"]`);
    if ((await field.evaluate((el) => el.tagName)) === "SELECT") await field.selectOption(value);
    else await field.fill(value);
  }
}

// Presses an action button and resolves the answer line once the request has finished:
// {text, ok}.
// `during` runs once the request is under way (the trader's part of a calibration).
export async function press(page, action, { dialog, during } = {}) {
  if (dialog) page.once("dialog", (d) => (dialog === "accept" ? d.accept() : d.dismiss()));
  const button = page.locator(`button[data-action="${action}"]`);
  await button.click();
  if (during) await during();
  // While a request runs every button is disabled and the answer ends with an ellipsis.
  await page.waitForFunction(
    (name) => {
      const b = document.querySelector(`button[data-action="${name}"]`);
      const a = document.getElementById("answer");
      return !b.disabled && a.textContent !== "" && !a.textContent.endsWith("…");
    },
    action,
    { timeout: WAIT_MS },
  );
  const answer = page.locator("#answer");
  return { text: await answer.textContent(), ok: (await answer.getAttribute("class")).includes(" ok") };
}

export async function waitForState(page, state) {
  await page.locator("#state").filter({ hasText: new RegExp(`^${state}$`) }).waitFor();
}

// Throws unless the action's answer is a success whose text matches `expected`.
export function expectAnswer(answer, expected) {
  if (!answer.ok || !expected.test(answer.text))
    throw new Error(`answer ${JSON.stringify(answer)} does not match ${expected}`);
}

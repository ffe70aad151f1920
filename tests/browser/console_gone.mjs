// The console goes away under an open page: the page greys out, disables every button and marks
// its values as stale, without a script error; the same console back on its port brings the page
// back with the trader's edits; a console restarted with a new token (a new demo run) makes the
// page say to reload, and the reload keeps the edits; a 401 answer says the same.

import { applyDeskProfile, buttonStates, expectAnswer, fillProfile, formValues, openConsole,
         press, startDesk } from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

async function allDisabled(page) {
  return Object.values(await buttonStates(page)).every((enabled) => !enabled);
}

async function expectEdit(page, when, want = "T-55") {
  const values = await formValues(page);
  if (values.trader_id !== want) throw new Error(`${when}: trader_id shows ${values.trader_id}`);
}

async function consoleGone(world) {
  await applyDeskProfile(world);
  const page = await openConsole(world);
  await fillProfile(page, { trader_id: "T-55" });
  await world.stopConsole();

  await page.locator("#offline-text").filter({ hasText: "not answering" }).waitFor();
  await world.picture("console-gone");
  if (!(await allDisabled(page))) throw new Error(`buttons still live: ${JSON.stringify(await buttonStates(page))}`);
  if (!(await page.evaluate(() => document.body.classList.contains("offline"))))
    throw new Error("the page is not greyed out");
  const stale = await page.locator('[data-status="state"]').evaluate(
    (el) => getComputedStyle(el, "::after").content);
  if (!/stale/.test(stale)) throw new Error(`the status values are not marked stale: ${stale}`);
  if ((await page.locator("#link").textContent()) !== "console unreachable")
    throw new Error("the header does not say the console is unreachable");
  const signed = await page.locator("#auth").evaluate((el) => getComputedStyle(el).backgroundColor);
  if (signed === "rgb(201, 239, 210)") throw new Error("the header still shows the profile signed in green");
  // A few more polls fail; none of them is an uncaught error.
  await page.waitForTimeout(2500);
  if (world.pageErrors().length) throw new Error(`script errors: ${world.pageErrors()}`);
  await expectEdit(page, "while the console is gone");
}

async function sameConsoleBack(world) {
  const page = world.page;
  await world.startConsole(world.port);
  await page.locator("#offline").waitFor({ state: "hidden" });
  await waitFor("the buttons back", async () => (await buttonStates(page))["save-draft"]);
  if ((await page.locator("#link").textContent()) !== "console connected")
    throw new Error("the header does not say the console is back");
  await expectEdit(page, "after the console came back");
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  if (JSON.parse(world.readData("profile.draft.json")).trader_id !== "T-55")
    throw new Error("the save after the restart did not take the edit");
}

async function newTokenSaysReload(world) {
  const page = world.page;
  await world.stopConsole();
  await page.locator("#offline-text").filter({ hasText: "not answering" }).waitFor();
  // A new demo run: a console whose token is new.
  world.writeData("web_token.txt", "");
  await world.startConsole(world.port);
  await page.locator("#offline-text").filter({ hasText: "was restarted" }).waitFor();
  await page.locator("#reload").waitFor();
  if (!(await allDisabled(page))) throw new Error("buttons live although the console refuses the page");
  await fillProfile(page, { trader_id: "T-56" });
  await Promise.all([page.waitForEvent("load"), page.locator("#reload").click()]);
  await page.locator("body[data-ready]").waitFor({ state: "attached" });
  const token = await page.locator('meta[name="velmo-token"]').getAttribute("content");
  if (token !== world.token) throw new Error("the reloaded page does not carry the new token");
  await expectEdit(page, "after the reload", "T-56");
  if (!/unsaved edits from before the reload/.test(await page.locator("#answer").textContent()))
    throw new Error("the page does not say that it brought the edits back");
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
}

async function unauthorizedSaysReload(world) {
  const page = world.page;
  // The console's refusal of a page whose token it does not know.
  await page.route("**/api/start", (route) =>
    route.fulfill({ status: 401, contentType: "application/json", body: '{"error":"unauthorized"}' }));
  const refused = await press(page, "start");
  if (refused.ok || !/reload the page/.test(refused.text))
    throw new Error(`the 401 answer reads ${JSON.stringify(refused)}`);
  if (!(await page.locator("#reload").isVisible())) throw new Error("no reload button");
  if (world.pageErrors().length) throw new Error(`script errors: ${world.pageErrors()}`);
}

await runFlow(
  "console_gone",
  startDesk,
  [
    ["the console gone greys the page out", consoleGone],
    ["the same console back brings the page back with its edits", sameConsoleBack],
    ["a console with a new token makes the page say to reload", newTokenSaysReload],
    ["a 401 answer says to reload", unauthorizedSaysReload],
  ],
);

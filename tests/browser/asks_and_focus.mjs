// The page asks before it acts on something other than what the trader sees: Submit and Apply
// with unsaved edits in the form ask whether to save them first or go on with the stored draft;
// the test message names the send target and the exact text it will type. And the keyboard
// keeps its place: after Start the focus is on Stop (and back), after a refused save it stays on
// the button while the marked field is scrolled into view below the sticky banner.

import { DESK_PROFILE, applyDeskProfile, expectAnswer, fillProfile, formValues, openConsole,
         press, pressAndChoose, startDesk, waitForState } from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

async function submitted(world) {
  const state = await world.adminControl("/control/state");
  return state.approved[world.deviceId].profile;
}

async function submitAsksFirst(world) {
  const page = await openConsole(world);
  await fillProfile(page, DESK_PROFILE);
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  await fillProfile(page, { threshold: "-50000" });

  const sent = world.sent("POST", "/api/profile/submit");
  const cancelled = await pressAndChoose(page, "submit", "Cancel");
  if (!/unsaved edits/.test(cancelled.question)) throw new Error(`the page asked ${cancelled.question}`);
  if (cancelled.answer.ok || world.sent("POST", "/api/profile/submit") !== sent)
    throw new Error(`the cancelled submit answered ${JSON.stringify(cancelled.answer)}`);

  const stored = await pressAndChoose(page, "submit", "Submit the stored draft");
  expectAnswer(stored.answer, /^Submitted for approval/);
  if ((await submitted(world)).threshold !== 0) throw new Error("the form was submitted, not the draft");
  if ((await formValues(page)).threshold !== "-50000") throw new Error("the edit was lost");

  const saved = await pressAndChoose(page, "submit", "Save the edits");
  expectAnswer(saved.answer, /^Submitted for approval/);
  if ((await submitted(world)).threshold !== -50000) throw new Error("the edits were not submitted");
  if (JSON.parse(world.readData("profile.draft.json")).threshold !== -50000)
    throw new Error("the edits were not saved as the draft");
  if (await page.locator("#dirty").isVisible()) throw new Error("still marked unsaved");
}

async function applyAsksFirst(world) {
  const page = world.page;
  await fillProfile(page, { trader_id: "T-50" });
  const kept = await pressAndChoose(page, "apply", "Apply without them");
  if (!/unsaved edits/.test(kept.question)) throw new Error(`the page asked ${kept.question}`);
  expectAnswer(kept.answer, /^Applied profile version \d+$/);
  if (JSON.parse(world.readData("profile.json")).threshold !== -50000)
    throw new Error("the approved profile was not applied");
  if ((await formValues(page)).trader_id !== "T-50") throw new Error("the edit was lost");

  // A refused save stops the apply: nothing is applied over the trader's head.
  await fillProfile(page, { threshold: "NaN" });
  const applies = world.sent("POST", "/api/profile/apply");
  const refused = await pressAndChoose(page, "apply", "Save the edits");
  if (refused.answer.ok || !/Threshold must be a finite number/.test(refused.answer.text))
    throw new Error(`the apply answered ${JSON.stringify(refused.answer)}`);
  if (world.sent("POST", "/api/profile/apply") !== applies) throw new Error("the apply went ahead");
  await fillProfile(page, { threshold: "-50000", trader_id: DESK_PROFILE.trader_id });
}

// The question names where the text goes and the text itself, made by the console's formatter.
async function testMessageNamesTarget(world) {
  const page = world.page;
  const template = "{instrument} {confirm_token} {pnl:.1f} ㅎㅈ";
  for (const [overrides, target] of [[{}, /Notepad/],
                                     [{ mode: 1, velmo_chat_title: "Bond Desk" }, /"Bond Desk" chat room/]]) {
    await applyDeskProfile(world, { ...overrides, message_template: template });
    await openConsole(world);
    await waitForState(page, "STOPPED");
    let question = "";
    const before = world.sent("POST", "/api/test-send-message");
    const declined = await press(page, "test-send-message", {
      dialog: (d) => { question = d.message(); d.dismiss(); },
    });
    if (!target.test(question) || !question.includes('"25-10 00- 0.0 ㅎㅈ"'))
      throw new Error(`the page asked ${JSON.stringify(question)}`);
    if (declined.ok || world.sent("POST", "/api/test-send-message") !== before)
      throw new Error("the declined test message was sent");
  }
  await applyDeskProfile(world);
}

async function focusedAction(page) {
  return page.evaluate(() => document.activeElement && document.activeElement.dataset.action);
}

async function focusFollowsStartAndStop(world) {
  const page = await openConsole(world);
  await waitFor("Start enabled", () => page.locator('button[data-action="start"]').isEnabled());
  await page.locator('button[data-action="start"]').focus();
  await page.keyboard.press("Enter");
  await waitForState(page, "WATCHING");
  await waitFor("the focus on Stop", async () => (await focusedAction(page)) === "stop");
  await page.keyboard.press("Enter");
  await waitForState(page, "STOPPED");
  await waitFor("the focus on Start", async () => (await focusedAction(page)) === "start");
}

async function focusKeptAfterRefusedSave(world) {
  const page = world.page;
  await page.setViewportSize({ width: 1366, height: 768 });
  await fillProfile(page, { threshold: "NaN" });
  const save = page.locator('button[data-action="save-draft"]');
  await save.scrollIntoViewIfNeeded();
  await save.focus();
  await page.keyboard.press("Enter");
  await page.locator("#f-threshold[aria-invalid=true]").waitFor();
  await waitFor("the action's end", async () =>
    !(await page.evaluate(() => document.body.hasAttribute("data-busy"))));
  if ((await focusedAction(page)) !== "save-draft")
    throw new Error(`the focus is on ${await focusedAction(page)}`);
  await world.picture("marked-below-banner");
  const where = await page.evaluate(() => {
    const field = document.getElementById("f-threshold").closest(".field").getBoundingClientRect();
    const banner = document.getElementById("banner").getBoundingClientRect();
    return { top: field.top, bottom: field.bottom, banner: banner.bottom, height: window.innerHeight };
  });
  if (where.top < where.banner || where.bottom > where.height)
    throw new Error(`the marked field lies at ${where.top}..${where.bottom} (banner to ${where.banner}, window ${where.height})`);
  await fillProfile(page, { threshold: "0" });
}

await runFlow(
  "asks_and_focus",
  startDesk,
  [
    ["Submit with unsaved edits asks first", submitAsksFirst],
    ["Apply with unsaved edits asks first", applyAsksFirst],
    ["the test message's question names the target and the text", testMessageNamesTarget],
    ["the focus follows Start and Stop", focusFollowsStartAndStop],
    ["after a refused save the focus stays and the field shows below the banner", focusKeptAfterRefusedSave],
  ],
);

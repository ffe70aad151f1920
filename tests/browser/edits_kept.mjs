// Nothing the trader types is lost: a refused save keeps every edit and marks the field it names
// (beside the pressed button and in the banner, which stays in view); a template with a
// placeholder the watcher cannot fill is named before anything is saved; a second tab asks before
// it overwrites a draft that the first one saved; leaving with unsaved edits asks first.

import { DESK_PROFILE, expectAnswer, fillProfile, formValues, openConsole, press, startDesk }
  from "./lib/console_page.mjs";
import { runFlow } from "./lib/world.mjs";

function draft(world) {
  return JSON.parse(world.readData("profile.draft.json"));
}

async function expectValues(page, expected, when) {
  const shown = await formValues(page);
  for (const [name, value] of Object.entries(expected)) {
    if (shown[name] !== value)
      throw new Error(`${when}: ${name} shows ${JSON.stringify(shown[name])}, not ${JSON.stringify(value)}`);
  }
}

async function inView(page, selector) {
  return page.locator(selector).evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
  });
}

async function refusedSaveKeepsEdits(world) {
  const page = await openConsole(world);
  await fillProfile(page, DESK_PROFILE);
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);

  const edits = { instrument: "24-3", trader_id: "T-99", threshold: "abc" };
  await fillProfile(page, edits);
  await page.locator('button[data-action="save-draft"]').scrollIntoViewIfNeeded();
  const refused = await press(page, "save-draft");
  if (refused.ok || refused.text !== "Threshold must be numeric" || refused.note !== refused.text)
    throw new Error(`the refusal reads ${JSON.stringify(refused)}`);
  await world.picture("refused-save");
  await expectValues(page, edits, "after the refusal");
  const threshold = page.locator("#f-threshold");
  if ((await threshold.getAttribute("aria-invalid")) !== "true")
    throw new Error("the threshold field is not marked invalid");
  const describedBy = await threshold.getAttribute("aria-describedby");
  const error = await page.locator(`#${describedBy.split(" ").pop()}`).textContent();
  if (error !== "Threshold must be numeric") throw new Error(`the field's message reads ${error}`);
  if ((await page.locator('[aria-invalid="true"]').count()) !== 1)
    throw new Error("more than the named field is marked");
  // Scrolled down to the buttons, the answer is still in view, next to them and in the banner.
  for (const where of ["#answer", "#profile-panel .note"]) {
    if (!(await inView(page, where))) throw new Error(`${where} is out of view`);
  }
  if (!(await page.locator("#dirty").isVisible())) throw new Error("no unsaved-edits mark");
  if (draft(world).instrument !== "25-10") throw new Error("the refused save changed the draft");

  // Fixing the field clears its mark; the save then takes every edit.
  await fillProfile(page, { threshold: "5" });
  if ((await threshold.getAttribute("aria-invalid")) !== null ||
      (await threshold.getAttribute("aria-describedby")) !== null)
    throw new Error("the corrected field is still marked");
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  const saved = draft(world);
  if (saved.instrument !== "24-3" || saved.trader_id !== "T-99" || saved.threshold !== 5)
    throw new Error(`the draft holds ${JSON.stringify(saved)}`);
  if (await page.locator("#dirty").isVisible()) throw new Error("still marked unsaved after the save");
}

// Templates the page refuses before saving, with the words the refusal must carry.
const BAD_TEMPLATES = [
  ["{instrument} {confirm} ㅎㅈ", "Unknown placeholder {confirm}"],
  ["{instrument} {pnl:{width}}", "Unknown placeholder {width}"],
  ["{instrument.real} ㅎㅈ", "Unknown placeholder {instrument.real}"],
  ["{} ㅎㅈ", "Unknown placeholder {}"],
  ["{instrument ㅎㅈ", "not closed"],
  ["{instrument} } ㅎㅈ", 'single "}"'],
];

async function unknownPlaceholderNamed(world) {
  const page = world.page;
  const before = world.readData("profile.draft.json");
  const posts = () => world.requests.filter((r) => r.startsWith("POST ") && r.endsWith("/api/profile")).length;
  for (const [template, words] of BAD_TEMPLATES) {
    const sent = posts();
    await fillProfile(page, { message_template: template });
    const refused = await press(page, "save-draft");
    if (refused.ok || !refused.text.includes(words))
      throw new Error(`${template}: the page answered ${JSON.stringify(refused)}`);
    if ((await page.locator("#f-message_template").getAttribute("aria-invalid")) !== "true")
      throw new Error(`${template}: the template field is not marked`);
    if (posts() !== sent) throw new Error(`${template}: the page sent the save anyway`);
  }
  if (world.readData("profile.draft.json") !== before) throw new Error("a refused template was saved");
  // Braces written twice and format specifications are fine.
  await fillProfile(page, { message_template: "{instrument} {confirm_token:>8} {pnl:,.0f} {{ok}}" });
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
}

async function secondTabAsks(world) {
  const first = world.page;
  const second = await world.newPage();
  await openConsole(world, "", second);
  await second.locator("#form-source").filter({ hasText: "showing the saved draft" }).waitFor();

  await fillProfile(first, { profile_name: "Desk A (first tab)" });
  expectAnswer(await press(first, "save-draft"), /^Draft saved$/);

  await fillProfile(second, { trader_id: "T-22" });
  let question = "";
  const declined = await press(second, "save-draft", {
    dialog: (d) => { question = d.message(); d.dismiss(); },
  });
  if (!/changed elsewhere/.test(question)) throw new Error(`the second tab asked ${JSON.stringify(question)}`);
  if (declined.ok) throw new Error(`the declined save answered ${JSON.stringify(declined)}`);
  if (draft(world).profile_name !== "Desk A (first tab)") throw new Error("the first tab's draft was overwritten");
  await expectValues(second, { trader_id: "T-22" }, "after declining");

  expectAnswer(await press(second, "save-draft", { dialog: "accept" }), /^Draft saved$/);
  if (draft(world).trader_id !== "T-22") throw new Error("the confirmed save did not happen");
  // Now the second tab holds what is stored: its next save asks nothing.
  await fillProfile(second, { trader_id: "T-23" });
  let asked = false;
  const ask = (d) => { asked = true; d.dismiss(); };
  second.once("dialog", ask);
  expectAnswer(await press(second, "save-draft"), /^Draft saved$/);
  second.off("dialog", ask);
  if (asked) throw new Error("the second tab asked about its own save");
  world.secondTab = second;
}

async function leavingAsks(world) {
  const page = world.secondTab;
  await fillProfile(page, { trader_id: "T-24" });
  let kind = null;
  page.once("dialog", (d) => { kind = d.type(); d.dismiss(); });
  await page.close({ runBeforeUnload: true });
  await page.waitForTimeout(500);
  if (kind !== "beforeunload") throw new Error(`leaving with unsaved edits asked ${kind}`);
  if (page.isClosed()) throw new Error("the page closed although the trader stayed");
  await expectValues(page, { trader_id: "T-24" }, "after staying");
  // Without edits the page closes without a question.
  await fillProfile(page, { trader_id: "T-23" });
  page.once("dialog", (d) => { kind = `asked again (${d.type()})`; d.accept(); });
  await page.close({ runBeforeUnload: true });
  await page.waitForEvent("close");
  if (kind !== "beforeunload") throw new Error(`a page without edits ${kind}`);
}

await runFlow(
  "edits_kept",
  startDesk,
  [
    ["a refused save keeps every edit and marks the field", refusedSaveKeepsEdits],
    ["an unknown placeholder is named before saving", unknownPlaceholderNamed],
    ["a second tab asks before overwriting the draft", secondTabAsks],
    ["leaving with unsaved edits asks first", leavingAsks],
  ],
);

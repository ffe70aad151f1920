// A message template is checked whole before it can cost a confirmation: a conversion or a format
// the formatter refuses is refused before the draft is saved, and an approved template that
// cannot be filled is refused at Start and at the test message, by the console itself, with the
// template field marked; nothing is typed anywhere.

import { DESK_PROFILE, buttonStates, expectAnswer, fillProfile, openConsole, press, startDesk,
         storedProfile } from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

async function templateMarked(page) {
  return (await page.locator("#f-message_template").getAttribute("aria-invalid")) === "true";
}

function draftRecords(world) {
  return (world.readData("audit.jsonl") || "").split("\n").filter((l) => l.includes("Draft saved")).length;
}

// Templates the page itself refuses: no request reaches the console.
const REFUSED_ON_PAGE = [
  ["{instrument} {raw_token!x} ㅎㅈ", "!x"],
  ["{instrument!} ㅎㅈ", "!"],
  ["{instrument!rr} ㅎㅈ", "!rr"],
];

// Templates whose fault only the formatter finds: the console refuses them before saving. A
// field nested in a format specification would fill with the sample P&L 0 and fail with a
// quote's P&L of -20000 (taken for a width): it is refused whatever the values.
const REFUSED_BY_CONSOLE = [
  ["{instrument} {pnl:d} ㅎㅈ", "Unknown format code 'd' for object of type 'float'"],
  ["{instrument:=5} ㅎㅈ", "'=' alignment not allowed in string format specifier"],
  ["{quantity:.2s} ㅎㅈ", "Unknown format code 's' for object of type 'int'"],
  ["{instrument} {side:{pnl}} ㅎㅈ",
   "Nested fields are not supported in the message template: {side:{pnl}}"],
];

async function refusedBeforeSaving(world) {
  const page = await openConsole(world);
  await fillProfile(page, DESK_PROFILE);
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  const stored = world.readData("profile.draft.json");
  const records = draftRecords(world);
  for (const [template, words] of REFUSED_ON_PAGE) {
    const sent = world.sent("POST", "/api/profile");
    await fillProfile(page, { message_template: template });
    const refused = await press(page, "save-draft");
    if (refused.ok || !refused.text.includes(`conversion ${words}`))
      throw new Error(`${template}: the page answered ${JSON.stringify(refused)}`);
    if (!(await templateMarked(page))) throw new Error(`${template}: the field is not marked`);
    if (world.sent("POST", "/api/profile") !== sent) throw new Error(`${template}: the save was sent`);
  }
  for (const [template, reason] of REFUSED_BY_CONSOLE) {
    await fillProfile(page, { message_template: template });
    const refused = await press(page, "save-draft");
    if (refused.ok || refused.text !== `Message_template cannot be filled: ${reason}`)
      throw new Error(`${template}: the console answered ${JSON.stringify(refused)}`);
    if (!(await templateMarked(page))) throw new Error(`${template}: the field is not marked`);
  }
  await world.picture("template-refused");
  if (world.readData("profile.draft.json") !== stored) throw new Error("a refused template was saved");
  if (draftRecords(world) !== records) throw new Error("a refused save left a record");
}

// The administrator approved a template with a format the formatter refuses; the page's own
// check passes it, the console does not.
async function approvedTemplateRefused(world) {
  const page = world.page;
  const template = "{instrument} {confirm_token} {pnl:d}";
  world.removeData("profile.draft.json");
  await world.adminControl("/control/profile",
                           { device_id: world.deviceId, profile: storedProfile({ message_template: template }) });
  await openConsole(world);
  expectAnswer(await press(page, "apply"), /^Applied profile version \d+$/);
  await page.locator("#auth").filter({ hasText: "profile signed" }).waitFor();
  if ((await page.locator("#f-message_template").inputValue()) !== template)
    throw new Error("the form does not show the applied template");
  await waitFor("Start enabled", async () => (await buttonStates(page)).start);

  const refused = await press(page, "start");
  if (refused.ok || !/^Message_template cannot be filled: /.test(refused.text))
    throw new Error(`the start answered ${JSON.stringify(refused)}`);
  if (!(await templateMarked(page))) throw new Error("the start's refusal marks no field");
  const status = JSON.parse(world.readData("runtime_status.json"));
  if (status.state !== "ERROR" || status.watcher_pid !== null)
    throw new Error(`a watcher was started: ${JSON.stringify(status)}`);

  // The console tells the page what the test message would type, or why it cannot be made:
  // nothing is asked, nothing is typed.
  const before = await world.desk("received", "notepad");
  let asked = null;
  const test = await press(page, "test-send-message", {
    dialog: (d) => { asked = d.message(); d.dismiss(); },
  });
  if (test.ok || !/^Message_template cannot be filled: /.test(test.text))
    throw new Error(`the test message answered ${JSON.stringify(test)}`);
  if (asked !== null) throw new Error(`the page asked ${asked}`);
  if (!(await templateMarked(page))) throw new Error("the test message's refusal marks no field");
  if ((await world.desk("received", "notepad")) !== before) throw new Error("Notepad received something");
}

await runFlow(
  "template_checked",
  startDesk,
  [
    ["a template the formatter refuses is refused before saving", refusedBeforeSaving],
    ["an approved template that cannot be filled is refused at Start and test", approvedTemplateRefused],
  ],
);

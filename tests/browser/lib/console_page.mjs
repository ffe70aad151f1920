// What the trader does on the console page, as Playwright calls: open it, fill the profile form,
// press a button and read the answer the page shows.
import fs from "node:fs";
import path from "node:path";

import { SOURCE_DIR, WAIT_MS, waitFor } from "./world.mjs";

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

export async function openConsole(world, query = "", page = world.page) {
  await page.goto(world.base + "/" + query);
  // The first status poll has filled the panel, and the form holds the stored profile (or the
  // edits kept over a reload).
  await page.locator("body[data-ready]").waitFor({ state: "attached" });
  return page;
}

export async function fillProfile(page, values) {
  for (const [name, value] of Object.entries(values)) {
    const field = page.locator(`#profile [name="${name}"]`);
    if ((await field.evaluate((el) => el.tagName)) === "SELECT") await field.selectOption(value);
    else await field.fill(value);
  }
}

// Presses an action button and resolves what the page answered once the action has finished:
// {text, ok, note} (the banner's answer line and the note beside the button).
// `during` runs once the request is under way (the trader's part of a calibration).
export async function press(page, action, { dialog, during } = {}) {
  // `dialog`: "accept", "dismiss", or a function that answers the dialog itself.
  if (typeof dialog === "function") page.once("dialog", dialog);
  else if (dialog) page.once("dialog", (d) => (dialog === "accept" ? d.accept() : d.dismiss()));
  const button = page.locator(`button[data-action="${action}"]`);
  await button.click();
  if (during) await during();
  // While an action runs the page carries data-busy; the answer is read in the same moment the
  // action ends, before a later status poll can replace it.
  const handle = await page.waitForFunction(
    (name) => {
      if (document.body.hasAttribute("data-busy")) return null;
      const a = document.getElementById("answer");
      const note = document.querySelector(`button[data-action="${name}"]`)
        .closest(".actions").querySelector(".note");
      return { text: a.textContent, cls: a.className, note: note.textContent };
    },
    action,
    { timeout: WAIT_MS },
  );
  const got = await handle.jsonValue();
  return { text: got.text, ok: / ok\b/.test(got.cls), note: got.note };
}

// Presses `action` and answers the page's own question (its dialog#ask) with the button whose
// text holds `choice`; resolves {question, answer} (answer as `press` gives it).
export async function pressAndChoose(page, action, choice) {
  let question = null;
  const answer = await press(page, action, {
    during: async () => {
      const dialog = page.locator("dialog#ask[open]");
      await dialog.waitFor();
      question = await dialog.locator(".ask-text").textContent();
      await dialog.locator("button", { hasText: choice }).click();
    },
  });
  return { answer, question };
}

export async function waitForState(page, state) {
  await page.locator("#state").filter({ hasText: new RegExp(`^${state}$`) }).waitFor();
}

// Waits until the watcher that a start answered for ("started pid=N") has ended: a one-shot
// watch writes SENT a moment before its process ends, and a start meanwhile is refused.
export async function waitForWatcherEnd(started) {
  const pid = Number(/pid=(\d+)/.exec(started.text)[1]);
  await waitFor(`the watcher (pid ${pid}) to end`, () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch (e) {
      return e.code === "ESRCH";
    }
  });
}

// Throws unless the action's answer is a success whose text matches `expected`.
export function expectAnswer(answer, expected) {
  if (!answer.ok || !expected.test(answer.text))
    throw new Error(`answer ${JSON.stringify(answer)} does not match ${expected}`);
}

// The desk profile as the console stores it (numbers where the profile holds numbers), for
// setting a scene through the API or the admin double.
export function storedProfile(overrides = {}) {
  return { ...DESK_PROFILE, profile_version: 1, profile_schema_version: 2, required_qty: 50,
           threshold: 0, yield_prefix: 3, mode: 2, yield_prefix_cell: "", ...overrides };
}

// A signed desk profile (with `overrides`) applied as a script would do it (saved as a draft,
// submitted to the admin double, which signs it at once, and applied), for flows about what
// comes after.
export async function applyDeskProfile(world, overrides = {}) {
  for (const [urlPath, body] of [["/api/profile", { ...storedProfile(overrides), runtime_only: false }],
                                 ["/api/profile/submit"], ["/api/profile/apply"]]) {
    const res = await world.api("POST", urlPath, body);
    if (res.status !== 200) throw new Error(`${urlPath}: ${res.status} ${JSON.stringify(res.data)}`);
  }
}

// Posts one line (from 박과장) in the desk's "Bond Desk" room.
export function chat(world, text, time = "09:14:05") {
  return world.desk("chat", "--room", "Bond Desk", "--sender", "박과장", "--time", time, "--text", text);
}

// Waits until the banner's watch line matches `pattern`; resolves its text.
export async function watchSays(page, pattern) {
  await page.locator("#watch").filter({ hasText: pattern }).waitFor();
  return page.locator("#watch").textContent();
}

// Appends `lines` (from 박과장) to the desk's "Bond Desk" room in one go, so that one poll of the
// watcher reads them together.
export async function chatAtOnce(world, lines, time = "09:30:00") {
  const scene = path.join(world.dir, "chat-at-once.json");
  const steps = lines.map((text) => ({
    method: "chat.append", args: { room: "Bond Desk", sender: "박과장", time, text },
  }));
  fs.writeFileSync(scene, JSON.stringify({ steps }));
  await world.desk("load", scene);
}

// Reads the value of every profile field on the page.
export async function formValues(page) {
  return page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll("#profile [name]")].map((el) => [el.name, el.value])));
}

// The enabled state of every action button: {start: true, stop: false, ...}.
export async function buttonStates(page) {
  return page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll("button[data-action]")].map((b) => [b.dataset.action, !b.disabled])));
}

export function expectButtons(states, expected, when) {
  for (const [action, enabled] of Object.entries(expected)) {
    if (states[action] !== enabled)
      throw new Error(`${when}: ${action} is ${states[action] ? "enabled" : "disabled"}`);
  }
}

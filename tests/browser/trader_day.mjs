// A trader's day on the console page, step by step on one console: the page with its token and
// status panel, a draft saved from the form, submitted, approved and signed by the admin double
// and applied; a calibration and the two send tests, which arrive in Notepad; a watch that
// confirms a quote appended to the chat; a second watch stopped from the page.

import { DESK_PROFILE, expectAnswer, fillProfile, openConsole, press, startDesk, waitForState,
         waitForWatcherEnd } from "./lib/console_page.mjs";
import { httpRequest, runFlow, waitFor } from "./lib/world.mjs";

// Notepad's rectangle in desk.json: a click at (1200, 250) lies at a quarter of its width and
// height.
const CLICK = { x: 1200, y: 250, ratio: 0.25 };
// A seller's quote of the profile's instrument and quantity: yield 3.47 gives the workbook's
// P&L 3450000 - 1000000 * 3.47 = -20000, within the rule "<= 0".
const QUOTE_LINE = "25-10 47- 50억";

async function received(world) {
  return world.desk("received", "notepad");
}

function audit(world) {
  return (world.readData("audit.jsonl") || "").split("\n").filter(Boolean).map((l) => JSON.parse(l));
}

async function pageWithTokenAndStatus(world) {
  const page = await openConsole(world);
  const token = await page.locator('meta[name="velmo-token"]').getAttribute("content");
  if (token !== world.token) throw new Error("the page does not carry the console token");
  const status = JSON.parse((await httpRequest(world.port, "GET", "/api/status")).body);
  await waitForState(page, status.state);
  const rule = await page.locator('[data-status="threshold_op"]').textContent();
  const want = status.threshold_op === ">=" ? "P&L ≥ threshold" : "P&L ≤ threshold";
  if (rule !== want) throw new Error(`threshold_op shows ${rule}, not ${want}`);
  if (!/^engine \S+/.test(await page.locator("header .tag").first().textContent()))
    throw new Error("no engine version in the header");
}

async function saveDraft(world) {
  const page = world.page;
  await fillProfile(page, DESK_PROFILE);
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  await page.locator("#form-source").filter({ hasText: "showing the saved draft" }).waitFor();
  const draft = JSON.parse(world.readData("profile.draft.json"));
  for (const [key, want] of [["profile_name", "Desk A"], ["instrument", "25-10"],
                             ["looking_for", "OFFER"], ["required_qty", 50], ["mode", 2],
                             ["excel_workbook", DESK_PROFILE.excel_workbook]]) {
    if (draft[key] !== want) throw new Error(`draft ${key} is ${JSON.stringify(draft[key])}`);
  }
  if (world.readData("profile.json") !== null) throw new Error("a draft save wrote profile.json");
  if (!audit(world).some((r) => r.event === "PROFILE" && r.event_detail === "Draft saved"))
    throw new Error("no Draft saved record");
}

async function submitAndApply(world) {
  const page = world.page;
  expectAnswer(await press(page, "submit"), /^Submitted for approval/);
  expectAnswer(await press(page, "apply"), /^Applied profile version \d+$/);
  await page.locator("#auth").filter({ hasText: "profile signed" }).waitFor();
  for (const field of ["profile_name", "instrument", "excel_sheet", "velmo_chat_title"]) {
    await page.locator(`[data-applied="${field}"]`)
      .filter({ hasText: new RegExp(`^${DESK_PROFILE[field]}$`) }).waitFor();
  }
  if (world.readData("profile.json.sig") === null) throw new Error("no signature file");
}

async function calibrateAndTest(world) {
  const page = world.page;
  // The trader clicks into Notepad while the console waits for the click.
  const calibrated = await press(page, "calibrate", {
    during: () => world.desk("mouse", "click", String(CLICK.x), String(CLICK.y), "--in", "0.2"),
  });
  expectAnswer(calibrated, new RegExp(`^Click point saved: x ${CLICK.ratio}, y ${CLICK.ratio}$`));
  await page.locator("#send-x").filter({ hasText: String(CLICK.ratio) }).waitFor();
  const machine = JSON.parse(world.readData("machine.json"));
  if (machine.send_input_x !== CLICK.ratio || machine.send_input_y !== CLICK.ratio)
    throw new Error(`machine.json holds ${machine.send_input_x}, ${machine.send_input_y}`);

  expectAnswer(await press(page, "test-click"), /^Test click done$/);
  if (!/event: click/.test(await received(world)))
    throw new Error(`Notepad got no click: ${await received(world)}`);

  expectAnswer(await press(page, "test-send-message", { dialog: "accept" }),
               /^sent: 25-10 00- ㅎㅈ$/);
  const got = await received(world);
  if (!got.includes("text: 25-10 00- ㅎㅈ")) throw new Error(`Notepad received: ${got}`);
}

async function watchConfirmsQuote(world) {
  const page = world.page;
  const started = await press(page, "start");
  expectAnswer(started, /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  await world.desk("chat", "--room", "Bond Desk", "--sender", "박과장", "--time", "09:14:05",
                   "--text", QUOTE_LINE);
  await waitForState(page, "SENT");
  const quote = await page.locator('[data-status="last_quote"]').textContent();
  if (!quote.includes("25-10 47")) throw new Error(`last_quote shows ${quote}`);
  const pnl = Number(await page.locator('[data-status="last_pnl"]').textContent());
  if (Math.abs(pnl + 20000) > 1e-6) throw new Error(`last_pnl shows ${pnl}`);
  await waitFor("the confirmation in Notepad",
                async () => /text: 25-10 47/.test(await received(world)));
  await waitForWatcherEnd(started);
}

async function startAgainAndStop(world) {
  const page = world.page;
  expectAnswer(await press(page, "start"), /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");
}

await runFlow(
  "trader_day",
  startDesk,
  [
    ["the page shows the token and the status panel", pageWithTokenAndStatus],
    ["the trader saves a draft", saveDraft],
    ["the draft is submitted, approved and applied", submitAndApply],
    ["calibration, test click and test message reach Notepad", calibrateAndTest],
    ["a watch confirms a quote from the chat", watchConfirmsQuote],
    ["a second watch is stopped from the page", startAgainAndStop],
  ],
);

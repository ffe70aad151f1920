// What the banner and the status list tell the trader during a watch in loop mode: what the watch
// waits for, the last quote and why it was skipped, a wait on a P&L that is not ready, each send
// with its time and text, values left from an earlier run marked as such, the error of an ERROR
// state, and a profile check that says when it ran without contradicting the applied profile.

import { applyDeskProfile, chat, chatAtOnce, expectAnswer, openConsole, press, startDesk, waitForState,
         watchSays } from "./lib/console_page.mjs";
import { httpRequest, runFlow, waitFor } from "./lib/world.mjs";

const WORKBOOK = "C:\\Users\\trader\\Documents\\BondDesk.xlsx";
// The workbook's P&L is 3450000 - 1000000 * yield: yield 3.40 gives about 50000 (skipped under
// the rule "<= 0"), 3.47 and 3.48 give -20000 and -30000 (sent).
const SKIPPED = "25-10 40- 50억";
const WAITED = "25-10 41- 50억";
const SENT = ["25-10 47- 50억", "25-10 48- 50억"];

async function shown(page, key) {
  return page.locator(`[data-status="${key}"]`).textContent();
}

// Before the watch: the poller's first check found no approved profile; the profile applied
// right after it must not stand beside "waiting" without a word on when that was.
async function profileCheckSaysWhen(world) {
  await waitFor("the first profile check", async () => {
    const status = JSON.parse((await httpRequest(world.port, "GET", "/api/status")).body);
    return status.profile_sync && status.profile_sync.message;
  });
  await applyDeskProfile(world, { sent_after: "loop" });
  const page = await openConsole(world);
  await page.locator("#auth").filter({ hasText: "profile signed" }).waitFor();
  const check = await shown(page, "profile_sync");
  await world.picture("profile-check");
  if (!/\b\d\d:\d\d:\d\d\b/.test(check)) throw new Error(`the check does not say when it ran: ${check}`);
  if (!/before/.test(check)) throw new Error(`the check contradicts the signed profile: ${check}`);
}

async function waitingFor(world) {
  const page = world.page;
  expectAnswer(await press(page, "start"), /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  const watch = await watchSays(page, /Watching the chat room "Bond Desk": waiting/);
  if (!/waiting for an OFFER \(a seller's quote\) of 25-10 for 50억 with a P&L at or below 0/.test(watch))
    throw new Error(`the banner says ${watch}`);
}

async function skippedQuoteShown(world) {
  const page = world.page;
  await chat(world, SKIPPED);
  const watch = await watchSays(page, /skipped/);
  if (!/^Watching the chat room "Bond Desk" for 25-10 \(OFFER\). Last quote 25-10 40- at \d\d:\d\d:\d\d skipped: P&L 50000 is above the threshold 0$/.test(watch))
    throw new Error(`the banner says ${watch}`);
  if (/earlier run/.test(await shown(page, "last_quote"))) throw new Error("this run's quote is marked as earlier");
}

async function excelWaitShown(world) {
  const page = world.page;
  await world.desk("excel-error", WORKBOOK, "#N/A", "--for", "4");
  await chat(world, WAITED, "09:15:00");
  await waitForState(page, "EXCEL_WAIT");
  const watch = await watchSays(page, /waiting/);
  await world.picture("excel-wait");
  if (!/^Quote 25-10 41- at \d\d:\d\d:\d\d: waiting for the workbook's P&L in F7/.test(watch))
    throw new Error(`the banner says ${watch}`);
  if (!(await shown(page, "last_quote")).startsWith("25-10 41-"))
    throw new Error(`the last quote shows ${await shown(page, "last_quote")}`);
  // The P&L comes: the quote is judged and the watch goes on.
  await watchSays(page, /Last quote 25-10 41- at .* skipped/);
}

async function eachSendShown(world) {
  const page = world.page;
  for (const [i, line] of SENT.entries()) {
    await chat(world, line, `09:2${i}:00`);
    const token = line.split(" ")[1].replace("-", "\\+");
    const watch = await watchSays(page, new RegExp(`sent at \\d\\d:\\d\\d:\\d\\d: 25-10 ${token} 50억 ㅎㅈ`));
    if (!/^Confirmation sent at \d\d:\d\d:\d\d: .*; watching the chat room "Bond Desk" for 25-10 \(OFFER\) at a P&L at or below 0$/.test(watch))
      throw new Error(`the banner says ${watch}`);
  }
  await world.picture("loop-send");
  await waitForState(page, "WATCHING");
}

async function earlierRunMarked(world) {
  const page = world.page;
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");
  for (const key of ["last_quote", "last_pnl"]) {
    if (/earlier run/.test(await shown(page, key))) throw new Error(`${key} of the stopped run is marked`);
  }
  expectAnswer(await press(page, "start"), /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  for (const round of ["while the page follows", "after a reload", "after the stop"]) {
    if (round === "after a reload") await openConsole(world);
    if (round === "after the stop") {
      expectAnswer(await press(page, "stop"), /^stopped$/);
      await waitForState(page, "STOPPED");
    }
    for (const key of ["last_quote", "last_pnl"]) {
      const value = page.locator(`[data-status="${key}"]`);
      await value.filter({ hasText: /\(from an earlier run\)$/ }).waitFor();
    }
  }
  await world.picture("earlier-run");
}

// Two quotes in one poll end the watch: the error shows in the banner and in "Last error".
async function errorShown(world) {
  const page = world.page;
  expectAnswer(await press(page, "start"), /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  await chatAtOnce(world, SENT);
  await waitForState(page, "ERROR");
  await watchSays(page, /Ambiguous quotes in one poll: 2/);
  const error = await shown(page, "last_error");
  if (!/^Ambiguous quotes in one poll: 2/.test(error)) throw new Error(`Last error shows ${error}`);
}

await runFlow(
  "banner_news",
  startDesk,
  [
    ["the profile check says when it ran", profileCheckSaysWhen],
    ["the banner says what the watch waits for", waitingFor],
    ["a skipped quote shows with its reason", skippedQuoteShown],
    ["a wait on a P&L that is not ready shows", excelWaitShown],
    ["each send in loop mode reaches the banner", eachSendShown],
    ["values of an earlier run are marked", earlierRunMarked],
    ["the error of an ERROR state is shown", errorShown],
  ],
);

// What the trader sees is what runs: Start with unsaved edits asks first, since the watcher runs
// the applied profile, and the banner names the room that is watched; in loop mode the last
// confirmation stays in sight after the next quote's news; an error at a quote names the quote it
// left unconfirmed; while the console is down the watch line and the state word are marked stale
// like every other value, and on its return the banner says that the console's stop ended the
// watch.

import { applyDeskProfile, chat, chatAtOnce, expectAnswer, fillProfile, formValues, openConsole, press,
         pressAndChoose, startDesk, waitForState, watchSays } from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

// The workbook's P&L is 3450000 - 1000000 * yield: 3.47 and 3.48 are sent under the rule "<= 0",
// 3.40 is skipped.
const SENT = "25-10 47- 50억";
const SKIPPED = "25-10 40- 50억";

async function confirmedSays(page, pattern) {
  await page.locator("#confirmed").filter({ hasText: pattern }).waitFor();
  return page.locator("#confirmed").textContent();
}

async function startWatching(page) {
  expectAnswer(await press(page, "start"), /^started pid=\d+/);
  await waitForState(page, "WATCHING");
}

async function startAsksFirst(world) {
  await applyDeskProfile(world, { sent_after: "loop" });
  const page = await openConsole(world);
  await fillProfile(page, { velmo_chat_title: "채권 데스크" });

  const starts = world.sent("POST", "/api/start");
  const cancelled = await pressAndChoose(page, "start", "Cancel");
  if (!/unsaved edits/.test(cancelled.question) || !/runs the applied profile/.test(cancelled.question) ||
      !/Chat room title/.test(cancelled.question))
    throw new Error(`the page asked ${cancelled.question}`);
  if (cancelled.answer.ok || world.sent("POST", "/api/start") !== starts)
    throw new Error(`the cancelled start answered ${JSON.stringify(cancelled.answer)}`);

  const started = await pressAndChoose(page, "start", "Start without them");
  expectAnswer(started.answer, /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  const watch = await watchSays(page, /^Watching the chat room "Bond Desk": waiting for/);
  if (!/of 25-10 for 50억 with a P&L at or below 0$/.test(watch)) throw new Error(`the banner says ${watch}`);
  if ((await formValues(page)).velmo_chat_title !== "채권 데스크") throw new Error("the edit was lost");
  await world.picture("start-names-room");
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");

  // Saved first, the edits wait as the draft; the watch is still the applied profile's.
  const saved = await pressAndChoose(page, "start", "Save the edits as the draft, then start");
  expectAnswer(saved.answer, /^started pid=\d+/);
  if (JSON.parse(world.readData("profile.draft.json")).velmo_chat_title !== "채권 데스크")
    throw new Error("the edits were not saved as the draft");
  await waitForState(page, "WATCHING");
  await watchSays(page, /^Watching the chat room "Bond Desk": waiting for/);
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");
}

// A send, then a skipped quote: the skip's news replaces the send in the watch line, and the
// send stays in sight beside it, over a reload and after the stop, until the next start.
async function confirmationKept(world) {
  const page = world.page;
  await startWatching(page);
  await chat(world, SENT, "09:31:00");
  const sent = await watchSays(page, /^Confirmation sent at \d\d:\d\d:\d\d: 25-10 47\+ 50억 ㅎㅈ; /);
  if (!/watching the chat room "Bond Desk" for 25-10 \(OFFER\) at a P&L at or below 0$/.test(sent))
    throw new Error(`the banner says ${sent}`);
  if (await page.locator("#confirmed").isVisible()) throw new Error("the send is shown twice");
  await chat(world, SKIPPED, "09:32:00");
  const skipped = await watchSays(page, /skipped/);
  if (!/^Watching the chat room "Bond Desk" for 25-10 \(OFFER\)\. Last quote 25-10 40- .* above the threshold 0$/.test(skipped))
    throw new Error(`the banner says ${skipped}`);
  const kept = /^Last confirmation of this watch: sent at \d\d:\d\d:\d\d: 25-10 47\+ 50억 ㅎㅈ$/;
  await confirmedSays(page, kept);
  await world.picture("confirmation-kept");
  await openConsole(world);
  await confirmedSays(page, kept);
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");
  await confirmedSays(page, /^Last confirmation of the last watch: sent at .*: 25-10 47\+ 50억 ㅎㅈ$/);
  await startWatching(page);
  await page.locator("#confirmed").waitFor({ state: "hidden" });
}

// The workbook stays busy at a quote, or the send is refused at a quote that met the rule: the
// ERROR names the quote that went unconfirmed. An error that came at no single quote names none,
// not even the quote confirmed just before it.
async function errorNamesQuote(world) {
  const page = world.page;
  await chat(world, SENT, "09:32:30");
  await watchSays(page, /^Confirmation sent at/);
  await chatAtOnce(world, ["25-10 48- 50억", "25-10 49- 50억"], "09:32:40");
  await waitForState(page, "ERROR");
  const ambiguous = await watchSays(page, /Ambiguous quotes in one poll: 2/);
  if (/unconfirmed/.test(ambiguous)) throw new Error(`the banner says ${ambiguous}`);

  await startWatching(page);
  await world.desk("excel-fault", "add", "*", "--hresult", "0x8001010A", "--for", "60");
  await chat(world, "25-10 41- 50억", "09:33:00");
  await waitForState(page, "ERROR");
  const busy = await watchSays(page, /left unconfirmed/);
  if (!/^The watcher stopped with an error at .*: Excel busy after 50 retries: .*\. The quote 25-10 41- was left unconfirmed$/.test(busy))
    throw new Error(`the banner says ${busy}`);
  const pnl = await page.locator('[data-status="last_pnl"]').textContent();
  if (!/^not read for 25-10 41-/.test(pnl)) throw new Error(`Last P&L shows ${pnl}`);
  await world.picture("error-names-quote");
  await world.desk("excel-fault", "clear");

  await startWatching(page);
  await world.desk("fault", "add", "--call", "input.click", "--effect", "steal_focus", "--times", "100");
  await chat(world, "25-10 48- 50억", "09:34:00");
  await waitForState(page, "ERROR");
  const refused = await watchSays(page, /left unconfirmed/);
  if (!/The quote 25-10 48- was left unconfirmed$/.test(refused)) throw new Error(`the banner says ${refused}`);
  const priced = await page.locator('[data-status="last_pnl"]').textContent();
  if (priced !== "-30000") throw new Error(`Last P&L shows ${priced}`);
  await world.desk("fault", "clear");
}

// The console goes away during a watch: the watch line and the state word are stale; back, the
// banner says whose stop ended the watch, until the next start.
async function consoleGoneDuringWatch(world) {
  const page = world.page;
  await startWatching(page);
  await world.stopConsole();
  await page.locator("#offline-text").filter({ hasText: "not answering" }).waitFor();
  for (const id of ["watch", "state"]) {
    const marked = await page.locator("#" + id).evaluate((el) => ({
      after: getComputedStyle(el, "::after").content,
      background: getComputedStyle(el).backgroundColor,
    }));
    if (!/stale/.test(marked.after)) throw new Error(`#${id} is not marked stale: ${marked.after}`);
    if (marked.background !== "rgb(221, 225, 232)") throw new Error(`#${id} keeps ${marked.background}`);
  }
  await world.picture("watch-stale");
  await world.startConsole(world.port);
  await page.locator("#offline").waitFor({ state: "hidden" });
  await waitForState(page, "STOPPED");
  await watchSays(page, /^The watcher is stopped: the console's stop ended the watch at \d\d:\d\d:\d\d/);
  await openConsole(world);
  await watchSays(page, /the console's stop ended the watch/);
  await startWatching(page);
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");
  const after = await page.locator("#watch").textContent();
  if (after !== "The watcher is stopped") throw new Error(`after the trader's own stop: ${after}`);
}

await runFlow(
  "what_runs",
  startDesk,
  [
    ["Start with unsaved edits asks first and the banner names the room", startAsksFirst],
    ["the last confirmation stays in sight", confirmationKept],
    ["an error at a quote names the quote left unconfirmed", errorNamesQuote],
    ["the console gone during a watch: stale marks, then its stop told", consoleGoneDuringWatch],
  ],
);

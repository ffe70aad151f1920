// What a trader sees after a quote that meets the rule, measured from outside: the console and the
// watcher as separate processes against the simulated desktop daemon (the browser flows' desk:
// mode 2, one-shot, the confirmation typed into Notepad) and the page in headless Chromium. For
// each run: Start on the page, one chat line, then
//
//   notepad  the time from the chat line to the confirmation in Notepad (the daemon asked every
//            25 ms);
//   banner   the time from the chat line to the page's banner turning green with
//            "Confirmation sent" (the page asks the console for the status once a second).
//
// Prints one line per run and the min/median/max of each.
//
//   node bench/banner_latency.mjs BUILD_DIR OUTPUT_DIR [RUNS]
//     BUILD_DIR: a Release build (the demo's); OUTPUT_DIR: where a failure leaves its evidence;
//     RUNS: 3.
import { applyDeskProfile, chat, expectAnswer, openConsole, press, startDesk, waitForState,
         waitForWatcherEnd } from "../tests/browser/lib/console_page.mjs";
import { runFlow, waitFor } from "../tests/browser/lib/world.mjs";

const RUNS = Number(process.argv[4] || 3);
const CONFIRMATION = "25-10 47+ 50억 ㅎㅈ";

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const s = (ms) => (ms / 1000).toFixed(2);
  return `min ${s(sorted[0])} s, median ${s(sorted[Math.floor(sorted.length / 2)])} s, ` +
         `max ${s(sorted[sorted.length - 1])} s`;
}

async function measure(world) {
  await applyDeskProfile(world);
  const page = await openConsole(world);
  const notepad = [];
  const banner = [];
  for (let run = 1; run <= RUNS; run++) {
    const sent = (await world.desk("received", "notepad")).split(CONFIRMATION).length;
    const started = await press(page, "start");
    expectAnswer(started, /^started pid=\d+/);
    await waitForState(page, "WATCHING");
    const t0 = Date.now();
    await chat(world, "25-10 47- 50억", `09:4${run}:00`);
    const inNotepad = waitFor("the confirmation in Notepad", async () =>
      (await world.desk("received", "notepad")).split(CONFIRMATION).length > sent).then(() => Date.now());
    const green = page.locator("#watch.ok").filter({ hasText: /^Confirmation sent/ }).waitFor()
      .then(() => Date.now());
    const [n, b] = await Promise.all([inNotepad, green]);
    notepad.push(n - t0);
    banner.push(b - t0);
    console.log(`run ${run}: notepad ${((n - t0) / 1000).toFixed(2)} s, banner ${((b - t0) / 1000).toFixed(2)} s`);
    await waitForWatcherEnd(started);
  }
  console.log(`notepad: ${stats(notepad)}`);
  console.log(`banner:  ${stats(banner)}`);
}

await runFlow("banner_latency", startDesk, [["measure", measure]]);

// The banner follows the watcher: SENT with the confirmation text once a quote is confirmed (the
// start's answer gives way), an ERROR in red with its text, STOPPED after a stop. The buttons
// follow the state, the status list speaks plain words, a calibration counts down and names the
// window to click, and a template that the watcher cannot fill is named before a start.

import { applyDeskProfile, buttonStates, chatAtOnce, expectAnswer, expectButtons, fillProfile,
         openConsole, press, pressAndChoose, startDesk, storedProfile, waitForState,
         waitForWatcherEnd }
  from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

// A seller's quote of the profile's instrument and quantity: yield 3.47 gives the workbook's
// P&L 3450000 - 1000000 * 3.47 = -20000, within the rule "<= 0".
const QUOTE_LINE = "25-10 47- 50억";
// Notepad's rectangle in desk.json: a click at (1200, 250) lies inside it.
const CLICK = { x: 1200, y: 250 };

async function banner(page) {
  return page.evaluate(() => {
    const w = document.getElementById("watch");
    const a = document.getElementById("answer");
    return { watch: w.textContent, tone: w.className, answer: a.textContent,
             red: getComputedStyle(w).backgroundColor };
  });
}

async function watchSays(page, pattern) {
  await page.locator("#watch").filter({ hasText: pattern }).waitFor();
  return banner(page);
}

async function buttonsFollowState(world) {
  const page = await openConsole(world);
  await waitForState(page, "STOPPED");
  expectButtons(await buttonStates(page),
                { start: false, stop: false, "save-draft": true, "save-runtime": false,
                  calibrate: false, "test-send-target": true },
                "with no signed profile");
  const why = await page.locator("#status-panel .why").textContent();
  if (!/Start: apply a signed profile first\./.test(why)) throw new Error(`the reason reads ${why}`);

  await applyDeskProfile(world);
  await page.locator("#auth").filter({ hasText: "profile signed" }).waitFor();
  await waitFor("Start enabled", async () => (await buttonStates(page)).start);
  expectButtons(await buttonStates(page), { stop: false, "save-runtime": true, calibrate: true },
                "with a signed profile, stopped");
  // Plain words in the status list: no field names, no JSON.
  const labels = await page.locator("#status-list dt").allTextContents();
  if (labels.some((l) => l.includes("_"))) throw new Error(`status labels: ${labels}`);
  const values = await page.locator("#status-list dd").allTextContents();
  if (values.some((v) => /[{}]/.test(v))) throw new Error(`status values: ${values}`);
  for (const [key, want] of [["watcher_pid", /^none$/], ["audit_upload", /^up to date$|waiting/],
                             ["profile_sync", /\S/]]) {
    const shown = await page.locator(`[data-status="${key}"]`).textContent();
    if (!want.test(shown)) throw new Error(`${key} shows ${JSON.stringify(shown)}`);
  }
}

async function bannerFollowsConfirmation(world) {
  const page = world.page;
  const started = await press(page, "start");
  expectAnswer(started, /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  expectButtons(await buttonStates(page),
                { start: false, stop: true, "save-draft": false, submit: false, apply: false,
                  calibrate: false, "test-send-message": false, "test-send-target": true },
                "while watching");
  await watchSays(page, /^Watching the chat room "Bond Desk": waiting for .* of 25-10 /);
  const pid = await page.locator('[data-status="watcher_pid"]').textContent();
  if (!/^pid \d+$/.test(pid)) throw new Error(`the process shows ${pid}`);

  await world.desk("chat", "--room", "Bond Desk", "--sender", "박과장", "--time", "09:14:05",
                   "--text", QUOTE_LINE);
  await waitForState(page, "SENT");
  const b = await watchSays(page, /^Confirmation sent at \d\d:\d\d:\d\d: 25-10 47\+ 50억 ㅎㅈ$/);
  await world.picture("sent-banner");
  if (!/\bok\b/.test(b.tone)) throw new Error(`the SENT banner has the tone ${b.tone}`);
  if (/started pid/.test(b.answer)) throw new Error(`the banner still says ${b.answer}`);
  const note = await page.locator("#status-panel .note").textContent();
  if (/started pid/.test(note)) throw new Error(`the note beside Start still says ${note}`);
  expectButtons(await buttonStates(page), { start: true, stop: false, "save-draft": true },
                "after the one-shot send");
  await waitForWatcherEnd(started);
}

async function bannerShowsStopped(world) {
  const page = world.page;
  expectAnswer(await press(page, "start"), /^started pid=\d+/);
  await waitForState(page, "WATCHING");
  expectAnswer(await press(page, "stop"), /^stopped$/);
  await waitForState(page, "STOPPED");
  await watchSays(page, /^The watcher is stopped$/);
}

// The administrator approved a template with a placeholder that no quote fills.
// The trader has an edit under way meanwhile: it stays, and the page does not take its own
// apply for a change made elsewhere.
async function applyBadTemplate(world) {
  const page = world.page;
  const profile = storedProfile({ message_template: "{instrument} {confirm} ㅎㅈ" });
  await world.adminControl("/control/profile", { device_id: world.deviceId, profile });
  await fillProfile(page, { trader_id: "T-08" });
  const { answer } = await pressAndChoose(page, "apply", "Apply without them");
  expectAnswer(answer, /^Applied profile version \d+$/);
  if ((await page.locator("#f-trader_id").inputValue()) !== "T-08") throw new Error("the edit was lost");
  if (await page.locator("#stored-changed").isVisible())
    throw new Error("the page calls its own apply a change made elsewhere");
}

async function startRefusesBadTemplate(world) {
  const page = world.page;
  await applyBadTemplate(world);
  const refused = await press(page, "start");
  if (refused.ok || !/template cannot be filled.*Unknown placeholder \{confirm\}/.test(refused.text))
    throw new Error(`the start answered ${JSON.stringify(refused)}`);
  if (await page.locator("#f-message_template[aria-invalid]").count())
    throw new Error("the form's template was marked for the applied profile's fault");
  await waitForState(page, "STOPPED");
  // The test message would fail inside the console the same way: refused before it is sent.
  const sent = world.requests.filter((r) => r.endsWith("/api/test-send-message")).length;
  const test = await press(page, "test-send-message");
  if (test.ok || !/Unknown placeholder \{confirm\}/.test(test.text))
    throw new Error(`the test message answered ${JSON.stringify(test)}`);
  if (world.requests.filter((r) => r.endsWith("/api/test-send-message")).length !== sent)
    throw new Error("the test message was sent to the console");
}

// Two quotes of the instrument in one poll end the watch with an error.
async function bannerShowsWatcherError(world) {
  const page = world.page;
  await applyDeskProfile(world);
  const res = await world.api("POST", "/api/start");
  if (res.status !== 200) throw new Error(`start: ${res.status} ${JSON.stringify(res.data)}`);
  await waitForState(page, "WATCHING");
  await chatAtOnce(world, [QUOTE_LINE, "25-10 48- 50억"]);
  await waitForState(page, "ERROR");
  const b = await watchSays(
    page, /^The watcher stopped with an error at \d\d:\d\d:\d\d: Ambiguous quotes in one poll: 2$/);
  await world.picture("error-banner");
  if (!/\bbad\b/.test(b.tone)) throw new Error(`the ERROR banner has the tone ${b.tone}`);
  const [r, g, bl] = b.red.match(/\d+/g).map(Number);
  if (!(r > 150 && g < 80 && bl < 80)) throw new Error(`the ERROR banner is ${b.red}, not red`);
}

async function calibrationCountsDown(world) {
  const page = world.page;
  const seen = [];
  const answer = await press(page, "calibrate", {
    during: async () => {
      const line = page.locator("#answer");
      await line.filter({ hasText: /Notepad window \(메모장\).* 20 s left/ }).waitFor();
      seen.push(await line.textContent());
      await line.filter({ hasText: / 1[0-8] s left/ }).waitFor();
      seen.push(await line.textContent());
      await world.desk("mouse", "click", String(CLICK.x), String(CLICK.y));
    },
  });
  expectAnswer(answer, /^Click point saved: x [\d.]+, y [\d.]+$/);
  const tone = await page.locator("#answer").getAttribute("class");
  if (seen.length !== 2 || tone.includes("info")) throw new Error(`the countdown showed ${seen}`);
}

await runFlow(
  "watch_banner",
  startDesk,
  [
    ["the buttons follow the state and the status speaks plain words", buttonsFollowState],
    ["after a confirmation the banner shows SENT with its text", bannerFollowsConfirmation],
    ["after a stop the banner shows STOPPED", bannerShowsStopped],
    ["a start with a template the watcher cannot fill is refused", startRefusesBadTemplate],
    ["a watcher error shows in red in the banner", bannerShowsWatcherError],
    ["a calibration counts down and names the window", calibrationCountsDown],
  ],
);

// Numbers that are not numbers: the page refuses a threshold or yield prefix that is not a finite
// number, and a quantity that is not a whole number, before anything is saved, with the field
// marked; the console's JSON answers stay JSON when the state files hold NaN, so the page keeps
// seeing; a start with a NaN threshold or yield prefix in the applied profile is refused with the
// field named, and the workbook is not touched.

import { DESK_PROFILE, applyDeskProfile, buttonStates, expectAnswer, expectButtons, fillProfile,
         formValues, openConsole, press, startDesk, waitForState } from "./lib/console_page.mjs";
import { httpRequest, runFlow, waitFor } from "./lib/world.mjs";

const WORKBOOK = "C:\\Users\\trader\\Documents\\BondDesk.xlsx";

async function marked(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#profile [aria-invalid="true"]')].map((el) => el.name));
}

// Each case: the fields typed, the fields the page must mark, words its answer must hold.
const REFUSED = [
  [{ threshold: "NaN" }, ["threshold"], "Threshold must be a finite number, got 'NaN'"],
  [{ threshold: "Infinity" }, ["threshold"], "Threshold must be a finite number"],
  [{ threshold: "-inf" }, ["threshold"], "Threshold must be a finite number"],
  [{ threshold: "1e999" }, ["threshold"], "Threshold must be a finite number"],
  [{ threshold: "" }, ["threshold"], "Threshold must be numeric"],
  [{ threshold: "0x10" }, ["threshold"], "Threshold must be numeric"],
  [{ yield_prefix: "nan" }, ["yield_prefix"], "Yield_prefix must be a finite number, got 'nan'"],
  [{ yield_prefix: "Infinity" }, ["yield_prefix"], "Yield_prefix must be a finite number"],
  [{ yield_prefix: "삼" }, ["yield_prefix"], "Yield_prefix must be numeric"],
  [{ yield_prefix: " " }, ["yield_prefix"], "Yield_prefix must be numeric"],
  [{ required_qty: "50.5" }, ["required_qty"], "Required_qty must be a whole number, got '50.5'"],
  [{ required_qty: "0x10" }, ["required_qty"], "Required_qty must be a whole number"],
  [{ required_qty: "1e2" }, ["required_qty"], "Required_qty must be a whole number"],
  [{ required_qty: "0" }, ["required_qty"], "Required_qty must be > 0"],
  [{ required_qty: "x", threshold: "NaN", yield_prefix: "" },
   ["required_qty", "threshold", "yield_prefix"], "Required_qty must be a whole number"],
];

async function refusedBeforeSaving(world) {
  const page = await openConsole(world);
  await fillProfile(page, DESK_PROFILE);
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  const stored = world.readData("profile.draft.json");
  for (const [typed, fields, words] of REFUSED) {
    await fillProfile(page, { required_qty: "50", threshold: "0", yield_prefix: "3", ...typed });
    const sent = world.sent("POST", "/api/profile");
    const refused = await press(page, "save-draft");
    const what = JSON.stringify(typed);
    if (refused.ok || !refused.text.includes(words))
      throw new Error(`${what}: the page answered ${JSON.stringify(refused)}`);
    if (world.sent("POST", "/api/profile") !== sent) throw new Error(`${what}: the page sent the save anyway`);
    const shown = await marked(page);
    if (JSON.stringify(shown.sort()) !== JSON.stringify([...fields].sort()))
      throw new Error(`${what}: the marked fields are ${shown}`);
  }
  await world.picture("refused-numbers");
  if (world.readData("profile.draft.json") !== stored) throw new Error("a refused value was saved");
}

// Whole numbers go out as numbers, written as the trader would: blanks around them, a sign.
async function goodNumbersSaved(world) {
  const page = world.page;
  await fillProfile(page, { required_qty: " 7 ", threshold: "-1500.5", yield_prefix: "+3.5" });
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  const draft = JSON.parse(world.readData("profile.draft.json"));
  for (const [key, want] of [["required_qty", 7], ["threshold", -1500.5], ["yield_prefix", 3.5]]) {
    if (draft[key] !== want) throw new Error(`the draft holds ${key} ${JSON.stringify(draft[key])}`);
  }
  const shown = await formValues(page);
  if (shown.required_qty !== "7") throw new Error(`the form shows the quantity ${shown.required_qty}`);
}

// An applied quantity that is not whole: the page says what the watcher takes of it.
async function appliedQuantityAsUsed(world) {
  await applyDeskProfile(world);
  const profile = JSON.parse(world.readData("profile.json"));
  world.writeData("profile.json", { ...profile, required_qty: 50.5 });
  const page = await openConsole(world);
  await page.locator('[data-applied="required_qty"]')
    .filter({ hasText: /^50\.5 \(the watcher uses 50\)$/ }).waitFor();
  world.writeData("profile.json", profile);
}

// The state files in their own dialect, with NaN where a number stands.
function withNaN(world, file, keys) {
  let text = world.readData(file);
  for (const key of keys) text = text.replace(new RegExp(`("${key}": )[^,\\r\\n]+`), "$1NaN");
  world.writeData(file, text);
}

async function pageSeesWithNaNOnFile(world) {
  world.writeData("runtime_status.json", {
    state: "STOPPED", watcher_pid: null, heartbeat_at: null, instrument: "25-10",
    looking_for: "OFFER", required_qty: 50, last_quote: "25-10 47-", last_pnl: 0.5, threshold: 0.5,
    last_action: "(09:14:06) Quote Skipped", last_error: null, profile_version: 1,
    engine_version: "0.3.9",
  });
  withNaN(world, "runtime_status.json", ["threshold", "last_pnl"]);
  withNaN(world, "profile.json", ["threshold"]);
  // The form shows the applied profile.
  world.removeData("profile.draft.json");
  for (const path of ["/api/status", "/api/profile/active"]) {
    const res = await httpRequest(world.port, "GET", path);
    try {
      JSON.parse(res.body);
    } catch (e) {
      throw new Error(`${path} answered what is not JSON: ${res.body}`);
    }
  }
  const status = JSON.parse((await httpRequest(world.port, "GET", "/api/status")).body);
  if (status.threshold !== "NaN" || status.last_pnl !== "NaN" || status.authorized !== true)
    throw new Error(`the status reads ${JSON.stringify(status)}`);

  const page = world.page;
  for (const round of ["opened", "reloaded"]) {
    await openConsole(world);
    await waitForState(page, "STOPPED");
    const watch = await page.locator("#watch").textContent();
    if (!/^The watcher is stopped/.test(watch)) throw new Error(`${round}: the banner says ${watch}`);
    if ((await page.locator("#auth").textContent()) !== "profile signed")
      throw new Error(`${round}: the page lost the signed profile`);
    await waitFor(`${round}: Start enabled`, async () => (await buttonStates(page)).start);
    expectButtons(await buttonStates(page), { "save-runtime": true, calibrate: true }, round);
    for (const key of ["threshold", "last_pnl"]) {
      const shown = await page.locator(`[data-status="${key}"]`).textContent();
      if (!/^NaN/.test(shown)) throw new Error(`${round}: ${key} shows ${shown}`);
    }
  }
  await world.picture("nan-on-file");
  // The applied NaN stands in the form, and the page does not save it back.
  if ((await formValues(page)).threshold !== "NaN") throw new Error("the form hides the NaN");
  const refused = await press(page, "save-runtime");
  if (refused.ok || !/Threshold must be a finite number/.test(refused.text))
    throw new Error(`the runtime save answered ${JSON.stringify(refused)}`);
}

async function cellC7(world) {
  return world.desk("excel-cell", WORKBOOK, "Pricing", "C7");
}

// Written by hand (or by another program): the console refuses the start and names the field.
async function startRefusedNamingField(world) {
  const page = world.page;
  const before = await cellC7(world);
  for (const [field, words] of [["threshold", /^Threshold must be a finite number, got nan$/],
                                ["yield_prefix", /^Yield_prefix must be a finite number, got inf$/]]) {
    const profile = JSON.parse(world.readData("profile.json").replace(/NaN/g, "0"));
    world.writeData("profile.json", JSON.stringify(profile, null, 2).replace(
      new RegExp(`("${field}": )[^,\\n]+`), field === "threshold" ? "$1NaN" : "$1Infinity"));
    await openConsole(world);
    await waitFor("Start enabled", async () => (await buttonStates(page)).start);
    const refused = await press(page, "start");
    if (refused.ok || !words.test(refused.text))
      throw new Error(`${field}: the start answered ${JSON.stringify(refused)}`);
    const shown = await marked(page);
    if (JSON.stringify(shown) !== JSON.stringify([field]))
      throw new Error(`${field}: the marked fields are ${shown}`);
    const status = JSON.parse(world.readData("runtime_status.json").replace(/\bNaN\b/g, "null"));
    if (status.state === "STARTING" || status.state === "WATCHING" || status.watcher_pid)
      throw new Error(`${field}: a watcher was started: ${JSON.stringify(status)}`);
  }
  if ((await cellC7(world)) !== before) throw new Error("the workbook's yield cell changed");
}

await runFlow(
  "numbers",
  startDesk,
  [
    ["non-finite and non-numeric values are refused before saving", refusedBeforeSaving],
    ["good numbers are saved as numbers", goodNumbersSaved],
    ["an applied quantity shows what the watcher uses", appliedQuantityAsUsed],
    ["NaN in the state files leaves the page seeing", pageSeesWithNaNOnFile],
    ["a start with a NaN in the applied profile names the field", startRefusedNamingField],
  ],
);

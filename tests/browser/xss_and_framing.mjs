// Hostile text on the console page: markup in the "msg" parameter and in every text field of a
// stored profile is shown as text and runs nothing; a page of another origin cannot frame the
// console.
import http from "node:http";

import { DESK_PROFILE, expectAnswer, fillProfile, openConsole, press, startDesk }
  from "./lib/console_page.mjs";
import { runFlow, waitFor } from "./lib/world.mjs";

// Each payload, if it ran, would count up window.__xss or open a dialog.
const PAYLOADS = [
  `<script>window.__xss=(window.__xss||0)+1</script>`,
  `<img src=x onerror="window.__xss=(window.__xss||0)+1">`,
  `"><svg onload="window.__xss=(window.__xss||0)+1">`,
  `' autofocus onfocus='window.__xss=(window.__xss||0)+1`,
  `</textarea></title><script>alert(1)</script>`,
  `{{token}} {{{token}}}`,
];

// The profile's free-text fields (the others are numbers, choices or cell addresses, which the
// profile check refuses unless they are well formed).
const TEXT_FIELDS = ["profile_name", "trader_id", "excel_workbook", "excel_sheet",
                     "velmo_chat_title", "message_template"];

// A valid profile whose free-text fields carry payload `i`, field by field a different one.
function hostileProfile(offset) {
  const profile = { ...DESK_PROFILE, profile_version: 1, profile_schema_version: 2,
                    required_qty: 50, threshold: 0, yield_prefix: 3, mode: 2,
                    yield_prefix_cell: "" };
  TEXT_FIELDS.forEach((field, i) => {
    const payload = PAYLOADS[(i + offset) % PAYLOADS.length];
    // A workbook must stay a full path to pass the profile check.
    profile[field] = field === "excel_workbook" ? `C:\\Books\\${payload}.xlsx` : payload;
  });
  return profile;
}

let dialogs = 0;

async function nothingRan(page) {
  const ran = await page.evaluate(() => window.__xss);
  if (ran !== undefined) throw new Error(`a payload ran (${ran})`);
  if (dialogs) throw new Error(`a payload opened ${dialogs} dialog(s)`);
}

async function msgIsText(world) {
  const page = world.page;
  page.on("dialog", (d) => {
    // Leaving the page with unsaved edits asks first; that question is the page's own.
    if (d.type() === "beforeunload") return d.accept();
    dialogs++;
    d.dismiss();
  });
  for (const payload of PAYLOADS) {
    await openConsole(world, "?msg=" + encodeURIComponent(payload));
    const banner = await page.locator("p.banner").textContent();
    if (banner !== payload) throw new Error(`banner shows ${JSON.stringify(banner)} for ${payload}`);
    await nothingRan(page);
  }
}

async function profileFieldsAreText(world) {
  const page = world.page;
  // The applied profile (unsigned: the page shows it as stored) and the draft carry the payloads
  // in a different order, so each field shows two of them: one rendered by the template into the
  // "applied" line, one filled into the form by the script.
  const applied = hostileProfile(0);
  const draft = hostileProfile(3);
  world.writeData("profile.json", applied);
  world.writeData("profile.draft.json", draft);
  await openConsole(world);
  await page.locator("#form-source").filter({ hasText: "showing the saved draft" }).waitFor();
  for (const field of TEXT_FIELDS) {
    const shown = await page.locator(`#profile [name="${field}"]`).inputValue();
    if (shown !== draft[field])
      throw new Error(`${field} shows ${JSON.stringify(shown)}, not ${JSON.stringify(draft[field])}`);
    const appliedText = await page.locator(`[data-applied="${field}"]`).textContent();
    if (appliedText !== applied[field])
      throw new Error(`applied ${field} shows ${JSON.stringify(appliedText)}`);
  }
  // Focus every field, so that an injected onfocus handler would fire.
  for (const field of TEXT_FIELDS) await page.locator(`#profile [name="${field}"]`).focus();
  await nothingRan(page);
}

// The trader types the payloads into the form and saves: a draft that the profile check accepts
// comes back into the form as text, and a refusal that quotes the hostile value shows it as text.
async function typedFieldsAreText(world) {
  const page = world.page;
  await openConsole(world);
  const typed = hostileProfile(1);
  await fillProfile(page, Object.fromEntries(
    Object.entries(typed).filter(([k]) => k in DESK_PROFILE).map(([k, v]) => [k, String(v)])));
  expectAnswer(await press(page, "save-draft"), /^Draft saved$/);
  await openConsole(world);
  await page.locator("#form-source").filter({ hasText: "showing the saved draft" }).waitFor();
  for (const field of TEXT_FIELDS) {
    const shown = await page.locator(`#profile [name="${field}"]`).inputValue();
    if (shown !== typed[field]) throw new Error(`${field} came back as ${JSON.stringify(shown)}`);
  }
  await nothingRan(page);
  // The fields that only take numbers, digits or cell addresses refuse the payload; the cell
  // checks quote it back.
  for (const field of ["instrument", "required_qty", "threshold", "yield_input_cell", "pnl_cell"]) {
    await fillProfile(page, { ...DESK_PROFILE, [field]: PAYLOADS[1] });
    const answer = await press(page, "save-draft");
    if (answer.ok) throw new Error(`${field} with markup was saved`);
    if (field.endsWith("_cell") && !answer.text.includes(PAYLOADS[1]))
      throw new Error(`the refusal for ${field} reads ${JSON.stringify(answer.text)}`);
    await nothingRan(page);
  }
}

// Serves a page at another origin (another port) that frames the console, and a page of its
// own origin as the control that framing itself works.
function startFramer(target) {
  const server = http.createServer((req, res) => {
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    if (req.url === "/own") return res.end("<p id=own>framed</p>");
    res.end(`<!doctype html><iframe id=own src="/own"></iframe>` +
            `<iframe id=console src="${target}/"></iframe>`);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function cannotBeFramed(world) {
  const page = world.page;
  const framer = await startFramer(world.base);
  try {
    const answered = page.waitForResponse((r) => r.url() === world.base + "/");
    await page.goto(`http://localhost:${framer.address().port}/`);
    const response = await answered;
    // The console did answer the frame's request; the browser refused to show it.
    if (response.status() !== 200) throw new Error(`the console answered ${response.status()}`);
    const headers = response.headers();
    if (headers["x-frame-options"] !== "DENY" ||
        !/frame-ancestors 'none'/.test(headers["content-security-policy"] || ""))
      throw new Error(`framing headers: ${JSON.stringify(headers)}`);
    await waitFor("the framer's own frame",
                  () => page.frameLocator("#own").locator("#own").count().then((n) => n === 1));
    const frame = await (await page.locator("#console").elementHandle()).contentFrame();
    const shown = frame ? await frame.locator("#status-panel").count() : 0;
    if (shown !== 0) throw new Error("the console's page shows inside another origin's frame");
  } finally {
    framer.close();
  }
}

await runFlow(
  "xss_and_framing",
  startDesk,
  [
    ["msg payloads show as text", msgIsText],
    ["profile text fields show as text", profileFieldsAreText],
    ["payloads typed into the form show as text", typedFieldsAreText],
    ["another origin cannot frame the page", cannotBeFramed],
  ],
);

// The console page: sends the console token with every change, shows each answer where the
// trader looks (the banner and beside the pressed button), follows the watcher, and never throws
// away what the trader typed: a refused action keeps the form, a draft changed elsewhere is not
// overwritten without asking, and unsaved edits survive a reload that the page asks for. Numbers
// and the message template are checked before they are saved; an action that would go on
// without the form's unsaved edits asks first; the keyboard focus stays where the trader works.
// Everything shown goes through textContent, never as markup.
"use strict";

const token = document.querySelector('meta[name="velmo-token"]').content;
const $ = (id) => document.getElementById(id);

// Watcher states in which no watch runs (the console refuses profile changes in every other).
const IDLE = new Set(["", "SENT", "DONE", "STOPPED", "ERROR"]);
// The fields a message template may name.
const PLACEHOLDERS = ["instrument", "raw_token", "confirm_token", "yield_value", "side", "pnl",
                      "raw_line", "quantity"];
const POLL_MS = 1000;
const CALIBRATION_SECONDS = 20;
// Where unsaved edits wait while the page reloads itself.
const STASH_KEY = "orvane-unsaved-edits";
// What the page learnt of recent watcher runs (by process id), across reloads and tabs.
const RUNS_KEY = "orvane-watch-runs";
const RUNS_KEPT = 20;
// The last confirmation of the watch ({pid, time, text}), kept in sight until the next one or the
// next start; the quote an error left unconfirmed ({pid, action, quote, priced}); and the watch
// that ran when the console stopped answering ({pid, at}). Across reloads and tabs.
const CONFIRMED_KEY = "orvane-last-confirmation";
const UNCONFIRMED_KEY = "orvane-unconfirmed-quote";
const LOST_KEY = "orvane-watch-when-console-lost";

const view = {
  status: null,          // the last /api/status answer
  authorized: document.getElementById("auth").classList.contains("ok"),
  applied: null,         // the verified applied profile, null when none
  stored: null,          // {draft, profile} as JSON texts, as this page last took them over
  baseline: null,        // the form's values when it was last filled or saved
  busy: null,            // the action under way
  testMessage: null,     // what the test message would type, as the console made it
  link: "up",            // "up", "down" (no answer) or "restarted" (another token)
  watchKey: null,        // the watcher's state and last action when the answer line was written
  seen: null,            // the last status of a watcher process seen: {pid, state, quote, pnl}
  reveal: null,          // the field a refusal marked, shown again once the banner is final
  leaving: false,        // the page reloads itself with its edits stashed
};

// ---- Talking to the console ----

class Unreachable extends Error {}

async function call(method, path, body) {
  const init = { method, headers: {} };
  if (method !== "GET") init.headers["x-velmo-token"] = token;
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let res, text;
  try {
    res = await fetch(path, init);
    text = await res.text();
  } catch (e) {
    throw new Unreachable("The console is not answering");
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    data = { detail: text || res.statusText };
  }
  return { ok: res.ok, status: res.status, data };
}

// ---- The form ----

function fields() {
  return document.querySelectorAll("#profile [name]");
}

function field(name) {
  return document.querySelector(`#profile [name="${name}"]`);
}

// The form as typed, for telling whether it has unsaved edits.
function rawValues() {
  const values = {};
  for (const el of fields()) values[el.name] = el.value;
  return values;
}

// The form as the profile save takes it: numbers where the profile holds numbers. A numeric
// field goes out as a number only when it is one in plain decimal (checked before a save), never
// as whatever else the browser reads as one ("0x10", "Infinity").
function formBody() {
  const values = {};
  for (const el of fields()) {
    let value = el.value;
    if (el.hasAttribute("data-number") && DECIMAL.test(value.trim())) {
      value = Number(value.trim());
    } else if (el.name === "mode" || el.name === "profile_version" ||
               el.name === "profile_schema_version") {
      value = value.trim() === "" ? value : Number(value);
    }
    values[el.name] = value;
  }
  return values;
}

function fillForm(profile) {
  for (const el of fields()) {
    if (profile && el.name in profile) el.value = profile[el.name] === null ? "" : profile[el.name];
  }
  view.baseline = JSON.stringify(rawValues());
  clearFieldErrors();
  formChanged();
}

function dirty() {
  return view.baseline !== null && JSON.stringify(rawValues()) !== view.baseline;
}

function hasApplied() {
  return !document.body.classList.contains("no-applied");
}

// A field whose value differs from the applied profile is marked as a pending change; the
// header says when the form holds edits that are not saved.
function formChanged() {
  for (const box of document.querySelectorAll("#profile .field")) {
    const el = box.querySelector("[name]");
    const span = box.querySelector("[data-applied]");
    const applied = "value" in span.dataset ? span.dataset.value : span.textContent;
    box.classList.toggle("changed", hasApplied() && String(el.value) !== String(applied));
  }
  $("dirty").hidden = !dirty();
}

function showApplied(profile) {
  if (!profile) return;
  document.body.classList.remove("no-applied");
  for (const span of document.querySelectorAll("[data-applied]")) {
    const v = profile[span.dataset.applied];
    span.dataset.value = v === null || v === undefined ? "" : String(v);
    span.textContent = span.dataset.value;
    // The watcher takes the whole part of a quantity stored with a fraction.
    if (span.dataset.applied === "required_qty" && typeof v === "number" && !Number.isInteger(v)) {
      span.textContent += ` (the watcher uses ${Math.trunc(v)})`;
    }
  }
}

// ---- Field errors ----

function clearFieldError(box) {
  box.classList.remove("invalid");
  const el = box.querySelector("[name]");
  el.removeAttribute("aria-invalid");
  const help = (el.getAttribute("aria-describedby") || "").split(" ")
    .filter((id) => id && !id.startsWith("err-"));
  if (help.length) el.setAttribute("aria-describedby", help.join(" "));
  else el.removeAttribute("aria-describedby");
  box.querySelector(".field-error").remove();
}

function clearFieldErrors() {
  for (const box of document.querySelectorAll("#profile .field.invalid")) clearFieldError(box);
}

function markField(name, message) {
  const el = field(name);
  if (!el) return null;
  const box = el.closest(".field");
  box.classList.add("invalid");
  el.setAttribute("aria-invalid", "true");
  const error = document.createElement("small");
  error.className = "field-error";
  error.id = "err-" + name;
  error.textContent = message;
  box.appendChild(error);
  el.setAttribute("aria-describedby",
                  [el.getAttribute("aria-describedby"), error.id].filter(Boolean).join(" "));
  return el;
}

// The fields a refusal names. The profile checks start their messages with the field's name
// ("Threshold must be numeric", "pnl_cell must be a cell like D19"); a refused runtime save of
// signed fields concerns the policy fields that differ from the applied profile.
function fieldsNamedBy(message) {
  const text = String(message).toLowerCase();
  if (text.startsWith("locked fields cannot change")) {
    return [...document.querySelectorAll("#profile .field.policy.changed")]
      .map((box) => box.dataset.field);
  }
  if (text.startsWith("unknown placeholder") || text.startsWith("message template")) {
    return ["message_template"];
  }
  const names = [...fields()].map((el) => el.name).sort((a, b) => b.length - a.length);
  const named = names.find((name) => text.startsWith(name) || text.includes(" " + name + " "));
  return named ? [named] : [];
}

// Marks the fields a refusal names; `applied`: the refusal concerns the applied profile, so
// only a field that shows the applied value is meant. The first marked field is scrolled into
// view (below the banner); the focus stays on the pressed button, beside which the message is.
function markFieldsOf(message, { applied = false, note = null } = {}) {
  const names = fieldsNamedBy(message).filter((name) =>
    !applied || !field(name).closest(".field").classList.contains("changed"));
  markFields(names.map((name) => [name, message]), note);
}

// Marks each [name, message]; scrolls the first into view below the banner, and with it the
// answer beside the pressed button when both fit. The action's end scrolls once more, when the
// banner has its final height (the answer line and the watcher's news can grow it).
function markFields(problems, note = null) {
  const marked = problems.map(([name, message]) => markField(name, message)).filter(Boolean);
  if (!marked.length) return;
  view.reveal = { box: marked[0].closest(".field"), note };
  reveal();
}

function reveal() {
  if (!view.reveal) return;
  const { box, note } = view.reveal;
  // The banner's height as it is now, not as its resize observer last reported it.
  padBelowBanner();
  box.scrollIntoView({ block: "nearest" });
  if (!note) return;
  const below = note.getBoundingClientRect().bottom - window.innerHeight;
  const room = box.getBoundingClientRect().top - $("banner").getBoundingClientRect().bottom;
  if (below > 0 && below < room) window.scrollBy(0, below);
}

// ---- Numbers ----

// A number as both the page and the watcher read it: plain decimal, nothing the browser alone
// takes for a number ("0x10", "Infinity") and nothing only the watcher reads ("nan", "1_000").
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;
const WHOLE = /^[+-]?\d+$/;
const NON_FINITE = /^[+-]?(nan|inf|infinity)$/i;
// The numeric fields, named as the console's own checks name them.
const NUMBER_FIELDS = { required_qty: "Required_qty", threshold: "Threshold",
                        yield_prefix: "Yield_prefix" };

// What is wrong with a numeric field's text, or null. The watcher rounds no quantity and
// computes with no number that is not finite: such values stop here, before they are saved.
function numberProblem(name, text) {
  const label = NUMBER_FIELDS[name];
  const value = text.trim();
  if (name === "required_qty") {
    if (!WHOLE.test(value) || !Number.isSafeInteger(Number(value)))
      return `${label} must be a whole number, got '${text}'`;
    return Number(value) > 0 ? null : `${label} must be > 0`;
  }
  if (NON_FINITE.test(value) || (DECIMAL.test(value) && !Number.isFinite(Number(value))))
    return `${label} must be a finite number, got '${text}'`;
  return DECIMAL.test(value) ? null : `${label} must be numeric`;
}

// The form's faults that the page can tell before a save: [[field, message], ...].
function formProblems() {
  const problems = [];
  for (const name of Object.keys(NUMBER_FIELDS)) {
    const problem = numberProblem(name, field(name).value);
    if (problem) problems.push([name, problem]);
  }
  const template = templateProblem(field("message_template").value);
  if (template) problems.push(["message_template", template]);
  return problems;
}

// ---- The message template ----

// What is wrong with a template, or null: a brace left open or alone, or a placeholder that the
// watcher cannot fill (it would stop the watch at the first quote it confirms).
function templateProblem(text) {
  const names = [];
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "}") {
      if (text[i + 1] === "}") { i++; continue; }
      return 'Message template has a single "}": write }} for a brace';
    }
    if (c !== "{") continue;
    if (text[i + 1] === "{") { i++; continue; }
    // A field ends at its matching brace; its format part may hold one nested field.
    let depth = 1;
    let j = i + 1;
    for (; j < text.length && depth; j++) {
      if (text[j] === "{") depth++;
      else if (text[j] === "}") depth--;
    }
    if (depth) return 'Message template has a "{" that is not closed: write {{ for a brace';
    const inner = text.slice(i + 1, j - 1);
    const cut = inner.search(/[!:]/);
    names.push(cut < 0 ? inner : inner.slice(0, cut));
    if (cut >= 0 && inner[cut] === "!") {
      const colon = inner.indexOf(":", cut);
      const conversion = inner.slice(cut + 1, colon < 0 ? inner.length : colon);
      if (!["s", "r", "a"].includes(conversion)) {
        return `Message template has an unknown conversion !${conversion} in {${inner}}: ` +
               "use !s, !r or !a";
      }
    }
    if (cut >= 0) for (const m of inner.slice(cut).matchAll(/\{([^{}!:]*)/g)) names.push(m[1]);
    i = j - 1;
  }
  const unknown = names.find((name) => !PLACEHOLDERS.includes(name));
  if (unknown === undefined) return null;
  return `Unknown placeholder {${unknown}} in the message template: use ` +
         PLACEHOLDERS.map((p) => `{${p}}`).join(", ");
}

// ---- The watcher ----

// "(09:14:06) Message Sent: 25-10 47- ㅎㅈ" -> {time: "09:14:06", text: "Message Sent: ..."}.
function splitAction(action) {
  const m = /^\((\d\d:\d\d:\d\d)\) (.*)$/s.exec(action || "");
  return m ? { time: m[1], text: m[2] } : { time: "", text: action || "" };
}

// A number of the status as the trader reads it: at most two decimals; anything else (the text
// "NaN" that stands for a non-finite number) as it is.
function amount(v) {
  if (typeof v === "number") return String(Math.round(v * 100) / 100);
  return v === null || v === undefined ? "—" : String(v);
}

function remembered(key) {
  try {
    const value = JSON.parse(localStorage.getItem(key) || "null");
    return value && typeof value === "object" ? value : null;
  } catch (e) {
    return null;
  }
}

function remember(key, value) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify(value));
  } catch (e) {
    // Without storage the page keeps nothing beyond what the status itself shows.
  }
}

function pidOf(s) {
  return s.watcher_pid === null || s.watcher_pid === undefined ? null : s.watcher_pid;
}

// The runs the page has followed, oldest first: [process id, note], the note being "own" once
// the run has handled a quote of its own, or "carried:<quote, P&L>" for the values it took over
// from the run before it.
function loadRuns() {
  try {
    const runs = JSON.parse(localStorage.getItem(RUNS_KEY) || "[]");
    return Array.isArray(runs) ? runs : [];
  } catch (e) {
    return [];
  }
}

function noteRun(pid, note) {
  const runs = loadRuns();
  const last = runs[runs.length - 1];
  if (last && last[0] === pid && last[1] === note) return;
  const kept = runs.filter(([p]) => p !== pid).slice(1 - RUNS_KEPT);
  kept.push([pid, note]);
  try {
    localStorage.setItem(RUNS_KEY, JSON.stringify(kept));
  } catch (e) {
    // Without storage the page only knows what the status itself shows.
  }
}

// Whether the last quote and P&L of a status come from the run it names: a run carries over the
// ones before it until it handles a quote of its own. True, false, or null when the page cannot
// tell (it never saw the run before its end).
function quoteOfThisRun(s) {
  if ((s.last_quote === null || s.last_quote === undefined) &&
      (s.last_pnl === null || s.last_pnl === undefined)) return true;
  const action = splitAction(s.last_action).text;
  const named = s.watcher_pid !== null && s.watcher_pid !== undefined;
  const carried = "carried:" + JSON.stringify([s.last_quote, s.last_pnl]);
  if (s.state === "EXCEL_WAIT" || action === "Quote Skipped" || action.startsWith("Message Sent: ")) {
    if (named) noteRun(s.watcher_pid, "own");
    return true;
  }
  if (s.state === "STARTING" || action === "Start Successful") {
    if (named) noteRun(s.watcher_pid, carried);
    return false;
  }
  // A stop's record names no process: its values are those of the last run there was.
  const runs = loadRuns();
  const run = named ? runs.find(([pid]) => pid === s.watcher_pid) : runs[runs.length - 1];
  const seen = run && run[1];
  if (seen === "own") return true;
  if (seen && seen.startsWith("carried:")) return seen !== carried;
  return null;
}

// What the watch waits for before its first quote: "an OFFER (a seller's quote) of 25-10 for
// 50억 with a P&L at or below 0".
function awaitedWords(s) {
  const side = s.looking_for === "BID" ? "a BID (a buyer's quote)" :
               s.looking_for === "OFFER" ? "an OFFER (a seller's quote)" : `a quote (${s.looking_for})`;
  const rule = s.threshold_op === ">=" ? "at or above" : "at or below";
  return `${side} of ${s.instrument} for ${s.required_qty}억 with a P&L ${rule} ${amount(s.threshold)}`;
}

// Why the threshold rule let a quote pass.
function skippedWords(s) {
  const side = s.threshold_op === ">=" ? "below" : "above";
  return `P&L ${amount(s.last_pnl)} is ${side} the threshold ${amount(s.threshold)}`;
}

// Where the watch reads its quotes: the applied profile's chat room (or, in mode 3, the TEMBRIX
// window), when the applied profile is the one the watcher runs (the same version); no profile
// change reaches the applied one while a watch runs.
function roomWords(s) {
  const p = view.applied;
  const same = p && (s.profile_version === null || s.profile_version === undefined ||
                     String(p.profile_version) === String(s.profile_version));
  if (!same) return "the chat";
  return Number(p.mode) === 3 ? "the TEMBRIX window" : `the chat room "${p.velmo_chat_title}"`;
}

function ruleWords(s) {
  return `${s.threshold_op === ">=" ? "at or above" : "at or below"} ${amount(s.threshold)}`;
}

// What the banner says of the watcher, in plain words, and its tone; `ofThisRun` as
// quoteOfThisRun tells it, `unconfirmed` as unconfirmedQuote does, `consoleStop` whether the
// console's own stop ended the watch.
function watchNews(s, ofThisRun, unconfirmed = null, consoleStop = false) {
  const { time, text } = splitAction(s.last_action);
  const at = time ? ` at ${time}` : "";
  switch (s.state) {
    case "WATCHING": {
      const room = roomWords(s);
      const watching = `watching ${room} for ${s.instrument || "the instrument"}` +
                       (s.looking_for ? ` (${s.looking_for})` : "");
      // In loop mode the send's own SENT status is gone by the next look: the action tells it.
      if (text.startsWith("Message Sent: ")) {
        return { tone: "ok", text: `Confirmation sent${at}: ` + text.slice(14) +
                                   `; ${watching} at a P&L ${ruleWords(s)}` };
      }
      const base = "W" + watching.slice(1);
      if (text === "Quote Skipped" && ofThisRun) {
        return { tone: "info", text: `${base}. Last quote ${s.last_quote}${at} skipped: ${skippedWords(s)}` };
      }
      return { tone: "info", text: `Watching ${room}: waiting for ${awaitedWords(s)}` };
    }
    case "STARTING":
      return { tone: "info", text: "The watcher is starting…" };
    case "EXCEL_WAIT":
      return { tone: "warn", text: `Quote ${s.last_quote}${at}: ${text.charAt(0).toLowerCase()}` +
                                   `${text.slice(1)}…` };
    case "STOPPING":
      return { tone: "warn", text: "The watcher is stopping…" };
    case "SENT":
      return { tone: "ok", text: `Confirmation sent${at}: ` + text.replace(/^Message Sent: /, "") };
    case "DONE":
      return { tone: "ok", text: "The watch is done" };
    case "ERROR":
      return { tone: "bad", text: `The watcher stopped with an error${at}: ` + errorOf(s) +
                                  (unconfirmed ? `. The quote ${unconfirmed.quote} was left unconfirmed` : "") };
    case "":
    case "STOPPED":
      if (consoleStop) {
        return { tone: "warn", text: `The watcher is stopped: the console's stop ended the watch${at} ` +
                                     "(the console was closed while the watcher ran)" };
      }
      return { tone: "idle", text: "The watcher is stopped" + (text && text !== "Stopped" ? ` (${text})` : "") };
    default:
      return { tone: "warn", text: `The watcher reports ${s.state}` };
  }
}

// The last confirmation of this watch, kept until the next one or the next start: a send shows
// in the status only until the next quote's news replaces it.
function keptConfirmation(s) {
  const pid = pidOf(s);
  const { time, text } = splitAction(s.last_action);
  let kept = remembered(CONFIRMED_KEY);
  // Only a running watch's own action counts: a starting watcher still carries the last one.
  if (pid !== null && (s.state === "SENT" || s.state === "WATCHING") &&
      text.startsWith("Message Sent: ")) {
    if (!kept || kept.pid !== pid || kept.time !== time || kept.text !== text.slice(14)) {
      kept = { pid, time, text: text.slice(14) };
      remember(CONFIRMED_KEY, kept);
    }
  } else if (kept && pid !== null && pid !== kept.pid && !IDLE.has(s.state)) {
    kept = null;
    remember(CONFIRMED_KEY, null);
  }
  return kept;
}

function confirmationWords(s, kept) {
  if (!kept) return "";
  // The news line itself shows this send.
  if (splitAction(s.last_action).text === "Message Sent: " + kept.text &&
      pidOf(s) === kept.pid) return "";
  const which = IDLE.has(s.state) ? "the last watch" : "this watch";
  return `Last confirmation of ${which}: sent at ${kept.time}: ${kept.text}`;
}

// The quote that an ERROR left unconfirmed, or null: the watcher names the quote it was handling
// as the last quote of its ERROR, which the page tells apart from one handled before by what it
// saw of the run (a quote that it saw waiting for the workbook, or that it never saw handled).
function unconfirmedQuote(s) {
  const pid = pidOf(s);
  if (s.state !== "ERROR") {
    if (pid !== null) view.seen = { pid, state: s.state, quote: s.last_quote, pnl: s.last_pnl };
    return null;
  }
  const known = remembered(UNCONFIRMED_KEY);
  if (known && known.pid === pid && known.action === s.last_action) return known;
  const seen = view.seen;
  if (!seen || pid === null || seen.pid !== pid || !s.last_quote) return null;
  const atQuote = seen.state === "EXCEL_WAIT" ? seen.quote === s.last_quote :
                  seen.quote !== s.last_quote || seen.pnl !== s.last_pnl;
  if (!atQuote) return null;
  // Its P&L was read when the ERROR carries a new one (a refused send); not when the error came
  // from the workbook (the P&L shown is the quote's before).
  const judged = { pid, action: s.last_action, quote: s.last_quote, priced: seen.pnl !== s.last_pnl };
  remember(UNCONFIRMED_KEY, judged);
  return judged;
}

// Whether the console's own stop ended the watch: the page lost the console while a watch ran,
// and the status now carries a stop. Kept until a watch runs again.
function consoleStopped(s) {
  const lost = remembered(LOST_KEY);
  if (!lost) return false;
  if (!IDLE.has(s.state)) {
    if (view.link === "up") remember(LOST_KEY, null);
    return false;
  }
  return s.state === "STOPPED" && splitAction(s.last_action).text === "Stopped";
}

// The error of an ERROR status: the watcher puts it into its last action.
function errorOf(s) {
  return s.last_error || splitAction(s.last_action).text.replace(/^Error: /, "");
}

function ago(iso) {
  const when = Date.parse(iso);
  if (isNaN(when)) return iso;
  const seconds = Math.max(0, Math.round((Date.now() - when) / 1000));
  const clock = /T(\d\d:\d\d:\d\d)/.exec(iso);
  return `${clock ? clock[1] : iso} (${seconds} s ago)`;
}

function auditWords(a) {
  if (!a || typeof a !== "object") return "unknown";
  const waiting = a.pending ? `${a.pending} record${a.pending === 1 ? "" : "s"} waiting` : "";
  if (a.ok === false) return "failing" + (a.error ? `: ${a.error}` : "") + (waiting ? ` (${waiting})` : "");
  return waiting || "up to date";
}

// The last check of the administrator's approval, with its time; a check that the applied
// profile has moved past since (applied or revoked by a request of the page) says so.
function syncWords(p, s) {
  if (!p || typeof p !== "object" || !Object.keys(p).length) return "not checked yet";
  const words = (p.message || (p.ok ? "ok" : "failed")) +
                (p.profile_version !== undefined ? ` (version ${p.profile_version})` : "");
  const clock = /T(\d\d:\d\d:\d\d)/.exec(p.checked_at || "");
  const when = clock ? clock[1] : null;
  const outdated = s.authorized ? p.pending === true || p.revoked === true :
                                  p.ok === true && p.pending === false;
  if (outdated) {
    return `${words}, checked ${when ? "at " + when + ", " : ""}before the applied profile changed ` +
           "(checked again within a minute while the watcher is stopped)";
  }
  return when ? `${words} (checked at ${when})` : words;
}

// A value the status carried over from an earlier run, marked as such.
function carriedOver(words, ofThisRun) {
  return ofThisRun === false ? `${words} (from an earlier run)` : words;
}

// Each status value as the trader reads it.
const STATE_WORDS = {
  "": "stopped", "STOPPED": "stopped", "STARTING": "starting", "WATCHING": "watching the chat",
  "EXCEL_WAIT": "waiting for the workbook", "SENT": "confirmation sent", "DONE": "done",
  "ERROR": "stopped by an error", "STOPPING": "stopping",
};

const STATUS_WORDS = {
  state: (v) => STATE_WORDS[v] || String(v),
  watcher_pid: (v) => (v === null || v === undefined ? "none" : `pid ${v}`),
  heartbeat_at: (v) => (v ? ago(v) : "none yet"),
  last_action: (v) => {
    const a = splitAction(v);
    return a.time ? `${a.text} (at ${a.time})` : a.text || "—";
  },
  last_quote: (v, s, ofThisRun) => carriedOver(amount(v), ofThisRun),
  last_error: (v, s) => (s.state === "ERROR" ? errorOf(s) : v) || "none",
  last_pnl: (v, s, ofThisRun, unconfirmed) =>
    (s.state === "EXCEL_WAIT" ? "not known yet: the workbook is working it out" :
     unconfirmed && !unconfirmed.priced ? `not read for ${unconfirmed.quote}: the error came first` :
                                carriedOver(amount(v), ofThisRun)),
  threshold: amount,
  threshold_op: (v) => (v === ">=" ? "P&L ≥ threshold" : "P&L ≤ threshold"),
  audit_upload: auditWords,
  profile_sync: syncWords,
};

function showStatus(s) {
  view.status = s;
  const ofThisRun = quoteOfThisRun(s);
  const unconfirmed = unconfirmedQuote(s);
  for (const dd of document.querySelectorAll("[data-status]")) {
    const key = dd.dataset.status;
    const v = s[key];
    dd.textContent = STATUS_WORDS[key] ? STATUS_WORDS[key](v, s, ofThisRun, unconfirmed) :
                     v === null || v === undefined || v === "" ? "—" : String(v);
  }
  $("state").textContent = s.state;
  const news = watchNews(s, ofThisRun, unconfirmed, consoleStopped(s));
  const watch = $("watch");
  watch.textContent = news.text;
  watch.className = "watch " + news.tone;
  $("confirmed").textContent = confirmationWords(s, keptConfirmation(s));
  setAuthorized(s.authorized);
  // The answer to the last action gives way once the watcher has moved on.
  const key = s.state + "\n" + (s.last_action || "");
  if (view.watchKey !== null && key !== view.watchKey && !view.busy) {
    answer("", "");
    clearNotes();
    view.watchKey = null;
  }
}

function setAuthorized(flag) {
  view.authorized = !!flag;
  const el = $("auth");
  el.textContent = flag ? "profile signed" : "profile not authorized";
  el.className = "tag " + (flag ? "ok" : "bad");
}

// ---- The console's reachability ----

function setLink(link, text) {
  // A watch that ran when the console stopped answering: a stop found on its return was the
  // console's own.
  if (link !== "up" && view.link === "up" && view.status && !IDLE.has(view.status.state)) {
    remember(LOST_KEY, { pid: pidOf(view.status), at: Date.now() });
  }
  view.link = link;
  document.body.classList.toggle("offline", link !== "up");
  $("offline").hidden = link === "up";
  $("offline-text").textContent = text || "";
  $("reload").hidden = link !== "restarted";
  const tag = $("link");
  tag.textContent = link === "up" ? "console connected" :
                    link === "down" ? "console unreachable" : "console restarted";
  tag.className = "tag " + (link === "up" ? "ok" : "bad");
  $("status-list").setAttribute("aria-busy", link === "up" ? "false" : "true");
  updateButtons();
}

const GONE_TEXT = "The console is not answering (stopped or restarting). The values below may be " +
                  "out of date and the buttons wait until it answers again.";
const RESTARTED_TEXT = "The console was restarted and no longer accepts this page. Reload the " +
                       "page to go on; your unsaved edits are kept for the reload.";

// The console answers again: it is the same one when it hands out the same token.
async function reconnected() {
  let page;
  try {
    page = await fetch("/", { cache: "no-store" }).then((r) => r.text());
  } catch (e) {
    return;
  }
  const doc = new DOMParser().parseFromString(page, "text/html");
  const meta = doc.querySelector('meta[name="velmo-token"]');
  if (meta && meta.content !== token) {
    setLink("restarted", RESTARTED_TEXT);
    return;
  }
  setLink("up");
  await Promise.all([loadProfiles(), refreshWorkbooks()]);
}

async function refreshStatus() {
  let result;
  try {
    result = await call("GET", "/api/status");
  } catch (e) {
    if (view.link === "up") setLink("down", GONE_TEXT);
    return;
  }
  if (!result.ok) return;
  if (view.link === "down") await reconnected();
  showStatus(result.data);
  updateButtons();
}

async function pollStatus() {
  await refreshStatus();
  setTimeout(pollStatus, POLL_MS);
}

// ---- Profiles ----

function storedOf(data) {
  return { draft: JSON.stringify(data.draft), profile: JSON.stringify(data.profile) };
}

async function fetchProfiles() {
  const result = await call("GET", "/api/profile/active");
  return result.ok ? result.data : null;
}

function sourceWords(data) {
  return data.draft ? "showing the saved draft" :
         data.profile ? "showing the applied profile" :
         hasApplied() ? "showing the stored profile (not signed)" : "nothing applied yet";
}

// Takes over the stored profiles. The form follows them only while it holds no edits of the
// trader's; otherwise it stays as typed and a note says that the stored draft moved.
async function loadProfiles() {
  let data;
  try {
    data = await fetchProfiles();
  } catch (e) {
    return;
  }
  if (!data) return;
  view.applied = data.profile;
  showApplied(data.profile);
  const now = storedOf(data);
  const moved = view.stored !== null &&
                (now.draft !== view.stored.draft || now.profile !== view.stored.profile);
  if (!dirty()) {
    view.stored = now;
    $("form-source").textContent = sourceWords(data);
    if (data.draft || data.profile) fillForm(data.draft || data.profile);
    $("stored-changed").hidden = true;
  } else if (moved) {
    $("stored-changed").textContent = "The stored profile changed since this page loaded it " +
      "(another tab or the administrator). Your edits are kept; saving will ask before " +
      "replacing it.";
    $("stored-changed").hidden = false;
  }
  formChanged();
}

// Before a save: asks when the stored copy that the save replaces changed since this page took it.
async function confirmOverwrite(kind) {
  const data = await fetchProfiles();
  if (!data || view.stored === null) return true;
  const now = storedOf(data)[kind];
  if (now === view.stored[kind]) return true;
  const what = kind === "draft" ? "draft" : "applied profile";
  return window.confirm(`The stored ${what} was changed elsewhere (another tab or window) after ` +
                        `this page loaded it. Replace it with this page's form?`);
}

// ---- Workbooks ----

// Lists the open workbooks without a word (at load and when the console is back); the Refresh
// button goes through the actions, which say what it found.
async function refreshWorkbooks() {
  let result;
  try {
    result = await call("GET", "/api/workbooks");
  } catch (e) {
    return;
  }
  if (result.ok) showWorkbooks(result.data && result.data.workbooks);
}

const NO_WORKBOOK = "No workbook is open: Excel is not running, or it has no workbook open";

// "2 workbooks open: A.xlsx, B.xlsx", or why there is none.
function workbooksWords(workbooks) {
  const list = Array.isArray(workbooks) ? workbooks : [];
  if (!list.length) return NO_WORKBOOK;
  return `${list.length} workbook${list.length === 1 ? "" : "s"} open: ` +
         list.map((wb) => wb.name).join(", ");
}

function showWorkbooks(workbooks) {
  const list = $("workbooks");
  list.replaceChildren();
  for (const wb of Array.isArray(workbooks) ? workbooks : []) {
    const item = document.createElement("li");
    item.textContent = wb.name + " — " + wb.full_name + " [" + wb.sheets.join(", ") + "]";
    list.appendChild(item);
  }
  if (!list.children.length) {
    const item = document.createElement("li");
    item.className = "none";
    item.textContent = NO_WORKBOOK + ".";
    list.appendChild(item);
  }
}

// ---- Buttons ----

const STOP_FIRST = "Stop the watcher first";
const NEEDS_SIGNED = "Needs an applied, signed profile";

// Why each action cannot run now, or null.
function blocked(action) {
  const running = view.status !== null && !IDLE.has(view.status.state);
  switch (action) {
    case "start":
      return running ? "The watcher is running" : !view.authorized ? "Apply a signed profile first" : null;
    case "stop":
      return view.status !== null && !running ? "The watcher is not running" : null;
    case "save-draft":
    case "submit":
    case "apply":
      return running ? STOP_FIRST : null;
    case "save-runtime":
    case "calibrate":
    case "test-click":
      return running ? STOP_FIRST : !view.authorized ? NEEDS_SIGNED : null;
    case "test-send-message":
      return running ? "Stop the watcher first: it types into the same window" : null;
    default:
      return null;
  }
}

// Enables the buttons that can act now; under each row, why the others cannot.
function updateButtons() {
  for (const group of document.querySelectorAll(".actions")) {
    const reasons = new Map();
    for (const button of group.querySelectorAll("button[data-action]")) {
      const reason = view.link !== "up" ? "The console is not answering" :
                     view.busy ? "Another action is under way" : blocked(button.dataset.action);
      button.disabled = reason !== null;
      button.title = reason || "";
      if (reason && !view.busy && view.link === "up") {
        reasons.set(reason, [...(reasons.get(reason) || []), button.textContent]);
      }
    }
    // While an action runs the lines stay as they were, so the page does not jump under the
    // trader's eyes.
    const why = group.querySelector(".why");
    if (why && !view.busy) {
      why.textContent = [...reasons]
        .map(([reason, names]) => `${names.join(", ")}: ${reason[0].toLowerCase()}${reason.slice(1)}.`)
        .join(" ");
    }
  }
}

// ---- Actions ----

// A profile save says where the profile went: a draft, the runtime settings, or (development
// without an admin server) straight into the applied profile.
const SAVED = {
  "draft": () => "Draft saved",
  "runtime": () => "Runtime settings saved",
  "dev_local_apply": (d) => "Applied locally as version " + (d.profile ? d.profile.profile_version : "?") +
                            " (development, no admin server)",
};

// What a completed action tells the trader, from its answer; a refusal shows its own words.
const DONE = {
  "save-draft": (d) => SAVED[d.mode] ? SAVED[d.mode](d) : "Saved",
  "save-runtime": (d) => SAVED[d.mode] ? SAVED[d.mode](d) : "Saved",
  "submit": (d) => "Submitted for approval" + (typeof d.status === "string" ? ": " + d.status : ""),
  "apply": (d) => "Applied profile version " + (d.profile ? d.profile.profile_version : "?"),
  "calibrate": (d) => "Click point saved: x " + d.send_input_x + ", y " + d.send_input_y,
  "test-click": () => "Test click done",
  "test-send-target": () => "Send target report below",
  "workbooks": (d) => workbooksWords(d.workbooks),
};

function describe(action, result) {
  const text = describeAnswer(action, result);
  return action === "workbooks" && !result.ok ? "The workbooks could not be listed: " + text : text;
}

function describeAnswer(action, result) {
  const d = result.data || {};
  if (result.status === 401) {
    return "The console refused this page's key (it was restarted): reload the page to go on";
  }
  if (result.status === 500) {
    return "The console failed on this request (Internal Server Error); its output says why";
  }
  if (typeof d.message === "string" && d.message) return d.message;
  if (typeof d.detail === "string") return d.detail;
  if (typeof d.error === "string") return d.error;
  if (typeof d.sent === "string") return "sent: " + d.sent;
  if (result.ok && DONE[action]) return DONE[action](d);
  return JSON.stringify(d);
}

function answer(text, tone) {
  const line = $("answer");
  line.textContent = text;
  line.className = "answer" + (tone ? " " + tone : "");
}

// The answer in the banner and beside the pressed button.
function clearNotes() {
  for (const note of document.querySelectorAll(".note")) {
    note.textContent = "";
    note.className = "note";
  }
}

function tell(button, text, tone) {
  answer(text, tone);
  clearNotes();
  const note = button.closest(".actions").querySelector(".note");
  note.textContent = text;
  note.className = "note " + tone;
  // The note appears below the buttons: it scrolls into view if the page ends at them.
  note.scrollIntoView({ block: "nearest" });
}

// The window that a calibration waits for a click in, in words.
function sendWindowWords() {
  const p = view.applied;
  if (p && Number(p.mode) === 1) {
    return `the messenger's "${p.velmo_chat_title}" chat window, in its message box`;
  }
  return "the Notepad window (메모장), in its text area";
}

// Checks before a request: a list of [field or null, message] refuses the action.
const BEFORE = {
  "save-draft": formProblems,
  "save-runtime": formProblems,
  "start": appliedTemplateProblem,
  "test-send-message": async () => {
    const local = appliedTemplateProblem();
    if (local.length) return local;
    // The text the console will type, made by its own formatter, or why it cannot be made.
    const data = await fetchProfiles();
    view.testMessage = data && data.test_message;
    return view.testMessage && view.testMessage.error ? [[null, view.testMessage.error]] : [];
  },
};

// Actions on the applied profile: a refusal marks a form field only where it shows that profile.
const ON_APPLIED = new Set(["start", "test-send-message"]);

function appliedTemplateProblem() {
  const problem = view.applied && templateProblem(String(view.applied.message_template || ""));
  return problem ? [[null, "The applied profile's template cannot be filled. " + problem]] : [];
}

const REQUESTS = {
  "start": () => call("POST", "/api/start"),
  "stop": () => call("POST", "/api/stop"),
  "save-draft": () => call("POST", "/api/profile", Object.assign(formBody(), { runtime_only: false })),
  "save-runtime": () => call("POST", "/api/profile", Object.assign(formBody(), { runtime_only: true })),
  "submit": () => call("POST", "/api/profile/submit"),
  "apply": () => call("POST", "/api/profile/apply"),
  "calibrate": () => call("POST", "/api/calibrate"),
  "test-click": () => call("POST", "/api/test-click"),
  "test-send-target": () => call("POST", "/api/test-send-target"),
  "test-send-message": () => call("POST", "/api/test-send-message", { confirm: true }),
  "workbooks": () => call("GET", "/api/workbooks"),
};

// Questions to ask before a request: false cancels it without a word to the console, "save"
// saves the form as the draft first.
const ASK = {
  "save-draft": () => confirmOverwrite("draft"),
  "save-runtime": () => confirmOverwrite("profile"),
  "submit": () => askUnsaved("Submit for approval sends the stored draft, not the form.",
                             "Save the edits as the draft, then submit",
                             "Submit the stored draft without them"),
  "apply": () => askUnsaved("Apply approved applies the profile the administrator approved, " +
                            "not the form; saved edits wait as the draft for their own approval.",
                            "Save the edits as the draft, then apply",
                            "Apply without them (they stay in the form)"),
  "start": () => askUnsaved("The watcher runs the applied profile; the edits are not in it" +
                            differsWords() + ". Saved, they wait as the draft for approval.",
                            "Save the edits as the draft, then start",
                            "Start without them (they stay in the form)"),
  "test-send-message": askTestMessage,
};

// " (the form differs from it in: Chat room title, Threshold)", from the fields marked changed.
function differsWords() {
  const labels = [...document.querySelectorAll("#profile .field.changed label")]
    .map((label) => label.textContent.trim());
  return labels.length ? ` (the form differs from it in: ${labels.join(", ")})` : "";
}

// With unsaved edits in the form: save them first, go on without them, or cancel.
function askUnsaved(what, save, goOn) {
  if (!dirty()) return true;
  return choose(`The form has unsaved edits. ${what}`,
                [["save", save], [true, goOn], [false, "Cancel"]]);
}

// The test message's question names where it is typed and the exact text.
function askTestMessage() {
  const test = view.testMessage;
  if (!test || typeof test.text !== "string") {
    return window.confirm("Type a test message into the send target now?");
  }
  const where = Number(test.mode) === 1 ?
    `the messenger's "${test.window}" chat room (the counterparty there reads it)` :
    `Notepad ("${test.window}")`;
  return window.confirm(`Type the test message "${test.text}" into ${where} now?`);
}

// Asks with the page's own dialog; resolves the value of the choice, false on Escape.
function choose(question, choices) {
  const dialog = $("ask");
  dialog.querySelector(".ask-text").textContent = question;
  const row = dialog.querySelector(".ask-buttons");
  row.replaceChildren();
  return new Promise((resolve) => {
    const done = (value) => {
      dialog.removeEventListener("cancel", escape);
      dialog.close();
      resolve(value);
    };
    const escape = (event) => {
      event.preventDefault();
      done(false);
    };
    dialog.addEventListener("cancel", escape);
    for (const [value, label] of choices) {
      const button = document.createElement("button");
      button.type = "button";
      button.textContent = label;
      button.addEventListener("click", () => done(value));
      row.appendChild(button);
    }
    dialog.showModal();
  });
}

function countdown(button) {
  const started = Date.now();
  const where = sendWindowWords();
  const tick = () => {
    const left = Math.max(0, CALIBRATION_SECONDS - Math.floor((Date.now() - started) / 1000));
    tell(button, `Click into ${where} now: ${left} s left`, "info");
  };
  tick();
  return setInterval(tick, 250);
}

const SAVED_SOURCE = {
  "draft": "showing the saved draft",
  "runtime": "showing the saved runtime settings",
  "dev_local_apply": "showing the applied profile",
};

async function afterSuccess(action, d) {
  const saved = (action === "save-draft" || action === "save-runtime") && (d.draft || d.profile);
  if (saved) {
    // The form shows what was saved, as the console stored it, and the stored profiles as they
    // are now become this page's.
    fillForm(saved);
    $("form-source").textContent = SAVED_SOURCE[d.mode] || "";
    const data = await fetchProfiles().catch(() => null);
    if (data) {
      view.stored = storedOf(data);
      view.applied = data.profile;
      showApplied(data.profile);
      formChanged();
    }
    $("stored-changed").hidden = true;
  } else if (action !== "workbooks") {
    // An apply replaced the applied profile: that change is this page's own.
    if (action === "apply" && d.profile && view.stored) view.stored.profile = JSON.stringify(d.profile);
    await loadProfiles();
  }
  if (action === "workbooks") showWorkbooks(d.workbooks);
  if (typeof d.diagnose === "string") $("diagnose").textContent = d.diagnose;
  if (typeof d.send_input_x === "number") {
    $("send-x").textContent = d.send_input_x;
    $("send-y").textContent = d.send_input_y;
  }
}

// A refusal: its words in the banner and beside the button, the fields it concerns marked.
function refuse(button, problems, { applied = false } = {}) {
  tell(button, problems.map(([, message]) => message).join("; "), "bad");
  const note = button.closest(".actions").querySelector(".note");
  markFields(problems.filter(([name]) => name), note);
  for (const [name, message] of problems) if (!name) markFieldsOf(message, { applied, note });
}

// Saves the form as the draft before another action; false when it was not saved.
async function saveFirst(button) {
  const problems = formProblems();
  if (problems.length) {
    refuse(button, problems);
    return false;
  }
  if (!(await confirmOverwrite("draft"))) {
    tell(button, "Not done: nothing was sent to the console", "bad");
    return false;
  }
  tell(button, "Saving the edits as the draft…", "info");
  const result = await REQUESTS["save-draft"]();
  if (!result.ok || (result.data || {}).ok === false) {
    refuse(button, [[null, describe("save-draft", result)]]);
    if (result.status === 401) setLink("restarted", RESTARTED_TEXT);
    return false;
  }
  await afterSuccess("save-draft", result.data);
  return true;
}

// After an action the focus stays on the pressed button, or moves to the one that now applies
// (Stop after Start, Start after Stop); a focus the trader moved elsewhere meanwhile stays.
const FOCUS_NEXT = { start: "stop", stop: "start" };

function refocus(button) {
  const active = document.activeElement;
  if (active && active !== document.body && active !== button) return;
  const next = document.querySelector(`button[data-action="${FOCUS_NEXT[button.dataset.action]}"]`);
  const target = [button, next, ...button.closest(".buttons").querySelectorAll("button")]
    .find((b) => b && !b.disabled);
  if (target) target.focus({ preventScroll: true });
}

async function run(button) {
  const action = button.dataset.action;
  if (view.busy || view.link !== "up") return;
  view.busy = action;
  view.watchKey = null;
  document.body.dataset.busy = action;
  updateButtons();
  clearFieldErrors();
  view.reveal = null;
  let timer = null;
  const applied = ON_APPLIED.has(action);
  try {
    const problems = BEFORE[action] ? await BEFORE[action]() : [];
    if (problems.length) {
      refuse(button, problems, { applied });
      return;
    }
    const choice = ASK[action] ? await ASK[action]() : true;
    if (!choice) {
      tell(button, "Not done: nothing was sent to the console", "bad");
      return;
    }
    if (choice === "save" && !(await saveFirst(button))) return;
    if (action === "calibrate") timer = countdown(button);
    else tell(button, button.textContent + "…", "info");
    const result = await REQUESTS[action]();
    clearInterval(timer);
    const d = result.data || {};
    // An admin server may accept a request and still answer "ok": false.
    const ok = result.ok && d.ok !== false;
    const text = describe(action, result);
    if (ok) tell(button, text, "ok");
    else refuse(button, [[null, text]], { applied });
    if (result.status === 401) setLink("restarted", RESTARTED_TEXT);
    if (ok) await afterSuccess(action, d);
  } catch (e) {
    clearInterval(timer);
    if (!(e instanceof Unreachable)) throw e;
    tell(button, "The console stopped answering, so this may not have been done. Your edits " +
                 "are kept.", "bad");
    setLink("down", GONE_TEXT);
  } finally {
    view.busy = null;
    await refreshStatus();
    // The answer stands until the watcher moves on from what it reports now.
    view.watchKey = view.status ? view.status.state + "\n" + (view.status.last_action || "") : null;
    updateButtons();
    reveal();
    view.reveal = null;
    refocus(button);
    delete document.body.dataset.busy;
  }
}

// ---- Leaving and reloading ----

// Whatever the page scrolls into view (a marked field, the focused control) lands below the
// sticky banner, however tall the banner is at the time.
function padBelowBanner() {
  document.documentElement.style.scrollPaddingTop = `${$("banner").offsetHeight + 8}px`;
}

function keepBelowBanner() {
  new ResizeObserver(padBelowBanner).observe($("banner"));
  padBelowBanner();
}

function reloadKeepingEdits() {
  if (dirty()) sessionStorage.setItem(STASH_KEY, JSON.stringify(rawValues()));
  view.leaving = true;
  location.reload();
}

function restoreStash() {
  const stash = sessionStorage.getItem(STASH_KEY);
  if (!stash) return;
  sessionStorage.removeItem(STASH_KEY);
  try {
    const values = JSON.parse(stash);
    for (const el of fields()) if (el.name in values) el.value = values[el.name];
    formChanged();
    answer("Your unsaved edits from before the reload are back in the form", "info");
  } catch (e) {
    // A stash that does not read is dropped.
  }
}

window.addEventListener("beforeunload", (event) => {
  if (view.leaving || !dirty()) return;
  event.preventDefault();
  event.returnValue = "";
});

document.addEventListener("DOMContentLoaded", async () => {
  for (const select of document.querySelectorAll("select[data-value]")) {
    select.value = select.dataset.value;
  }
  view.baseline = JSON.stringify(rawValues());
  formChanged();
  const form = $("profile");
  form.addEventListener("input", (event) => {
    // The trader is mending the field: its mark goes.
    const box = event.target.closest(".field");
    if (box && box.classList.contains("invalid")) clearFieldError(box);
    formChanged();
  });
  form.addEventListener("submit", (event) => event.preventDefault());
  for (const button of document.querySelectorAll("button[data-action]")) {
    button.addEventListener("click", () => run(button));
  }
  $("reload").addEventListener("click", reloadKeepingEdits);
  keepBelowBanner();
  window.addEventListener("focus", () => { if (view.link === "up" && !view.busy) loadProfiles(); });
  updateButtons();
  refreshWorkbooks();
  await Promise.all([refreshStatus(), loadProfiles()]);
  restoreStash();
  // The form holds what the trader works on from here.
  document.body.dataset.ready = "";
  setTimeout(pollStatus, POLL_MS);
});

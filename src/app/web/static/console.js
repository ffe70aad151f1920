// The console page: sends the console token with every change, shows each answer's message or
// detail, and follows the watcher status. Everything shown goes through textContent, never as
// markup.
"use strict";

const token = document.querySelector('meta[name="velmo-token"]').content;
const answer = document.getElementById("answer");

function show(text, ok) {
  answer.textContent = text;
  answer.className = "answer " + (ok ? "ok" : "bad");
}

async function call(method, path, body) {
  const init = { method, headers: {} };
  if (method !== "GET") init.headers["x-velmo-token"] = token;
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  let data = null;
  const text = await res.text();
  try {
    data = JSON.parse(text);
  } catch (e) {
    data = { detail: text || res.statusText };
  }
  return { ok: res.ok, status: res.status, data };
}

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
};

function describe(action, result) {
  const d = result.data || {};
  if (typeof d.message === "string" && d.message) return d.message;
  if (typeof d.detail === "string") return d.detail;
  if (typeof d.error === "string") return d.error;
  if (typeof d.sent === "string") return "sent: " + d.sent;
  if (result.ok && DONE[action]) return DONE[action](d);
  return JSON.stringify(d);
}

function formValues() {
  const values = {};
  for (const el of document.querySelectorAll("#profile [name]")) {
    let value = el.value;
    if (el.hasAttribute("data-number") && value.trim() !== "" && !isNaN(Number(value))) {
      value = Number(value);
    } else if (el.name === "mode" || el.name === "profile_version" ||
               el.name === "profile_schema_version") {
      value = value.trim() === "" ? value : Number(value);
    }
    values[el.name] = value;
  }
  return values;
}

function fillForm(profile) {
  for (const el of document.querySelectorAll("#profile [name]")) {
    if (profile && el.name in profile) el.value = profile[el.name] === null ? "" : profile[el.name];
  }
  markChanges();
}

// A field whose value differs from the applied profile is marked as a pending change.
function markChanges() {
  for (const field of document.querySelectorAll("#profile .field")) {
    const name = field.dataset.field;
    const el = field.querySelector("[name]");
    const applied = field.querySelector("[data-applied]").textContent;
    field.classList.toggle("changed", String(el.value) !== String(applied));
  }
}

function showApplied(profile) {
  if (!profile) return;
  for (const span of document.querySelectorAll("[data-applied]")) {
    const v = profile[span.dataset.applied];
    span.textContent = v === null || v === undefined ? "" : String(v);
  }
}

async function loadProfiles() {
  const result = await call("GET", "/api/profile/active");
  if (!result.ok) return;
  const { authorized, profile, draft } = result.data;
  showApplied(profile);
  const source = document.getElementById("form-source");
  source.textContent = draft ? "showing draft" : authorized ? "showing applied" : "no signed profile";
  fillForm(draft || profile || null);
}

function setAuthorized(flag) {
  const el = document.getElementById("auth");
  el.textContent = flag ? "profile signed" : "profile not authorized";
  el.className = "tag " + (flag ? "ok" : "bad");
}

async function refreshStatus() {
  try {
    const result = await call("GET", "/api/status");
    if (!result.ok) return;
    const s = result.data;
    for (const dd of document.querySelectorAll("[data-status]")) {
      const v = s[dd.dataset.status];
      dd.textContent = v === null || v === undefined ? "" :
                       typeof v === "object" ? JSON.stringify(v) : String(v);
    }
    document.getElementById("state").textContent = s.state;
    setAuthorized(s.authorized);
  } catch (e) {
    document.getElementById("state").textContent = "console unreachable";
  }
}

async function refreshWorkbooks() {
  const result = await call("GET", "/api/workbooks");
  const list = document.getElementById("workbooks");
  list.replaceChildren();
  for (const wb of (result.data && result.data.workbooks) || []) {
    const item = document.createElement("li");
    item.textContent = wb.name + " — " + wb.full_name + " [" + wb.sheets.join(", ") + "]";
    list.appendChild(item);
  }
}

const actions = {
  "start": () => call("POST", "/api/start"),
  "stop": () => call("POST", "/api/stop"),
  "save-draft": () => call("POST", "/api/profile", Object.assign(formValues(), { runtime_only: false })),
  "save-runtime": () => call("POST", "/api/profile", Object.assign(formValues(), { runtime_only: true })),
  "submit": () => call("POST", "/api/profile/submit"),
  "apply": () => call("POST", "/api/profile/apply"),
  "calibrate": () => call("POST", "/api/calibrate"),
  "test-click": () => call("POST", "/api/test-click"),
  "test-send-target": () => call("POST", "/api/test-send-target"),
  "test-send-message": () => {
    if (!window.confirm("Type a test message into the send target now?")) return null;
    return call("POST", "/api/test-send-message", { confirm: true });
  },
};

async function run(button) {
  const name = button.dataset.action;
  if (name === "workbooks") return refreshWorkbooks();
  const pending = actions[name]();
  if (!pending) return;
  for (const b of document.querySelectorAll("button")) b.disabled = true;
  show(button.textContent + "…", true);
  try {
    const result = await pending;
    const d = result.data || {};
    // An admin server may accept a request and still answer "ok": false.
    show(describe(name, result), result.ok && d.ok !== false);
    if (typeof d.diagnose === "string") document.getElementById("diagnose").textContent = d.diagnose;
    if (typeof d.send_input_x === "number") {
      document.getElementById("send-x").textContent = d.send_input_x;
      document.getElementById("send-y").textContent = d.send_input_y;
    }
  } catch (e) {
    show("Console unreachable: " + e.message, false);
  } finally {
    for (const b of document.querySelectorAll("button")) b.disabled = false;
  }
  await Promise.all([refreshStatus(), loadProfiles()]);
}

document.addEventListener("DOMContentLoaded", () => {
  for (const select of document.querySelectorAll("select[data-value]")) {
    select.value = select.dataset.value;
  }
  markChanges();
  document.getElementById("profile").addEventListener("input", markChanges);
  for (const button of document.querySelectorAll("button[data-action]")) {
    button.addEventListener("click", () => run(button));
  }
  refreshStatus();
  loadProfiles();
  refreshWorkbooks();
  setInterval(refreshStatus, 1000);
});

// The world one browser flow runs in: a private simulated desktop, the admin-server double, the
// real console (`orvane --serve`) on a free port with its own data folder, and a headless Chromium
// page on it. Nothing waits a fixed time: every start is followed by polling for readiness.
//
//   node FLOW.mjs BUILD_DIR OUTPUT_DIR
//
// A flow that fails leaves in OUTPUT_DIR/<flow>/ a screenshot of the page, the page's HTML and
// browser console, the console's standard output and error, the simulated desktop's and the
// double's logs, and the data folder's status and audit files. Exit status 77 (a skip for CTest)
// when Chromium or playwright-core is not installed, except under CI, where that fails.
import { spawn, execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, "../../..");
export const CHROMIUM = process.env.ORVANE_CHROMIUM || "/usr/bin/chromium";
const SKIP = 77;
// Generous waits for things that happen at once when all is well; only a fault runs them out.
export const WAIT_MS = 15000;

async function loadPlaywright() {
  try {
    return await import("playwright-core");
  } catch (e) {
    return null;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` (async, truthy when ready) every few milliseconds until it is ready or `ms` pass.
export async function waitFor(what, probe, ms = WAIT_MS) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${what}` + (last ? `: ${last.message}` : ""));
    await sleep(25);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One HTTP request to 127.0.0.1; resolves {status, headers, body (text)}.
export function httpRequest(port, method, urlPath, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path: urlPath, headers },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export class World {
  constructor(name, buildDir, outDir) {
    this.name = name;
    this.build = path.resolve(buildDir);
    this.out = path.join(path.resolve(outDir), name);
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `orvane-browser-${name}-`));
    this.data = path.join(this.dir, "local", "Orvane-dev");
    this.children = [];
    this.pageLog = [];
    this.requests = [];
    this.env = { ...process.env };
    for (const key of Object.keys(this.env)) if (key.startsWith("VELMO_")) delete this.env[key];
    Object.assign(this.env, {
      ORVANE_SIMDESK_SOCKET: path.join(this.dir, "desk.sock"),
      LOCALAPPDATA: path.join(this.dir, "local"),
      HOME: path.join(this.dir, "home"),
      XDG_DATA_HOME: path.join(this.dir, "home", ".local", "share"),
    });
    fs.mkdirSync(this.data, { recursive: true });
    fs.mkdirSync(this.env.HOME, { recursive: true });
  }

  log(file) {
    return path.join(this.dir, file);
  }

  // Starts a program of the build folder with the world's environment; its output goes to
  // `logName` in the world's folder.
  spawn(program, args, logName, extraEnv = {}) {
    const out = fs.openSync(this.log(logName), "a");
    const child = spawn(path.join(this.build, program), args, {
      env: { ...this.env, ...extraEnv },
      stdio: ["ignore", out, out],
    });
    fs.closeSync(out);
    child.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    this.children.push(child);
    return child;
  }

  // Runs a command of the simulated desktop's command line; resolves its standard output.
  desk(...args) {
    return new Promise((resolve, reject) => {
      execFile(path.join(this.build, "orvane-simdesk"), args, { env: this.env },
               (error, stdout, stderr) => {
                 if (error) reject(new Error(`orvane-simdesk ${args.join(" ")}: ${stderr || error.message}`));
                 else resolve(stdout);
               });
    });
  }

  async startDesktop(scenario) {
    this.daemon = this.spawn("orvane-simdesk", ["serve"], "simdesk.log");
    await waitFor("the simulated desktop", () => this.desk("call", "methods").then(() => true));
    if (scenario) await this.desk("load", scenario);
  }

  // The admin-server double over plain HTTP (the dev deploy mode accepts it), knowing the device
  // that the console will use: the device record is written with a plain credential, which the
  // console moves into protected form on its first read.
  async startAdmin() {
    const ready = this.log("adminsim.json");
    this.adminsim = this.spawn("orvane-adminsim", ["--plain", "--ready-file", ready], "adminsim.log");
    const info = await waitFor("the admin-server double", () =>
      fs.existsSync(ready) ? JSON.parse(fs.readFileSync(ready, "utf8")) : null);
    this.admin = info;
    this.deviceId = "browser-test-device";
    const credential = randomBytes(24).toString("base64url");
    fs.writeFileSync(path.join(this.data, "device.json"),
                     JSON.stringify({ machine_id: this.deviceId, device_id: this.deviceId, credential },
                                    null, 2) + "\n");
    await this.adminControl("/control/device", {
      device_id: this.deviceId,
      secret: Buffer.from(credential, "utf8").toString("base64url"),
    });
    this.env.VELMO_ADMIN_URL = `http://127.0.0.1:${info.port}`;
    this.env.VELMO_SIGNING_PUBLIC_KEY = info.public_key;
  }

  async adminControl(urlPath, body) {
    const res = await httpRequest(this.admin.control_port, body === undefined ? "GET" : "POST",
                                  urlPath, body === undefined ? {} : { body: JSON.stringify(body) });
    if (res.status !== 200) throw new Error(`admin control ${urlPath}: ${res.status} ${res.body}`);
    return JSON.parse(res.body);
  }

  // The console on a free port (or on `port`, for a restart); resolves when it answers
  // /api/status. A port taken between the probe and the bind ends the console with status 3:
  // another free port is tried.
  async startConsole(port = null) {
    for (let attempt = 0; attempt < 10; attempt++) {
      const tried = port || await freePort();
      const console_ = this.spawn("orvane", ["--serve"], "console.log", { ORVANE_CONSOLE_PORT: String(tried) });
      let ended = null;
      console_.exited.then((how) => (ended = how));
      const up = await waitFor("the console", async () => {
        if (ended) return "ended";
        try {
          await httpRequest(tried, "GET", "/api/status");
          return "up";
        } catch (e) {
          return null;
        }
      });
      if (up === "up") {
        this.console = console_;
        this.port = tried;
        this.base = `http://127.0.0.1:${tried}`;
        this.token = fs.readFileSync(path.join(this.data, "web_token.txt"), "utf8").trim();
        return;
      }
      if (ended.code !== 3 || port) throw new Error(`the console exited with ${JSON.stringify(ended)}`);
    }
    throw new Error("no free port for the console");
  }

  // Ends the console as Ctrl+C would (it stops its watcher and writes its records first).
  async stopConsole() {
    const console_ = this.console;
    this.console = null;
    console_.kill("SIGINT");
    const how = await Promise.race([console_.exited, sleep(15000).then(() => null)]);
    if (!how) throw new Error("the console did not stop within 15 s");
  }

  // Saves a picture of a page under the world's own folder; a failing flow keeps every picture
  // in its output folder.
  async picture(name, page = this.page) {
    const dir = this.log("pictures");
    fs.mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: false });
  }

  // A console API call with the token, as a script would make it (for setting a scene, not for
  // what the trader does: that goes through the page).
  async api(method, urlPath, body) {
    const headers = { "x-velmo-token": this.token };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const res = await httpRequest(this.port, method, urlPath,
                                  { headers, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: res.status, data: res.body ? JSON.parse(res.body) : null };
  }

  async startBrowser(playwright) {
    this.browser = await playwright.chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      // Root in a container has no user namespaces for Chromium's sandbox.
      args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
    });
    this.context = await this.browser.newContext({ viewport: { width: 1366, height: 720 } });
    this.page = await this.newPage();
  }

  // Another tab of the same browser.
  async newPage() {
    const page = await this.context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    this.watchPage(page);
    return page;
  }

  // Keeps what a page says on its console and every script error, and counts dialogs: a flow
  // asserts on them, and a failure leaves them in the output folder.
  watchPage(page) {
    page.on("console", (m) => this.pageLog.push(`[${m.type()}] ${m.text()}`));
    page.on("pageerror", (e) => this.pageLog.push(`[pageerror] ${e.message}`));
    page.on("request", (r) => this.requests.push(`${r.method()} ${r.url()}`));
    page.on("response", (r) => {
      if (r.status() >= 400) this.pageLog.push(`[http ${r.status()}] ${r.request().method()} ${r.url()}`);
    });
  }

  // How many `method` requests the pages have made to `urlPath` so far.
  sent(method, urlPath) {
    return this.requests.filter((r) => r === `${method} ${this.base}${urlPath}`).length;
  }

  // Script errors of every page so far (an uncaught "Failed to fetch" among them).
  pageErrors() {
    return this.pageLog.filter((line) => line.startsWith("[pageerror]") ||
                                         /Uncaught/.test(line));
  }

  readData(file) {
    const p = path.join(this.data, file);
    return fs.existsSync(p) ? fs.readFileSync(p, "utf8") : null;
  }

  writeData(file, value) {
    fs.writeFileSync(path.join(this.data, file),
                     typeof value === "string" ? value : JSON.stringify(value, null, 2) + "\n");
  }

  removeData(file) {
    fs.rmSync(path.join(this.data, file), { force: true });
  }

  async keepEvidence(error) {
    fs.mkdirSync(this.out, { recursive: true });
    const notes = [`${error && error.stack ? error.stack : error}`];
    if (this.page) {
      try {
        await this.page.screenshot({ path: path.join(this.out, "page.png"), fullPage: true });
        fs.writeFileSync(path.join(this.out, "page.html"), await this.page.content());
      } catch (e) {
        notes.push(`no screenshot: ${e.message}`);
      }
    }
    fs.writeFileSync(path.join(this.out, "browser-console.txt"), this.pageLog.join("\n") + "\n");
    if (fs.existsSync(this.log("pictures")))
      fs.cpSync(this.log("pictures"), path.join(this.out, "pictures"), { recursive: true });
    for (const file of ["console.log", "simdesk.log", "adminsim.log"])
      if (fs.existsSync(this.log(file))) fs.copyFileSync(this.log(file), path.join(this.out, file));
    for (const file of ["runtime_status.json", "audit.jsonl", "profile.json", "profile.draft.json",
                        "machine.json"]) {
      const text = this.readData(file);
      if (text !== null) fs.writeFileSync(path.join(this.out, file), text);
    }
    fs.writeFileSync(path.join(this.out, "failure.txt"), notes.join("\n") + "\n");
  }

  async close() {
    if (this.browser) await this.browser.close().catch(() => {});
    // The console first, with SIGTERM, so that it stops its watcher and writes its records.
    const order = [this.console, ...this.children.filter((c) => c !== this.console)];
    for (const child of order) {
      if (!child || child.exitCode !== null || child.signalCode !== null) continue;
      child.kill("SIGTERM");
      const done = await Promise.race([child.exited, sleep(10000).then(() => null)]);
      if (!done) {
        child.kill("SIGKILL");
        await child.exited;
      }
    }
    this.endLeftoverWatcher();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // A watcher that outlived its console (one that crashed) is ended, if it is still ours.
  endLeftoverWatcher() {
    try {
      const pid = JSON.parse(this.readData("runtime_status.json")).watcher_pid;
      if (!Number.isInteger(pid)) return;
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (command.includes("--run-profile") && command.startsWith(this.build))
        process.kill(pid, "SIGKILL");
    } catch (e) {
      // No status, no such process: nothing is left.
    }
  }
}

// Runs one flow: `steps` is a list of [name, async (world) => ...]; a failing step is named in
// the output and leaves the evidence. `setup(world)` starts what the flow needs.
export async function runFlow(name, setup, steps) {
  const [buildDir, outDir] = process.argv.slice(2);
  if (!buildDir || !outDir) {
    console.error(`usage: node ${name}.mjs BUILD_DIR OUTPUT_DIR`);
    process.exit(2);
  }
  const playwright = await loadPlaywright();
  const missing = !playwright ? "playwright-core (run scripts/setup)" :
                  !fs.existsSync(CHROMIUM) ? `${CHROMIUM} (run scripts/setup)` : null;
  if (missing) {
    console.error(`not installed: ${missing}`);
    process.exit(process.env.CI ? 1 : SKIP);
  }
  const world = new World(name, buildDir, outDir);
  fs.rmSync(world.out, { recursive: true, force: true });
  let failed = null;
  let current = "setup";
  // An error thrown in an event handler (a dialog answered twice, say) would end Node at once
  // and leave the console and the daemons running: it fails the flow the ordinary way.
  process.once("uncaughtException", async (e) => {
    console.error(`FAIL ${current} (in an event handler): ${e && e.stack ? e.stack : e}`);
    await world.keepEvidence(e).catch(() => {});
    await world.close().catch(() => {});
    process.exit(1);
  });
  try {
    const started = Date.now();
    await setup(world);
    await world.startBrowser(playwright);
    console.log(`ok setup (${Date.now() - started} ms)`);
    for (const [stepName, step] of steps) {
      current = stepName;
      const started = Date.now();
      await step(world);
      console.log(`ok ${stepName} (${Date.now() - started} ms)`);
    }
  } catch (e) {
    failed = e;
    console.error(`FAIL ${current}: ${e && e.stack ? e.stack : e}`);
    await world.keepEvidence(new Error(`step "${current}": ${e && e.message}`));
    console.error(`evidence in ${world.out}`);
  } finally {
    const started = Date.now();
    await world.close();
    console.log(`closed (${Date.now() - started} ms)`);
  }
  process.exit(failed ? 1 : 0);
}

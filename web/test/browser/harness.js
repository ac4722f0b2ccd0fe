// Runs the built page in headless Chromium, served from 127.0.0.1 under the
// shell's content security policy, with the shell's own event hub and a
// stand-in for its command channel.
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { policy as POLICY_PATTERN } from '../../../contracts/content_security_policy.json';

export const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
// The script the window injects at document start, read from the shell's sources.
const BRIDGE_INIT = fileURLToPath(new URL('../../../src/shell/window/bridge_init.js', import.meta.url));
export const PUBLISHER_ORIGIN = 'https://cdn1.qw.example';
export const POLICY = POLICY_PATTERN.replaceAll('{publisher_origin}', PUBLISHER_ORIGIN);

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.jpg': 'image/jpeg',
};

export function startPageServer() {
  const served = [];
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    served.push(path);
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    let body = null;
    if (file.startsWith(DIST.endsWith(sep) ? DIST : DIST + sep)) {
      try {
        if (statSync(file).isFile()) body = readFileSync(file);
      } catch {
        body = null;
      }
    }
    if (!body) {
      response.writeHead(404, { 'Content-Security-Policy': POLICY });
      response.end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': POLICY,
      'Cache-Control': 'no-store',
    });
    response.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        origin: `http://127.0.0.1:${port}`,
        served,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Chromium kept off the network, in a profile of its own; env adds to the
// browser's environment (a font configuration, for one).
export async function launchBrowser({ env } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'quenwick-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1220, height: 820 },
    env: env && { ...process.env, ...env },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The stand-in for the shell's command channel; runs in the page before any of
// its scripts, as the shell's injected script does. script.answers maps a command
// to one answer or a list used in turn (the last one repeats): { value },
// { error } or { defer: true } (settled later by the test).
function installStandIn(script) {
  const calls = [];
  const pending = [];
  const answers = script.answers ?? {};
  const nextAnswer = (cmd) => {
    const planned = answers[cmd];
    if (planned === undefined) return { value: null };
    if (!Array.isArray(planned)) return planned;
    return planned.length > 1 ? planned.shift() : planned[0];
  };
  const settleWith = (answer, resolve, reject) => {
    if ('error' in answer) reject(new Error(answer.error));
    else resolve(structuredClone(answer.value));
  };
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message) {
          // The real channel carries JSON both ways.
          calls.push(JSON.parse(JSON.stringify(message)));
          const answer = nextAnswer(message.cmd);
          return new Promise((resolve, reject) => {
            if (answer.defer) pending.push({ cmd: message.cmd, resolve, reject });
            else settleWith(answer, resolve, reject);
          });
        },
      },
    },
  };
  window.__violations = [];
  window.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
  window.__standIn = {
    calls,
    pendingCommands: () => pending.map((entry) => entry.cmd),
    settle(cmd, answer) {
      const index = pending.findIndex((entry) => entry.cmd === cmd);
      if (index < 0) throw new Error(`no pending ${cmd}`);
      const [entry] = pending.splice(index, 1);
      settleWith(answer, entry.resolve, entry.reject);
    },
    emit: (name, payload) => window.__QUENWICK__.emit(name, payload),
  };
}

export async function openLauncher(browser, server, script, { blockScript = false } = {}) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(10000);
  const consoleProblems = [];
  const pageErrors = [];
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) consoleProblems.push(message.text());
  });
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  if (blockScript) await page.route('**/*.js', (route) => route.abort());
  await page.addInitScript(installStandIn, script);
  await page.addInitScript({ path: BRIDGE_INIT });
  await page.goto(server.url);
  if (!blockScript) await page.waitForSelector('.app-frame, .fatal');

  const launcher = {
    page,
    requests,
    pageErrors,
    calls: () => page.evaluate(() => window.__standIn.calls),
    commandNames: async () => (await launcher.calls()).map((call) => call.cmd),
    waitForPending: (cmd) => page.waitForFunction((name) => window.__standIn.pendingCommands().includes(name), cmd),
    waitForCall: (cmd, count = 1) =>
      page.waitForFunction(
        ([name, wanted]) => window.__standIn.calls.filter((call) => call.cmd === name).length >= wanted,
        [cmd, count],
      ),
    settle: (cmd, answer) => page.evaluate(([name, value]) => window.__standIn.settle(name, value), [cmd, answer]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__standIn.emit(n, p), [name, payload]),
    text: (selector) => page.textContent(selector),
    // Everything the policy refused, as the page and the console reported it.
    violations: async () => [...(await page.evaluate(() => window.__violations)), ...consoleProblems],
    close: () => page.close(),
  };
  return launcher;
}

// A new window size as the page has it before its next paint: its resize
// handling has run once an animation frame has.
export async function resizeWindow(page, size) {
  await page.setViewportSize(size);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

// A stylesheet laid over the page's (an empty one takes the last away); resolves
// once the page has painted with it.
export function overlayStylesheet(page, css) {
  return page.evaluate((text) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    document.adoptedStyleSheets = [sheet];
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, css);
}

// The enabled flag of each control of the launcher screen, by id.
export function controlsEnabled(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [
        'minimizeWindow',
        'closeWindow',
        'chooseDir',
        'updateLauncher',
        'check',
        'openFolder',
        'openLogs',
        'install',
        'play',
      ]
        .map((id) => [id, document.getElementById(id)])
        .filter(([, element]) => element)
        .map(([id, element]) => [id, !element.disabled]),
    ),
  );
}

// One server and one browser per test file; every page opened in a test is
// checked afterwards: no policy violation, no uncaught error, and no request but
// the page's own files.
export function useLauncherPages({ browserEnv } = {}) {
  let server;
  let browser;
  const opened = [];
  beforeAll(async () => {
    server = await startPageServer();
    browser = await launchBrowser({ env: browserEnv });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    for (const { launcher, options } of opened.splice(0)) {
      if (!options.allowViolations) expect(await launcher.violations()).toEqual([]);
      if (!options.allowPageErrors) expect(launcher.pageErrors).toEqual([]);
      const ownFiles = new Set(['/', '/favicon.ico', ...listDist()]);
      for (const url of launcher.requests) {
        const parsed = new URL(url);
        expect(parsed.origin).toBe(server.origin);
        expect(ownFiles.has(parsed.pathname)).toBe(true);
      }
      await launcher.close();
    }
  });
  return async function open(answers, options = {}) {
    const launcher = await openLauncher(browser, server, { answers }, options);
    opened.push({ launcher, options });
    return launcher;
  };
}

function listDist() {
  return ['/index.html', ...readdirSync(join(DIST, 'assets')).map((name) => `/assets/${name}`)];
}

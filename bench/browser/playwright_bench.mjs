// The benchmark's launch and login steps, driven by Playwright on the same Chromium.
//   node playwright_bench.mjs ORIGIN USERNAME PASSWORD ITERATIONS CHROME
// Prints one JSON line: {"launch_ms": [...], "login_ms": [...]}.
// With ITERATIONS "serve" it runs one iteration for each line read on standard input and prints
// one JSON line for each: {"launch_ms": N, "login_ms": N}; the caller alternates with its own.
import { chromium } from 'playwright-core';
import readline from 'node:readline';

const [origin, username, password, iterationsText, executablePath] = process.argv.slice(2);
const iterations = Number(iterationsText || 5);
const SWITCHES = [
  '--disable-popup-blocking', '--block-new-web-contents', '--disable-password-manager', '--enable-automation',
  '--deny-permission-prompts', '--noerrdialogs', '--disable-client-side-phishing-detection',
  '--disable-features=PasswordLeakDetection,InProductHelp',
];
const INTERCEPT = `
            window.__openedUrls = [];
            window.open = function(url) {
                if (url) window.__openedUrls.push(url);
                return null;
            };
        `;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForElement(page, selector, timeout) {
  const deadline = Date.now() + timeout;
  const escaped = selector.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r');
  for (;;) {
    const found = await page.evaluate(`!!document.querySelector('${escaped}')`).catch(() => false);
    if (found === true) return;
    if (Date.now() >= deadline) throw new Error('Timeout waiting for element: ' + selector);
    await sleep(300);
  }
}

async function waitAway(page, from, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const href = await page.evaluate('window.location.href').catch(() => '');
    if (typeof href === 'string' && href && href !== from && href !== 'about:blank') return href;
    if (Date.now() >= deadline) throw new Error('Timeout waiting for navigation away from ' + from);
    await sleep(300);
  }
}

async function login(page) {
  const loginUrl = origin + '/esurvey/';
  page.on('dialog', (dialog) => dialog.accept().catch(() => {}));
  await page.goto(loginUrl, { waitUntil: 'load' });
  const user = "input[placeholder='Username']";
  await waitForElement(page, user, 15000);
  await page.click(user);
  await page.keyboard.type(username);
  await page.click("input[placeholder='Password']");
  await page.keyboard.type(password);
  await page.evaluate("document.querySelector('#imbLogin').click()");
  await waitAway(page, loginUrl, 30000);
  await waitForElement(page, '#btnEnter', 10000);
  await page.evaluate("document.querySelectorAll('.modal.show, .acc-embed').forEach(e => e.remove())");
  await page.evaluate("(() => { const btn = document.querySelector('#btnEnter'); if (btn) { btn.click(); return true; } return false; })()");
  await waitForElement(page, '#imbBilling', 15000);
  await page.evaluate('window.location.href');
}

async function once() {
  let started = performance.now();
  const browser = await chromium.launch({ executablePath, headless: true, args: SWITCHES });
  const page = await browser.newPage();
  await page.addInitScript(INTERCEPT);
  const launch = performance.now() - started;
  started = performance.now();
  await login(page);
  const signedIn = performance.now() - started;
  await browser.close();
  return { launch_ms: launch, login_ms: signedIn };
}

if (iterationsText === 'serve') {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line.trim() === '') continue;
    console.log(JSON.stringify(await once()));
  }
} else {
  const result = { launch_ms: [], login_ms: [] };
  for (let i = 0; i < iterations; i++) {
    const one = await once();
    result.launch_ms.push(one.launch_ms);
    result.login_ms.push(one.login_ms);
  }
  console.log(JSON.stringify(result));
}

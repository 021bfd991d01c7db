// Loads the built page in real Chromium with a scripted stand-in for the shell's IPC object,
// walks through an upload as a user would and checks what is on screen. Screenshots go to the
// artifact folder (first argument, or MORVANE_ARTIFACT_DIR, or a fresh temp folder).
//
//   node e2e/browser-check.mjs [artifact-dir]
//
// MORVANE_UI_DIST may name an already built front-end folder; otherwise the page is built
// into a temp folder first. MORVANE_CHROMIUM overrides /usr/bin/chromium.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const artifactDir = path.resolve(
  process.argv[2] || process.env.MORVANE_ARTIFACT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'morvane-ui-')),
);
fs.mkdirSync(artifactDir, { recursive: true });

const EXPECTED_FILES = [
  'assets/index-3Ft7FojB.css',
  'assets/index-CJgKT8hS.js',
  'index.html',
  'selka.svg',
  'trelk.svg',
];

function listFiles(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listFiles(path.join(dir, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`],
  );
}

async function builtPage(scratch) {
  const given = process.env.MORVANE_UI_DIST;
  if (given && fs.existsSync(path.join(given, 'index.html'))) return path.resolve(given);
  const { build } = await import('vite');
  const outDir = path.join(scratch, 'dist');
  await build({ root: uiRoot, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  return outDir;
}

/** Small coloured pictures standing in for scanned bills; served as the "local files". */
function writePictures(dir) {
  const colours = ['#2563eb', '#f97316', '#16a34a'];
  return colours.map((c, i) => {
    const file = path.join(dir, `บิล ${i + 1}.png`);
    fs.writeFileSync(
      file,
      `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120"><rect width="120" height="120" fill="${c}"/>` +
        `<text x="60" y="75" font-size="48" text-anchor="middle" fill="white">${i + 1}</text></svg>`,
    );
    return file;
  });
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/svg+xml', // the stand-in pictures are SVG drawings
};

function serve(distDir, picturesDir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file;
    if (url.pathname.startsWith('/__local/')) {
      file = path.resolve(decodeURIComponent(url.pathname.slice('/__local/'.length)));
      if (path.dirname(file) !== picturesDir) file = null; // only the pictures made above
    } else {
      file = path.join(distDir, decodeURIComponent(url.pathname));
      if (url.pathname === '/' || !fs.existsSync(file)) file = path.join(distDir, 'index.html');
    }
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its own scripts: the same object the shell injects, answering from a
// script. Jobs stay open until the check finishes them, events are sent through __emit.
function stubShell() {
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const calls = [];
  let finishJob = null;
  const answers = {
    load_config: () => ({ remember: true, headless: false }),
    load_credentials: () => null,
    get_cached_contracts: () => [
      { value: '2', name: 'บริษัท ทดสอบประกันภัย จำกัด' },
      { value: '5', name: 'บริษัท ตัวอย่างประกันภัย จำกัด (มหาชน)' },
      { value: '9', name: 'บริษัท สาธิตประกันภัย จำกัด' },
    ],
    save_config: () => null,
    save_credentials: () => null,
    validate_excel: () => 12,
    'plugin:dialog|open': (args) =>
      args.options.multiple ? null : '/home/staff/งาน/รายการ เซอร์เวย์.xlsx',
    stop_upload: () => null,
  };
  const jobs = new Set(['start_upload', 'start_remove', 'generate_billing']);
  window.__calls = calls;
  window.__emit = (event, payload) => {
    for (const [id, sub] of subscriptions) {
      if (sub.event === event) callbacks.get(sub.handler)?.({ event, id, payload });
    }
  };
  window.__finishJob = (result) => finishJob && finishJob(result);
  window.__MORVANE_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, json: JSON.stringify(args) });
      if (cmd === 'plugin:event|listen') {
        const id = nextEvent++;
        subscriptions.set(id, { event: args.event, handler: args.handler });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        subscriptions.delete(args.eventId);
        return Promise.resolve(null);
      }
      if (jobs.has(cmd)) return new Promise((resolve) => (finishJob = resolve));
      if (answers[cmd]) return Promise.resolve(answers[cmd](args));
      return Promise.reject(`Command ${cmd} not found`);
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    convertFileSrc(p) {
      return `${location.origin}/__local/${encodeURIComponent(p)}`;
    },
  };
}

// Runs in the page: the text of each tab label, button and check-box label that is laid out on
// more than one line (its characters sit on different line tops).
function wrappedLabels() {
  const lineCount = (node) => {
    const tops = new Set();
    for (let i = 0; i < node.length; i += 1) {
      if (/\s/.test(node.data[i])) continue;
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (rect) tops.add(Math.round(rect.top));
    }
    return tops.size;
  };
  const out = [];
  for (const box of document.querySelectorAll('[role=tab], button, label')) {
    if (!box.offsetParent) continue;
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement.closest('[role=tooltip]')) continue;
      if (node.data.trim() && lineCount(node) > 1) out.push(node.data.trim());
    }
  }
  return out;
}

// Runs in the page: where the element's text breaks into lines, and which of those breaks fall
// inside a word as the Thai dictionary segments the text.
function lineBreaks(element) {
  const node = element.firstChild;
  const words = new Set([...new Intl.Segmenter('th', { granularity: 'word' }).segment(node.data)].map((s) => s.index));
  const insideWords = [];
  let lines = 1;
  let lastTop = null;
  for (let i = 0; i < node.length; i += 1) {
    if (/\s/.test(node.data[i])) continue;
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const top = Math.round(range.getClientRects()[0].top);
    if (lastTop !== null && top > lastTop) {
      lines += 1;
      let start = i;
      while (start > 0 && /\s/.test(node.data[start - 1])) start -= 1; // a break after spaces
      if (!words.has(i) && !words.has(start)) insideWords.push(`${node.data.slice(Math.max(0, i - 6), i)}|${node.data.slice(i, i + 6)}`);
    }
    lastTop = top;
  }
  return { lines, insideWords };
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'morvane-ui-check-'));
  const distDir = await builtPage(scratch);
  assert.deepEqual(listFiles(distDir).sort(), EXPECTED_FILES, 'built files');

  const picturesDir = path.join(scratch, 'pictures');
  fs.mkdirSync(picturesDir);
  const pictures = writePictures(picturesDir);

  const server = await serve(distDir, picturesDir);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.MORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    headless: true,
  });
  const pageErrors = [];
  try {
    const page = await browser.newPage({ viewport: { width: 900, height: 1100 } });
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.addInitScript(stubShell);
    await page.goto(`${origin}/`);

    const status = page.getByTestId('status');
    const expectStatus = async (text) => {
      await page.waitForFunction(
        (t) => document.querySelector('[data-testid="status"]')?.textContent === t,
        text,
        { timeout: 10_000 },
      ).catch(async () => assert.fail(`status: expected ${JSON.stringify(text)}, saw ${JSON.stringify(await status.textContent())}`));
    };
    const computed = (locator, prop) => locator.evaluate((el, p) => getComputedStyle(el)[p], prop);
    // The colour a CSS value resolves to in this browser, for comparing with a rendered element.
    const resolvedColour = (value) =>
      page.evaluate((v) => {
        const probe = document.createElement('span');
        probe.style.color = v;
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      }, value);

    // ---- start-up ----
    assert.equal(await page.title(), 'Vorta Billing');
    assert.equal(await page.getAttribute('html', 'lang'), 'th');
    await expectStatus('โหลดแล้ว 3 รายการ (แคช)');
    // the page document: head in its fixed order, nothing inline, one mount element
    const head = await page.evaluate(() =>
      [...document.head.children].map((el) =>
        [el.tagName.toLowerCase(), ...[...el.attributes].map((a) => `${a.name}=${a.value}`)].join(' '),
      ),
    );
    assert.deepEqual(head, [
      'meta charset=UTF-8',
      'link rel=icon type=image/svg+xml href=/trelk.svg',
      'meta name=viewport content=width=device-width, initial-scale=1.0',
      'title',
      'script type=module crossorigin= src=/assets/index-CJgKT8hS.js',
      'link rel=stylesheet crossorigin= href=/assets/index-3Ft7FojB.css',
    ]);
    const documentText = fs.readFileSync(path.join(distDir, 'index.html'), 'utf8');
    assert.ok(documentText.startsWith('<!doctype html>'), 'document type first');
    assert.equal((documentText.match(/<script/g) || []).length, 1, 'one script element');
    assert.ok(!/<style|style=/.test(documentText), 'no inline style');
    assert.match(documentText, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
    const mount = (await page.evaluate(() => window.__calls)).slice(0, 6).map((c) => {
      const a = JSON.parse(c.json);
      return a.event ? `${c.cmd} ${a.event}` : c.cmd;
    });
    assert.deepEqual(mount, [
      'plugin:event|listen log',
      'load_config',
      'get_cached_contracts',
      'plugin:event|listen drag-drop',
      'plugin:event|listen drag-over',
      'plugin:event|listen drag-leave',
    ]);
    assert.equal(await page.getByLabel('บริษัทประกันภัย').inputValue(), '2');
    // the select shows the chosen insurer's name and carries no tooltip of its own
    assert.equal(
      await page.getByLabel('บริษัทประกันภัย').evaluate((s) => s.options[s.selectedIndex].text),
      'บริษัท ทดสอบประกันภัย จำกัด',
    );
    assert.equal(await page.getByLabel('บริษัทประกันภัย').getAttribute('title'), null);
    assert.equal(await page.getByText('รอคำสั่ง...').isVisible(), true);
    assert.equal(await page.getByRole('button', { name: 'รีเฟรช' }).isEnabled(), true);

    await page.screenshot({ path: path.join(artifactDir, 'start.png'), fullPage: true });

    // ---- fill the upload tab ----
    await page.getByLabel('Username').fill('staff01');
    await page.getByLabel('Password').fill('s3cret');
    await page.getByRole('tab', { name: /อัปโหลด/ }).click();
    await page.getByRole('button', { name: 'วันนี้' }).click();
    const today = await page.evaluate(() => {
      const d = new Date();
      return `${String(d.getDate()).padStart(2, '0')}/${String(d.getMonth() + 1).padStart(2, '0')}/${d.getFullYear() + 543}`;
    });
    assert.equal(await page.getByLabel('วันที่ (วว/ดด/ปปปป พ.ศ.)').inputValue(), today);
    await page.getByLabel('เลขที่ใบกำกับภาษี').fill('INV-2568-001');
    await page.getByRole('button', { name: 'เรียกดู' }).click();
    await expectStatus('ไฟล์ Excel: รายการ เซอร์เวย์.xlsx (12 รายการ)');

    await page.evaluate(() => window.__emit('drag-over', null));
    const dropZone = page.getByTestId('drop-zone');
    await page.waitForFunction(() => document.querySelector('[data-testid="drop-zone"]').className.includes('border-blue-400'));
    assert.equal(await computed(dropZone, 'borderTopStyle'), 'dashed');
    await page.evaluate((paths) => window.__emit('drag-drop', { paths }), [...pictures, '/tmp/notes.pdf']);
    await expectStatus('เพิ่ม 3 รูป');
    assert.equal(await page.getByTestId('thumb').count(), 3);
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid="thumb"] img')].every((i) => i.complete && i.naturalWidth > 0),
    );
    assert.equal(await page.getByText('รูปบิลลิ่ง (3/6)').isVisible(), true);
    // move the third picture to the front: select it, then click the first
    await page.getByTestId('thumb').nth(2).click();
    await page.getByTestId('thumb').nth(0).click();
    assert.deepEqual(
      await page.getByTestId('thumb').evaluateAll((ts) => ts.map((t) => t.lastChild.textContent)),
      ['บิล 3.png', 'บิล 2.png', 'บิล 1.png'],
    );

    // ---- run the upload ----
    const start = page.getByRole('button', { name: 'เริ่มอัปโหลด' });
    const stop = page.getByRole('button', { name: 'หยุด' });
    assert.equal(await stop.isDisabled(), true);
    await start.click();
    await expectStatus('กำลังเริ่มอัปโหลด...');
    assert.equal(await start.isDisabled(), true);
    assert.equal(await stop.isEnabled(), true);
    assert.equal(await computed(start, 'cursor'), 'not-allowed');
    // the button fades over its transition; wait for the end value
    await page.waitForFunction((el) => getComputedStyle(el).opacity === '0.5', await start.elementHandle(), {
      timeout: 10_000,
    });
    assert.equal(await computed(page.getByTestId('status-dot'), 'animationName'), 'pulse');
    assert.equal(await page.getByRole('button', { name: 'รีเฟรช' }).isDisabled(), true);

    const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd));
    assert.ok(calls.indexOf('save_credentials') < calls.indexOf('start_upload'), 'credentials saved first');
    const sent = (await page.evaluate(() => window.__calls)).find((c) => c.cmd === 'start_upload');
    assert.equal(
      sent.json,
      JSON.stringify({
        config: {
          username: 'staff01',
          password: 's3cret',
          date: today,
          taxInvoice: 'INV-2568-001',
          excelPath: '/home/staff/งาน/รายการ เซอร์เวย์.xlsx',
          imagePaths: [pictures[2], pictures[1], pictures[0]],
          contractValue: '2',
          headless: false,
        },
      }),
    );

    // stream progress lines as the backend would
    const lines = ['Logging in...', 'Logged in', 'Loaded 12 survey numbers'];
    for (let i = 1; i <= 30; i += 1) lines.push(`SV-68-${String(i).padStart(4, '0')}: uploaded 3 images`);
    lines.push('ERROR: Timeout waiting for element: #dtgEditImage_ctl02_Browsepath');
    lines.push('Error: mixed case stays plain <b>literal</b>');
    lines.push('Stopped by user');
    for (const line of lines) await page.evaluate((l) => window.__emit('log', l), line);
    await expectStatus('Stopped by user');
    const logLine = (text) => page.getByTestId('log-line').filter({ hasText: text }).first();
    assert.equal(await page.getByTestId('log-line').count(), lines.length);
    assert.equal(await computed(logLine('ERROR: Timeout'), 'color'), await resolvedColour('oklch(70.4% .191 22.216)'));
    assert.equal(await computed(logLine('Error: mixed case'), 'color'), await resolvedColour('#4ade80'));
    assert.equal(await computed(logLine('Logged in'), 'color'), await resolvedColour('#4ade80'));
    assert.equal(await logLine('Error: mixed case').textContent(), 'Error: mixed case stays plain <b>literal</b>');
    const logBox = page.getByTestId('log-box');
    assert.equal(await computed(logBox, 'backgroundColor'), await resolvedColour('#0f172a'));
    assert.equal(await computed(logBox, 'height'), '224px');
    assert.ok(
      await logBox.evaluate((b) => b.scrollHeight > b.clientHeight && b.scrollTop + b.clientHeight >= b.scrollHeight - 1),
      'log box scrolled to its last line',
    );

    await page.getByRole('tab', { name: /ลบรูปภาพ/ }).click();
    assert.equal(await page.getByRole('button', { name: 'ลบรูปภาพ', exact: true }).isDisabled(), true);
    await page.getByRole('tab', { name: /อัปโหลด/ }).click();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(artifactDir, 'upload-running.png'), fullPage: true });

    await stop.click();
    await expectStatus('กำลังหยุด...');
    await page.evaluate(() => window.__emit('log', 'All done. Uploaded 2 entries.'));
    assert.equal(
      await computed(logLine('All done. Uploaded'), 'color'),
      await resolvedColour('oklch(76.5% .177 163.223)'),
    );
    assert.equal(await computed(logLine('All done. Uploaded'), 'fontWeight'), '600');
    await page.evaluate(() => window.__finishJob({ success: true, count: 2, error: null }));
    await expectStatus('เสร็จสิ้น! อัปโหลด 2 รายการ');
    assert.equal(await start.isEnabled(), true);
    assert.equal(await stop.isDisabled(), true);
    assert.equal(await computed(page.getByTestId('status-dot'), 'animationName'), 'none');

    // ---- help tooltip at the window edges ----
    const badge = page.getByRole('tab', { name: /สร้างรายการบิลลิ่ง/ }).getByTestId('help-badge');
    await badge.hover();
    const tip = page.getByRole('tooltip');
    assert.equal(await tip.textContent(), 'ดึงข้อมูลบิลลิ่งจากระบบ Vorta ตามช่วงวันที่ที่กำหนด แล้วส่งออกเป็นไฟล์ Excel (.xlsx)');
    assert.equal(await computed(tip, 'position'), 'fixed');
    assert.equal(await computed(tip, 'fontWeight'), '400');
    assert.equal(await computed(tip, 'width'), '240px');
    const badgeBox = await badge.boundingBox();
    const tipBox = await tip.boundingBox();
    assert.equal(Math.round(tipBox.y), Math.round(badgeBox.y + badgeBox.height + 8));
    const expectedLeft = Math.max(8, badgeBox.x + badgeBox.width / 2 - 120);
    assert.ok(Math.abs(tipBox.x - expectedLeft) < 0.5, `tooltip left ${tipBox.x}, expected ${expectedLeft}`);
    await page.screenshot({ path: path.join(artifactDir, 'upload-done.png'), fullPage: true });
    await page.mouse.move(0, 0);
    assert.equal(await tip.count(), 0);

    // a click on the badge of another tab shows its help and leaves the tab as it was
    await page.getByRole('tab', { name: /ลบรูปภาพ/ }).getByTestId('help-badge').click();
    assert.match(await page.getByRole('tooltip').textContent(), /^ลบรูปภาพที่อัปโหลดแล้ว/);
    assert.equal(await page.getByRole('tab', { selected: true }).getAttribute('aria-selected'), 'true');
    assert.match(await page.getByRole('tab', { selected: true }).textContent(), /^อัปโหลด/);
    await page.mouse.move(0, 0);

    await page.setViewportSize({ width: 250, height: 800 });
    await badge.hover();
    assert.equal(Math.round((await page.getByRole('tooltip').boundingBox()).x), 2);
    await page.mouse.move(0, 799);

    // ---- Thai line breaking at the window's size and in a narrower window ----
    for (const width of [700, 480]) {
      await page.setViewportSize({ width, height: 750 });
      for (const tabName of [/สร้างรายการบิลลิ่ง/, /อัปโหลด/, /ลบรูปภาพ/]) {
        await page.getByRole('tab', { name: tabName }).click();
        await page.mouse.move(0, 0);
        const split = await page.evaluate(wrappedLabels);
        assert.deepEqual(split, [], `labels on more than one line at ${width} px`);
      }
      await page.screenshot({ path: path.join(artifactDir, `layout-${width}.png`), fullPage: true });
    }
    // Text that does wrap (a help text, 240 px wide) breaks only between Thai words.
    await page.setViewportSize({ width: 700, height: 750 });
    for (const tabName of [/สร้างรายการบิลลิ่ง/, /อัปโหลด/, /ลบรูปภาพ/]) {
      await page.getByRole('tab', { name: tabName }).getByTestId('help-badge').hover();
      const breaks = await page.getByRole('tooltip').evaluate(lineBreaks);
      assert.ok(breaks.lines > 1, `the help text wraps (${breaks.lines} lines)`);
      assert.deepEqual(breaks.insideWords, [], 'line breaks inside Thai words');
      await page.mouse.move(0, 0);
    }

    assert.deepEqual(pageErrors, [], 'errors in the page');
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`browser check passed; screenshots in ${artifactDir}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

// The same grid page steps as grid_jobs_bench, driven through Playwright (playwright-core from
// ui/node_modules, Debian's chromium), for comparison in the same run.
//   node playwright_steps.mjs ORIGIN COUNT IMAGE1 IMAGE2
import { createRequire } from 'module';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [origin, countText, ...images] = process.argv.slice(2);
const count = Number(countText);
const FIXED_PAUSES_MS = 1500;
const GRID_PATH = '/BillingSurvey/frmSurveyGrid.aspx';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const esc = (text) => text.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r');

const LAYOUT = `(() => { const rows = document.querySelectorAll('#dgvServeyList > tbody > tr'); let firstDataRow = -1; let paginationRow = -1;
  for (let i = 0; i < rows.length; i++) { const tds = rows[i].querySelectorAll('td');
    if (firstDataRow === -1 && tds.length >= 20) { firstDataRow = i + 1; }
    if (firstDataRow !== -1 && tds.length >= 2 && tds.length < 20) { paginationRow = i + 1; break; } }
  return JSON.stringify({ firstDataRow, paginationRow }); })()`;
const DELETE_BOXES = `(() => { let count = 0; for (let i = 2; i <= 7; i++) { const ctl = String(i).padStart(2, '0');
  const cb = document.getElementById(\`dtgEditImage_ctl\${ctl}_chkDel\`); if (cb && !cb.disabled) { cb.checked = true; count++; } } return count; })()`;

async function post(path, body) {
  await fetch(origin + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}
async function waitFor(page, selector, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    let present = false;
    try { present = (await page.evaluate(`!!document.querySelector('${esc(selector)}')`)) === true; } catch { /* not yet */ }
    if (present) return;
    if (Date.now() >= deadline) throw new Error('Timeout waiting for element: ' + selector);
    await sleep(300);
  }
}
const row = (n) => `#dgvServeyList > tbody > tr:nth-child(${n})`;
const tdCount = (page, sel) => page.evaluate(`(() => { const tr = document.querySelector('${esc(sel)}'); return tr ? tr.querySelectorAll('td').length : 0; })()`);
const cellText = (page, sel, i) => page.evaluate(`(() => { const tr = document.querySelector('${esc(sel)}'); if (!tr) return ''; const tds = tr.querySelectorAll('td'); return tds[${i}] ? tds[${i}].innerText.trim() : ''; })()`);
const fill = (sel, value) => `(() => { const el = document.querySelector('${esc(sel)}'); el.value = ''; el.value = '${esc(value)}'; el.dispatchEvent(new Event('change')); })()`;

async function scan(page, listed, handled, wantImages) {
  const layout = JSON.parse(await page.evaluate(LAYOUT));
  if (layout.firstDataRow === -1) return null;
  for (let k = 0; k < 10; k++) {
    const sel = row(layout.firstDataRow + k);
    if ((await tdCount(page, sel)) < 20) break;
    const survey = await cellText(page, sel, 5);
    if (!listed.includes(survey)) continue;
    if (((await cellText(page, sel, 15)) === 'Image') !== wantImages) continue;
    if (handled.includes(survey)) continue;
    return { k, survey };
  }
  return null;
}

async function uploadPage(page, listed) {
  const handled = [];
  for (;;) {
    const found = await scan(page, listed, handled, false);
    if (!found) return handled;
    const ctl = String(found.k + 2).padStart(2, '0');
    await page.evaluate(`document.getElementById('${esc(`dgvServeyList_ctl${ctl}_btnEditImage`)}').click()`);
    await sleep(500);
    await waitFor(page, '#dtgEditImage_ctl02_Browsepath');
    for (let j = 0; j < images.length; j++) {
      const nn = String(j + 2).padStart(2, '0');
      await page.setInputFiles(`#dtgEditImage_ctl${nn}_Browsepath`, images[j]);
      await page.evaluate(fill(`#dtgEditImage_ctl${nn}_txtcreatedate`, '16/12/2569'));
      await page.evaluate(fill(`#dtgEditImage_ctl${nn}_txtTaxInvoiceNo`, j + 1 === images.length ? 'INV-1' : String(j + 1)));
    }
    await page.evaluate(`document.getElementById('bntok').click()`);
    handled.push(found.survey);
    await sleep(1000);
    await waitFor(page, '#dgvServeyList');
  }
}

async function removePage(page, listed) {
  const handled = [];
  for (;;) {
    const found = await scan(page, listed, handled, true);
    if (!found) return handled;
    const ctl = String(found.k + 2).padStart(2, '0');
    await page.evaluate(`__doPostBack('${esc(`dgvServeyList$ctl${ctl}$lbShowImage`)}', '')`);
    await sleep(500);
    await waitFor(page, '#dtgEditImage_ctl02_chkDel');
    if ((await page.evaluate(DELETE_BOXES)) > 0) {
      await page.evaluate(`document.getElementById('bntok').click()`);
      await sleep(1000);
      await waitFor(page, '#dgvServeyList');
    }
    handled.push(found.survey);
  }
}

const listed = Array.from({ length: count }, (_, i) => 'B' + (1000 + i));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
const page = await browser.newPage();
const report = (what, ms, n) => console.log(
  `${what.padEnd(28)} entries ${String(n).padStart(2)}  total ${ms.toFixed(1).padStart(8)} ms  per entry ${(ms / n).toFixed(1).padStart(7)} ms  beyond pauses ${(ms / n - FIXED_PAUSES_MS).toFixed(1).padStart(6)} ms`);
for (let round = 0; round < 2; round++) {
  await post('/__fake/reset', {});
  await post('/__fake/config', { grid_save_alert: '', grid_pages: [listed] });
  await page.goto(origin + GRID_PATH);
  let start = performance.now();
  const up = await uploadPage(page, listed);
  report(round === 0 ? 'playwright upload (warm-up)' : 'playwright upload', performance.now() - start, up.length);

  await post('/__fake/reset', {});
  await post('/__fake/config', { grid_save_alert: '', grid_pages: [listed.map((s) => ({ survey: s, images: 2 }))] });
  await page.goto(origin + GRID_PATH);
  start = performance.now();
  const removed = await removePage(page, listed);
  report(round === 0 ? 'playwright remove (warm-up)' : 'playwright remove', performance.now() - start, removed.length);
}
{
  const rounds = 200;
  const start = performance.now();
  for (let i = 0; i < rounds; i++) await tdCount(page, row(2));
  console.log(`${'playwright td count'.padEnd(28)} ${rounds} round trips, ${((performance.now() - start) / rounds).toFixed(2)} ms each`);
}
await browser.close();

import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen } from '@testing-library/react';
import { deferred } from './testing/fakeBridge.js';
import { emit, flush, mountPage, statusText, unmountPage } from './testing/page.js';

afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

const CONTRACTS = [
  { value: '2', name: 'Insurer Two' },
  { value: '5', name: 'Insurer Five' },
];
const OK = (count) => ({ success: true, count, error: null });

const logLines = () => screen.queryAllByTestId('log-line').map((l) => l.textContent);
const button = (name) => screen.getByRole('button', { name });
const tab = (label) => screen.getAllByRole('tab').find((t) => t.textContent.includes(label));
const typeIn = (label, value) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

async function click(name) {
  fireEvent.click(button(name));
  await flush();
}

async function selectTab(label) {
  fireEvent.click(tab(label));
  await flush();
}

/** Chooses a workbook for the shown panel through its browse button. */
async function chooseWorkbook(bridge, path) {
  bridge.handlers['plugin:dialog|open'] = () => path;
  await click('เรียกดู');
}

async function dropImages(bridge, paths) {
  await emit(bridge, 'drag-drop', { paths });
}

describe('checks before a run', () => {
  it.each([
    ['billing without a contract', 'สร้างรายการบิลลิ่ง', 'สร้าง billing.xlsx', {}, 'กรุณาเลือกบริษัทประกันภัย'],
    ['upload with nothing', 'อัปโหลด', 'เริ่มอัปโหลด', { contracts: true }, 'กรุณาเลือกไฟล์ Excel และรูปภาพอย่างน้อย 1 รูป'],
    ['upload with a workbook but no image', 'อัปโหลด', 'เริ่มอัปโหลด', { contracts: true, workbook: true }, 'กรุณาเลือกไฟล์ Excel และรูปภาพอย่างน้อย 1 รูป'],
    ['upload with images but no workbook', 'อัปโหลด', 'เริ่มอัปโหลด', { contracts: true, images: true }, 'กรุณาเลือกไฟล์ Excel และรูปภาพอย่างน้อย 1 รูป'],
    ['upload with both but no contract', 'อัปโหลด', 'เริ่มอัปโหลด', { workbook: true, images: true }, 'กรุณาเลือกบริษัทประกันภัย'],
    ['remove with neither workbook nor contract', 'ลบรูปภาพ', 'ลบรูปภาพ', {}, 'กรุณาเลือกไฟล์ Excel ที่มีเลขสำรวจ'],
    ['remove with a workbook but no contract', 'ลบรูปภาพ', 'ลบรูปภาพ', { workbook: true }, 'กรุณาเลือกบริษัทประกันภัย'],
  ])('%s', async (_name, tabLabel, startLabel, setup, text) => {
    const { bridge } = await mountPage({
      get_cached_contracts: () => (setup.contracts ? CONTRACTS : []),
      validate_excel: () => 3,
    });
    await selectTab(tabLabel);
    if (setup.workbook) await chooseWorkbook(bridge, '/data/list.xlsx');
    if (setup.images) await dropImages(bridge, ['/img/a.jpg']);
    const before = bridge.calls.length;
    fireEvent.click(screen.getAllByRole('button', { name: startLabel }).find((b) => b.getAttribute('role') !== 'tab'));
    await flush();
    expect(statusText()).toBe(text);
    expect(bridge.calls.slice(before)).toEqual([]);
  });
});

describe('billing run', () => {
  it('asks where to save, then sends the config in key order and reports the rows', async () => {
    const job = deferred();
    const { bridge } = await mountPage({
      load_config: () => ({ remember: false, headless: true }),
      get_cached_contracts: () => CONTRACTS,
      'plugin:dialog|save': () => '/home/u/out/billing.xlsx',
      generate_billing: () => job.promise,
    });
    fireEvent.change(screen.getByLabelText('บริษัทประกันภัย'), { target: { value: '5' } });
    typeIn('Username', 'anna');
    typeIn('Password', 'pw');
    typeIn('วันที่เริ่ม (วว/ดด/ปปปป พ.ศ.)', '1/1/2568');
    await emit(bridge, 'log', 'old line');
    await click('สร้าง billing.xlsx');

    const dialog = bridge.callsOf('plugin:dialog|save')[0];
    expect(dialog.json).toBe('{"options":{"defaultPath":"billing.xlsx","filters":[{"name":"Excel","extensions":["xlsx"]}]}}');
    expect(Object.isFrozen(dialog.args.options)).toBe(true);
    expect(bridge.callsOf('generate_billing').map((c) => c.json)).toEqual([
      JSON.stringify({
        config: {
          username: 'anna',
          password: 'pw',
          contractValue: '5',
          startDate: '1/1/2568',
          endDate: '31/12/2568',
          outputPath: '/home/u/out/billing.xlsx',
          headless: true,
        },
      }),
    ]);
    expect(statusText()).toBe('กำลังสร้างรายการบิลลิ่ง...');
    expect(logLines()).toEqual([]);
    expect(button('สร้าง billing.xlsx').disabled).toBe(true);
    expect(button('หยุด').disabled).toBe(false);
    expect(screen.getByTestId('status-dot').className).toContain('animate-pulse');

    job.resolve(OK(12));
    await flush();
    expect(statusText()).toBe('เสร็จสิ้น! ส่งออก 12 แถว');
    expect(button('สร้าง billing.xlsx').disabled).toBe(false);
    expect(button('หยุด').disabled).toBe(true);
    expect(screen.getByTestId('status-dot').className).not.toContain('animate-pulse');
  });

  it('a cancelled save dialog changes nothing, not even the status or the log', async () => {
    const { bridge } = await mountPage({
      get_cached_contracts: () => CONTRACTS,
      'plugin:dialog|save': () => null,
      save_credentials: () => null,
    });
    typeIn('Username', 'anna');
    typeIn('Password', 'pw');
    await emit(bridge, 'log', 'kept line');
    await click('สร้าง billing.xlsx');
    expect(statusText()).toBe('kept line');
    expect(logLines()).toEqual(['kept line']);
    expect(bridge.commands()).not.toContain('save_credentials');
    expect(bridge.commands()).not.toContain('generate_billing');
    expect(button('สร้าง billing.xlsx').disabled).toBe(false);
  });
});

describe('credential save before a job', () => {
  it.each([
    ['remembered and filled', true, 'anna', 'pw', true],
    ['not remembered', false, 'anna', 'pw', false],
    ['remembered, password empty', true, 'anna', '', false],
  ])('%s', async (_name, remember, user, pass, saves) => {
    const { bridge } = await mountPage({
      load_config: () => ({ remember, headless: false }),
      load_credentials: () => null,
      get_cached_contracts: () => CONTRACTS,
      validate_excel: () => 4,
      save_credentials: () => null,
      start_remove: () => OK(4),
    });
    typeIn('Username', user);
    typeIn('Password', pass);
    await selectTab('ลบรูปภาพ');
    await chooseWorkbook(bridge, '/d/list.xlsx');
    await click('ลบรูปภาพ');
    const cmds = bridge.commands();
    const jobAt = cmds.indexOf('start_remove');
    expect(jobAt).toBeGreaterThan(-1);
    if (saves) {
      expect(cmds.indexOf('save_credentials')).toBeLessThan(jobAt);
      expect(bridge.callsOf('save_credentials')[0].json).toBe(JSON.stringify({ username: user, password: pass }));
    } else {
      expect(cmds).not.toContain('save_credentials');
    }
    expect(statusText()).toBe('เสร็จสิ้น! ลบรูปจาก 4 รายการ');
  });

  it('a refused save starts no job and shows nothing new', async () => {
    const { bridge } = await mountPage({
      get_cached_contracts: () => CONTRACTS,
      'plugin:dialog|save': () => '/o.xlsx',
      save_credentials: () => {
        throw 'Save credentials failed: locked';
      },
      generate_billing: () => OK(1),
    });
    typeIn('Username', 'anna');
    typeIn('Password', 'pw');
    await emit(bridge, 'log', 'previous job line');
    await click('สร้าง billing.xlsx');
    expect(bridge.commands()).toContain('save_credentials');
    expect(bridge.commands()).not.toContain('generate_billing');
    expect(statusText()).toBe('previous job line');
    expect(logLines()).toEqual(['previous job line']);
    expect(screen.getByTestId('status-dot').className).not.toContain('animate-pulse');
    expect(button('สร้าง billing.xlsx').disabled).toBe(false);
    // the refusal did not leave the page stuck: a second attempt goes through
    bridge.handlers.save_credentials = () => null;
    await click('สร้าง billing.xlsx');
    expect(bridge.callsOf('generate_billing')).toHaveLength(1);
  });
});

describe('upload and remove runs', () => {
  it('upload sends the config in key order with the images in list order', async () => {
    const { bridge } = await mountPage({
      load_config: () => ({ remember: false, headless: false }),
      get_cached_contracts: () => CONTRACTS,
      validate_excel: () => 7,
      start_upload: () => OK(7),
    });
    typeIn('Username', 'anna');
    typeIn('Password', 'pw');
    await selectTab('อัปโหลด');
    typeIn('วันที่ (วว/ดด/ปปปป พ.ศ.)', '05/03/2568');
    typeIn('เลขที่ใบกำกับภาษี', 'INV-1');
    await chooseWorkbook(bridge, 'C:\\data\\list.xlsx');
    await dropImages(bridge, ['/i/a.jpg', '/i/b.png', '/i/c.gif']);
    // put the last image first
    fireEvent.click(screen.getAllByTestId('thumb')[2]);
    fireEvent.click(screen.getAllByTestId('thumb')[0]);
    await flush();
    await click('เริ่มอัปโหลด');
    expect(bridge.callsOf('start_upload').map((c) => c.json)).toEqual([
      JSON.stringify({
        config: {
          username: 'anna',
          password: 'pw',
          date: '05/03/2568',
          taxInvoice: 'INV-1',
          excelPath: 'C:\\data\\list.xlsx',
          imagePaths: ['/i/c.gif', '/i/b.png', '/i/a.jpg'],
          contractValue: '2',
          headless: false,
        },
      }),
    ]);
    expect(statusText()).toBe('เสร็จสิ้น! อัปโหลด 7 รายการ');
  });

  it('remove sends its five keys and shows its start text', async () => {
    const job = deferred();
    const { bridge } = await mountPage({
      load_config: () => ({ remember: false, headless: true }),
      get_cached_contracts: () => CONTRACTS,
      validate_excel: () => 2,
      start_remove: () => job.promise,
    });
    await selectTab('ลบรูปภาพ');
    await chooseWorkbook(bridge, '/d/r.xlsx');
    await click('ลบรูปภาพ');
    expect(statusText()).toBe('กำลังเริ่มลบรูปภาพ...');
    expect(bridge.callsOf('start_remove')[0].json).toBe(
      JSON.stringify({ config: { username: '', password: '', excelPath: '/d/r.xlsx', contractValue: '2', headless: true } }),
    );
    job.resolve(OK(0));
    await flush();
    expect(statusText()).toBe('เสร็จสิ้น! ลบรูปจาก 0 รายการ');
  });

  it.each([
    ['a failed result', () => ({ success: false, count: 0, error: 'Task panicked: boom' }), 'ล้มเหลว: Task panicked: boom'],
    [
      'a refused command',
      () => {
        throw 'invalid args `config` for command `start_upload`';
      },
      'ล้มเหลว: invalid args `config` for command `start_upload`',
    ],
  ])('%s ends with the failure text and running off', async (_name, reply, text) => {
    const { bridge } = await mountPage({
      load_config: () => ({ remember: false, headless: false }),
      get_cached_contracts: () => CONTRACTS,
      validate_excel: () => 1,
      start_upload: reply,
    });
    await selectTab('อัปโหลด');
    await chooseWorkbook(bridge, '/d/u.xlsx');
    await dropImages(bridge, ['/i/a.jpg']);
    await click('เริ่มอัปโหลด');
    expect(statusText()).toBe(text);
    expect(button('เริ่มอัปโหลด').disabled).toBe(false);
    expect(button('หยุด').disabled).toBe(true);
  });
});

describe('one job at a time', () => {
  it.each([
    ['while the save dialog is open', 'dialog'],
    ['while the credential save is under way', 'credentials'],
    ['while the job runs', 'job'],
  ])('no second job starts %s', async (_name, phase) => {
    const gates = { dialog: deferred(), credentials: deferred(), job: deferred() };
    const { bridge } = await mountPage({
      load_config: () => ({ remember: true, headless: false }),
      load_credentials: () => ({ username: 'anna', password: 'pw' }),
      get_cached_contracts: () => CONTRACTS,
      validate_excel: () => 1,
      'plugin:dialog|save': () => gates.dialog.promise,
      save_credentials: () => gates.credentials.promise,
      generate_billing: () => gates.job.promise,
      start_remove: () => OK(1),
    });
    await click('สร้าง billing.xlsx');
    if (phase !== 'dialog') {
      gates.dialog.resolve('/o.xlsx');
      await flush();
    }
    if (phase === 'job') {
      gates.credentials.resolve(null);
      await flush();
    }
    // a second billing click (the button may still be enabled) and a removal from its tab
    fireEvent.click(button('สร้าง billing.xlsx'));
    await flush();
    await selectTab('ลบรูปภาพ');
    await chooseWorkbook(bridge, '/d/r.xlsx');
    fireEvent.click(screen.getAllByRole('button', { name: 'ลบรูปภาพ' }).find((b) => b.getAttribute('role') !== 'tab'));
    await flush();
    expect(bridge.callsOf('plugin:dialog|save')).toHaveLength(1);
    expect(bridge.callsOf('save_credentials').length).toBeLessThanOrEqual(1);
    expect(bridge.commands()).not.toContain('start_remove');

    // finishing the first run frees the page again
    gates.dialog.resolve('/o.xlsx');
    gates.credentials.resolve(null);
    gates.job.resolve(OK(3));
    await flush();
    expect(bridge.callsOf('generate_billing')).toHaveLength(1);
    fireEvent.click(screen.getAllByRole('button', { name: 'ลบรูปภาพ' }).find((b) => b.getAttribute('role') !== 'tab'));
    await flush();
    expect(bridge.callsOf('start_remove')).toHaveLength(1);
  });

  it('while a job runs every panel disables its start button and any stop button stops it', async () => {
    const job = deferred();
    const { bridge } = await mountPage({
      load_config: () => ({ remember: false, headless: false }),
      get_cached_contracts: () => CONTRACTS,
      'plugin:dialog|save': () => '/o.xlsx',
      generate_billing: () => job.promise,
      stop_upload: () => null,
    });
    await click('สร้าง billing.xlsx');
    await selectTab('อัปโหลด');
    expect(button('เริ่มอัปโหลด').disabled).toBe(true);
    expect(button('หยุด').disabled).toBe(false);
    expect(button('รีเฟรช').disabled).toBe(true);
    expect(button('วันนี้').disabled).toBe(false);
    expect(button('เรียกดู').disabled).toBe(false);
    await click('หยุด');
    expect(bridge.callsOf('stop_upload').map((c) => c.args)).toEqual([{}]);
    expect(statusText()).toBe('กำลังหยุด...');
    await emit(bridge, 'log', 'Stopped by user');
    job.resolve(OK(2));
    await flush();
    expect(statusText()).toBe('เสร็จสิ้น! ส่งออก 2 แถว');
  });

  it('a refused stop leaves the status alone', async () => {
    const job = deferred();
    await mountPage({
      load_config: () => ({ remember: false, headless: false }),
      get_cached_contracts: () => CONTRACTS,
      'plugin:dialog|save': () => '/o.xlsx',
      generate_billing: () => job.promise,
      stop_upload: () => {
        throw 'nope';
      },
    });
    await click('สร้าง billing.xlsx');
    await click('หยุด');
    expect(statusText()).toBe('กำลังสร้างรายการบิลลิ่ง...');
  });
});

describe('workbook choice', () => {
  it('names the accepted file and its count, and a refused file empties the slot', async () => {
    const { bridge } = await mountPage({ validate_excel: ({ path }) => (path.endsWith('list.xlsx') ? 12 : Promise.reject('ไม่พบคอลัมน์ \'เลขเรื่องเซอร์เวย์\'')) });
    await selectTab('อัปโหลด');
    const field = () => screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู');
    await chooseWorkbook(bridge, 'C:\\data\\list.xlsx');
    const open = bridge.callsOf('plugin:dialog|open')[0];
    expect(open.json).toBe('{"options":{"filters":[{"name":"Excel","extensions":["xlsx","xls"]}]}}');
    expect(bridge.callsOf('validate_excel')[0].args).toEqual({ path: 'C:\\data\\list.xlsx' });
    expect(statusText()).toBe('ไฟล์ Excel: list.xlsx (12 รายการ)');
    expect(field().value).toBe('C:\\data\\list.xlsx');
    expect(field().readOnly).toBe(true);

    await chooseWorkbook(bridge, '/data/old.xls');
    expect(statusText()).toBe("ไฟล์ Excel ไม่ถูกต้อง: ไม่พบคอลัมน์ 'เลขเรื่องเซอร์เวย์'");
    expect(field().value).toBe('');
  });

  it('a cancelled open dialog keeps the slot and the status', async () => {
    const { bridge } = await mountPage({ validate_excel: () => 5 });
    await selectTab('ลบรูปภาพ');
    await chooseWorkbook(bridge, '/d/a.xlsx');
    await chooseWorkbook(bridge, null);
    expect(statusText()).toBe('ไฟล์ Excel: a.xlsx (5 รายการ)');
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('/d/a.xlsx');
    expect(bridge.callsOf('validate_excel')).toHaveLength(1);
  });

  it('the two slots are separate', async () => {
    const { bridge } = await mountPage({ validate_excel: () => 1 });
    await selectTab('อัปโหลด');
    await chooseWorkbook(bridge, '/u.xlsx');
    await selectTab('ลบรูปภาพ');
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('');
  });
});

describe('today button', () => {
  it.each([
    [new Date(2025, 2, 5, 10, 0), '05/03/2568'],
    [new Date(2024, 11, 31, 23, 30), '31/12/2567'],
  ])('on %s writes %s over what was typed', async (now, text) => {
    await mountPage();
    await selectTab('อัปโหลด');
    typeIn('วันที่ (วว/ดด/ปปปป พ.ศ.)', 'typed');
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    fireEvent.click(button('วันนี้'));
    vi.useRealTimers();
    await flush();
    expect(screen.getByLabelText('วันที่ (วว/ดด/ปปปป พ.ศ.)').value).toBe(text);
  });
});

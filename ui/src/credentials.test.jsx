import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/react';
import { deferred } from './testing/fakeBridge.js';
import { flush, mountPage, statusText, unmountPage } from './testing/page.js';

afterEach(unmountPage);

const CONTRACTS = [
  { value: '2', name: 'Insurer Two' },
  { value: '5', name: 'Insurer Five' },
  { value: '9', name: 'Insurer Nine' },
];

const contractSelect = () => screen.getByLabelText('บริษัทประกันภัย');
const rememberBox = () => screen.getByLabelText('จดจำ');
const headlessBox = () => screen.getByLabelText('ซ่อนเบราว์เซอร์');
const typeIn = (label, value) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('mount', () => {
  it('sends the subscriptions and start-up reads in order and shows the initial page', async () => {
    const { bridge } = await mountPage();
    expect(bridge.calls.slice(0, 6).map((c) => (c.args.event ? `${c.cmd} ${c.args.event}` : c.cmd))).toEqual([
      'plugin:event|listen log',
      'load_config',
      'get_cached_contracts',
      'plugin:event|listen drag-drop',
      'plugin:event|listen drag-over',
      'plugin:event|listen drag-leave',
    ]);
    expect(bridge.calls).toHaveLength(6);
    for (const c of bridge.calls.filter((x) => x.cmd === 'plugin:event|listen')) {
      expect(c.args.target).toEqual({ kind: 'Any' });
    }
    expect(bridge.calls[1].args).toEqual({});

    expect(statusText()).toBe('พร้อม');
    expect(screen.getByText('รอคำสั่ง...')).toBeTruthy();
    expect(screen.getByRole('tab', { selected: true }).textContent).toContain('สร้างรายการบิลลิ่ง');
    expect(rememberBox().checked).toBe(true);
    expect(headlessBox().checked).toBe(false);
    expect(screen.getByLabelText('Username').value).toBe('');
    expect(screen.getByLabelText('Password').value).toBe('');
    expect(screen.getByLabelText('Password').type).toBe('password');
    expect(contractSelect().disabled).toBe(true);
    expect(contractSelect().textContent).toBe('-- กรุณาโหลดรายชื่อก่อน --');
    expect(screen.getByRole('button', { name: 'โหลด' })).toBeTruthy();
    expect(screen.getByLabelText('วันที่เริ่ม (วว/ดด/ปปปป พ.ศ.)').value).toBe('01/12/2567');
    expect(screen.getByLabelText('วันที่สิ้นสุด (วว/ดด/ปปปป พ.ศ.)').value).toBe('31/12/2568');
    expect(screen.queryByRole('button', { name: 'ล้าง' })).toBeNull();
  });

  it('asks for the cached contracts before the settings have answered', async () => {
    const config = deferred();
    const { bridge } = await mountPage({ load_config: () => config.promise });
    expect(bridge.commands()).toContain('get_cached_contracts');
    expect(bridge.commands()).not.toContain('load_credentials');
    config.resolve({ remember: true, headless: false });
    await flush();
    expect(bridge.commands().at(-1)).toBe('load_credentials');
  });
});

describe('start-up reads', () => {
  it.each([
    ['remember on, stored credentials', { remember: true, headless: true }, { username: 'anna', password: 'p w' }, true, 'anna', 'p w'],
    ['remember on, no stored entry', { remember: true, headless: false }, null, true, '', ''],
    ['remember off, entry ignored', { remember: false, headless: false }, { username: 'anna', password: 'pw' }, false, '', ''],
  ])('%s', async (_name, config, saved, asksCredentials, user, pass) => {
    const { bridge } = await mountPage({
      load_config: () => config,
      load_credentials: () => saved,
    });
    expect(bridge.commands().includes('load_credentials')).toBe(asksCredentials);
    expect(rememberBox().checked).toBe(config.remember);
    expect(headlessBox().checked).toBe(config.headless);
    expect(screen.getByLabelText('Username').value).toBe(user);
    expect(screen.getByLabelText('Password').value).toBe(pass);
  });

  it('fills the select from the cache and chooses its first entry', async () => {
    await mountPage({ get_cached_contracts: () => CONTRACTS });
    expect(contractSelect().disabled).toBe(false);
    expect(contractSelect().value).toBe('2');
    expect([...contractSelect().options].map((o) => [o.value, o.text])).toEqual(
      CONTRACTS.map((c) => [c.value, c.name]),
    );
    expect(statusText()).toBe('โหลดแล้ว 3 รายการ (แคช)');
    expect(screen.getByRole('button', { name: 'รีเฟรช' })).toBeTruthy();
  });

  it('leaves everything as it was for an empty cache and for refused reads', async () => {
    const { bridge } = await mountPage({
      get_cached_contracts: () => [],
      load_config: () => {
        throw 'No app data dir';
      },
    });
    expect(statusText()).toBe('พร้อม');
    expect(contractSelect().disabled).toBe(true);
    expect(rememberBox().checked).toBe(true);
    expect(bridge.commands()).not.toContain('load_credentials');
  });
});

describe('remember and hide-browser boxes', () => {
  it('unticking saves the settings and then deletes the credentials, after the save answered', async () => {
    const save = deferred();
    const { bridge } = await mountPage({
      save_config: () => save.promise,
      delete_credentials: () => null,
    });
    fireEvent.click(rememberBox());
    await flush();
    expect(rememberBox().checked).toBe(false);
    expect(bridge.callsOf('save_config').map((c) => c.json)).toEqual(['{"config":{"remember":false,"headless":false}}']);
    expect(bridge.commands()).not.toContain('delete_credentials');
    save.resolve(null);
    await flush();
    expect(bridge.callsOf('delete_credentials')).toHaveLength(1);
    expect(bridge.callsOf('delete_credentials')[0].args).toEqual({});
  });

  it.each([
    ['both fields filled', 'anna', 'secret', ['save_config', 'save_credentials']],
    ['password empty', 'anna', '', ['save_config']],
    ['user name empty', '', 'secret', ['save_config']],
  ])('ticking with %s', async (_name, user, pass, expected) => {
    const { bridge } = await mountPage({
      load_config: () => ({ remember: false, headless: true }),
      save_config: () => null,
      save_credentials: () => null,
    });
    typeIn('Username', user);
    typeIn('Password', pass);
    const before = bridge.calls.length;
    fireEvent.click(rememberBox());
    await flush();
    const sent = bridge.calls.slice(before);
    expect(sent.map((c) => c.cmd)).toEqual(expected);
    expect(sent[0].json).toBe('{"config":{"remember":true,"headless":true}}');
    if (expected.length > 1) expect(sent[1].json).toBe(JSON.stringify({ username: user, password: pass }));
  });

  it('a refused settings save ends the toggle silently', async () => {
    const { bridge } = await mountPage({
      save_config: () => {
        throw 'Save config failed: disk full';
      },
    });
    fireEvent.click(rememberBox());
    await flush();
    expect(bridge.commands()).not.toContain('delete_credentials');
    expect(rememberBox().checked).toBe(false);
    expect(statusText()).toBe('พร้อม');
  });

  it.each([
    // A refused save is silent: the next start finds no credentials and shows empty fields.
    ['ticking, the save refused', { remember: false, headless: false }, 'save_credentials', 'Save credentials failed: prompt dismissed', false, 'พร้อม'],
    // A refused delete leaves the password stored although the clerk asked to forget it: shown.
    ['unticking, the delete refused', { remember: true, headless: false }, 'delete_credentials', 'Keyring init failed: no Secret Service', true, 'ล้มเหลว: Keyring init failed: no Secret Service'],
  ])('%s', async (_name, config, command, error, wasTicked, status) => {
    const refused = deferred();
    const { bridge } = await mountPage({
      load_config: () => config,
      save_config: () => null,
      [command]: () => refused.promise,
    });
    typeIn('Username', 'anna');
    typeIn('Password', 'pw');
    fireEvent.click(rememberBox());
    await flush();
    expect(bridge.commands()).toContain(command);
    refused.reject(error);
    await flush();
    expect(rememberBox().checked).toBe(!wasTicked);
    expect(statusText()).toBe(status);
    expect(screen.getByLabelText('Username').value).toBe('anna');
    expect(screen.getByLabelText('Password').value).toBe('pw');
  });

  it('the hide-browser box saves both settings', async () => {
    const { bridge } = await mountPage({ load_config: () => ({ remember: false, headless: false }) });
    fireEvent.click(headlessBox());
    await flush();
    expect(headlessBox().checked).toBe(true);
    expect(bridge.callsOf('save_config').map((c) => c.json)).toEqual(['{"config":{"remember":false,"headless":true}}']);
  });
});

describe('loadContracts', () => {
  it('refuses without credentials and sends nothing', async () => {
    const { bridge } = await mountPage();
    typeIn('Username', 'anna');
    fireEvent.click(screen.getByRole('button', { name: 'โหลด' }));
    await flush();
    expect(statusText()).toBe('กรุณากรอก Username และ Password ก่อน');
    expect(bridge.commands()).not.toContain('fetch_contracts');
    expect(screen.getByRole('button', { name: 'โหลด' }).disabled).toBe(false);
  });

  it('shows loading, fills the list, chooses its first entry and reports the count', async () => {
    const fetch = deferred();
    const { bridge } = await mountPage({ fetch_contracts: () => fetch.promise });
    typeIn('Username', ' anna ');
    typeIn('Password', 'pw');
    fireEvent.click(screen.getByRole('button', { name: 'โหลด' }));
    await flush();
    expect(statusText()).toBe('กำลังโหลดรายชื่อ...');
    const loading = screen.getByRole('button', { name: 'กำลังโหลด...' });
    expect(loading.disabled).toBe(true);
    expect(bridge.callsOf('fetch_contracts').map((c) => c.json)).toEqual(['{"username":" anna ","password":"pw"}']);
    fetch.resolve(CONTRACTS);
    await flush();
    expect(statusText()).toBe('โหลดแล้ว 3 รายการ');
    expect(contractSelect().value).toBe('2');
    expect(screen.getByRole('button', { name: 'รีเฟรช' }).disabled).toBe(false);
  });

  // A refresh never changes a chosen contract, and the select always shows what the next job
  // sends: a listed entry, or the kept contract by its last known name (else its value), marked
  // as not in the list and not pickable. Options are [value, text, disabled].
  const SEVEN_NINE = [{ value: '7', name: 'Seven' }, { value: '9', name: 'Nine' }];
  const SEVEN_EIGHT = [{ value: '7', name: 'Seven' }, { value: '8', name: 'Eight' }];
  const NAMELESS_FIRST = [{ value: '3', name: '' }, ...CONTRACTS];
  const PLACEHOLDER = ['', '-- กรุณาโหลดรายชื่อก่อน --', false];
  const listed = (list) => list.map((c) => [c.value, c.name, false]);
  const unlisted = (value, name) => [value, `(ไม่อยู่ในรายชื่อล่าสุด) ${name}`, true];
  const optionsOf = (select) => [...select.options].map((o) => [o.value, o.text, o.disabled]);
  const shownOption = () => {
    const select = contractSelect();
    expect(select.selectedOptions).toHaveLength(1);
    const option = select.selectedOptions[0];
    return [select.value, option.text, option.disabled];
  };
  it.each([
    ['a kept value the new list holds', CONTRACTS, '9', SEVEN_NINE, ['9', 'Nine', false], listed(SEVEN_NINE), '9'],
    ['a kept value the new list lacks', CONTRACTS, '9', SEVEN_EIGHT, unlisted('9', 'Insurer Nine'),
      [unlisted('9', 'Insurer Nine'), ...listed(SEVEN_EIGHT)], '9'],
    ['an empty answer', CONTRACTS, '5', [], PLACEHOLDER, [PLACEHOLDER], '5'],
    ['a first load with nothing chosen', [], null, SEVEN_EIGHT, ['7', 'Seven', false], listed(SEVEN_EIGHT), '7'],
    ['the first cached entry, missing from the first fetch', CONTRACTS, null, SEVEN_EIGHT, unlisted('2', 'Insurer Two'),
      [unlisted('2', 'Insurer Two'), ...listed(SEVEN_EIGHT)], '2'],
    ['a missing entry that was listed without a name', NAMELESS_FIRST, null, SEVEN_EIGHT, unlisted('3', '3'),
      [unlisted('3', '3'), ...listed(SEVEN_EIGHT)], '3'],
  ])('refresh: %s', async (_name, cached, chosen, fetched, shown, options, sent) => {
    const { bridge } = await mountPage({
      get_cached_contracts: () => cached,
      fetch_contracts: () => fetched,
      generate_billing: () => ({ success: true, count: 1, error: null }),
      'plugin:dialog|save': () => '/out/b.xlsx',
    });
    if (chosen !== null) fireEvent.change(contractSelect(), { target: { value: chosen } });
    typeIn('Username', 'u');
    typeIn('Password', 'p');
    fireEvent.click(screen.getByRole('button', { name: cached.length > 0 ? 'รีเฟรช' : 'โหลด' }));
    await flush();
    expect(statusText()).toBe(`โหลดแล้ว ${fetched.length} รายการ`);
    const select = contractSelect();
    expect(select.disabled).toBe(fetched.length === 0);
    expect(shownOption()).toEqual(shown);
    expect(select.hasAttribute('title')).toBe(false);
    expect(optionsOf(select)).toEqual(options);
    fireEvent.click(rememberBox()); // off, so the run below saves nothing
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'สร้าง billing.xlsx' }));
    await flush();
    expect(bridge.callsOf('generate_billing')[0].args.config.contractValue).toBe(sent);
  });

  it('the marked entry cannot be picked; picking a listed entry shows and sends it', async () => {
    const { bridge } = await mountPage({
      get_cached_contracts: () => CONTRACTS,
      fetch_contracts: () => SEVEN_EIGHT,
      generate_billing: () => ({ success: true, count: 1, error: null }),
      'plugin:dialog|save': () => '/out/b.xlsx',
    });
    typeIn('Username', 'u');
    typeIn('Password', 'p');
    fireEvent.click(screen.getByRole('button', { name: 'รีเฟรช' }));
    await flush();
    expect(optionsOf(contractSelect())[0]).toEqual(unlisted('2', 'Insurer Two'));
    fireEvent.change(contractSelect(), { target: { value: '8' } });
    expect(contractSelect().value).toBe('8');
    expect(optionsOf(contractSelect())).toEqual(listed(SEVEN_EIGHT));
    fireEvent.click(rememberBox());
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'สร้าง billing.xlsx' }));
    await flush();
    expect(bridge.callsOf('generate_billing')[0].args.config.contractValue).toBe('8');
  });

  it('a kept contract is shown by the name it was last listed under', async () => {
    const answers = [[{ value: '9', name: 'Nine, renamed' }, ...SEVEN_EIGHT], [], SEVEN_EIGHT];
    await mountPage({ get_cached_contracts: () => CONTRACTS, fetch_contracts: () => answers.shift() });
    fireEvent.change(contractSelect(), { target: { value: '9' } });
    typeIn('Username', 'u');
    typeIn('Password', 'p');
    const shownAfterRefresh = async () => {
      fireEvent.click(screen.getByRole('button', { name: /^(รีเฟรช|โหลด)$/ }));
      await flush();
      return shownOption();
    };
    expect(await shownAfterRefresh()).toEqual(['9', 'Nine, renamed', false]);
    expect(await shownAfterRefresh()).toEqual(PLACEHOLDER);
    expect(await shownAfterRefresh()).toEqual(unlisted('9', 'Nine, renamed'));
  });

  it('a choice made while a refresh is under way is kept, listed or not', async () => {
    for (const [answer, shown] of [
      [SEVEN_NINE, ['9', 'Nine', false]],
      [SEVEN_EIGHT, unlisted('9', 'Insurer Nine')],
    ]) {
      const fetch = deferred();
      await mountPage({ get_cached_contracts: () => CONTRACTS, fetch_contracts: () => fetch.promise });
      typeIn('Username', 'u');
      typeIn('Password', 'p');
      fireEvent.click(screen.getByRole('button', { name: 'รีเฟรช' }));
      await flush();
      fireEvent.change(contractSelect(), { target: { value: '9' } });
      fetch.resolve(answer);
      await flush();
      expect(shownOption()).toEqual(shown);
      unmountPage();
    }
  });

  it('a refused fetch shows the error and keeps list and choice', async () => {
    await mountPage({
      get_cached_contracts: () => CONTRACTS,
      fetch_contracts: () => {
        throw 'Timeout waiting for element: #txtUser';
      },
    });
    fireEvent.change(contractSelect(), { target: { value: '5' } });
    typeIn('Username', 'u');
    typeIn('Password', 'p');
    fireEvent.click(screen.getByRole('button', { name: 'รีเฟรช' }));
    await flush();
    expect(statusText()).toBe('โหลดรายชื่อไม่สำเร็จ: Timeout waiting for element: #txtUser');
    expect(contractSelect().value).toBe('5');
    expect(contractSelect().options).toHaveLength(3);
    expect(screen.getByRole('button', { name: 'รีเฟรช' }).disabled).toBe(false);
  });
});

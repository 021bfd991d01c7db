import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen, localFileUrl, openDialog, saveDialog } from './bridge.js';
import { installFakeBridge } from './testing/fakeBridge.js';

afterEach(() => {
  delete window.__MORVANE_IPC__;
});

describe('invoke', () => {
  it('sends the command with its named arguments and resolves with the reply', async () => {
    const bridge = installFakeBridge({ validate_excel: () => 12 });
    await expect(invoke('validate_excel', { path: '/a.xlsx' })).resolves.toBe(12);
    expect(bridge.calls).toEqual([{ cmd: 'validate_excel', args: { path: '/a.xlsx' }, json: '{"path":"/a.xlsx"}' }]);
  });

  it('sends an empty object when a command takes no argument', async () => {
    const bridge = installFakeBridge({ stop_upload: () => null });
    await invoke('stop_upload');
    expect(bridge.calls[0].args).toEqual({});
  });

  it('rejects with the error text of a refused command', async () => {
    installFakeBridge({
      fetch_contracts: () => {
        throw 'Stopped by user';
      },
    });
    await expect(invoke('fetch_contracts', {})).rejects.toBe('Stopped by user');
  });

  it('rejects instead of throwing when the shell object is missing', async () => {
    delete window.__MORVANE_IPC__;
    await expect(invoke('load_config', {})).rejects.toBeInstanceOf(Error);
  });
});

describe('listen and unlisten', () => {
  it('subscribes for any target, delivers event records and ends the subscription', async () => {
    const bridge = installFakeBridge();
    const seen = [];
    const unlisten = await listen('log', (e) => seen.push(e));

    const [call] = bridge.calls;
    expect(call.cmd).toBe('plugin:event|listen');
    expect(call.json).toBe(JSON.stringify({ event: 'log', target: { kind: 'Any' }, handler: call.args.handler }));
    expect(typeof call.args.handler).toBe('number');
    expect(bridge.callbacks.has(call.args.handler)).toBe(true);

    bridge.emit('log', 'Logging in...');
    bridge.emit('drag-over', null);
    expect(seen).toEqual([{ event: 'log', id: 100, payload: 'Logging in...' }]);

    await unlisten();
    expect(bridge.callbacks.has(call.args.handler)).toBe(false);
    expect(bridge.calls[1]).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'log', eventId: 100 } });
    bridge.emit('log', 'late');
    expect(seen).toHaveLength(1);
  });

  it('drops its callback registration when the subscription is refused', async () => {
    const bridge = installFakeBridge({
      'plugin:event|listen': () => {
        throw 'not allowed';
      },
    });
    await expect(listen('log', () => {})).rejects.toBe('not allowed');
    expect(bridge.callbacks.size).toBe(0);
  });
});

describe('dialogs', () => {
  it.each([
    ['openDialog', openDialog, 'plugin:dialog|open'],
    ['saveDialog', saveDialog, 'plugin:dialog|save'],
  ])('%s freezes its options and sends them under "options"', async (_name, fn, cmd) => {
    const bridge = installFakeBridge({ [cmd]: () => '/x/billing.xlsx' });
    const options = { defaultPath: 'billing.xlsx', filters: [{ name: 'Excel', extensions: ['xlsx'] }] };
    await expect(fn(options)).resolves.toBe('/x/billing.xlsx');
    expect(bridge.calls[0].cmd).toBe(cmd);
    expect(bridge.calls[0].args.options).toBe(options);
    expect(Object.isFrozen(options)).toBe(true);
    expect(() => {
      'use strict';
      options.defaultPath = 'other.xlsx';
    }).toThrow(TypeError);
    expect(options.defaultPath).toBe('billing.xlsx');
  });
});

describe('localFileUrl', () => {
  it.each([
    '/home/user/scans/bill 01.jpg',
    'C:\\scans\\bill 01.jpg',
    '/home/ผู้ใช้/รูป บิล.png',
    '/a/100%#?.png',
  ])('encodes %s as one URI component of the asset scheme', (path) => {
    installFakeBridge();
    const url = localFileUrl(path);
    const prefix = 'asset://localhost/';
    expect(url.startsWith(prefix)).toBe(true);
    const encoded = url.slice(prefix.length);
    expect(encoded).not.toMatch(/[ /\\#?]/);
    expect(decodeURIComponent(encoded)).toBe(path);
  });

  it('uses the shell conversion when it has one', () => {
    const bridge = installFakeBridge();
    bridge.ipc.convertFileSrc = vi.fn(() => 'asset://localhost/x');
    expect(localFileUrl('/x')).toBe('asset://localhost/x');
    expect(bridge.ipc.convertFileSrc).toHaveBeenCalledWith('/x');
  });
});

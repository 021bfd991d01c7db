import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { HelpBadge, TABS } from './MainPage.jsx';
import { emit, flush, mountPage, statusText, unmountPage } from './testing/page.js';

afterEach(unmountPage);

const logLines = () => screen.queryAllByTestId('log-line');
const tab = (label) => screen.getAllByRole('tab').find((t) => t.textContent.includes(label));

describe('log panel', () => {
  it.each([
    ['ERROR: Timeout waiting for element: #x', 'error', 'text-red-400'],
    ['All done. Uploaded 3 entries.', 'done', 'text-emerald-400'],
    ['All done. Removed images from 2 entries.', 'done', 'text-emerald-400'],
    ['Exported 12 rows to C:\\out\\billing.xlsx', 'done', 'text-emerald-400'],
    ['Error: mixed case is plain', '', 'text-terminal-text'],
    ['Stopped by user', '', 'text-terminal-text'],
    ['Pagination error: Stopped by user', '', 'text-terminal-text'],
  ])('%j is shown with class %j and becomes the status', async (line, cls, colour) => {
    const { bridge } = await mountPage();
    await emit(bridge, 'log', line);
    const [entry] = logLines();
    expect(entry.textContent).toBe(line);
    expect(entry.dataset.cls).toBe(cls);
    expect(entry.className).toContain(colour);
    expect(entry.className.includes('font-semibold')).toBe(cls === 'done');
    expect(statusText()).toBe(line);
  });

  it('keeps every line of a burst in order and shows markup literally', async () => {
    const { bridge } = await mountPage();
    const lines = Array.from({ length: 40 }, (_, i) => `Page ${i}`);
    lines.push('<b>bold?</b> & <script>x</script>');
    await act(async () => {
      for (const l of lines) bridge.emit('log', l);
    });
    await flush();
    expect(logLines().map((l) => l.textContent)).toEqual(lines);
    expect(logLines().at(-1).querySelector('b')).toBeNull();
    expect(statusText()).toBe(lines.at(-1));
  });

  it('an empty line adds an empty entry and empties the status', async () => {
    const { bridge } = await mountPage();
    await emit(bridge, 'log', '');
    expect(logLines()).toHaveLength(1);
    expect(statusText()).toBe('');
    expect(screen.getByRole('button', { name: 'ล้าง' })).toBeTruthy();
  });

  it('the clear button empties the log and keeps the status', async () => {
    const { bridge } = await mountPage();
    expect(screen.queryByRole('button', { name: 'ล้าง' })).toBeNull();
    await emit(bridge, 'log', 'Logging in...');
    await emit(bridge, 'log', 'Logged in');
    fireEvent.click(screen.getByRole('button', { name: 'ล้าง' }));
    await flush();
    expect(logLines()).toHaveLength(0);
    expect(screen.getByText('รอคำสั่ง...')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'ล้าง' })).toBeNull();
    expect(statusText()).toBe('Logged in');
  });

  it('scrolls the box to its end after each new list, also after clearing', async () => {
    const { bridge } = await mountPage();
    const box = screen.getByTestId('log-box');
    const writes = [];
    let height = 100;
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => height });
    Object.defineProperty(box, 'scrollTop', { configurable: true, get: () => 0, set: (v) => writes.push(v) });
    height = 300;
    await emit(bridge, 'log', 'one');
    height = 320;
    await emit(bridge, 'log', 'two');
    height = 50;
    fireEvent.click(screen.getByRole('button', { name: 'ล้าง' }));
    await flush();
    expect(writes).toEqual([300, 320, 50]);
  });

  it('lines after the page is gone are not taken, and the subscription is ended', async () => {
    const { bridge, view } = await mountPage();
    view.unmount();
    await flush();
    expect(bridge.activeEvents()).toEqual([]);
    expect(bridge.callsOf('plugin:event|unlisten').map((c) => c.args.event).sort()).toEqual(
      ['drag-drop', 'drag-leave', 'drag-over', 'log'],
    );
  });
});

describe('refused subscriptions', () => {
  it('leave the page working without those events and show nothing', async () => {
    const { bridge, view } = await mountPage({
      'plugin:event|listen': () => {
        throw 'event.listen not allowed';
      },
      get_cached_contracts: () => [{ value: '2', name: 'Two' }],
    });
    expect(statusText()).toBe('โหลดแล้ว 1 รายการ (แคช)');
    expect(bridge.callbacks.size).toBe(0);
    fireEvent.click(tab('อัปโหลด'));
    await flush();
    view.unmount();
    await flush();
    expect(bridge.callsOf('plugin:event|unlisten')).toEqual([]);
  });
});

describe('tab bar', () => {
  it('lists the three tabs with their labels, and switching re-subscribes only the drag events', async () => {
    const { bridge } = await mountPage();
    expect(screen.getAllByRole('tab').map((t) => t.textContent.replace('?', ''))).toEqual(TABS.map((t) => t.label));
    const before = bridge.calls.length;

    fireEvent.click(tab('สร้างรายการบิลลิ่ง')); // already active: nothing happens
    await flush();
    expect(bridge.calls.length).toBe(before);

    fireEvent.click(tab('อัปโหลด'));
    await flush();
    const traffic = bridge.calls.slice(before).map((c) => `${c.cmd} ${c.args.event}`);
    expect(traffic.filter((t) => t.startsWith('plugin:event|unlisten')).sort()).toEqual([
      'plugin:event|unlisten drag-drop',
      'plugin:event|unlisten drag-leave',
      'plugin:event|unlisten drag-over',
    ]);
    expect(traffic.filter((t) => t.startsWith('plugin:event|listen'))).toEqual([
      'plugin:event|listen drag-drop',
      'plugin:event|listen drag-over',
      'plugin:event|listen drag-leave',
    ]);
    expect(bridge.activeEvents()).toEqual(['drag-drop', 'drag-leave', 'drag-over', 'log']);

    await emit(bridge, 'log', 'only once');
    expect(logLines().map((l) => l.textContent)).toEqual(['only once']);
    expect(screen.getByRole('tab', { selected: true })).toBe(tab('อัปโหลด'));
    expect(tab('อัปโหลด').className).toContain('text-blue-700');
    expect(tab('สร้างรายการบิลลิ่ง').className).toContain('text-slate-500');
  });

  it('keeps typed values across tab switches', async () => {
    await mountPage();
    fireEvent.change(screen.getByLabelText('วันที่เริ่ม (วว/ดด/ปปปป พ.ศ.)'), { target: { value: '02/02/2568' } });
    fireEvent.click(tab('อัปโหลด'));
    fireEvent.change(screen.getByLabelText('เลขที่ใบกำกับภาษี'), { target: { value: 'INV-9' } });
    fireEvent.click(tab('ลบรูปภาพ'));
    fireEvent.click(tab('สร้างรายการบิลลิ่ง'));
    expect(screen.getByLabelText('วันที่เริ่ม (วว/ดด/ปปปป พ.ศ.)').value).toBe('02/02/2568');
    fireEvent.click(tab('อัปโหลด'));
    expect(screen.getByLabelText('เลขที่ใบกำกับภาษี').value).toBe('INV-9');
  });

  it('a click on a help badge shows the help without changing the tab', async () => {
    await mountPage();
    const badge = tab('ลบรูปภาพ').querySelector('[data-testid="help-badge"]');
    fireEvent.click(badge);
    expect(screen.getByRole('tooltip').textContent).toBe(TABS[2].help);
    expect(screen.getByRole('tab', { selected: true })).toBe(tab('สร้างรายการบิลลิ่ง'));
    fireEvent.mouseLeave(badge);
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.mouseEnter(badge);
    expect(screen.getByRole('tooltip').className).toContain('help-tooltip');
  });
});

describe('help tooltip position', () => {
  function showAt(rect, innerWidth) {
    window.innerWidth = innerWidth;
    render(<HelpBadge text="ช่วยเหลือ" />);
    const badge = screen.getByTestId('help-badge');
    badge.getBoundingClientRect = () => ({ ...rect, right: rect.left + rect.width, height: 16, x: rect.left, y: rect.bottom - 16 });
    fireEvent.mouseEnter(badge);
    const tip = screen.getByRole('tooltip');
    return { top: tip.style.top, left: tip.style.left };
  }

  it.each([
    ['centred in a wide window', { left: 500, width: 16, bottom: 60 }, 1200, '68px', '388px'],
    ['near the left edge', { left: 30, width: 16, bottom: 60 }, 1200, '68px', '8px'],
    ['near the right edge', { left: 1150, width: 16, bottom: 60 }, 1200, '68px', '952px'],
    ['in a 250 px window', { left: 30, width: 16, bottom: 44 }, 250, '52px', '2px'],
    ['in a 200 px window', { left: 30, width: 16, bottom: 44 }, 200, '52px', '-48px'],
  ])('%s', (_name, rect, width, top, left) => {
    const saved = window.innerWidth;
    try {
      expect(showAt(rect, width)).toEqual({ top, left });
    } finally {
      window.innerWidth = saved;
    }
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/react';
import { deferred } from './testing/fakeBridge.js';
import { emit, flush, mountPage, statusText, unmountPage } from './testing/page.js';

afterEach(unmountPage);

const tab = (label) => screen.getAllByRole('tab').find((t) => t.textContent.includes(label));
const thumbs = () => screen.queryAllByTestId('thumb');
const captions = () => thumbs().map((t) => t.lastChild.textContent);
const selected = () => thumbs().map((t, i) => (t.className.includes('border-blue-500') ? i : -1)).filter((i) => i >= 0);
const heading = () => screen.getByText(/^รูปบิลลิ่ง \(/).textContent;
const addButton = () => screen.getByRole('button', { name: 'เพิ่มรูป' });

async function uploadTab(handlers = {}) {
  const page = await mountPage(handlers);
  fireEvent.click(tab('อัปโหลด'));
  await flush();
  return page;
}

async function drop(bridge, paths) {
  await emit(bridge, 'drag-drop', { paths });
}

async function withImages(paths, handlers = {}) {
  const page = await uploadTab(handlers);
  await drop(page.bridge, paths);
  return page;
}

async function clickThumb(i) {
  fireEvent.click(thumbs()[i]);
  await flush();
}

async function pressOn(i, label) {
  fireEvent.click(within(thumbs()[i]).getByRole('button', { name: label }));
  await flush();
}

describe('images section', () => {
  it('empty list: count 0, no clear button, the hint, add enabled', async () => {
    await uploadTab();
    expect(heading()).toBe('รูปบิลลิ่ง (0/6)');
    expect(screen.queryByRole('button', { name: 'ล้าง' })).toBeNull();
    expect(screen.getByText('ลากรูปมาที่นี่ หรือกด เพิ่มรูป (สูงสุด 6 รูป)')).toBeTruthy();
    expect(addButton().disabled).toBe(false);
  });

  it('the dialog answer is appended and cut to six; the status stays', async () => {
    const { bridge } = await withImages(['/1.jpg', '/2.jpg', '/3.jpg', '/4.jpg'], {
      'plugin:dialog|open': () => ['/5.png', '/6.png', '/7.png'],
    });
    await emit(bridge, 'log', 'status before');
    fireEvent.click(addButton());
    await flush();
    expect(bridge.callsOf('plugin:dialog|open')[0].json).toBe(
      '{"options":{"multiple":true,"filters":[{"name":"Images","extensions":["jpg","jpeg","png","bmp","gif","webp"]}]}}',
    );
    expect(captions()).toEqual(['1.jpg', '2.jpg', '3.jpg', '4.jpg', '5.png', '6.png']);
    expect(heading()).toBe('รูปบิลลิ่ง (6/6)');
    expect(addButton().disabled).toBe(true);
    expect(statusText()).toBe('status before');
  });

  it.each([
    ['a single path', '/one.jpg', ['one.jpg']],
    ['a cancel', null, []],
    ['a path already listed', ['/dup.jpg', '/dup.jpg'], ['dup.jpg', 'dup.jpg']],
  ])('a dialog answer of %s', async (_name, answer, expected) => {
    const { bridge } = await uploadTab({ 'plugin:dialog|open': () => answer });
    fireEvent.click(addButton());
    await flush();
    expect(captions()).toEqual(expected);
    expect(bridge.commands()).toContain('plugin:dialog|open');
  });

  it('images dropped while the dialog is open are kept before the answered ones', async () => {
    const dialog = deferred();
    const { bridge } = await uploadTab({ 'plugin:dialog|open': () => dialog.promise });
    fireEvent.click(addButton());
    await flush();
    await drop(bridge, ['/dropped.png']);
    dialog.resolve(['/picked.jpg']);
    await flush();
    expect(captions()).toEqual(['dropped.png', 'picked.jpg']);
  });

  it('shows each tile with its number, local file picture and caption', async () => {
    await withImages(['C:\\scans\\bill 01.jpg', 'D:/scans/a.png', 'C:\\a/b\\c.png', 'C:\\odd\\.gif']);
    const imgs = thumbs().map((t) => t.querySelector('img'));
    expect(imgs.map((i) => i.alt)).toEqual(['รูป 1', 'รูป 2', 'รูป 3', 'รูป 4']);
    expect(imgs[0].getAttribute('src')).toBe('asset://localhost/' + encodeURIComponent('C:\\scans\\bill 01.jpg'));
    expect(imgs[0].className).toBe('w-full h-full object-cover');
    expect(captions()).toEqual(['bill 01.jpg', 'a.png', 'c.png', '.gif']);
    expect(thumbs().map((t) => t.firstChild.nextSibling.textContent)).toEqual(['1', '2', '3', '4']);
  });

  it('arrows exist only where a neighbour exists', async () => {
    await withImages(['/a.jpg']);
    expect(within(thumbs()[0]).queryByRole('button', { name: '<' })).toBeNull();
    expect(within(thumbs()[0]).queryByRole('button', { name: '>' })).toBeNull();
  });

  it('with two entries the first has only ">" and the second only "<"', async () => {
    await withImages(['/a.jpg', '/b.jpg']);
    const names = (i) => within(thumbs()[i]).getAllByRole('button').map((b) => b.textContent);
    expect(names(0)).toEqual(['x', '>']);
    expect(names(1)).toEqual(['x', '<']);
  });
});

describe('reordering', () => {
  const FIVE = ['/0.jpg', '/1.jpg', '/2.jpg', '/3.jpg', '/4.jpg', '/5.jpg'];

  it('a click selects; a click on another tile swaps the two and ends the selection', async () => {
    await withImages(FIVE);
    await clickThumb(1);
    expect(selected()).toEqual([1]);
    expect(thumbs()[1].className).toContain('scale-105');
    await clickThumb(4);
    expect(captions()).toEqual(['0.jpg', '4.jpg', '2.jpg', '3.jpg', '1.jpg', '5.jpg']);
    expect(selected()).toEqual([]);
  });

  it('two clicks on the same tile move nothing and end the selection', async () => {
    await withImages(FIVE);
    await clickThumb(2);
    await clickThumb(2);
    expect(captions()).toEqual(FIVE.map((p) => p.slice(1)));
    expect(selected()).toEqual([]);
  });

  it('">" moves the image on and selects it at its new place; a click then swaps it further', async () => {
    await withImages(['/a.jpg', '/b.jpg', '/c.jpg']);
    await pressOn(0, '>');
    expect(captions()).toEqual(['b.jpg', 'a.jpg', 'c.jpg']);
    expect(selected()).toEqual([1]);
    await clickThumb(2);
    expect(captions()).toEqual(['b.jpg', 'c.jpg', 'a.jpg']);
    expect(selected()).toEqual([]);
    await pressOn(2, '<');
    expect(captions()).toEqual(['b.jpg', 'a.jpg', 'c.jpg']);
    expect(selected()).toEqual([1]);
  });

  it('"x" removes one entry, clears the selection and does not click the tile', async () => {
    await withImages(['/a.jpg', '/b.jpg', '/c.jpg']);
    await clickThumb(2);
    await pressOn(1, 'x');
    expect(captions()).toEqual(['a.jpg', 'c.jpg']);
    expect(selected()).toEqual([]);
    expect(thumbs().map((t) => t.querySelector('img').alt)).toEqual(['รูป 1', 'รูป 2']);
  });

  it('"ล้าง" empties the list and the selection', async () => {
    const { bridge } = await withImages(['/a.jpg', '/b.jpg']);
    await clickThumb(0);
    fireEvent.click(within(screen.getByTestId('tab-panel')).getByRole('button', { name: 'ล้าง' }));
    await flush();
    expect(thumbs()).toHaveLength(0);
    expect(heading()).toBe('รูปบิลลิ่ง (0/6)');
    await drop(bridge, ['/c.jpg', '/d.jpg']);
    expect(selected()).toEqual([]);
    await clickThumb(1);
    expect(selected()).toEqual([1]);
  });
});

describe('file drop', () => {
  it('six entries: two more images change nothing but still report the count 2', async () => {
    const { bridge } = await withImages(['/1.jpg', '/2.jpg', '/3.jpg', '/4.jpg', '/5.jpg', '/6.jpg']);
    await drop(bridge, ['/7.jpg', '/8.png']);
    expect(captions()).toEqual(['1.jpg', '2.jpg', '3.jpg', '4.jpg', '5.jpg', '6.jpg']);
    expect(statusText()).toBe('เพิ่ม 2 รูป');
  });

  it.each([
    ['generate', 'สร้างรายการบิลลิ่ง', 'อัปโหลด'],
    ['upload', 'อัปโหลด', 'อัปโหลด'],
    ['remove', 'ลบรูปภาพ', 'ลบรูปภาพ'],
  ])('a workbook dropped on the %s tab goes to the slot of that tab', async (_key, dropOn, slotTab) => {
    const { bridge } = await mountPage({ validate_excel: () => 9 });
    fireEvent.click(tab(dropOn));
    await flush();
    await drop(bridge, ['C:\\x\\book.XLSX']);
    expect(bridge.callsOf('validate_excel').map((c) => c.args)).toEqual([{ path: 'C:\\x\\book.XLSX' }]);
    expect(statusText()).toBe('ไฟล์ Excel: book.XLSX (9 รายการ)');
    fireEvent.click(tab(slotTab));
    await flush();
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('C:\\x\\book.XLSX');
    const other = slotTab === 'อัปโหลด' ? 'ลบรูปภาพ' : 'อัปโหลด';
    fireEvent.click(tab(other));
    await flush();
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('');
  });

  it('a mixed drop on the remove tab: first workbook checked, images appended, image status first', async () => {
    const check = deferred();
    const { bridge } = await mountPage({ validate_excel: () => check.promise });
    fireEvent.click(tab('ลบรูปภาพ'));
    await flush();
    await drop(bridge, ['a.xlsx', 'b.xls', 'c.PNG', 'd.pdf', 'e.jpeg']);
    expect(bridge.callsOf('validate_excel').map((c) => c.args.path)).toEqual(['a.xlsx']);
    expect(statusText()).toBe('เพิ่ม 2 รูป');
    check.resolve(4);
    await flush();
    expect(statusText()).toBe('ไฟล์ Excel: a.xlsx (4 รายการ)');
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('a.xlsx');
    fireEvent.click(tab('อัปโหลด'));
    await flush();
    expect(captions()).toEqual(['c.PNG', 'e.jpeg']);
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('');
  });

  it('a drop of xlsm, tif and jfif only ends the highlight', async () => {
    const { bridge } = await uploadTab();
    await emit(bridge, 'drag-over', null);
    expect(screen.getByTestId('drop-zone').className).toContain('border-blue-400 bg-blue-50/50');
    await drop(bridge, ['a.xlsm', 'b.tif', 'c.jfif']);
    expect(screen.getByTestId('drop-zone').className).toContain('border-slate-200 bg-slate-50/50');
    expect(statusText()).toBe('พร้อม');
    expect(thumbs()).toHaveLength(0);
    expect(bridge.commands()).not.toContain('validate_excel');
  });

  it('a rejected dropped workbook empties the slot and shows the reason', async () => {
    const { bridge } = await mountPage({
      validate_excel: ({ path }) => (path === '/good.xlsx' ? 3 : Promise.reject('ไฟล์ Excel ว่างเปล่า')),
    });
    fireEvent.click(tab('อัปโหลด'));
    await flush();
    await drop(bridge, ['/good.xlsx']);
    await drop(bridge, ['/empty.xlsx']);
    expect(statusText()).toBe('ไฟล์ Excel ไม่ถูกต้อง: ไฟล์ Excel ว่างเปล่า');
    expect(screen.getByPlaceholderText('ลากไฟล์ .xlsx มาที่นี่ หรือ เรียกดู').value).toBe('');
  });

  it('drag over and leave toggle the highlights and change nothing else', async () => {
    const { bridge } = await uploadTab();
    const row = screen.getByTestId('excel-row-uploadExcelPath');
    expect(row.className).not.toContain('ring-2');
    await emit(bridge, 'drag-over', null);
    expect(row.className).toContain('ring-2 ring-blue-500/30 rounded-lg');
    await emit(bridge, 'drag-leave', null);
    expect(row.className).not.toContain('ring-2');
    expect(screen.getByTestId('drop-zone').className).toContain('border-slate-200');
    expect(statusText()).toBe('พร้อม');
  });
});

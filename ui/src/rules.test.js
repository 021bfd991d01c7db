import { describe, expect, it } from 'vitest';
import {
  appendImages,
  buddhistDate,
  classifyLogLine,
  displayName,
  isImagePath,
  isWorkbookPath,
  tooltipPosition,
} from './rules.js';

describe('displayName', () => {
  it.each([
    ['C:\\scans\\bill 01.jpg', 'bill 01.jpg'],
    ['D:/scans/a.png', 'a.png'],
    ['C:\\a/b\\c.png', 'c.png'],
    ['C:\\scans\\', ''],
    ['/home/u/', ''],
    ['plain.png', 'plain.png'],
    ['C:\\data\\list.xlsx', 'list.xlsx'],
  ])('%s -> %s', (path, name) => {
    expect(displayName(path)).toBe(name);
  });
});

describe('path tests', () => {
  it.each([
    ['a.jpg', true, false],
    ['a.JPEG', true, false],
    ['c.PNG', true, false],
    ['x.bmp', true, false],
    ['x.gif', true, false],
    ['x.WebP', true, false],
    ['b.tif', false, false],
    ['c.jfif', false, false],
    ['a.xlsm', false, false],
    ['d.pdf', false, false],
    ['book.XLSX', false, true],
    ['b.xls', false, true],
    ['jpg', false, false],
    ['a.png.txt', false, false],
    ['a.xlsx.bak', false, false],
  ])('%s: image %s, workbook %s', (path, image, workbook) => {
    expect(isImagePath(path)).toBe(image);
    expect(isWorkbookPath(path)).toBe(workbook);
  });
});

describe('classifyLogLine', () => {
  it.each([
    ['ERROR: Timeout waiting for element: #btnLogin', 'error'],
    ['ERROR', 'error'],
    ['All done. Uploaded 3 entries.', 'done'],
    ['All done. Removed images from 0 entries.', 'done'],
    ['Exported 12 rows to /tmp/billing.xlsx', 'done'],
    ['Error: mixed case', ''],
    [' ERROR: leading blank', ''],
    ['error: lower', ''],
    ['Stopped by user', ''],
    ['Pagination error: Stopped by user', ''],
    ['Logging in...', ''],
    ['', ''],
  ])('%j -> %j', (line, cls) => {
    expect(classifyLogLine(line)).toBe(cls);
  });
});

describe('buddhistDate', () => {
  it.each([
    [new Date(2025, 2, 5), '05/03/2568'],
    [new Date(2024, 11, 31), '31/12/2567'],
    [new Date(2026, 0, 1, 23, 59), '01/01/2569'],
  ])('%s -> %s', (date, text) => {
    expect(buddhistDate(date)).toBe(text);
  });
});

describe('appendImages', () => {
  it('joins and keeps the first six', () => {
    expect(appendImages(['1', '2', '3', '4'], ['5', '6', '7'])).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(appendImages(['1', '2', '3', '4', '5', '6'], ['7', '8'])).toEqual(['1', '2', '3', '4', '5', '6']);
    expect(appendImages(['a'], ['a'])).toEqual(['a', 'a']);
  });
});

describe('tooltipPosition', () => {
  const rect = (left, width = 16, bottom = 40) => ({ left, width, bottom, right: left + width, top: bottom - width });
  it.each([
    ['centred under a badge in the middle', rect(392), 1000, { top: 48, left: 280 }],
    ['clamped to 8 at the left edge', rect(40), 1000, { top: 48, left: 8 }],
    ['centre exactly 128 from the left', rect(120), 1000, { top: 48, left: 8 }],
    ['clamped at the right edge', rect(950), 1000, { top: 48, left: 752 }],
    ['250 px window', rect(40), 250, { top: 48, left: 2 }],
    ['200 px window', rect(40), 200, { top: 48, left: -48 }],
  ])('%s', (_name, r, width, expected) => {
    expect(tooltipPosition(r, width)).toEqual(expected);
  });
});

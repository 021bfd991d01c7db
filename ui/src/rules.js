// Plain rules of the page that need no rendering: looks, path tests, log classes, dates and
// the tooltip placement.

export const INPUT_STYLE =
  'w-full px-3 py-2 bg-white border border-slate-200 rounded-lg text-sm text-slate-800 outline-none transition-all focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 placeholder:text-slate-400';

export const LABEL_STYLE = 'text-xs font-medium text-slate-500 tracking-wide';

export const MAX_IMAGES = 6;

const IMAGE_PATTERN = /\.(jpe?g|png|bmp|gif|webp)$/i;
const WORKBOOK_PATTERN = /\.xlsx?$/i;

export function isImagePath(path) {
  return IMAGE_PATTERN.test(path);
}

export function isWorkbookPath(path) {
  return WORKBOOK_PATTERN.test(path);
}

/** Text after the last "/", and of that the text after the last "\". */
export function displayName(path) {
  const afterSlash = path.split('/').pop();
  return afterSlash.split('\\').pop();
}

/** Appends paths to the image list and keeps its first six entries. */
export function appendImages(list, added) {
  return [...list, ...added].slice(0, MAX_IMAGES);
}

/** Class of one log line: "error", "done" or "". Case-sensitive prefix tests. */
export function classifyLogLine(line) {
  let cls = '';
  if (line.startsWith('ERROR')) cls = 'error';
  if (line.startsWith('All done') || line.startsWith('Exported')) cls = 'done';
  return cls;
}

/** dd/mm/yyyy with the Buddhist Era year (Gregorian + 543) of the given local date. */
export function buddhistDate(date) {
  const dd = String(date.getDate()).padStart(2, '0');
  const mm = String(date.getMonth() + 1).padStart(2, '0');
  return `${dd}/${mm}/${date.getFullYear() + 543}`;
}

export const TOOLTIP_WIDTH = 240;

/** Tooltip position under a badge rectangle, kept 8 px inside the window where it fits. */
export function tooltipPosition(rect, innerWidth) {
  let left = rect.left + rect.width / 2 - TOOLTIP_WIDTH / 2;
  if (left < 8) left = 8;
  if (left + TOOLTIP_WIDTH > innerWidth - 8) left = innerWidth - (TOOLTIP_WIDTH + 8);
  return { top: rect.bottom + 8, left };
}

/** Error value of a refused command as text. */
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

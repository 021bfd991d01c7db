// The page's shared looks, as utility classes.
export { INPUT_STYLE, LABEL_STYLE } from './rules.js';

export const ICON_PROPS = {
  width: 16,
  height: 16,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinecap: 'round',
  strokeLinejoin: 'round',
  'aria-hidden': true,
};

export const CHECKBOX_STYLE = 'w-3.5 h-3.5 rounded border-slate-300 accent-blue-600';
export const SMALL_BUTTON_STYLE =
  'px-3 py-2 bg-slate-100 hover:bg-slate-200 text-xs font-medium text-slate-600 rounded-lg whitespace-nowrap transition-all disabled:opacity-50';
const START_BUTTON_BASE =
  'flex-1 py-2.5 whitespace-nowrap text-white font-bold text-sm rounded-lg shadow-md transition-all disabled:opacity-50 disabled:cursor-not-allowed';
export const BLUE_START_STYLE = `${START_BUTTON_BASE} bg-gradient-to-r from-blue-600 to-blue-700 hover:from-blue-700 hover:to-blue-800 shadow-blue-500/20`;
export const ORANGE_START_STYLE = `${START_BUTTON_BASE} bg-gradient-to-r from-orange-500 to-orange-600 hover:from-orange-600 hover:to-orange-700 shadow-orange-500/20`;
export const STOP_BUTTON_STYLE =
  'px-4 py-2.5 whitespace-nowrap bg-red-50 hover:bg-red-100 text-red-600 text-sm font-medium rounded-lg transition-all disabled:opacity-30 disabled:cursor-not-allowed';
export const CARD_EDGE = 'bg-white border border-slate-200/80 shadow-sm';

export const LOG_CLASS_STYLE = {
  error: 'text-red-400',
  done: 'text-emerald-400 font-semibold',
  '': 'text-terminal-text',
};

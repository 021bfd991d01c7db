// The page header: the clipboard tile, the title and the subtitle.
import { TEXT } from '../texts.js';

function headerIcon() {
  return (
    <svg
      width="20"
      height="20"
      viewBox="0 0 24 24"
      fill="none"
      stroke="white"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M9 4H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2h-2" />
      <rect x="9" y="2.5" width="6" height="3.5" rx="1" />
      <path d="M9 11h.01M12 11h3M9 15h.01M12 15h3" />
    </svg>
  );
}

export function renderHeader() {
  return (
    <header className="flex items-center gap-3 mb-5">
      <div className="w-9 h-9 rounded-xl bg-gradient-to-br from-blue-600 to-blue-700 shadow-lg shadow-blue-600/20 flex items-center justify-center shrink-0">
        {headerIcon()}
      </div>
      <div className="flex-1">
        <h1 className="text-base font-bold text-slate-800 leading-tight">Vorta Billing</h1>
        <p className="text-[11px] text-slate-400">{TEXT.subtitle}</p>
      </div>
    </header>
  );
}

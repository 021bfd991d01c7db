// The status line with its running dot and clear button, and the log panel below it.
import { LOG_CLASS_STYLE } from '../looks.js';
import { TEXT } from '../texts.js';

export function renderStatusAndLog({ status, running, logEntries, logBoxRef, onClearLog }) {
  return (
    <section className="mt-4">
      <div className="flex items-center gap-2 mb-2">
        <span
          data-testid="status-dot"
          className={`w-1.5 h-1.5 rounded-full shrink-0 ${running ? 'bg-green-500 animate-pulse' : 'bg-slate-300'}`}
        />
        <span data-testid="status" className="flex-1 min-w-0 text-xs text-slate-500 truncate">
          {status}
        </span>
        {logEntries.length > 0 && (
          <button
            type="button"
            className="text-[10px] text-slate-400 hover:text-slate-600 whitespace-nowrap"
            onClick={onClearLog}
          >
            {TEXT.clear}
          </button>
        )}
      </div>
      <div
        ref={logBoxRef}
        data-testid="log-box"
        className="log-scroll h-56 w-full overflow-y-auto bg-terminal-bg border border-slate-800 rounded-xl p-3 font-mono text-[11px] leading-relaxed"
      >
        {logEntries.length === 0 ? (
          <p className="text-center text-slate-600 py-8">{TEXT.waiting}</p>
        ) : (
          logEntries.map((entry, i) => (
            <div
              key={i}
              data-testid="log-line"
              data-cls={entry.cls}
              className={`whitespace-pre-wrap break-words ${LOG_CLASS_STYLE[entry.cls]}`}
            >
              {entry.msg}
            </div>
          ))
        )}
      </div>
    </section>
  );
}

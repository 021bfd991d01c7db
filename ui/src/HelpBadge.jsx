// The round "?" badge of a tab and the help text it shows under itself.
import { useState } from 'react';
import { tooltipPosition } from './rules.js';

export function HelpBadge({ text }) {
  const [tooltip, setTooltip] = useState(null);

  function showTooltip(element) {
    setTooltip(tooltipPosition(element.getBoundingClientRect(), window.innerWidth));
  }

  return (
    <span
      data-testid="help-badge"
      className="inline-flex items-center justify-center w-4 h-4 ml-1.5 shrink-0 rounded-full bg-white/20 hover:bg-white/40 text-[10px] font-bold cursor-help transition-colors"
      onMouseEnter={(e) => showTooltip(e.currentTarget)}
      onMouseLeave={() => setTooltip(null)}
      onClick={(e) => {
        e.stopPropagation();
        showTooltip(e.currentTarget);
      }}
    >
      ?
      {tooltip && (
        <span
          role="tooltip"
          className="help-tooltip block w-60 bg-slate-800 text-white text-xs font-normal leading-relaxed tracking-normal normal-case text-left whitespace-normal px-3 py-2 rounded-lg shadow-lg"
          style={{ top: `${tooltip.top}px`, left: `${tooltip.left}px` }}
        >
          {text}
        </span>
      )}
    </span>
  );
}

// The tab bar: one tab per entry of TABS, each with its icon, caption and help badge.
import { HelpBadge } from '../HelpBadge.jsx';
import { TABS } from '../tabs.jsx';

export function renderTabBar({ activeTab, onSelect }) {
  return (
    <nav className="flex gap-1" role="tablist">
      {TABS.map((tab) => {
        const active = tab.key === activeTab;
        return (
          <button
            key={tab.key}
            type="button"
            role="tab"
            aria-selected={active}
            className={`flex items-center gap-1.5 px-4 py-2.5 text-xs font-semibold whitespace-nowrap rounded-t-xl transition-all duration-150 ${
              active
                ? 'relative z-10 -mb-px bg-white text-blue-700 border border-slate-200/80 border-b-white shadow-sm'
                : 'bg-slate-100 text-slate-500 border border-transparent hover:text-slate-700 hover:bg-slate-200/70'
            }`}
            onClick={() => onSelect(tab.key)}
          >
            {tab.icon}
            <span>{tab.label}</span>
            <HelpBadge text={tab.help} />
          </button>
        );
      })}
    </nav>
  );
}

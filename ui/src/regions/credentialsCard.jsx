// The credentials card: user name, password, remember box, contract select with its load
// button, and the hide-browser box.
import { CARD_EDGE, CHECKBOX_STYLE, INPUT_STYLE, LABEL_STYLE, SMALL_BUTTON_STYLE } from '../looks.js';
import { TEXT, notInList } from '../texts.js';

function loadCaption(contractsLoading, contracts) {
  if (contractsLoading) return TEXT.loading;
  return contracts.length > 0 ? TEXT.refresh : TEXT.load;
}

// The option that shows a chosen contract the current list lacks: a job sends it, so the select
// names it (by the name it was last listed under) and marks it; disabled, it cannot be picked
// again. No contract chosen shows a blank.
function unlistedOption(contracts, contractValue, contractNames) {
  if (contracts.some((c) => c.value === contractValue)) return null;
  if (contractValue === '') return <option value="" disabled />;
  return (
    <option value={contractValue} disabled>
      {notInList(contractNames.get(contractValue) || contractValue)}
    </option>
  );
}

export function renderCredentialsCard({
  username,
  password,
  remember,
  headless,
  contracts,
  contractValue,
  contractNames,
  contractsLoading,
  running,
  onUsername,
  onPassword,
  onRememberToggle,
  onHeadlessToggle,
  onContract,
  onLoadContracts,
}) {
  return (
    <section className={`${CARD_EDGE} rounded-xl p-4 mb-4 grid grid-cols-2 gap-3`}>
      <div className="flex flex-col gap-1">
        <label className={LABEL_STYLE} htmlFor="username">
          Username
        </label>
        <input
          id="username"
          type="text"
          className={INPUT_STYLE}
          value={username}
          onChange={(e) => onUsername(e.target.value)}
        />
      </div>
      <div className="flex flex-col gap-1">
        <div className="flex items-center justify-between">
          <label className={LABEL_STYLE} htmlFor="password">
            Password
          </label>
          <label className="flex items-center gap-1.5 cursor-pointer select-none">
            <input
              type="checkbox"
              className={CHECKBOX_STYLE}
              checked={remember}
              onChange={(e) => onRememberToggle(e.target.checked)}
            />
            <span className="text-[11px] text-slate-400 whitespace-nowrap">{TEXT.remember}</span>
          </label>
        </div>
        <input
          id="password"
          type="password"
          className={INPUT_STYLE}
          value={password}
          onChange={(e) => onPassword(e.target.value)}
        />
      </div>
      <div className="flex flex-col gap-1">
        <label className={LABEL_STYLE} htmlFor="contract">
          {TEXT.insurer}
        </label>
        <div className="flex gap-2">
          <select
            id="contract"
            className={`${INPUT_STYLE} flex-1`}
            value={contracts.length === 0 ? '' : contractValue}
            disabled={contracts.length === 0}
            onChange={(e) => onContract(e.target.value)}
          >
            {contracts.length === 0 ? (
              <option value="">{TEXT.loadListFirst}</option>
            ) : (
              <>
                {unlistedOption(contracts, contractValue, contractNames)}
                {contracts.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.name}
                  </option>
                ))}
              </>
            )}
          </select>
          <button
            type="button"
            className={SMALL_BUTTON_STYLE}
            disabled={contractsLoading || running}
            onClick={onLoadContracts}
          >
            {loadCaption(contractsLoading, contracts)}
          </button>
        </div>
      </div>
      <div className="flex items-end pb-1">
        <label className="flex items-center gap-2 cursor-pointer select-none">
          <input
            type="checkbox"
            className={CHECKBOX_STYLE}
            checked={headless}
            onChange={(e) => onHeadlessToggle(e.target.checked)}
          />
          <span className="text-xs text-slate-500 whitespace-nowrap">{TEXT.hideBrowser}</span>
        </label>
      </div>
    </section>
  );
}

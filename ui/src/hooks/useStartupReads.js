// Mount step 2: the start-up reads (settings, then remembered credentials; and the cached
// contract list); replies apply whenever they arrive, refusals change nothing.
import { useEffect } from 'react';
import { invoke } from '../bridge.js';
import { loadedCached } from '../texts.js';

export function useStartupReads({ setRemember, setHeadless, setUsername, setPassword, setContracts, setContractValue, setStatus }) {
  useEffect(() => {
    invoke('load_config', {})
      .then((config) => {
        setRemember(config.remember);
        setHeadless(config.headless);
        if (config.remember) {
          return invoke('load_credentials', {}).then((saved) => {
            if (saved) {
              setUsername(saved.username);
              setPassword(saved.password);
            }
          });
        }
        return undefined;
      })
      .catch(() => {});
    invoke('get_cached_contracts', {})
      .then((list) => {
        if (Array.isArray(list) && list.length > 0) {
          setContracts(list);
          setContractValue(list[0].value);
          setStatus(loadedCached(list.length));
        }
      })
      .catch(() => {});
  }, [setRemember, setHeadless, setUsername, setPassword, setContracts, setContractValue, setStatus]);
}

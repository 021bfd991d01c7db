// Mount step 1: the "log" subscription, once for the page's life. Every line goes to the log
// panel and becomes the status.
import { useEffect } from 'react';
import { listen } from '../bridge.js';
import { classifyLogLine } from '../rules.js';

export function useLogSubscription(setLogEntries, setStatus) {
  useEffect(() => {
    function onLogLine(event) {
      const line = event.payload;
      const cls = classifyLogLine(line);
      setLogEntries((entries) => [...entries, { msg: line, cls }]);
      setStatus(line);
    }
    const subscription = listen('log', onLogLine);
    subscription.catch(() => {});
    return () => {
      subscription.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [setLogEntries, setStatus]);
}

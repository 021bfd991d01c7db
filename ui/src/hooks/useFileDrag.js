// Mount step 3: the window's file-drag events, subscribed anew whenever the tab changes. A drop
// hands its paths and the tab it landed on to `onDrop`.
import { useEffect, useEffectEvent } from 'react';
import { listen } from '../bridge.js';

export function useFileDrag(activeTab, onDrop, setDragOver) {
  const dropped = useEffectEvent((paths, tab) => onDrop(paths, tab));
  useEffect(() => {
    function onDragDrop(event) {
      const paths = Array.isArray(event.payload?.paths) ? event.payload.paths : [];
      setDragOver(false);
      dropped(paths, activeTab);
    }
    const subscriptions = [
      listen('drag-drop', onDragDrop),
      listen('drag-over', () => setDragOver(true)),
      listen('drag-leave', () => setDragOver(false)),
    ];
    for (const s of subscriptions) s.catch(() => {});
    return () => {
      for (const s of subscriptions) s.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [activeTab, setDragOver]);
}

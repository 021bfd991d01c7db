// Mount step 4: keeps the newest log line in view.
import { useEffect, useRef } from 'react';

export function useScrollToEnd(entries) {
  const boxRef = useRef(null);
  useEffect(() => {
    const box = boxRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [entries]);
  return boxRef;
}

// The popup's one-second clock. Only the parts that show times subscribe, so a
// tick re-renders countdown badges and the preview's facts, never the list.
import { useEffect, useState } from 'preact/hooks';

type Listener = (now: number) => void;

const listeners = new Set<Listener>();
let now = Date.now();
let timer: ReturnType<typeof setInterval> | undefined;

export function startClock(): () => void {
  now = Date.now();
  timer ??= setInterval(() => {
    now = Date.now();
    for (const listener of [...listeners]) listener(now);
  }, 1000);
  return () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
}

export function useNow(): number {
  const [value, setValue] = useState(() => Date.now());
  useEffect(() => {
    listeners.add(setValue);
    return () => void listeners.delete(setValue);
  }, []);
  return value;
}

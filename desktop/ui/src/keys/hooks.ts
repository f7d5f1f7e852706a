import { useEffect } from 'preact/hooks';
import { invoke, listen } from './bridge';

/**
 * Applies a command's answer once and then every payload of an event, for the
 * page's lifetime. An event that arrives before the answer wins: the answer
 * is older then and is dropped. A failing command leaves the page as it is.
 */
export function useCommandThenEvent<T>(command: string, event: string, apply: (value: T) => void): void {
  useEffect(() => {
    let eventSeen = false;
    invoke<T>(command).then(
      (value) => {
        if (!eventSeen) apply(value);
      },
      () => {},
    );
    return listen<T>(event, (payload) => {
      eventSeen = true;
      apply(payload);
    });
  }, []);
}

// The page side of the command bridge.
//
// Page -> native: one JSON text per message,
//   {"kind":"invoke","id":N,"command":NAME,"args":{...}}
//   {"kind":"listen","event":NAME}   {"kind":"unlisten","event":NAME}
//   {"kind":"ready"}   (the page takes typed keys now; see takeTypedKeys)
// Native -> page: the host calls the fixed function window.__kelo_receive with
// one JSON text (passed as a call argument, never spliced into script text):
//   {"kind":"reply","id":N,"ok":true,"value":...}
//   {"kind":"reply","id":N,"ok":false,"error":...}
//   {"kind":"event","event":NAME,"payload":...}

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Transport {
  /** Hands one outgoing message (JSON text) to the native side. */
  send(message: string): void;
  /** Registers the function that receives every incoming message. */
  connect(receive: (message: unknown) => void): void;
}

type Handler = (payload: unknown) => void;

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<Handler>>();

  constructor(private readonly transport: Transport) {
    transport.connect((message) => this.receive(message));
  }

  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        this.transport.send(JSON.stringify({ kind: 'invoke', id, command, args }));
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  }

  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      this.transport.send(JSON.stringify({ kind: 'listen', event }));
    }
    // A wrapper, so the same function may be subscribed twice and ended twice.
    const entry: Handler = (payload) => handler(payload as T);
    set.add(entry);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) {
        this.handlers.delete(event);
        this.transport.send(JSON.stringify({ kind: 'unlisten', event }));
      }
    };
  }

  ready(): void {
    this.transport.send(JSON.stringify({ kind: 'ready' }));
  }

  private receive(raw: unknown): void {
    let message: unknown = raw;
    if (typeof raw === 'string') {
      try {
        message = JSON.parse(raw);
      } catch {
        console.error('bridge: dropped a message that is not JSON');
        return;
      }
    }
    if (typeof message !== 'object' || message === null) return;
    const m = message as Record<string, unknown>;
    if (m.kind === 'reply' && typeof m.id === 'number') {
      const waiting = this.pending.get(m.id);
      if (!waiting) return;
      this.pending.delete(m.id);
      if (m.ok === true) waiting.resolve(m.value ?? null);
      else waiting.reject(m.error ?? null);
    } else if (m.kind === 'event' && typeof m.event === 'string') {
      const set = this.handlers.get(m.event);
      if (!set) return;
      for (const handler of [...set]) {
        try {
          handler(m.payload ?? null);
        } catch (error) {
          // One failing handler must not keep the event from the others.
          if (typeof reportError === 'function') reportError(error);
          else console.error(error);
        }
      }
    }
  }
}

interface WebKitWindow {
  webkit?: { messageHandlers?: { kelo?: { postMessage(message: string): void } } };
}

/** WebKitGTK: a script message handler named "kelo". */
export function webkitTransport(): Transport | undefined {
  const handler = (globalThis as WebKitWindow).webkit?.messageHandlers?.kelo;
  if (!handler) return undefined;
  return {
    send: (message) => handler.postMessage(message),
    connect: (receive) => {
      // Fixed once: a later script cannot take over the channel.
      Object.defineProperty(globalThis, '__kelo_receive', {
        value: (message: unknown) => receive(message),
        writable: false,
        configurable: false,
        enumerable: false,
      });
    },
  };
}

/** Answers every command with an error: a page opened outside the program. */
function missingTransport(): Transport {
  let deliver: (message: unknown) => void = () => {};
  return {
    send: (text) => {
      const message = JSON.parse(text) as { kind: string; id?: number };
      if (message.kind !== 'invoke') return;
      queueMicrotask(() => deliver({ kind: 'reply', id: message.id, ok: false, error: 'no native bridge' }));
    },
    connect: (receive) => {
      deliver = receive;
    },
  };
}

let bridge: Bridge | undefined;

function currentBridge(): Bridge {
  bridge ??= new Bridge(webkitTransport() ?? missingTransport());
  return bridge;
}

/** Replaces the page's bridge; for tests that run the pages' code without a web view. */
export function installTransport(transport: Transport): Bridge {
  bridge = new Bridge(transport);
  return bridge;
}

/** Calls a native command; rejects with the command's error value. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return currentBridge().invoke<T>(command, args);
}

/**
 * Tells the host that the page takes typed keys now (its field has the
 * focus): keys typed into a window built to wait for its page are held until
 * then and handed over in order.
 */
export function takeTypedKeys(): void {
  currentBridge().ready();
}

/** Subscribes to a "kelo://" event; the returned function ends the subscription. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return currentBridge().listen<T>(event, handler);
}

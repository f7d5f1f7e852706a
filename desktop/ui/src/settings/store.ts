// The page's working Config and the queue that saves it: one `set_config` in
// flight at a time, changes made meanwhile folded into the newest whole
// Config, so the host sees the page's order and the last change wins.
import type { Config } from '../keys';

/** Members the host may change on its own; its "kelo://config" echo carries them. */
export const ECHO_MEMBERS = ['capture.ignored_apps', 'capture.offered_apps', 'send_usage_weekly'] as const;
export type EchoMember = (typeof ECHO_MEMBERS)[number];

type Send = (config: Config) => Promise<unknown>;

function read(config: Config, member: EchoMember): unknown {
  if (member === 'send_usage_weekly') return config.send_usage_weekly;
  return (config.capture ?? {})[member.slice('capture.'.length)];
}

function write(config: Config, member: EchoMember, value: unknown): void {
  if (member === 'send_usage_weekly') {
    config.send_usage_weekly = value as boolean;
    return;
  }
  config.capture = { ...(config.capture ?? {}) };
  const key = member.slice('capture.'.length);
  if (value === undefined) delete config.capture[key];
  else config.capture[key] = value;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The text of a rejection, whatever its shape. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return JSON.stringify(error) ?? String(error);
}

export class ConfigStore {
  private working: Config;
  /** The failure text of the last save, until a later save succeeds. */
  failure: string | null = null;
  private inFlight: Set<EchoMember> | null = null;
  private queued: Config | null = null;
  private queuedMembers = new Set<EchoMember>();
  private readonly listeners = new Set<() => void>();
  private readonly drained: Array<() => void> = [];

  constructor(config: Config, private readonly send: Send) {
    this.working = structuredClone(config);
  }

  get config(): Config {
    return this.working;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  /** Applies a change to a copy of the working Config and queues the whole result. */
  change(mutate: (draft: Config) => void): void {
    const draft = structuredClone(this.working);
    mutate(draft);
    for (const member of ECHO_MEMBERS) if (!same(read(this.working, member), read(draft, member))) this.queuedMembers.add(member);
    this.working = draft;
    this.queued = structuredClone(draft);
    this.notify();
    this.pump();
  }

  /** Takes a member the host already holds (a hotkey it accepted); nothing is sent. */
  adopt(mutate: (draft: Config) => void): void {
    const draft = structuredClone(this.working);
    mutate(draft);
    this.working = draft;
    this.notify();
  }

  /** The host's "kelo://config": only the members it changes itself, unless a newer value of the page is on its way. */
  echo(payload: Config): void {
    if (typeof payload !== 'object' || payload === null) return;
    const draft = structuredClone(this.working);
    for (const member of ECHO_MEMBERS) {
      if (this.queuedMembers.has(member) || this.inFlight?.has(member)) continue;
      write(draft, member, read(payload, member));
    }
    this.working = draft;
    this.notify();
  }

  get saving(): boolean {
    return this.inFlight !== null || this.queued !== null;
  }

  /** Resolves once nothing is queued or in flight. */
  whenSaved(): Promise<void> {
    if (!this.saving) return Promise.resolve();
    return new Promise((resolve) => this.drained.push(resolve));
  }

  private pump(): void {
    if (this.inFlight || !this.queued) return;
    const config = this.queued;
    this.inFlight = this.queuedMembers;
    this.queued = null;
    this.queuedMembers = new Set();
    this.send(config)
      .then(
        () => {
          this.failure = null;
        },
        (error: unknown) => {
          this.failure = failureText(error);
        },
      )
      .finally(() => {
        this.inFlight = null;
        this.pump();
        if (!this.saving) this.drained.splice(0).forEach((resolve) => resolve());
        this.notify();
      });
  }
}

import type { Transport } from './bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/**
 * An in-memory native side: commands answered by handlers (a thrown value
 * becomes the error reply), events pushed with `emit`, and every message kept.
 */
export class TestTransport implements Transport {
  readonly sent: Array<Record<string, unknown>> = [];
  private receive: (message: unknown) => void = () => {};

  constructor(private readonly commands: Record<string, CommandHandler> = {}) {}

  send(text: string): void {
    const message = JSON.parse(text) as Record<string, unknown>;
    this.sent.push(message);
    if (message.kind !== 'invoke') return;
    const handler = this.commands[message.command as string];
    const id = message.id;
    queueMicrotask(async () => {
      if (!handler) {
        this.receive(JSON.stringify({ kind: 'reply', id, ok: false, error: `unknown command ${String(message.command)}` }));
        return;
      }
      try {
        const value = await handler((message.args ?? {}) as Record<string, unknown>);
        this.receive(JSON.stringify({ kind: 'reply', id, ok: true, value: value ?? null }));
      } catch (error) {
        this.receive(JSON.stringify({ kind: 'reply', id, ok: false, error }));
      }
    });
  }

  connect(receive: (message: unknown) => void): void {
    this.receive = receive;
  }

  emit(event: string, payload: unknown): void {
    this.receive(JSON.stringify({ kind: 'event', event, payload }));
  }

  invocations(command: string): Array<Record<string, unknown>> {
    return this.sent
      .filter((m) => m.kind === 'invoke' && m.command === command)
      .map((m) => m.args as Record<string, unknown>);
  }
}

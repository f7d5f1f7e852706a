import { describe, expect, it, vi } from 'vitest';
import { Bridge, type Transport } from '../../src/keys/bridge';
import { TestTransport } from '../../src/keys/test-transport';

describe('command bridge', () => {
  it('answers with the result and fails with the error value as sent', async () => {
    const transport = new TestTransport({
      get_config: () => ({ language: 'system' }),
      paste: () => {
        throw 'clip 4 not found';
      },
      send_usage: () => {
        throw { code: 'too_often' };
      },
      hide: () => undefined,
    });
    const bridge = new Bridge(transport);
    await expect(bridge.invoke('get_config')).resolves.toEqual({ language: 'system' });
    await expect(bridge.invoke('paste', { id: 4, confirmed: false })).rejects.toBe('clip 4 not found');
    await expect(bridge.invoke('send_usage')).rejects.toEqual({ code: 'too_often' });
    await expect(bridge.invoke('hide')).resolves.toBeNull();
    expect(transport.invocations('paste')).toEqual([{ id: 4, confirmed: false }]);
  });

  it('matches replies to calls by id, whatever their order', async () => {
    let receive: (message: unknown) => void = () => {};
    const sent: Array<{ id: number; command: string }> = [];
    const bridge = new Bridge({
      send: (text) => sent.push(JSON.parse(text)),
      connect: (r) => (receive = r),
    });
    const first = bridge.invoke('search');
    const second = bridge.invoke('list_collections');
    receive(JSON.stringify({ kind: 'reply', id: sent[1].id, ok: true, value: ['b'] }));
    receive(JSON.stringify({ kind: 'reply', id: sent[0].id, ok: true, value: ['a'] }));
    receive(JSON.stringify({ kind: 'reply', id: 999, ok: true, value: 'stray' }));
    receive('not json');
    receive({ kind: 'reply', id: sent[0].id, ok: true, value: 'late duplicate' });
    await expect(first).resolves.toEqual(['a']);
    await expect(second).resolves.toEqual(['b']);
  });

  it('rejects a call the transport cannot send', async () => {
    const broken: Transport = {
      send: () => {
        throw new Error('channel closed');
      },
      connect: () => {},
    };
    await expect(new Bridge(broken).invoke('search')).rejects.toBe('channel closed');
  });

  it('delivers event payloads as data and subscribes once per event name', () => {
    const transport = new TestTransport();
    const bridge = new Bridge(transport);
    const seen: unknown[] = [];
    const other = vi.fn();
    const stopFirst = bridge.listen('kelo://guard', (payload) => seen.push(payload));
    const stopSecond = bridge.listen('kelo://guard', other);
    const payload = { line: '<img src=x onerror=alert(1)>', app: '"); alert(1); //' };
    transport.emit('kelo://guard', payload);
    transport.emit('kelo://viewer', { id: 1 });
    expect(seen).toEqual([payload]);
    expect(other).toHaveBeenCalledTimes(1);

    stopFirst();
    stopFirst();
    transport.emit('kelo://guard', null);
    expect(seen).toHaveLength(1);
    expect(other).toHaveBeenLastCalledWith(null);
    stopSecond();
    transport.emit('kelo://guard', 1);
    expect(other).toHaveBeenCalledTimes(2);
    expect(transport.sent.filter((m) => m.kind !== 'invoke')).toEqual([
      { kind: 'listen', event: 'kelo://guard' },
      { kind: 'unlisten', event: 'kelo://guard' },
    ]);
  });

  it('keeps delivering to the other handlers when one throws', () => {
    const transport = new TestTransport();
    const bridge = new Bridge(transport);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    bridge.listen('kelo://changed', () => {
      throw new Error('handler failed');
    });
    bridge.listen('kelo://changed', after);
    transport.emit('kelo://changed', null);
    expect(after).toHaveBeenCalledOnce();
    expect(errors).toHaveBeenCalledOnce();
    errors.mockRestore();
  });
});

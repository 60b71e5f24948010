import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectivityProbe, type ConnectivityEnv } from './connectivity';

type Answer = 'ok' | 'fail' | 'hang';

function env(answers: Answer[], online = true) {
  const listeners = new Map<string, () => void>();
  const requests: RequestInit[] = [];
  const e: ConnectivityEnv & { online: boolean; listeners: typeof listeners; requests: typeof requests } = {
    online,
    listeners,
    requests,
    isOnline: () => e.online,
    addEventListener: (t, fn) => listeners.set(t, fn),
    removeEventListener: (t, fn) => {
      if (listeners.get(t) === fn) listeners.delete(t);
    },
    fetch: (_url, init) => {
      requests.push(init);
      const answer = answers.shift() ?? 'ok';
      if (answer === 'ok') return Promise.resolve({ type: 'opaque' });
      if (answer === 'fail') return Promise.reject(new TypeError('Failed to fetch'));
      return new Promise((_ok, fail) => init.signal?.addEventListener('abort', () => fail(new DOMException('aborted'))));
    },
  };
  return e;
}

describe('connectivity probe', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('any answer is online; a failure, or no answer within 3.5 s, is offline; it repeats every 15 s', async () => {
    const e = env(['ok', 'fail', 'hang']);
    const seen: boolean[] = [];
    const probe = new ConnectivityProbe(e, (v) => seen.push(v));
    probe.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([true]);
    expect(e.requests[0]).toMatchObject({ mode: 'no-cors', cache: 'no-store' });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(seen).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(15_000 + 3_499);
    expect(seen).toEqual([true, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([true, false, false]);
    probe.stop();
  });

  it('a browser that says it is offline is believed at once, and its signals probe again', async () => {
    const e = env(['hang', 'ok'], false);
    const seen: boolean[] = [];
    const probe = new ConnectivityProbe(e, (v) => seen.push(v));
    probe.start();
    expect(seen).toEqual([false]);
    e.online = true;
    e.listeners.get('online')!();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([false, true]);
    probe.stop();
  });

  it('after stop nothing is reported, no timer is left and the signal listeners are gone', async () => {
    const e = env(['hang']);
    const seen: boolean[] = [];
    const probe = new ConnectivityProbe(e, (v) => seen.push(v));
    probe.start();
    probe.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(seen).toEqual([]);
    expect(e.requests).toHaveLength(1);
    expect(e.listeners.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

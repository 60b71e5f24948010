// A scriptable host for the controller's unit tests: each bound method answers through a
// handler the test sets; everything the page asks of the host is recorded.
import type { ClipwellHost } from '../host';

type Handler = (args: unknown[]) => unknown;

export interface MockHost extends ClipwellHost {
  handlers: Record<string, Handler>;
  calls: { method: string; args: unknown[] }[];
  ops: string[];
  clipboard: () => Promise<string>;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  callsOf(method: string): unknown[][];
}

export function mockHost(handlers: Record<string, Handler> = {}): MockHost {
  const listeners = new Map<string, ((json: string) => void)[]>();
  const host: MockHost = {
    handlers,
    calls: [],
    ops: [],
    clipboard: async () => '',
    async invoke(method, argsJson) {
      const args = JSON.parse(argsJson) as unknown[];
      host.calls.push({ method, args });
      const handler = host.handlers[method];
      const result = handler ? await handler(args) : null;
      return JSON.stringify(result ?? null);
    },
    on(event, listener) {
      listeners.set(event, [...(listeners.get(event) ?? []), listener]);
    },
    off(event) {
      listeners.delete(event);
    },
    setSize: (w, h) => host.ops.push(`size ${w}x${h}`),
    centre: () => host.ops.push('centre'),
    minimise: () => host.ops.push('minimise'),
    quit: () => host.ops.push('quit'),
    beginDrag: () => host.ops.push('drag'),
    openExternal: (url) => host.ops.push(`open ${url}`),
    readClipboard: () => host.clipboard(),
    emit(event, payload) {
      for (const l of listeners.get(event) ?? []) l(JSON.stringify(payload));
    },
    listenerCount: (event) => listeners.get(event)?.length ?? 0,
    callsOf: (method) => host.calls.filter((c) => c.method === method).map((c) => c.args),
  };
  return host;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (r: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

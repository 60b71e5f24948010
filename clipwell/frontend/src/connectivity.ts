import { CONNECTIVITY_INTERVAL_MS, CONNECTIVITY_TIMEOUT_MS, CONNECTIVITY_URL } from './constants';

export interface ConnectivityEnv {
  fetch: (url: string, init: RequestInit) => Promise<unknown>;
  isOnline: () => boolean;
  addEventListener: (type: 'online' | 'offline', fn: () => void) => void;
  removeEventListener: (type: 'online' | 'offline', fn: () => void) => void;
}

export function browserConnectivityEnv(): ConnectivityEnv {
  return {
    fetch: (url, init) => fetch(url, init),
    isOnline: () => navigator.onLine,
    addEventListener: (t, fn) => window.addEventListener(t, fn),
    removeEventListener: (t, fn) => window.removeEventListener(t, fn),
  };
}

/**
 * Asks a no-content endpoint whether the internet is reachable: at start, every 15 s and on the
 * browser's online/offline signals. Any answer, even an opaque cross-origin one, means online.
 */
export class ConnectivityProbe {
  private timer: ReturnType<typeof setInterval> | undefined;
  private aborts = new Set<{ controller: AbortController; timeout: ReturnType<typeof setTimeout> }>();
  private running = false;
  private readonly onSignal = () => this.probe();

  constructor(
    private readonly env: ConnectivityEnv,
    private readonly report: (online: boolean) => void,
    private readonly url = CONNECTIVITY_URL,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.env.addEventListener('online', this.onSignal);
    this.env.addEventListener('offline', this.onSignal);
    this.timer = setInterval(() => this.probe(), CONNECTIVITY_INTERVAL_MS);
    this.probe();
  }

  stop(): void {
    this.running = false;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.env.removeEventListener('online', this.onSignal);
    this.env.removeEventListener('offline', this.onSignal);
    for (const pending of this.aborts) {
      clearTimeout(pending.timeout);
      pending.controller.abort();
    }
    this.aborts.clear();
  }

  probe(): void {
    if (!this.running) return;
    if (!this.env.isOnline()) this.report(false);
    const controller = new AbortController();
    const pending = { controller, timeout: setTimeout(() => controller.abort(), CONNECTIVITY_TIMEOUT_MS) };
    this.aborts.add(pending);
    const settle = (online: boolean) => {
      clearTimeout(pending.timeout);
      this.aborts.delete(pending);
      // A probe still in flight when the page went away must not change anything.
      if (this.running) this.report(online);
    };
    let request: Promise<unknown>;
    try {
      request = this.env.fetch(this.url, {
        method: 'GET',
        mode: 'no-cors',
        cache: 'no-store',
        credentials: 'omit',
        signal: controller.signal,
      });
    } catch {
      request = Promise.reject(new Error('fetch failed'));
    }
    request.then(
      () => settle(true),
      () => settle(false),
    );
  }
}

// Serves the built page on 127.0.0.1 and opens it in Debian's chromium with the fake back end
// injected the way the native host injects its bridge: before any script of the page runs.
import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { build } from 'vite';
import { chromium, type Browser, type Page } from 'playwright-core';
import type { FakeOptions } from '../src/fake/fakeBackend';

export const ROOT = resolve(__dirname, '..');
export const DIST = join(ROOT, 'dist');
export const ARTIFACTS = join(ROOT, 'test-artifacts');
export const CHROMIUM = '/usr/bin/chromium';

export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export interface Harness {
  browser: Browser;
  server: Server;
  baseUrl: string;
  fakeScript: string;
  /** Requests the page made to anything but the test server. */
  foreignRequests: string[];
  close(): Promise<void>;
}

async function bundleFake(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: 'error',
    root: ROOT,
    build: {
      write: false,
      minify: false,
      lib: { entry: join(ROOT, 'src/fake/install.ts'), formats: ['iife'], name: 'clipwellFake' },
    },
  });
  const outputs = Array.isArray(out) ? out : [out];
  for (const o of outputs) {
    if ('output' in o) {
      const chunk = o.output.find((x) => x.type === 'chunk');
      if (chunk && 'code' in chunk) return chunk.code;
    }
  }
  throw new Error('bundling the fake back end produced no script');
}

function serveDist(): Promise<Server> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

export async function startHarness(): Promise<Harness> {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: install Debian's chromium package (the repository scripts do).`);
  }
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error('dist/index.html is missing: run `npm run build` before the browser tests.');
  }
  mkdirSync(ARTIFACTS, { recursive: true });
  const [fakeScript, server, browser] = await Promise.all([
    bundleFake(),
    serveDist(),
    chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS }),
  ]);
  const { port } = server.address() as AddressInfo;
  const h: Harness = {
    browser,
    server,
    baseUrl: `http://127.0.0.1:${port}/`,
    fakeScript,
    foreignRequests: [],
    async close() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
    },
  };
  return h;
}

export interface OpenOptions {
  viewport?: { width: number; height: number };
  /** Whether the connectivity endpoint answers. */
  online?: boolean;
  /** Install Playwright's fake clock before the page loads. */
  fakeClock?: boolean;
}

export async function openPage(h: Harness, fake: FakeOptions, opts: OpenOptions = {}): Promise<Page> {
  const context = await h.browser.newContext({ viewport: opts.viewport ?? { width: 680, height: 430 } });
  const page = await context.newPage();
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(h.baseUrl)) return route.continue();
    if (url.endsWith('/generate_204') && opts.online !== false) return route.fulfill({ status: 204, body: '' });
    if (!url.endsWith('/generate_204')) h.foreignRequests.push(url);
    return route.abort('internetdisconnected');
  });
  if (opts.fakeClock) {
    // Installed clocks run in real time until paused; from here on only runFor() moves them.
    await page.clock.install({ time: new Date('2026-01-01T10:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T10:00:01Z'));
  }
  await page.addInitScript(`window.__clipwellFakeOptions = ${JSON.stringify(fake)};`);
  await page.addInitScript(h.fakeScript);
  await page.goto(h.baseUrl);
  return page;
}

/** Evaluates against the fake back end inside the page. */
export function fake<T>(page: Page, fn: string): Promise<T> {
  return page.evaluate(`(() => { const fake = window.__clipwellFake; return (${fn}); })()`) as Promise<T>;
}

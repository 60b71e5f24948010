// The real program in browser mode (--serve) on loopback, driven in Debian's chromium: the real
// back end, Debian's yt-dlp and ffmpeg, and media made here by ffmpeg on a loopback server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { createServer as createTCPServer } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type Page } from 'playwright-core';
import { ARTIFACTS, CHROMIUM, CHROMIUM_FLAGS } from './harness';

const PROGRAM = resolve(__dirname, '../../../build/linux/bin/VelantraClipwell');
// ./test always has the program built; a plain `npm test` without it skips these.
const present = existsSync(PROGRAM);
if (!present && process.env.CLIPWELL_REQUIRE_PROGRAM) throw new Error(`${PROGRAM} is missing`);

let work: string;
let media: Server;
let mediaBase: string;
let app: ChildProcess;
let appOutput = '';
let address: string;
let browser: Browser;
const downloads = () => join(work, 'home', 'Documents', 'Velantra Download');

function ffmpeg(dir: string, args: string[]) {
  const r = spawnSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { cwd: dir });
  if (r.status !== 0) throw new Error(`ffmpeg failed: ${r.stderr}`);
}

function makeMedia(dir: string) {
  const sources = ['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-t', '2'];
  const codecs = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '64k'];
  ffmpeg(dir, [...sources, ...codecs, '-g', '25', '-f', 'dash', '-adaptation_sets', 'id=0,streams=v id=1,streams=a', 'manifest.mpd']);
  ffmpeg(dir, [...sources, ...codecs, '-movflags', '+faststart', 'clip.mp4']);
  // A DASH ladder of 1080, 720 and 360 lines, for a quality chosen in the page.
  mkdirSync(join(dir, 'ladder'));
  ffmpeg(dir, [
    ...['-f', 'lavfi', '-i', 'testsrc=size=1920x1080:rate=10', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-t', '1'],
    ...['-filter_complex', '[0:v]split=3[a][b][c];[b]scale=1280:720[v1];[c]scale=640:360[v2]'],
    ...['-map', '[a]', '-map', '[v1]', '-map', '[v2]', '-map', '1:a', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '10'],
    ...['-c:a', 'aac', '-b:a', '64k', '-f', 'dash', '-adaptation_sets', 'id=0,streams=v id=1,streams=a', 'ladder/ladder.mpd'],
  ]);
  // A longer one, slowed down by the server, for cancelling.
  ffmpeg(dir, ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '60', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', 'long.mp4']);
}

function serveMedia(dir: string): Promise<Server> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const data = readFileSync(file);
    if (path === '/long.mp4') {
      // 8 KiB every 50 ms: a download that runs until it is cancelled.
      res.writeHead(200, { 'content-type': 'video/mp4', 'content-length': data.length });
      let at = 0;
      const timer = setInterval(() => {
        if (at >= data.length || res.destroyed) {
          clearInterval(timer);
          res.end();
          return;
        }
        res.write(data.subarray(at, at + 8192));
        at += 8192;
      }, 50);
      res.on('close', () => clearInterval(timer));
      return;
    }
    res.writeHead(200, { 'content-type': path.endsWith('.xml') ? 'application/rss+xml' : 'application/octet-stream' });
    res.end(data);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

async function openApp(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 680, height: 430 } });
  const page = await context.newPage();
  await page.goto(address);
  await expect.poll(() => page.locator('text=Motor hazır').count(), { timeout: 60_000 }).toBe(1);
  return page;
}

async function typeLink(page: Page, link: string) {
  await page.locator('#url-input').fill(link);
}

const percent = (page: Page) => page.locator('.progress-zone .percent').innerText();

describe.skipIf(!present)('browser mode against the real back end', () => {
  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), 'clipwell-browser-'));
    const www = join(work, 'www');
    mkdirSync(www);
    mkdirSync(join(work, 'home'));
    makeMedia(www);
    media = await serveMedia(www);
    mediaBase = `http://127.0.0.1:${(media.address() as AddressInfo).port}`;
    writeFileSync(
      join(www, 'feed.xml'),
      `<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>Clip feed</title><link>${mediaBase}/</link>` +
        `<description>test</description><item><title>First clip</title><link>${mediaBase}/clip.mp4</link><guid>c1</guid></item>` +
        `<item><title>Second clip</title><link>${mediaBase}/manifest.mpd</link><guid>c2</guid></item></channel></rss>\n`,
    );
    app = spawn(PROGRAM, ['--serve', '127.0.0.1:0'], {
      env: { HOME: join(work, 'home'), PATH: '/usr/local/bin:/usr/bin:/bin', LANG: 'C.UTF-8' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.stdout!.on('data', (d) => (appOutput += d));
    app.stderr!.on('data', (d) => (appOutput += d));
    for (let i = 0; i < 300 && !/token=[0-9a-f]+\n/.test(appOutput); i++) await new Promise((ok) => setTimeout(ok, 100));
    address = /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+/.exec(appOutput)![0];
    mkdirSync(ARTIFACTS, { recursive: true });
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    if (app && app.exitCode === null) {
      app.kill('SIGINT');
      await new Promise((ok) => app.once('exit', ok));
    }
    await new Promise((ok) => media?.close(ok));
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('shows the real initial state and downloads a typed link to an MP4, the bar reaching 100 %', async () => {
    const page = await openApp();
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-start.png` });
    await typeLink(page, `${mediaBase}/manifest.mpd`);
    await page.locator('.start-button').click();
    await expect.poll(() => existsSync(join(downloads(), 'manifest.mp4')), { timeout: 120_000 }).toBe(true);
    await expect.poll(() => page.locator('text=İndirme tamamlandı').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    expect(await percent(page)).toBe('100%');
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-after.png` });
    expect(readFileSync(join(downloads(), 'manifest.mp4')).subarray(4, 8).toString()).toBe('ftyp');
    await page.context().close();
  }, 180_000);

  it('lists a playlist and downloads two entries in their order', async () => {
    rmSync(downloads(), { recursive: true, force: true });
    mkdirSync(downloads(), { recursive: true });
    const page = await openApp();
    await typeLink(page, `${mediaBase}/feed.xml?list=clips`);
    await expect.poll(() => page.locator('.playlist-row').count(), { timeout: 60_000 }).toBe(2);
    expect(await page.locator('.playlist-row').allInnerTexts()).toEqual(['First clip', 'Second clip']);
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-playlist.png` });
    await page.locator('.start-button').click();
    await expect.poll(() => readdirSync(downloads()).filter((f) => f.endsWith('.mp4')).sort(), { timeout: 180_000 }).toEqual([
      'clip.mp4',
      'manifest.mp4',
    ]);
    // In their order: the first entry's file was finished before the second's.
    expect(statSync(join(downloads(), 'clip.mp4')).mtimeMs).toBeLessThan(statSync(join(downloads(), 'manifest.mp4')).mtimeMs);
    await page.context().close();
  }, 240_000);

  it('with the keyboard alone a typed link downloads; no window buttons, and the live region tells the end', async () => {
    rmSync(downloads(), { recursive: true, force: true });
    mkdirSync(downloads(), { recursive: true });
    const page = await openApp();
    // No window to minimise or close: a tab must never stop the server for everyone.
    expect(await page.getByRole('button', { name: 'Kapat' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Küçült' }).count()).toBe(0);
    const focusedName = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el?.getAttribute('aria-label') || el?.id || el?.textContent?.trim();
      });
    // The page puts the focus in the link field; from here on only keys.
    expect(await focusedName()).toBe('url-input');
    await page.keyboard.type(`${mediaBase}/clip.mp4`);
    // "Yapıştır", "Seçenekler", "MP4"; Space on it, and back to the link field.
    for (let i = 0; i < 3; i++) await page.keyboard.press('Tab');
    expect(await focusedName()).toBe('MP4');
    await page.keyboard.press('Space');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
    expect(await focusedName()).toBe('url-input');
    await page.keyboard.press('Enter');
    await expect.poll(() => existsSync(join(downloads(), 'clip.mp4')), { timeout: 120_000 }).toBe(true);
    expect(readFileSync(join(downloads(), 'clip.mp4')).subarray(4, 8).toString()).toBe('ftyp');
    const live = page.locator('.visually-hidden[role="status"]');
    // The item's end, with its name (the file's, without its extension).
    await expect.poll(() => live.textContent(), { timeout: 30_000 }).toBe('clip: Tamamlandı');
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-keyboard.png` });
    await page.context().close();
  }, 180_000);

  it('cancel ends the tool', async () => {
    const page = await openApp();
    await typeLink(page, `${mediaBase}/long.mp4`);
    await page.locator('.start-button').click();
    await expect.poll(() => pgrep('yt-dlp'), { timeout: 30_000 }).toBe(true);
    // The command row's İptal (each item of the list has its own, named after the item).
    await page.getByRole('button', { name: 'İptal', exact: true }).click();
    await expect.poll(() => pgrep('yt-dlp'), { timeout: 15_000 }).toBe(false);
    await expect.poll(() => page.locator('text=İndirme iptal edildi').count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await page.context().close();
  }, 120_000);

  it('a quality chosen under Seçenekler reaches the file: 720 lines where the best has 1080', async () => {
    const page = await openApp();
    await typeLink(page, `${mediaBase}/ladder/ladder.mpd`);
    const options = page.getByRole('button', { name: 'Seçenekler' });
    await options.click();
    await expect.poll(() => options.getAttribute('aria-expanded')).toBe('true');
    await page.getByRole('combobox', { name: 'Kalite' }).selectOption({ label: '720p' });
    await page.locator('.start-button').click();
    const file = join(downloads(), 'ladder.mp4');
    await expect.poll(() => existsSync(file), { timeout: 120_000 }).toBe(true);
    await expect.poll(() => page.locator('text=İndirme tamamlandı').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-quality.png` });
    expect(videoHeights(file)).toEqual([720]);
    await page.context().close();
  }, 180_000);
});

/** The heights of a file's video streams, as ffprobe reads them. */
function videoHeights(file: string): number[] {
  const r = spawnSync('/usr/bin/ffprobe', ['-v', 'error', '-select_streams', 'v', '-show_entries', 'stream=height', '-of', 'json', file]);
  if (r.status !== 0) throw new Error(`ffprobe failed: ${r.stderr}`);
  return (JSON.parse(r.stdout.toString()) as { streams: { height: number }[] }).streams.map((s) => s.height);
}

/** Whether a child of the program with that name still runs. */
function pgrep(name: string, parent = app.pid): boolean {
  const r = spawnSync('/usr/bin/pgrep', ['-P', String(parent), '-f', name]);
  return r.status === 0;
}

/** One run of the program in browser mode, on its own home folder. */
interface Run {
  process: ChildProcess;
  address: string;
  stop(): Promise<void>;
}

async function startProgram(home: string, port: number): Promise<Run> {
  mkdirSync(home, { recursive: true });
  const child = spawn(PROGRAM, ['--serve', `127.0.0.1:${port}`], {
    env: { HOME: home, PATH: '/usr/local/bin:/usr/bin:/bin', LANG: 'C.UTF-8' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout!.on('data', (d) => (output += d));
  child.stderr!.on('data', (d) => (output += d));
  const pattern = /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]+/;
  await expect.poll(() => pattern.test(output), { timeout: 20_000 }).toBe(true);
  return {
    process: child,
    address: pattern.exec(output)![0],
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((ok) => child.once('exit', ok));
      child.kill('SIGINT');
      await exited;
    },
  };
}

function freePort(): Promise<number> {
  return new Promise((ok) => {
    const s = createTCPServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address() as AddressInfo;
      s.close(() => ok(port));
    });
  });
}

/** A call through the page's host object: its answer, or "no answer" after a few seconds. */
function call(page: Page): Promise<string> {
  return page.evaluate(() =>
    Promise.race([
      window.clipwellHost!.invoke('NoSuchMethod', '[]').then(
        () => 'resolved',
        (e: unknown) => String(e),
      ),
      new Promise<string>((ok) => setTimeout(() => ok('no answer'), 8_000)),
    ]),
  );
}

const ANSWER = 'unknown method: NoSuchMethod';

describe.skipIf(!present)('browser mode in one browser, across runs and tabs', () => {
  let home: string;
  let chrome: Browser;
  const runs: Run[] = [];

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), 'clipwell-tabs-'));
    chrome = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
  }, 60_000);

  afterAll(async () => {
    await chrome?.close();
    for (const r of runs) await r.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  it('a new token wins after a restart, and two servers on different ports keep their own', async () => {
    const port = await freePort();
    const first = await startProgram(join(home, 'a'), port);
    runs.push(first);
    const context = await chrome.newContext();
    const page = await context.newPage();
    await page.goto(first.address);
    expect(await call(page)).toBe(ANSWER);
    expect(page.url()).not.toContain('token');

    // The same port again, with a new token, in the same tab. Ctrl+C ends the program cleanly.
    await first.stop();
    expect([first.process.exitCode, first.process.signalCode]).toEqual([0, null]);
    const again = await startProgram(join(home, 'a'), port);
    runs.push(again);
    expect(again.address).not.toBe(first.address);
    // Pasted into the same tab, the new address changes only the fragment: the page starts over.
    await page.goto(again.address);
    await expect.poll(() => page.url(), { timeout: 10_000 }).not.toContain('token');
    expect(await call(page)).toBe(ANSWER);
    await page.reload();
    expect(await call(page)).toBe(ANSWER);
    // Loaded afresh in a tab that kept an old token, the address's token wins.
    await page.evaluate(() => sessionStorage.setItem('clipwell-token', '00ff'));
    await page.goto('about:blank');
    await page.goto(again.address);
    expect(await call(page)).toBe(ANSWER);

    // A second server in the same browser does not take the first one's place.
    const other = await startProgram(join(home, 'b'), await freePort());
    runs.push(other);
    const otherPage = await context.newPage();
    await otherPage.goto(other.address);
    expect(await call(otherPage)).toBe(ANSWER);
    expect(await call(page)).toBe(ANSWER);
    await context.close();
  }, 90_000);

  it('eight tabs of one browser can each send a call and hear its answer', async () => {
    // With a stream per tab the seventh would never load.
    const run = await startProgram(join(home, 'c'), await freePort());
    runs.push(run);
    const context = await chrome.newContext();
    const tabs: Page[] = [];
    for (let i = 0; i < 8; i++) {
      const tab = await context.newPage();
      await tab.goto(run.address, { timeout: 30_000 });
      tabs.push(tab);
    }
    expect(await Promise.all(tabs.map((t) => call(t)))).toEqual(Array(8).fill(ANSWER));
    // The tab that held the stream goes: the others still hear their answers.
    await tabs[0].close();
    expect(await Promise.all(tabs.slice(1).map((t) => call(t)))).toEqual(Array(7).fill(ANSWER));
    await context.close();
  }, 120_000);
});


/** A loopback site for the download list: Range requests answered with 206, every file paced, and a log. */
interface ListSite {
  server: Server;
  base: string;
  /** Every request's path and Range header ("" for none), in arrival order. */
  requests: { path: string; range: string }[];
  /** The most files sent at the same moment. */
  mostAtOnce: number;
  /** Bytes per 50 ms tick for each response. */
  pace: number;
  /** Bytes sent of each path, over all its responses. */
  sent: Map<string, number>;
}

function serveListSite(dir: string, pace: number): Promise<ListSite> {
  const open = new Map<string, number>();
  const site: ListSite = { server: undefined as unknown as Server, base: '', requests: [], mostAtOnce: 0, pace, sent: new Map() };
  site.server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const range = req.headers.range ?? '';
    site.requests.push({ path, range });
    const data = readFileSync(file);
    const from = /^bytes=(\d+)-$/.exec(range) ? Number(/^bytes=(\d+)-$/.exec(range)![1]) : 0;
    if (from >= data.length && from > 0) {
      res.writeHead(416, { 'content-range': `bytes */${data.length}` }).end();
      return;
    }
    const headers: Record<string, string | number> = { 'content-type': 'video/mp4', 'content-length': data.length - from, 'accept-ranges': 'bytes' };
    if (from > 0) headers['content-range'] = `bytes ${from}-${data.length - 1}/${data.length}`;
    res.writeHead(from > 0 ? 206 : 200, headers);
    if (req.method === 'HEAD') {
      res.end();
      return;
    }
    open.set(path, (open.get(path) ?? 0) + 1);
    site.mostAtOnce = Math.max(site.mostAtOnce, [...open.values()].filter((n) => n > 0).length);
    let at = from;
    const timer = setInterval(() => {
      if (at >= data.length || res.destroyed) {
        clearInterval(timer);
        res.end();
        return;
      }
      const piece = data.subarray(at, at + site.pace);
      res.write(piece);
      at += piece.length;
      site.sent.set(path, (site.sent.get(path) ?? 0) + piece.length);
    }, 50);
    res.on('close', () => {
      clearInterval(timer);
      open.set(path, (open.get(path) ?? 1) - 1);
    });
  });
  return new Promise((ok) =>
    site.server.listen(0, '127.0.0.1', () => {
      site.base = `http://127.0.0.1:${(site.server.address() as AddressInfo).port}`;
      ok(site);
    }),
  );
}

describe.skipIf(!present)('the download list in browser mode, with the real tools and a restart', () => {
  let root: string;
  let www: string;
  let site: ListSite;
  let chrome: Browser;
  let run: Run | undefined;
  const home = () => join(root, 'home');
  const saved = () => join(home(), 'Documents', 'Velantra Download');
  const clips = ['bir', 'iki', 'uc'];

  beforeAll(async () => {
    root = mkdtempSync(join(tmpdir(), 'clipwell-list-'));
    www = join(root, 'www');
    mkdirSync(www);
    // Small MP4s of two seconds, and a longer one for pausing.
    for (const [i, name] of clips.entries()) {
      ffmpeg(www, ['-f', 'lavfi', '-i', `testsrc=size=160x120:rate=25`, '-f', 'lavfi', '-i', `sine=frequency=${300 + 100 * i}`,
        '-t', '2', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '32k',
        '-movflags', '+faststart', `${name}.mp4`]);
    }
    ffmpeg(www, ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '10', '-c:v', 'libx264', '-preset', 'ultrafast',
      '-pix_fmt', 'yuv420p', '-movflags', '+faststart', 'uzun.mp4']);
    // Slow enough that the three clips overlap.
    site = await serveListSite(www, 1024);
    chrome = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_FLAGS });
    mkdirSync(ARTIFACTS, { recursive: true });
  }, 120_000);

  afterAll(async () => {
    await run?.stop();
    await chrome?.close();
    await new Promise((ok) => site?.server.close(ok));
    if (root) rmSync(root, { recursive: true, force: true });
  });

  async function open(): Promise<Page> {
    const page = await (await chrome.newContext({ viewport: { width: 680, height: 430 } })).newPage();
    await page.goto(run!.address);
    await expect.poll(() => page.locator('text=Motor hazır').count(), { timeout: 60_000 }).toBe(1);
    return page;
  }
  const list = (page: Page) => page.getByRole('list', { name: 'İndirme listesi' });
  const same = (a: string, b: string) => readFileSync(a).equals(readFileSync(b));

  it('three links pasted at once with "Aynı anda indirme" 2 arrive whole, never more than two at a time', async () => {
    run = await startProgram(home(), await freePort());
    const page = await open();
    await page.getByRole('button', { name: 'Ayarlar' }).click();
    await page.getByRole('combobox', { name: 'Aynı anda indirme' }).selectOption('2');
    await page.getByRole('button', { name: 'İndir' }).click();
    await typeLink(page, clips.map((c) => `${site.base}/${c}.mp4`).join(' '));
    await page.locator('.start-button').click();
    await expect.poll(() => list(page).getByRole('listitem').count(), { timeout: 15_000 }).toBe(3);
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-list-three.png` });
    for (const c of clips) {
      await expect.poll(() => existsSync(join(saved(), `${c}.mp4`)), { timeout: 120_000 }).toBe(true);
    }
    const finished = list(page).getByRole('listitem').filter({ hasText: 'Tamamlandı' });
    await expect.poll(() => finished.count(), { timeout: 30_000 }).toBe(3);
    for (const c of clips) expect(same(join(saved(), `${c}.mp4`), join(www, `${c}.mp4`))).toBe(true);
    expect(site.mostAtOnce).toBe(2);
    await page.context().close();
  }, 240_000);

  it('a paused download resumes from its bytes and completes the file', async () => {
    site.pace = 4096;
    const page = await open();
    await typeLink(page, `${site.base}/uzun.mp4`);
    await page.locator('.start-button').click();
    const item = list(page).getByRole('listitem').filter({ hasText: 'uzun' });
    // Paused once a good part has come.
    await expect.poll(() => item.getByText('İndiriliyor', { exact: true }).count(), { timeout: 60_000 }).toBeGreaterThan(0);
    await expect.poll(() => site.sent.get('/uzun.mp4') ?? 0, { timeout: 30_000 }).toBeGreaterThan(100_000);
    await item.getByRole('button', { name: /^Duraklat/ }).click();
    await expect.poll(() => item.getByText('Duraklatıldı', { exact: true }).count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await expect.poll(() => pgrep('yt-dlp', run!.process.pid!), { timeout: 15_000 }).toBe(false);
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-list-paused.png` });
    await item.getByRole('button', { name: /^Sürdür/ }).click();
    await expect.poll(() => existsSync(join(saved(), 'uzun.mp4')), { timeout: 120_000 }).toBe(true);
    expect(same(join(saved(), 'uzun.mp4'), join(www, 'uzun.mp4'))).toBe(true);
    const ranges = site.requests.filter((r) => r.path === '/uzun.mp4').map((r) => r.range);
    expect(ranges.some((r) => /^bytes=[1-9]\d*-$/.test(r))).toBe(true);
    await page.context().close();
  }, 240_000);

  it('after a restart the history shows the finished items; showing a file says it is not available in browser mode', async () => {
    await run!.stop();
    run = await startProgram(home(), await freePort());
    const page = await open();
    const finished = list(page).getByRole('listitem').filter({ hasText: 'Tamamlandı' });
    await expect.poll(() => finished.count(), { timeout: 15_000 }).toBe(4);
    await finished.last().scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${ARTIFACTS}/browser-mode-list-history.png` });
    // The file is on the server's computer: the page says where, in place of the buttons.
    const note = `Tarayıcı modunda kullanılamaz: dosya sunucunun bilgisayarında, ${saved()} klasöründe`;
    expect(await finished.filter({ hasText: note }).count()).toBe(4);
    expect(await list(page).getByRole('button', { name: /^(Klasörde göster|Dosyayı aç)/ }).count()).toBe(0);
    // And the back end refuses it with the same words.
    const answers = await page.evaluate(async () => {
      const host = window.clipwellHost!;
      const { items } = JSON.parse(await host.invoke('ListDownloads', '[]')) as { items: { id: string; state: string }[] };
      const id = items.find((i) => i.state === 'finished')!.id;
      const ask = (method: string) =>
        host.invoke(method, JSON.stringify([id])).then(
          () => 'done',
          (e: unknown) => String(e),
        );
      return [await ask('ShowDownloadInFolder'), await ask('OpenDownloadedFile')];
    });
    expect(answers).toEqual([note, note]);
    await page.context().close();
  }, 120_000);
});

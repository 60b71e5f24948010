// The built page in Debian's chromium, driven through the fake back end.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ARTIFACTS, fake, openPage, startHarness, type Harness } from './harness';
import { axeViolations } from './axe';
import type { FakeOptions } from '../src/fake/fakeBackend';
import {
  MAKER_SITE_URL,
  PACKAGE_MANAGER_UPDATES,
  WINDOW_OPTIONS_HEIGHT,
  WINDOW_WITHOUT_PANEL,
} from '../src/constants';

let h: Harness;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
  // The page must never reach out on its own (fonts, scripts, images).
  expect(h?.foreignRequests ?? []).toEqual([]);
});

const LINK = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';
const LIST = 'https://www.youtube.com/playlist?list=PLdemo';
const three = {
  title: 'Üç parça',
  items: ['Birinci', 'İkinci', 'Üçüncü'].map((title, i) => ({
    id: `v${i}`,
    title,
    url: `https://www.youtube.com/watch?v=v${i}`,
    selected: true,
  })),
};

const text = (page: Page, selector: string) => page.locator(selector).innerText();
async function shot(page: Page, name: string) {
  // CSS transitions (the bar's 0.14 s) run on real time, whatever the page's clock says.
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${ARTIFACTS}/${name}.png` });
}
const startButton = (page: Page) => page.locator('.start-button');

/** Opens the page on a fake clock and lets the start-up tool check finish. */
async function openReady(options: FakeOptions, viewport?: { width: number; height: number }) {
  const page = await openPage(h, { jobs: 'manual', analyseDelayMs: 0, ...options }, { fakeClock: true, viewport });
  await page.clock.runFor(1300);
  await expect.poll(() => page.locator('.setup-dialog').count()).toBe(0);
  return page;
}

describe('start-up', () => {
  it('shows nothing half-filled before the initial state; then the ready view, whole, with no overlay', async () => {
    const page = await openPage(h, { holdInitialState: true, clipboard: LINK });
    expect(await page.title()).toBe('VLClipwell');
    await expect.poll(() => fake(page, 'fake.calls.length')).toBeGreaterThan(0);
    // Only the title bar (its buttons work); no empty folder field, no guessed badge.
    expect(await page.locator('.download-view').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Kapat' }).count()).toBe(1);
    expect(await page.locator('html').getAttribute('data-clipwell-ready')).toBeNull();
    await fake(page, 'fake.releaseInitialState()');
    // The mark carries the theme's background, for the window around the page.
    await expect.poll(() => page.locator('html').getAttribute('data-clipwell-ready')).toBe('#070c14');
    // The first frame after the mark: everything in place at once.
    const first = await page.evaluate(() => ({
      chip: document.querySelector('.download-view .chip')?.textContent,
      folder: (document.querySelector('#folder-box') as HTMLInputElement | null)?.value,
      overlay: document.querySelectorAll('.setup-dialog').length,
    }));
    expect(first).toEqual({ chip: 'Motor hazır', folder: 'C:\\Users\\demo\\Documents\\Velantra Download', overlay: 0 });
    await expect.poll(() => page.locator('#url-input').inputValue()).toBe(LINK);
    expect(await page.locator('#url-input').evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.locator('#url-input').getAttribute('placeholder')).toMatch(/\/watch\?v=\.\.\.$/);
    expect(await startButton(page).isEnabled()).toBe(true);
    expect(await text(page, '.progress-line')).toBe('Bekliyor - Hazır');
    await shot(page, 'first-view');
    await page.context().close();
  });

  it('a failed update check at start is readable in full, wrapped at word boundaries', async () => {
    const error =
      'Güncelleme sunucusuna ulaşılamadı: GET https://www.velantra.com/clw/latest.json: Could not resolve host: www.velantra.com';
    const page = await openPage(h, { initialState: { update: { checkFailed: true, errorMessage: error } } });
    const notice = page.locator('.notice');
    await expect.poll(() => notice.innerText()).toBe(error);
    const box = await notice.evaluate((el) => {
      const style = getComputedStyle(el);
      const inner = el.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      return {
        clipped: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight,
        inWindow: el.getBoundingClientRect().right <= window.innerWidth,
        lines: Math.round(inner / parseFloat(style.lineHeight)),
      };
    });
    expect(box).toEqual({ clipped: false, inWindow: true, lines: 2 });
    expect(await notice.getAttribute('title')).toBe(error);
    // In the polite status region, so a screen reader says it too.
    expect(await page.getByRole('status').filter({ hasText: 'Güncelleme sunucusuna' }).count()).toBe(1);
    await shot(page, 'update-check-failed');
    await page.context().close();
  });

  it('shows a rejected initial state and keeps the defaults; a link and a folder enable the start', async () => {
    const page = await openPage(h, { initialError: 'open settings.json: erişim engellendi', chosenDirectory: 'D:\\Videolar' });
    await expect.poll(() => text(page, '.notice')).toBe('open settings.json: erişim engellendi');
    expect(await text(page, '.download-view .chip')).toBe('Motor eksik');
    expect(await page.locator('.setup-dialog').count()).toBe(0);
    await page.fill('#url-input', LINK);
    expect(await startButton(page).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Seç', exact: true }).click();
    await expect.poll(() => page.locator('#folder-box').inputValue()).toBe('D:\\Videolar');
    expect(await startButton(page).isEnabled()).toBe(true);
    expect(await fake(page, 'fake.settings.downloadDirectory')).toBe('D:\\Videolar');
    // No update status known: the about view falls back to 1.0.0.
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Hakkında' }).click();
    expect(await text(page, '.version-line')).toBe('Sürüm 1.0.0');
    expect(await text(page, '.update-status')).toBe('Sürüm 1.0.0 güncel');
    await page.getByRole('button', { name: MAKER_SITE_URL }).click();
    expect(await fake(page, 'fake.opened')).toEqual([MAKER_SITE_URL]);
    await page.context().close();
  });

  it('installed by a package manager, the about view says it brings the updates and offers none of its own', async () => {
    // Even a status that names a newer version shows no update button here.
    const page = await openReady({ initialState: { packageManaged: true, update: { updateAvailable: true, latestVersion: '1.2.0' } } });
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Hakkında' }).click();
    expect(await text(page, '.update-status')).toBe(PACKAGE_MANAGER_UPDATES);
    const card = page.locator('.update-card');
    expect(await card.getByRole('button').allInnerTexts()).toEqual([MAKER_SITE_URL]);
    // The keyboard reaches its one button.
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Hakkında' }).focus();
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe(MAKER_SITE_URL);
    await page.keyboard.press('Enter');
    expect(await fake(page, 'fake.opened')).toEqual([MAKER_SITE_URL]);
    expect(await fake(page, 'fake.calls.map((c) => c.method)')).not.toContain('CheckForUpdates');
    await shot(page, 'about-package-managed');
    await page.context().close();
  });

  it('the title bar minimises, quits and moves the window, and the light tells when offline', async () => {
    const page = await openPage(h, {}, { online: false });
    const light = page.getByRole('status', { name: 'İnternet bağlantısı yok' });
    await expect.poll(() => light.count()).toBe(1);
    expect(await light.getAttribute('title')).toBe('İnternet bağlantısı yok');
    await expect.poll(() => page.locator('.setup-dialog').count(), { timeout: 5000 }).toBe(0);
    const bar = page.locator('.titlebar').boundingBox();
    const box = (await bar)!;
    await page.mouse.move(box.x + 200, box.y + 20);
    await page.mouse.down();
    await page.mouse.up();
    await page.getByRole('button', { name: 'Küçült' }).click();
    await page.getByRole('button', { name: 'Kapat' }).click();
    expect(await fake(page, 'fake.windowOps.filter((op) => !op.startsWith("size"))')).toEqual(['drag', 'minimise', 'quit']);
    await page.context().close();
  });
});

describe('download view and playlist', () => {
  it('analyses a "list=" link after 500 ms, widens the window, and shrinks it without "list="', async () => {
    const page = await openReady({ playlists: { [LIST]: three } });
    await page.fill('#url-input', LIST);
    await page.clock.runFor(499);
    expect(await fake(page, 'fake.callsOf("AnalyzePlaylist").length')).toBe(0);
    await page.clock.runFor(1);
    await expect.poll(() => page.locator('.playlist-row').count()).toBe(3);
    expect(await fake(page, 'fake.windowOps')).toEqual(['size 680x430', 'size 960x460', 'centre']);
    expect(await text(page, '.playlist-counter')).toBe('3/3');
    expect(await startButton(page).innerText()).toBe('Seçilen (3)');

    await page.setViewportSize({ width: 960, height: 460 });
    await page.locator('.playlist-row input').nth(1).uncheck();
    expect(await text(page, '.playlist-counter')).toBe('2/3');
    await shot(page, 'playlist-panel');

    await page.getByRole('button', { name: 'Playlist panelini kapat' }).click();
    expect(await page.locator('.playlist-panel').count()).toBe(0);
    await page.getByRole('button', { name: 'Liste' }).click();
    expect(await page.getByRole('complementary', { name: 'Playlist seçimi' }).count()).toBe(1);

    await page.fill('#url-input', LINK);
    expect(await page.locator('.playlist-panel').count()).toBe(0);
    expect((await fake<string[]>(page, 'fake.windowOps')).at(-1)).toBe('size 680x430');
    await page.context().close();
  });

  it('playlist entries join the list, each with its title and link; the back end runs them one at a time', async () => {
    const page = await openReady({ playlists: { [LIST]: three } }, { width: 960, height: 460 });
    await page.fill('#url-input', LIST);
    await page.clock.runFor(500);
    await expect.poll(() => page.locator('.playlist-row').count()).toBe(3);
    await startButton(page).click();
    await expect.poll(() => text(page, '.notice')).toBe('3 video kuyruğa alındı');
    expect(await fake(page, 'fake.callsOf("StartDownload").map((a) => a[0].title)')).toEqual(['Birinci', 'İkinci', 'Üçüncü']);
    await page.clock.runFor(1);
    const list = page.getByRole('list', { name: 'İndirme listesi' });
    await expect.poll(() => list.getByRole('listitem').allInnerTexts()).toHaveLength(3);
    const states = () => list.locator('.item-state').allInnerTexts();
    expect(await states()).toEqual(['İndiriliyor', 'Bekliyor', 'Bekliyor']);
    expect(await list.locator('.item-link').allInnerTexts()).toEqual(three.items.map((i) => i.url));
    expect(await text(page, '.progress-line')).toBe('Hazırlanıyor - Birinci');

    await fake(page, 'fake.failJob("exit status 1")');
    await page.clock.runFor(1);
    await expect.poll(states).toEqual(['Başarısız', 'İndiriliyor', 'Bekliyor']);
    expect(await text(page, '.notice')).toBe('İndirme başladı');
    expect(await text(page, '.progress-line')).toBe('Hazırlanıyor - İkinci');
    await page.context().close();
  });
});

describe('the download list', () => {
  const links = ['https://www.youtube.com/watch?v=aaa', 'https://www.youtube.com/watch?v=bbb', 'https://www.youtube.com/watch?v=ccc'];
  const list = (page: Page) => page.getByRole('list', { name: 'İndirme listesi' });
  const states = (page: Page) => list(page).locator('.item-state').allInnerTexts();
  /** The name of the focused control, as a screen reader says it. */
  const focusedName = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim() ?? '');
  /** Tab until the control of that name has the focus: the keyboard alone, as a user would go. */
  async function tabTo(page: Page, name: string) {
    for (let i = 0; i < 40 && (await focusedName(page)) !== name; i++) await page.keyboard.press('Tab');
    expect(await focusedName(page)).toBe(name);
  }

  it('three links pasted at once: three items, two running with two slots, each shown by its link', async () => {
    const page = await openReady({ initialState: { settings: { parallelDownloads: 2 } } }, { width: 680, height: 800 });
    await page.locator('#url-input').focus();
    // A paste with line breaks, as from a text file: the one-line field keeps the links apart.
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      document.getElementById('url-input')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, links.join('\r\n') + '\n');
    expect(await page.locator('#url-input').inputValue()).toBe(links.join(' '));
    await page.keyboard.press('Enter');
    await page.clock.runFor(1);
    await expect.poll(() => states(page)).toEqual(['İndiriliyor', 'İndiriliyor', 'Bekliyor']);
    expect(await list(page).locator('.item-title').allInnerTexts()).toEqual(links);
    expect(await fake(page, 'fake.callsOf("StartDownload").map((a) => a[0].url)')).toEqual(links);
    await page.context().close();
  });

  it('pause, resume, remove and clear through the buttons, with the keyboard alone', async () => {
    const page = await openReady({}, { width: 680, height: 800 });
    await page.fill('#url-input', links[0]);
    await page.keyboard.press('Enter');
    await page.clock.runFor(1);
    await expect.poll(() => states(page)).toEqual(['İndiriliyor']);

    await tabTo(page, `Duraklat: ${links[0]}`);
    await page.keyboard.press('Enter');
    await expect.poll(() => states(page)).toEqual(['Duraklatıldı']);
    // The same place keeps the focus, now the button that undoes it.
    expect(await focusedName(page)).toBe(`Sürdür: ${links[0]}`);
    expect(await fake(page, 'fake.callsOf("PauseDownload")')).toEqual([[expect.stringMatching(/^job-/)]]);
    await page.keyboard.press('Enter');
    await page.clock.runFor(1);
    await expect.poll(() => states(page)).toEqual(['İndiriliyor']);

    await fake(page, 'fake.finishJob()');
    await expect.poll(() => states(page)).toEqual(['Tamamlandı']);
    expect(await list(page).locator('.item-detail').innerText()).toBe('Tamamlandı - 12,3 MB');
    expect(await text(page, '.progress-line')).toBe('Tamamlandı - 12,3 MB');

    await page.fill('#url-input', links[1]);
    await page.keyboard.press('Enter');
    await page.clock.runFor(1);
    await fake(page, 'fake.failJob("HTTP Error 403: Forbidden")');
    await expect.poll(() => states(page)).toEqual(['Tamamlandı', 'Başarısız']);
    await tabTo(page, `Listeden kaldır: ${links[1]}`);
    await page.keyboard.press('Enter');
    await expect.poll(() => states(page)).toEqual(['Tamamlandı']);
    // The removed row's focus goes on to the row that took its place.
    expect(await focusedName(page)).toBe(`Dosyayı aç: ${links[0]}`);

    await tabTo(page, 'Tamamlananları temizle');
    await page.keyboard.press('Enter');
    await expect.poll(() => list(page).count()).toBe(0);
    expect(await fake(page, 'fake.callsOf("ClearFinished").length')).toBe(1);
    // The button went with the list: the focus is back in the link field, not lost.
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('url-input');
    await page.context().close();
  });

  it('a link dropped onto the window joins the list; open and show are refused in browser mode', async () => {
    const page = await openReady({ windowless: true }, { width: 680, height: 800 });
    await page.evaluate((link) => {
      const data = new DataTransfer();
      data.setData('text/uri-list', `# from a browser\r\n${link}\r\n`);
      const at = document.querySelector('.rail')!;
      at.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      at.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, links[2]);
    await expect.poll(() => fake(page, 'fake.callsOf("StartDownload").map((a) => a[0].url)')).toEqual([links[2]]);
    await page.clock.runFor(1);
    await fake(page, 'fake.finishJob()');
    await expect.poll(() => states(page)).toEqual(['Tamamlandı']);
    const item = list(page).getByRole('listitem');
    expect(await item.getByRole('button').allInnerTexts()).toEqual(['Listeden kaldır']);
    expect(await item.locator('.item-note').innerText()).toBe(
      'Tarayıcı modunda kullanılamaz: dosya sunucunun bilgisayarında, C:\\Users\\demo\\Documents\\Velantra Download klasöründe',
    );
    await page.context().close();
  });
});

describe('tool set-up overlay', () => {
  it('with both tools there is no overlay at any time', async () => {
    const page = await openPage(h, {}, { fakeClock: true });
    await expect.poll(() => page.locator('html').getAttribute('data-clipwell-ready')).toMatch(/^#[0-9a-f]{6}$/);
    for (let i = 0; i < 4; i++) {
      expect(await page.locator('.setup-dialog').count()).toBe(0);
      await page.clock.runFor(500);
    }
    expect(await page.locator('.workspace').getAttribute('inert')).toBeNull();
    await page.context().close();
  });

  it('with ffmpeg missing: overlay and engine view at once, ffmpeg only, back to the download view', async () => {
    const page = await openPage(
      h,
      { initialState: { engine: { ffmpegPath: '', ffmpegVersion: '' } }, installStepMs: 100 },
      { fakeClock: true },
    );
    const overlay = page.getByRole('dialog', { name: 'Motor kurulumu' });
    await expect.poll(() => overlay.locator('.dialog-list').innerText()).toBe('✓yt-dlp hazır\n×ffmpeg indirilecek\n✓JS çalışma zamanı hazır');
    // By role, so the label counts only when assistive technology is given it.
    const hint = overlay.getByRole('note', { name: 'İpucu: ffmpeg.exe dosyasını yazılımın olduğu klasörün içine atabilirsin.', exact: true });
    expect(await hint.getAttribute('title')).toBe('ffmpeg.exe dosyasını yazılımın olduğu klasörün içine atabilirsin.');
    expect(await page.locator('.engine-view').count()).toBe(1);
    await shot(page, 'setup-overlay');
    await page.clock.runFor(250);
    await expect.poll(() => overlay.locator('.dialog-detail').innerText()).toMatch(/^\d+\.\d MB \/ 97\.0 MB indirildi$/);
    await page.clock.runFor(1000);
    await expect.poll(() => overlay.locator('.dialog-headline').innerText()).toBe('Motorlar hazırlandı');
    await page.clock.runFor(800);
    await expect.poll(() => overlay.count()).toBe(0);
    expect(await page.locator('.download-view').count()).toBe(1);
    expect(await fake(page, 'fake.calls.map((c) => c.method).filter((m) => m.startsWith("Update"))')).toEqual(['UpdateFFmpeg']);
    expect(await text(page, '.download-view .chip')).toBe('Motor hazır');
    await page.context().close();
  });

  it('after a failed installation shows the error and "Tekrar dene" runs it again', async () => {
    const failure = 'ffmpeg release essentials indirilemedi: SHA-256 doğrulaması başarısız';
    const page = await openPage(
      h,
      { initialState: { engine: { ffmpegPath: '', ffmpegVersion: '' } }, installStepMs: 100, installErrors: { ffmpeg: failure } },
      { fakeClock: true },
    );
    const overlay = page.getByRole('dialog', { name: 'Motor kurulumu' });
    await page.clock.runFor(1000);
    await expect.poll(() => overlay.locator('.dialog-headline').innerText()).toBe('ffmpeg indirilemedi: indirilen dosya doğrulanamadı');
    expect(await overlay.locator('.dialog-detail').innerText()).toBe(failure);
    const retry = overlay.getByRole('button', { name: 'Tekrar dene' });
    expect(await retry.count()).toBe(1);
    await fake(page, '(fake.options.installErrors = {})');
    await retry.click();
    // At once, before the back end has said anything.
    expect(await overlay.getByRole('button', { name: 'Deneniyor...' }).count()).toBe(1);
    await page.clock.runFor(2000);
    await expect.poll(() => overlay.count()).toBe(0);
    expect(await fake(page, 'fake.callsOf("UpdateFFmpeg").length')).toBe(2);
    await page.context().close();
  });
});

describe('tools, advice and a silent site', () => {
  const nav = (page: Page, name: string) =>
    page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name }).click();

  it('the engine view lists three tools; each button says what it does and the notice what happened', async () => {
    const page = await openReady({
      installStepMs: 20,
      latestYtDlp: '2025.12.08',
      initialState: { engine: { jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false } },
    });
    await nav(page, 'Motor');
    const view = page.locator('.engine-view');
    expect(await view.locator('.tool-list').innerText()).toMatch(/^yt-dlp\s+2025\.06\.30\s+ffmpeg\s+.+\s+JS çalışma zamanı\s+kurulu değil\s+Klasör/);
    await shot(page, 'engine-three-tools-missing-runtime');

    await view.getByRole('button', { name: 'JS çalışma zamanını kur' }).click();
    await page.clock.runFor(2000);
    await expect.poll(() => text(page, '.notice')).toBe('JS çalışma zamanı hazır: 2.5.6');
    expect(await view.locator('.tool-list dd').nth(2).innerText()).toBe('2.5.6');
    await view.getByRole('button', { name: 'JS çalışma zamanını güncelle' }).click();
    await page.clock.runFor(500);
    await expect.poll(() => text(page, '.notice')).toBe('JS çalışma zamanı zaten güncel (2.5.6)');
    expect(await fake(page, 'fake.calls.map((c) => c.method).filter((m) => /JSRuntime/.test(m))')).toEqual(['UpdateJSRuntime', 'UpgradeJSRuntime']);

    await view.getByRole('button', { name: "yt-dlp'yi güncelle" }).click();
    await page.clock.runFor(500);
    await expect.poll(() => text(page, '.notice')).toBe('yt-dlp güncellendi: 2025.06.30 → 2025.12.08');
    expect(await view.locator('.tool-list dd').first().innerText()).toBe('2025.12.08');
    expect(await fake(page, 'fake.callsOf("UpdateYTDLP").length')).toBe(0);
    await page.locator('.setup-dialog').waitFor({ state: 'detached' });
    await shot(page, 'engine-three-tools');
    await page.context().close();
  });

  it('an old yt-dlp is said on the download view and the engine view, and one click updates it', async () => {
    const page = await openReady({
      installStepMs: 20,
      latestYtDlp: '2025.12.08',
      initialState: { engine: { ytDlpVersion: '2023.03.04', ytDlpOutdated: true, ytDlpAgeDays: 1383 } },
    });
    const stale = page.locator('.download-view .stale-notice');
    expect(await stale.locator('.stale-text').innerText()).toBe('yt-dlp güncel değil (2023.03.04, 1383 gün önce)');
    await shot(page, 'stale-notice');
    await nav(page, 'Motor');
    expect(await text(page, '.engine-view .stale-notice')).toBe('yt-dlp güncel değil (2023.03.04, 1383 gün önce)');
    await nav(page, 'İndir');
    await stale.getByRole('button', { name: "yt-dlp'yi güncelle" }).click();
    await page.clock.runFor(500);
    await expect.poll(() => stale.count()).toBe(0);
    expect(await text(page, '.notice')).toBe('yt-dlp güncellendi: 2023.03.04 → 2025.12.08');
    expect(await fake(page, 'fake.callsOf("UpgradeYTDLP").length')).toBe(1);
    await page.context().close();
  });

  it('a failure shows its error and advice as two lines, with the offered mend as a button', async () => {
    const page = await openReady({
      installStepMs: 20,
      latestYtDlp: '2025.12.08',
      initialState: { engine: { jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false } },
    });
    await page.fill('#url-input', LINK);
    await startButton(page).click();
    await page.clock.runFor(1);
    const message =
      'yt-dlp hata verdi: nsig extraction failed\nJavaScript çalışma zamanını kurup yt-dlp\'yi güncelleyin, sonra tekrar deneyin.';
    await fake(page, `fake.failJob(${JSON.stringify(message)}, "jsRuntime")`);
    const notice = page.locator('.notice');
    await expect.poll(() => notice.innerText()).toBe(message);
    const action = page.getByRole('button', { name: "Çalışma zamanını kur, yt-dlp'yi güncelle" });
    expect(await action.count()).toBe(1);
    expect(await notice.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    await page.locator('#url-input').blur();
    await shot(page, 'failure-advice');

    // Keyboard alone: the button is reachable and works with Enter.
    await action.focus();
    await page.keyboard.press('Enter');
    await page.clock.runFor(3000);
    await expect.poll(() => notice.innerText()).toBe('JS çalışma zamanı hazır: 2.5.6\nyt-dlp güncellendi: 2025.06.30 → 2025.12.08');
    expect(await action.count()).toBe(0);
    expect(await fake(page, 'fake.calls.map((c) => c.method).filter((m) => /^(Update|Upgrade)/.test(m))')).toEqual(['UpdateJSRuntime', 'UpgradeYTDLP']);
    await page.context().close();
  });

  it('a silent site: the wait and its time show, "İptal" works, the next progress clears it', async () => {
    const page = await openReady({});
    await page.fill('#url-input', LINK);
    await startButton(page).click();
    await page.clock.runFor(1);
    await fake(page, 'fake.progress({ percent: 12, speed: "1.0MiB/s", eta: "00:40", currentFile: "Video.f137.mp4", stage: "Video indiriliyor" })');
    await fake(page, 'fake.progress({ percent: 12, waitingSeconds: 65 })');
    const waiting = page.locator('.progress-zone .waiting-line');
    await expect.poll(() => waiting.innerText()).toBe('Site yanıt vermiyor, bekleniyor (1 dk 5 sn)');
    // Told once through the polite live region, not again at every new second.
    expect(await page.getByRole('status').filter({ hasText: 'Site yanıt vermiyor, bekleniyor' }).count()).toBe(1);
    await page.locator('#url-input').blur();
    await shot(page, 'waiting-on-site');
    await fake(page, 'fake.progress({ percent: 13, waitingSeconds: 0 })');
    await expect.poll(() => waiting.count()).toBe(0);
    await fake(page, 'fake.progress({ percent: 13, waitingSeconds: 70 })');
    await page.getByRole('button', { name: 'İptal', exact: true }).click();
    await page.clock.runFor(1);
    await expect.poll(() => text(page, '.notice')).toBe('İndirme iptal edildi');
    expect(await waiting.count()).toBe(0);
    await page.context().close();
  });

  it('first run offline: a Turkish headline over the detail; the title bar and Escape stay free', async () => {
    const page = await openPage(h, {
      installStepMs: 20,
      initialState: {
        engine: { ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '', jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false },
      },
      installErrors: { 'yt-dlp': 'GET https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS: Could not resolve host: github.com' },
    });
    const overlay = page.getByRole('dialog', { name: 'Motor kurulumu' });
    await expect.poll(() => overlay.locator('.dialog-headline').innerText()).toBe('yt-dlp indirilemedi: internet bağlantısı yok');
    expect(await overlay.locator('.dialog-detail').innerText()).toBe(
      'GET https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS: Could not resolve host: github.com',
    );
    await shot(page, 'setup-overlay-failed');
    // The overlay leaves the title bar uncovered and usable.
    const close = page.getByRole('button', { name: 'Kapat' });
    const box = (await close.boundingBox())!;
    expect(await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.titlebar') !== null, [box.x + box.width / 2, box.y + box.height / 2])).toBe(true);
    await page.getByRole('button', { name: 'Küçült' }).click();
    await close.click();
    expect(await fake(page, 'fake.windowOps.filter((op) => !op.startsWith("size"))')).toEqual(['minimise', 'quit']);
    // Escape: the overlay goes and the page under it works.
    await page.keyboard.press('Escape');
    await expect.poll(() => overlay.count()).toBe(0);
    expect(await page.locator('.workspace').getAttribute('inert')).toBeNull();
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'İndir' }).click();
    await page.locator('#url-input').fill(LINK);
    expect(await page.locator('#url-input').inputValue()).toBe(LINK);
    await page.context().close();
  });

  it('a runtime that cannot be fetched on the first run stops nothing: a notice, and the download path open', async () => {
    const page = await openPage(
      h,
      {
        installStepMs: 20,
        initialState: {
          engine: { ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '', jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false },
        },
        installErrors: { deno: 'GET https://dl.deno.land/release/v2.5.6/deno-x86_64-pc-windows-msvc.zip: the operation timed out' },
      },
      { fakeClock: true },
    );
    for (let i = 0; i < 10; i++) await page.clock.runFor(500);
    await expect.poll(() => page.locator('.setup-dialog').count()).toBe(0);
    expect(await text(page, '.notice')).toBe(
      'JS çalışma zamanı indirilemedi: bağlantı zaman aşımına uğradı\nGET https://dl.deno.land/release/v2.5.6/deno-x86_64-pc-windows-msvc.zip: the operation timed out',
    );
    expect(await text(page, '.download-view .chip')).toBe('Motor hazır');
    await page.fill('#url-input', LINK);
    expect(await startButton(page).isEnabled()).toBe(true);
    await page.locator('#url-input').blur();
    await shot(page, 'runtime-failed-first-run');
    await page.context().close();
  });
});

describe('updates and themes', () => {
  const mandatory: FakeOptions = {
    initialState: {
      update: {
        latestVersion: '1.1.0',
        updateAvailable: true,
        updateRequired: true,
        canRun: false,
        title: '',
        message: 'Yeni sürüm mevcut: 1.1.0. Devam etmek için güncelleme yapılmalıdır.',
      },
    },
    installUpdateError: 'paket doğrulaması başarısız: beklenen ab12, gelen cd34',
    installStepMs: 50,
  };

  it('a mandatory update covers the page; a failed install shows its error; "Çıkış" quits', async () => {
    const page = await openPage(h, mandatory);
    const dialog = page.getByRole('dialog', { name: 'Zorunlu güncelleme' });
    await expect.poll(() => dialog.count()).toBe(1);
    expect(await dialog.locator('h2').innerText()).toBe('Zorunlu güncelleme gerekli');
    expect(await dialog.locator('.dialog-list').innerText()).toBe('×Mevcut sürüm 1.0.1\n✓Gerekli sürüm 1.1.0');
    expect(await page.locator('.setup-dialog').count()).toBe(0);
    await shot(page, 'mandatory-update');

    await dialog.getByRole('button', { name: 'Güncelle' }).click();
    await expect.poll(() => dialog.locator('.dialog-detail').innerText()).toBe(mandatory.installUpdateError);
    expect(await dialog.locator('.dialog-detail').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 93, 87)');
    expect(await dialog.getByRole('button', { name: 'Güncelle' }).isEnabled()).toBe(true);
    await shot(page, 'mandatory-update-failed');

    await dialog.getByRole('button', { name: 'Çıkış' }).click();
    expect(await fake(page, 'fake.quitCalled')).toBe(true);
    await page.context().close();
  });

  it('a successful install from the dialog shows its progress and ends the application', async () => {
    const page = await openPage(h, { ...mandatory, installUpdateError: undefined });
    const dialog = page.getByRole('dialog', { name: 'Zorunlu güncelleme' });
    await dialog.getByRole('button', { name: 'Güncelle' }).click();
    await expect.poll(() => dialog.locator('.dialog-headline').innerText()).toBe('Güncelleme hazırlanıyor');
    expect(await dialog.getByRole('button', { name: 'Çıkış' }).isDisabled()).toBe(true);
    await expect.poll(() => fake(page, 'fake.quitCalled')).toBe(true);
    expect(await dialog.locator('.percent').innerText()).toBe('98%');
    await page.context().close();
  });

  it('a theme change recolours the page at once and is saved', async () => {
    const page = await openReady({});
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Ayarlar' }).click();
    const cards = page.getByRole('group', { name: 'Tema seçimi' });
    await cards.getByRole('button', { name: /Turuncu İmza/ }).click();
    expect(await page.locator('.app-shell').getAttribute('class')).toContain('theme-ember');
    expect(await page.locator('.app-shell').evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 250, 242)');
    await expect.poll(() => fake(page, 'fake.settings.theme')).toBe('ember');
    await shot(page, 'settings-ember');
    await page.context().close();
  });

  // Each theme's text colour, the top of its background and its accent (the selected format,
  // dark enough under white text to read).
  it.each([
    { theme: 'dark', text: 'rgb(237, 246, 255)', background: 'rgb(7, 12, 20)', ready: '#070c14', accent: 'rgb(18, 115, 204)' },
    { theme: 'light', text: 'rgb(20, 32, 51)', background: 'rgb(246, 248, 251)', ready: '#f6f8fb', accent: 'rgb(18, 115, 204)' },
    { theme: 'ember', text: 'rgb(255, 250, 242)', background: 'rgb(8, 8, 8)', ready: '#080808', accent: 'rgb(255, 138, 29)' },
  ])('download view in the $theme theme', async ({ theme, text: textColour, background, ready, accent }) => {
    const page = await openReady({ initialState: { settings: { theme } }, clipboard: LINK });
    expect(await page.locator('html').getAttribute('data-clipwell-ready')).toBe(ready);
    const shell = page.locator('.app-shell');
    expect(await shell.evaluate((el) => getComputedStyle(el).color)).toBe(textColour);
    expect(await shell.evaluate((el) => getComputedStyle(el).backgroundImage)).toContain(background);
    expect(
      await page.locator('.format-button.selected').evaluate((el) => getComputedStyle(el).backgroundColor),
    ).toBe(accent);
    await expect.poll(() => page.locator('#url-input').inputValue()).toBe(LINK);
    await startButton(page).click();
    await page.clock.runFor(1);
    await page.locator('#url-input').blur();
    await fake(page, 'fake.progress({ percent: 37.4, speed: "2.40MiB/s", eta: "00:12", currentFile: "Örnek video.f137.mp4", stage: "Video indiriliyor" })');
    await expect.poll(() => text(page, '.percent')).toBe('37%');
    await page.clock.runFor(500);
    await shot(page, `download-${theme}`);
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Hakkında' }).click();
    await shot(page, `about-${theme}`);
    await page.context().close();
  });
});

describe('download options and Ayarlar', () => {
  const toggle = (page: Page) => page.getByRole('button', { name: 'Seçenekler' });
  const summary = (page: Page) => text(page, '#options-summary');
  const region = (page: Page) => page.getByRole('region', { name: 'Bu indirmenin seçenekleri' });
  const focused = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLInputElement | null;
      return el?.id || el?.labels?.[0]?.textContent?.trim() || el?.textContent?.trim() || '';
    });
  const lastRequest = (page: Page) => fake<Record<string, unknown>>(page, 'fake.callsOf("StartDownload").at(-1)[0]');
  const tall = `size ${WINDOW_WITHOUT_PANEL.width}x${WINDOW_WITHOUT_PANEL.height + WINDOW_OPTIONS_HEIGHT}`;

  it('by keyboard: open, choose, download with the choices; a bad range is refused; closed, Ayarlar\'s apply again', async () => {
    const page = await openReady({});
    await page.fill('#url-input', LINK);
    expect(await toggle(page).getAttribute('aria-expanded')).toBe('false');
    expect(await region(page).count()).toBe(0);
    expect(await summary(page)).toBe('Ayarlar: En iyi · Altyazı yok');
    // The summary is the button's description, so it is heard with it.
    expect(await toggle(page).getAttribute('aria-describedby')).toBe('options-summary');

    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('▸ Seçenekler');
    await page.keyboard.press('Enter');
    expect(await toggle(page).getAttribute('aria-expanded')).toBe('true');
    expect(await region(page).isVisible()).toBe(true);
    await expect.poll(() => fake<string[]>(page, 'fake.windowOps.at(-1)')).toBe(tall);

    // In the order they are read: quality, subtitles, start, end.
    const order: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      order.push(await focused(page));
    }
    expect(order).toEqual(['choice-quality', 'Altyazılar', 'range-start', 'range-end']);
    await page.getByRole('combobox', { name: 'Kalite' }).selectOption({ label: '720p' });
    await page.getByRole('checkbox', { name: 'Altyazılar' }).press('Space');
    await page.getByRole('textbox', { name: 'Başlangıç' }).fill('0:02');
    await page.getByRole('textbox', { name: 'Bitiş' }).fill('0:05');
    expect(await summary(page)).toBe('Bu indirme: 720p · Altyazı: tr,en · 0:02–0:05');
    await startButton(page).click();
    await expect.poll(() => fake(page, 'fake.callsOf("StartDownload").length')).toBe(1);
    expect(await lastRequest(page)).toMatchObject({ url: LINK, quality: '720', subtitles: true, rangeStart: '0:02', rangeEnd: '0:05' });
    await fake(page, 'fake.finishJob()');

    await page.getByRole('textbox', { name: 'Bitiş' }).fill('0:01');
    await startButton(page).click();
    await expect.poll(() => text(page, '.notice')).toBe('bitiş zamanı (0:01) başlangıç zamanından (0:02) sonra olmalı');
    // A refusal reads as one, not as a download that stopped.
    expect(await text(page, '.progress-line')).toBe('Başlatılamadı - bitiş zamanı (0:01) başlangıç zamanından (0:02) sonra olmalı');

    await toggle(page).click();
    expect(await summary(page)).toBe('Ayarlar: En iyi · Altyazı yok');
    expect(await fake<string[]>(page, 'fake.windowOps.at(-1)')).toBe('size 680x430');
    await startButton(page).click();
    await expect.poll(() => fake(page, 'fake.callsOf("StartDownload").length')).toBe(3);
    expect(Object.keys(await lastRequest(page)).sort()).toEqual(['downloadDirectory', 'mode', 'quality', 'title', 'url']);
    await toggle(page).click();
    expect(await page.getByRole('textbox', { name: 'Başlangıç' }).inputValue()).toBe('');
    await page.context().close();
  });

  it('Ayarlar keeps the defaults; the download view says them, and audio says why quality is off', async () => {
    const page = await openReady({});
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Ayarlar' }).click();
    await page.getByRole('combobox', { name: 'Kalite' }).selectOption({ label: '1080p' });
    await page.getByRole('checkbox', { name: 'Uyumlu video (H.264/AAC)', exact: true }).check();
    await page.getByRole('combobox', { name: 'Ses biçimi' }).selectOption({ label: 'Opus' });
    await page.getByRole('checkbox', { name: 'Altyazılar', exact: true }).check();
    const languages = page.getByRole('textbox', { name: 'Altyazı dilleri' });
    await languages.fill(' tr, de ');
    await languages.press('Tab');
    expect(await languages.inputValue()).toBe('tr,de');
    await page.getByRole('checkbox', { name: 'Otomatik altyazılar', exact: true }).check();
    await page.getByRole('checkbox', { name: 'Kapak, bilgi ve bölümler', exact: true }).check();
    const parallel = page.getByRole('combobox', { name: 'Aynı anda indirme' });
    expect(await parallel.locator('option').allInnerTexts()).toEqual(['1', '2', '3']);
    await parallel.selectOption('2');
    await expect
      .poll(() => fake(page, 'fake.settings'))
      .toMatchObject({ quality: '1080', preferCompatible: true, audioFormat: 'opus', subtitles: true, subtitleLanguages: 'tr,de', autoSubtitles: true, embedMetadata: true, parallelDownloads: 2 });
    await shot(page, 'settings-choices');

    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'İndir' }).click();
    expect(await summary(page)).toBe('Ayarlar: 1080p · Altyazı: tr,de');
    // The sound button names the chosen format.
    expect(await page.locator('.format-button').allInnerTexts()).toEqual(['MP4', 'Opus']);
    await page.getByRole('button', { name: 'Opus' }).click();
    expect(await summary(page)).toBe('Ayarlar: Opus · Altyazı: tr,de');
    await toggle(page).click();
    const quality = page.getByRole('combobox', { name: 'Kalite' });
    expect(await quality.isDisabled()).toBe(true);
    const reason = await quality.getAttribute('aria-describedby');
    expect(await text(page, `#${reason}`)).toBe('Ses indirmesinde kalite uygulanmaz');
    expect(await quality.inputValue()).toBe('1080');
    expect(await page.getByRole('checkbox', { name: 'Altyazılar' }).isChecked()).toBe(true);
    await page.context().close();
  });

  it.each(['dark', 'light', 'ember'])('closed and open in the %s theme: whole in the window; no axe violation open and in Ayarlar', async (theme) => {
    const page = await openReady({ initialState: { settings: { theme } }, clipboard: LINK });
    await page.clock.resume();
    const fits = () => page.locator('.download-view').evaluate((el) => el.scrollHeight <= el.clientHeight);
    expect(await fits()).toBe(true);
    await shot(page, `options-closed-${theme}`);
    await toggle(page).click();
    // The window grows as the host is asked to; the view then shows every row without scrolling.
    await page.setViewportSize({ width: 680, height: 430 + WINDOW_OPTIONS_HEIGHT });
    await page.getByRole('textbox', { name: 'Başlangıç' }).fill('1:15');
    expect(await fits()).toBe(true);
    expect(await axeViolations(page)).toEqual([]);
    await shot(page, `options-open-${theme}`);
    await page.getByRole('navigation', { name: 'Sayfalar' }).getByRole('button', { name: 'Ayarlar' }).click();
    expect(await axeViolations(page)).toEqual([]);
    await page.context().close();
  });
});

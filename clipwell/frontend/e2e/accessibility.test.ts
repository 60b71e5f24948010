// Everyone can use the page: axe-core in every view and theme, the keyboard's order and focus,
// and widths from a phone's to a wide screen's.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ARTIFACTS, fake, openPage, startHarness, type Harness } from './harness';
import { axeViolations } from './axe';
import type { FakeOptions } from '../src/fake/fakeBackend';
import { everyStateList } from '../src/testing/records';

let h: Harness;

beforeAll(async () => {
  h = await startHarness();
});

afterAll(async () => {
  await h?.close();
});

const LINK = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ';
const LIST = 'https://www.youtube.com/playlist?list=PLdemo';
const THEMES = ['light', 'dark', 'ember'] as const;

async function shot(page: Page, name: string) {
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${ARTIFACTS}/${name}.png` });
}

/** The page, ready, with the start-up check done (on the real clock: axe needs its timers). */
async function openReady(theme: string, options: FakeOptions = {}, viewport?: { width: number; height: number }) {
  const page = await openPage(
    h,
    { jobs: 'manual', analyseDelayMs: 0, ...options, initialState: { ...options.initialState, settings: { theme } } },
    { viewport },
  );
  await expect.poll(() => page.locator('.download-view').count()).toBe(1);
  await expect.poll(() => page.locator('.setup-dialog').count()).toBe(0);
  return page;
}

const rail = (page: Page) => page.getByRole('navigation', { name: 'Sayfalar' });

describe.each(THEMES)('axe-core in the %s theme', (theme) => {
  it('finds nothing in the download view, idle and downloading, nor with the playlist panel', async () => {
    const page = await openReady(theme, { clipboard: LINK });
    await expect.poll(() => page.locator('#url-input').inputValue()).toBe(LINK);
    expect(await axeViolations(page)).toEqual([]);
    await page.locator('.start-button').click();
    await fake(page, "fake.progress({ percent: 42, speed: '1.2MiB/s', eta: '00:05', stage: 'Video indiriliyor' })");
    await expect.poll(() => page.locator('.percent').first().innerText()).toBe('42%');
    expect(await axeViolations(page)).toEqual([]);
    await fake(page, 'fake.finishJob()');
    await page.locator('#url-input').fill(LIST);
    await expect.poll(() => page.locator('.playlist-row').count()).toBeGreaterThan(0);
    expect(await axeViolations(page)).toEqual([]);
    await page.context().close();
  });

  it('finds nothing in the engine, settings and about views', async () => {
    const page = await openReady(theme);
    for (const view of ['Motor', 'Ayarlar', 'Hakkında']) {
      await rail(page).getByRole('button', { name: view }).click();
      expect(await axeViolations(page), view).toEqual([]);
    }
    await page.context().close();
  });

  it('finds nothing in the about view of a package-managed program', async () => {
    const page = await openReady(theme, { initialState: { packageManaged: true } });
    await rail(page).getByRole('button', { name: 'Hakkında' }).click();
    await expect.poll(() => page.locator('.update-status').count()).toBe(1);
    expect(await axeViolations(page)).toEqual([]);
    await page.context().close();
  });

  it('finds nothing in the update dialog and the set-up overlay', async () => {
    const update = await openPage(h, {
      initialState: {
        settings: { theme },
        update: { latestVersion: '1.1.0', updateAvailable: true, updateRequired: true, canRun: false, title: '', message: 'Yeni sürüm mevcut: 1.1.0.' },
      },
    });
    await expect.poll(() => update.getByRole('dialog', { name: 'Zorunlu güncelleme' }).count()).toBe(1);
    expect(await axeViolations(update)).toEqual([]);
    await update.context().close();

    const setup = await openPage(
      h,
      { initialState: { settings: { theme }, engine: { ffmpegPath: '', ffmpegVersion: '' } }, installStepMs: 60_000 },
    );
    await expect.poll(() => setup.locator('.setup-dialog').count()).toBe(1);
    expect(await axeViolations(setup)).toEqual([]);
    await setup.context().close();
  });
});

/** A kept list with an item in each state the list shows. */
const EVERY_STATE = everyStateList();

describe.each(THEMES)('the download list in the %s theme', (theme) => {
  it('finds nothing with an item in every state (in the dark theme in browser mode too)', async () => {
    for (const windowless of theme === 'dark' ? [false, true] : [false]) {
      const page = await openReady(theme, { list: EVERY_STATE, windowless }, { width: 680, height: 1000 });
      const list = page.getByRole('list', { name: 'İndirme listesi' });
      await expect.poll(() => list.getByRole('listitem').count()).toBe(EVERY_STATE.length);
      expect(await list.locator('.item-state').allInnerTexts()).toEqual(['Tamamlandı', 'Başarısız', 'İndiriliyor', 'İşleniyor', 'Duraklatıldı', 'Bekliyor', 'İptal edildi']);
      // Each progress bar and each button has a name of its own.
      const bar = list.getByRole('progressbar', { name: 'İlerleme: Ders kaydı' });
      expect(await bar.count()).toBe(1);
      expect(await bar.getAttribute('aria-valuenow')).toBe('62');
      expect(await list.getByRole('button', { name: 'Sürdür: Ders kaydı' }).count()).toBe(1);
      expect(await list.getByRole('button', { name: 'Duraklat: https://www.youtube.com/watch?v=wai' }).count()).toBe(1);
      expect(await list.getByRole('button', { name: 'Dosyayı aç: Kapaklı klip' }).count()).toBe(windowless ? 0 : 1);
      expect(await axeViolations(page)).toEqual([]);
      await page.locator('#url-input').blur();
      await page.locator('.download-list').scrollIntoViewIfNeeded();
      await shot(page, `download-list-${theme}${windowless ? '-browser' : ''}`);
      await page.context().close();
    }
  });
});

/** The accessible name of the focused element, and whether its focus ring shows. */
function focused(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return null;
    const style = getComputedStyle(el);
    const label = el.getAttribute('aria-label') ?? (el.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : null);
    const shown = el.cloneNode(true) as HTMLElement;
    for (const hidden of shown.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
    return {
      name: (label ?? shown.textContent ?? '').trim(),
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 ? style.outlineColor : 'none',
    };
  });
}

/**
 * Every stop of Tab in order, from the document's first: the round from the link field until
 * Tab comes back to it, turned to start where the document's first focusable control is.
 */
async function tabStops(page: Page) {
  await page.locator('#url-input').focus();
  const round = [(await focused(page))!];
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    if (!now) continue; // past the end, before it starts over
    if (now.name === round[0].name) break;
    round.push(now);
  }
  expect(await page.locator('[tabindex]:not([tabindex="0"]):not([tabindex="-1"])').count()).toBe(0);
  const first = await page
    .locator('button:enabled, input:enabled, select:enabled, textarea:enabled, a[href], [tabindex="0"]')
    .first()
    .evaluate((el) => (el.getAttribute('aria-label') ?? el.textContent ?? '').trim());
  const at = round.findIndex((s) => s.name === first);
  return [...round.slice(at), ...round.slice(0, at)];
}

describe('keyboard', () => {
  // The ring's colour in each theme: plainly apart from the view's background.
  it.each([
    { theme: 'light', ring: 'rgb(11, 92, 173)' },
    { theme: 'dark', ring: 'rgb(108, 196, 255)' },
    { theme: 'ember', ring: 'rgb(255, 177, 93)' },
  ])('the rail, then the view, then the window buttons, each with its ring, in the $theme theme', async ({ theme, ring }) => {
    const page = await openReady(theme, { clipboard: LINK });
    await expect.poll(() => page.locator('#url-input').inputValue()).toBe(LINK);
    const stops = await tabStops(page);
    expect(stops.map((s) => s.name)).toEqual([
      'İndir',
      'Motor',
      'Ayarlar',
      'Hakkında',
      'URL',
      'Yapıştır',
      'Seçenekler',
      'MP4',
      'MP3',
      'Başlat',
      'Klasör',
      'Seç',
      'Küçült',
      'Kapat',
    ]);
    expect(stops.filter((s) => s.ring !== ring)).toEqual([]);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await shot(page, `focus-${theme}`);
    await page.context().close();
  });

  it('Enter in the link field starts the download', async () => {
    const page = await openReady('dark');
    await page.locator('#url-input').focus();
    await page.keyboard.type(LINK);
    await page.keyboard.press('Enter');
    await expect.poll(() => fake(page, 'fake.callsOf("StartDownload").length')).toBe(1);
    expect(await fake(page, 'fake.callsOf("StartDownload")[0][0].url')).toBe(LINK);
    await page.context().close();
  });
});

describe('widths from a phone to a wide screen (browser mode)', () => {
  /** Anything wider than the page, and every button, field and link not wholly inside it. */
  function overflow(page: Page) {
    return page.evaluate(() => {
      const cut: string[] = [];
      const scroller = document.scrollingElement ?? document.documentElement;
      if (scroller.scrollWidth > window.innerWidth) cut.push(`page ${scroller.scrollWidth} > ${window.innerWidth}`);
      for (const el of document.querySelectorAll<HTMLElement>('button, input, select, a, [role="status"] > *')) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const name = (el.getAttribute('aria-label') ?? el.textContent ?? el.id).trim();
        if (r.left < 0 || r.right > window.innerWidth + 0.5) cut.push(`${name}: ${Math.round(r.left)}..${Math.round(r.right)}`);
        // Inside every box that clips it (its scrolling parents scroll it into view).
        for (let p = el.parentElement; p; p = p.parentElement) {
          const s = getComputedStyle(p);
          if (s.overflowX === 'visible' || s.overflowX === 'auto' || s.overflowX === 'scroll') continue;
          const q = p.getBoundingClientRect();
          if (r.left < q.left - 0.5 || r.right > q.right + 0.5) {
            cut.push(`${name}: cut by ${p.className}`);
            break;
          }
        }
      }
      return cut;
    });
  }

  it.each([360, 680, 1280])('%i px: no horizontal scroll, every control whole; no window buttons', async (width) => {
    // With a kept list, so its rows are measured too (none waiting: this test's link runs at once).
    const list = EVERY_STATE.filter((i) => i.state !== 'waiting');
    const page = await openReady('dark', { clipboard: LINK, windowless: true, playlists: {}, list }, { width, height: 640 });
    await expect.poll(() => page.locator('#url-input').inputValue()).toBe(LINK);
    expect(await page.getByRole('button', { name: 'Kapat' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Küçült' }).count()).toBe(0);
    await page.locator('.start-button').click();
    await fake(page, "fake.progress({ percent: 42, speed: '1.2MiB/s', eta: '00:05', stage: 'Video indiriliyor' })");
    expect(await overflow(page)).toEqual([]);
    expect(await page.getByRole('button', { name: 'İptal', exact: true }).isEnabled()).toBe(true);
    await shot(page, `width-${width}`);
    await page.getByRole('button', { name: 'Seçenekler' }).click();
    expect(await overflow(page)).toEqual([]);
    await shot(page, `width-${width}-options`);
    await page.getByRole('button', { name: 'Seçenekler' }).click();
    await fake(page, 'fake.finishJob()');
    await page.locator('#url-input').fill(LIST);
    await expect.poll(() => page.locator('.playlist-row').count()).toBeGreaterThan(0);
    expect(await overflow(page)).toEqual([]);
    await shot(page, `width-${width}-playlist`);
    for (const view of ['Motor', 'Ayarlar', 'Hakkında']) {
      await rail(page).getByRole('button', { name: view }).click();
      expect(await overflow(page), view).toEqual([]);
    }
    await page.context().close();
  });
});

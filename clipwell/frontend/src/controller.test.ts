import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageController } from './controller.svelte';
import { DEFAULT_SETTINGS } from './features/settings.svelte';
import { canStart, elapsedText, progressLine } from './features/downloads.svelte';
import { failureReason, staleText, toolFileName } from './features/tools.svelte';
import { choicesSummary } from './features/options.svelte';
import { RANGE_ON_PLAYLIST, WINDOW_OPTIONS_HEIGHT } from './constants';
import { deferred, mockHost, type MockHost } from './testing/mockHost';
import { initialState, readyEngine, runnableUpdate, savedSettings } from './testing/records';
import type { InitialState, PlaylistItem } from './types';
import type { ConnectivityEnv } from './connectivity';

const tick = () => vi.advanceTimersByTimeAsync(0);

/** The events the page hears. */
const SUBSCRIBED_EVENTS = [
  'download:started',
  'download:progress',
  'download:finished',
  'download:failed',
  'engine:progress',
  'update:progress',
] as const;

async function started(state: InitialState | (() => unknown) = initialState(), host = mockHost()) {
  host.handlers.GetInitialState ??= typeof state === 'function' ? state : () => state;
  host.handlers.GetEngineStatus ??= () => readyEngine();
  const c = new PageController({ host });
  await c.start();
  await tick();
  return { c, host };
}

const items = (n: number): PlaylistItem[] =>
  Array.from({ length: n }, (_, i) => ({
    id: `v${i + 1}`,
    title: `Parça ${i + 1}`,
    url: `https://www.youtube.com/watch?v=v${i + 1}`,
    selected: true,
  }));

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('derived values', () => {
  const base = {
    urlText: 'https://www.youtube.com/watch?v=x',
    downloadDirectory: 'C:\\dl',
    downloading: false,
    analysing: false,
    engine: null,
    update: null,
  };
  it.each([
    ['everything in place, statuses unknown', {}, true],
    ['blank link', { urlText: '   ' }, false],
    ['no folder (before the initial state)', { downloadDirectory: '' }, false],
    ['already downloading', { downloading: true }, false],
    ['analysis running', { analysing: true }, false],
    ['engine not ready', { engine: readyEngine({ ready: false }) }, false],
    ['engine ready', { engine: readyEngine() }, true],
    ['update forbids running', { update: runnableUpdate({ canRun: false }) }, false],
  ])('can start: %s', (_name, over, expected) => {
    expect(canStart({ ...base, ...over })).toBe(expected);
  });

  const idle = { queueTotal: 0, queuePosition: 0, fileText: 'Hazır', stageText: 'Bekliyor', speedText: 'Bekliyor', etaText: '-' };
  it.each([
    ['initial', idle, 'Bekliyor - Hazır'],
    ['speed and eta', { ...idle, stageText: 'Video indiriliyor', fileText: 'a.mp4', speedText: '1.2MiB/s', etaText: '00:31' }, 'Video indiriliyor - a.mp4 - 1.2MiB/s - 00:31'],
    ['empty speed, eta kept', { ...idle, speedText: '', etaText: '00:05' }, 'Bekliyor - Hazır - 00:05'],
    ['queue ignores speed and eta', { ...idle, queueTotal: 5, queuePosition: 2, fileText: 'İkinci', stageText: 'Video indiriliyor', speedText: '3MiB/s', etaText: '00:09' }, '2/5 - İkinci - Video indiriliyor'],
  ])('progress line: %s', (_name, state, expected) => {
    expect(progressLine(state)).toBe(expected);
  });
});

describe('start-up', () => {
  it('a rejected initial state shows its text and keeps the page defaults', async () => {
    const host = mockHost();
    host.clipboard = vi.fn(async () => 'https://www.youtube.com/watch?v=abc');
    const { c } = await started(() => {
      throw 'open settings.json: erişim engellendi';
    }, host);
    expect(c.notice).toBe('open settings.json: erişim engellendi');
    expect(c.settings).toEqual(DEFAULT_SETTINGS);
    expect(c.overlayShown).toBe(false);
    expect(host.clipboard).not.toHaveBeenCalled();
    // Sizing and subscriptions do not wait for the answer.
    expect(host.ops).toEqual(['size 680x430']);
    for (const e of SUBSCRIBED_EVENTS) expect(host.listenerCount(e)).toBe(1);
    expect(host.listenerCount('download:log')).toBe(0);
    // With a link and a folder the start button may still act.
    c.setUrl('https://www.youtube.com/watch?v=abc');
    c.saveSettings({ ...c.settings, downloadDirectory: 'C:\\dl' });
    expect(c.canStart).toBe(true);
  });

  it.each([
    [{ message: 'Yeni sürüm mevcut: 1.2.0. Devam etmek için güncelleme yapılmalıdır.' }, 'Yeni sürüm mevcut: 1.2.0. Devam etmek için güncelleme yapılmalıdır.'],
    [{ errorMessage: 'Güncelleme sunucusuna ulaşılamadı: HTTP 500' }, 'Güncelleme sunucusuna ulaşılamadı: HTTP 500'],
    [{}, 'Güncelleme gerekli'],
  ])('an update that forbids running stops the start-up (%#)', async (texts, notice) => {
    const host = mockHost();
    host.clipboard = vi.fn(async () => 'https://youtu.be/abc');
    const { c } = await started(initialState({ update: runnableUpdate({ canRun: false, updateRequired: true, ...texts }) }), host);
    expect(c.notice).toBe(notice);
    expect(c.updateDialogShown).toBe(true);
    expect(c.overlayShown).toBe(false);
    expect(host.clipboard).not.toHaveBeenCalled();
  });

  it('a failed update check is noticed and the tool check still runs', async () => {
    const missing = readyEngine({ ffmpegPath: '', ready: false });
    const { c } = await started(
      initialState({ engine: missing, update: runnableUpdate({ checkFailed: true, errorMessage: 'Güncelleme sunucusuna ulaşılamadı: timeout' }) }),
    );
    expect(c.notice).toBe('Güncelleme sunucusuna ulaşılamadı: timeout');
    expect(c.overlayShown).toBe(true);
  });

  it('nothing is marked ready before the answer; with the tools there the ready view comes whole, with no overlay', async () => {
    const answer = deferred<InitialState>();
    const host = mockHost({ GetInitialState: () => answer.promise });
    const c = new PageController({ host });
    const starting = c.start();
    await tick();
    expect(c.initialised).toBe(false);
    answer.resolve(initialState());
    await starting;
    expect([c.initialised, c.view, c.overlayShown, c.settings.downloadDirectory, c.engine?.ready]).toEqual([
      true,
      'download',
      false,
      'C:\\Users\\demo\\Documents\\Velantra Download',
      true,
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(c.overlayShown).toBe(false);
    expect(host.callsOf('GetEngineStatus')).toEqual([]);
  });

  it.each([
    ['a video link is taken at start', true, 'https://www.youtube.com/watch?v=abc', 'https://www.youtube.com/watch?v=abc'],
    ['a short link is taken at start', true, '  https://youtu.be/abc \n', 'https://youtu.be/abc'],
    ['another site is not taken at start', true, 'https://example.org/video', ''],
    ['nothing is read when the setting is off', false, 'https://www.youtube.com/watch?v=abc', ''],
  ])('clipboard: %s', async (_name, auto, clip, expected) => {
    const host = mockHost();
    host.clipboard = async () => clip;
    const { c } = await started(initialState({ settings: savedSettings({ autoPasteClipboard: auto }) }), host);
    expect(c.urlText).toBe(expected);
  });

  it('"Yapıştır" takes any text and shows a reading failure; the automatic read stays silent', async () => {
    const host = mockHost();
    host.clipboard = async () => {
      throw 'pano okunamadı';
    };
    const { c } = await started(initialState({ settings: savedSettings({ autoPasteClipboard: true }) }), host);
    expect(c.notice).toBe('');
    await c.readClipboard(true);
    expect(c.notice).toBe('pano okunamadı');
    host.clipboard = async () => 'https://example.org/video';
    await c.readClipboard(true);
    expect(c.urlText).toBe('https://example.org/video');
    expect(c.notice).toBe('');
  });
});

describe('playlist', () => {
  const LIST = 'https://www.youtube.com/playlist?list=PL1';

  it('analyses 500 ms after the last change, widens the window, and shrinks it again without "list="', async () => {
    const host = mockHost({ AnalyzePlaylist: () => ({ title: 'Liste', items: items(2) }) });
    const { c } = await started(initialState(), host);
    host.ops.length = 0;
    c.setUrl(LIST.slice(0, -1));
    await vi.advanceTimersByTimeAsync(400);
    c.setUrl(LIST);
    await vi.advanceTimersByTimeAsync(499);
    expect(host.callsOf('AnalyzePlaylist')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf('AnalyzePlaylist')).toEqual([[LIST]]);
    expect(host.ops).toEqual(['size 960x460', 'centre']);
    expect(c.playlistTitle).toBe('Liste');
    expect(c.startLabel).toBe('Seçilen (2)');

    c.setUrl('https://www.youtube.com/watch?v=abc');
    expect(c.entries).toEqual([]);
    expect(c.playlistTitle).toBe('');
    expect(host.ops.slice(2)).toEqual(['size 680x430']);
  });

  it('a rejected analysis shows its text and leaves no list; an empty title reads "Oynatma listesi"', async () => {
    const host = mockHost({ AnalyzePlaylist: () => { throw 'playlist okunamadı: ERROR: private'; } });
    const { c } = await started(initialState(), host);
    c.setUrl(LIST);
    await vi.advanceTimersByTimeAsync(500);
    expect(c.notice).toBe('playlist okunamadı: ERROR: private');
    expect(c.entries).toEqual([]);
    expect(c.analysing).toBe(false);

    host.handlers.AnalyzePlaylist = () => ({ title: '', items: null });
    c.setUrl(LIST + '&x=1');
    await vi.advanceTimersByTimeAsync(500);
    expect(c.playlistTitle).toBe('Oynatma listesi');
    expect(c.notice).toBe('');
  });

  it('a change during an analysis starts no second one; a link typed while downloading waits', async () => {
    const answer = deferred<unknown>();
    const host = mockHost({ AnalyzePlaylist: () => answer.promise, StartDownload: () => 'job-1' });
    const { c } = await started(initialState(), host);
    c.setUrl(LIST);
    await vi.advanceTimersByTimeAsync(500);
    expect(c.playlistTitle).toBe('Playlist okunuyor');
    c.setUrl(LIST + '2');
    await vi.advanceTimersByTimeAsync(600);
    answer.resolve({ title: 'İlk', items: items(1) });
    await tick();
    expect(host.callsOf('AnalyzePlaylist')).toHaveLength(1);
    expect(c.playlistTitle).toBe('İlk');

    c.selectAll(false);
    await c.startClicked();
    expect(c.downloading).toBe(true);
    c.setUrl(LIST + '3');
    await vi.advanceTimersByTimeAsync(600);
    expect(host.callsOf('AnalyzePlaylist')).toHaveLength(1);
  });

  it('dismissing hides the panel and shrinks the window; another view does the same until coming back', async () => {
    const host = mockHost({ AnalyzePlaylist: () => ({ title: 'L', items: items(1) }) });
    const { c } = await started(initialState(), host);
    c.setUrl(LIST);
    await vi.advanceTimersByTimeAsync(500);
    expect(c.panelShown).toBe(true);
    host.ops.length = 0;
    c.dismissPanel();
    expect(c.panelShown).toBe(false);
    c.showPanel();
    c.setView('settings');
    expect(c.panelShown).toBe(false);
    c.setView('download');
    expect(host.ops).toEqual(['size 680x430', 'size 960x460', 'centre', 'size 680x430', 'size 960x460', 'centre']);
  });
});

describe('downloads and the queue', () => {
  async function withList(n: number, host: MockHost) {
    host.handlers.AnalyzePlaylist ??= () => ({ title: 'L', items: items(n) });
    const r = await started(initialState(), host);
    r.c.setUrl('https://www.youtube.com/playlist?list=PL1');
    await vi.advanceTimersByTimeAsync(500);
    return r;
  }

  it('a single download sends the link as typed and keeps the job id; a refusal ends the run', async () => {
    const host = mockHost({ StartDownload: () => 'job-7' });
    const { c } = await started(initialState(), host);
    c.setUrl('  https://www.youtube.com/watch?v=abc ');
    await c.startClicked();
    expect(host.callsOf('StartDownload')).toEqual([
      [{ url: '  https://www.youtube.com/watch?v=abc ', downloadDirectory: 'C:\\Users\\demo\\Documents\\Velantra Download', mode: 'video', quality: 'best', title: '' }],
    ]);
    expect(c.jobId).toBe('job-7');
    expect(c.startLabel).toBe('İndiriliyor');
    expect(c.progressLine).toBe('Başlatılıyor - Komut hazırlanıyor - Başlıyor');

    host.emit('download:finished', { jobId: 'job-7', success: true, message: 'İndirme tamamlandı' });
    host.handlers.StartDownload = () => {
      throw 'zaten aktif bir indirme var';
    };
    await c.startClicked();
    expect(c.notice).toBe('zaten aktif bir indirme var');
    expect(c.downloading).toBe(false);
    // A refused start does not go on claiming that it is starting.
    expect(c.progressLine).toBe('Durdu - İşlem durdu');
  });

  it('three entries: notices, stages and the 400 ms / 700 ms pauses', async () => {
    let n = 0;
    const host = mockHost({ StartDownload: () => `job-${++n}` });
    const { c } = await withList(3, host);
    await c.startClicked();
    expect(c.notice).toBe('3 video kuyruğa alındı');
    expect(c.stageText).toBe('Kuyruk 1/3');
    expect(c.progressLine).toBe('1/3 - Parça 1 - Kuyruk 1/3');
    expect(host.callsOf('StartDownload')[0][0]).toMatchObject({ url: 'https://www.youtube.com/watch?v=v1', title: 'Parça 1' });

    host.emit('download:started', { jobId: 'job-1', message: 'İndirme başladı' });
    expect(c.stageText).toBe('Hazırlanıyor');
    host.emit('download:finished', { jobId: 'job-1', success: true, message: 'İndirme tamamlandı' });
    await vi.advanceTimersByTimeAsync(399);
    expect(host.callsOf('StartDownload')).toHaveLength(1);
    // A mode change while the queue runs applies to the entries still to come.
    c.setMode('audio');
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf('StartDownload')[1][0]).toMatchObject({ title: 'Parça 2', mode: 'audio' });
    expect(c.stageText).toBe('Kuyruk 2/3');

    host.emit('download:failed', { jobId: 'job-2', success: false, message: 'exit status 1' });
    await vi.advanceTimersByTimeAsync(699);
    expect(host.callsOf('StartDownload')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.callsOf('StartDownload')).toHaveLength(3);

    host.emit('download:finished', { jobId: 'job-3', success: true, message: 'İndirme tamamlandı' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(c.downloading).toBe(false);
    expect(c.queueTotal).toBe(0);
    expect(c.notice).toBe('İndirme tamamlandı');
    expect(host.callsOf('StartDownload')).toHaveLength(3);
  });

  it('"İptal" in the pause between entries ends with "Kuyruk tamamlandı"', async () => {
    const host = mockHost({
      StartDownload: () => 'job-1',
      CancelDownload: ([id]) => {
        throw `download job not found: ${id}`;
      },
    });
    const { c } = await withList(3, host);
    await c.startClicked();
    await tick();
    host.emit('download:finished', { jobId: 'job-1', success: true, message: 'İndirme tamamlandı' });
    c.cancel();
    expect(host.callsOf('CancelDownload')).toEqual([['job-1']]);
    await vi.advanceTimersByTimeAsync(400);
    expect(c.notice).toBe('Kuyruk tamamlandı');
    expect(c.downloading).toBe(false);
    expect(host.callsOf('StartDownload')).toHaveLength(1);
  });

  it('a refused queue entry is skipped after 700 ms; a refused last entry ends the run', async () => {
    const host = mockHost({
      StartDownload: ([req]) => {
        if ((req as { title: string }).title !== 'Parça 2') throw 'indirme klasörü bulunamadı';
        return 'job-2';
      },
    });
    const { c } = await withList(2, host);
    await c.startClicked();
    await tick();
    expect(c.notice).toBe('indirme klasörü bulunamadı');
    await vi.advanceTimersByTimeAsync(699);
    expect(host.callsOf('StartDownload')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(c.jobId).toBe('job-2');
    host.emit('download:finished', { jobId: 'job-2', success: true, message: 'İndirme tamamlandı' });

    c.selectAll(false);
    c.toggleEntry(1);
    host.handlers.StartDownload = () => {
      throw 'zaten aktif bir indirme var';
    };
    await c.startClicked();
    await tick();
    expect(c.notice).toBe('zaten aktif bir indirme var');
    expect(c.downloading).toBe(false);
    expect(c.queueTotal).toBe(0);
  });

  it('with entries but none selected the start button downloads the URL box as one job', async () => {
    const host = mockHost({ StartDownload: () => 'job-1' });
    const { c } = await withList(2, host);
    c.selectAll(false);
    expect(c.startLabel).toBe('Seçilen (0)');
    await c.startClicked();
    expect(host.callsOf('StartDownload')).toEqual([
      [expect.objectContaining({ url: 'https://www.youtube.com/playlist?list=PL1', title: '' })],
    ]);
    expect(c.queueTotal).toBe(0);
  });

  it('progress events: percent held within 0..100, empty fields keep the previous texts', async () => {
    const { c, host } = await started();
    host.emit('download:progress', { jobId: 'j', percent: 40, speed: '1.2MiB/s', eta: '00:10', currentFile: 'a.mp4', stage: 'Video indiriliyor' });
    host.emit('download:progress', { jobId: 'j', percent: 130, eta: '', currentFile: '', stage: '' });
    expect(c.percent).toBe(100);
    expect([c.speedText, c.etaText, c.fileText, c.stageText]).toEqual(['1.2MiB/s', '00:10', 'a.mp4', 'Video indiriliyor']);
    host.emit('download:progress', { jobId: 'j', percent: -3 });
    expect(c.percent).toBe(0);
    host.emit('download:progress', { jobId: 'j', speed: 'x' });
    expect(c.percent).toBe(0);
    expect(c.speedText).toBe('x');
  });
});

describe('options for one download', () => {
  const LINK = 'https://www.youtube.com/watch?v=abc';
  const base = { url: LINK, downloadDirectory: savedSettings().downloadDirectory, mode: 'video', title: '' };

  async function ready(settings: Partial<InitialState['settings']> = {}) {
    let n = 0;
    const host = mockHost({ StartDownload: () => `job-${++n}` });
    const r = await started(initialState({ settings: savedSettings(settings) }), host);
    r.c.setUrl(LINK);
    return r;
  }

  const finish = (host: MockHost, jobId: string) =>
    host.emit('download:finished', { jobId, success: true, message: 'İndirme tamamlandı' });

  it("closed, a download sends today's request with Ayarlar's quality, and the summary says they are Ayarlar's", async () => {
    const { c, host } = await ready({ quality: '720', subtitles: true, subtitleLanguages: 'tr,de' });
    expect(c.optionsSummary).toBe('Ayarlar: 720p · Altyazı: tr,de');
    // Chosen while open, then closed: forgotten.
    c.toggleOptions();
    c.setChoice({ quality: '360', subtitles: false, rangeStart: '0:10' });
    c.toggleOptions();
    expect(c.optionsSummary).toBe('Ayarlar: 720p · Altyazı: tr,de');
    await c.startClicked();
    expect(host.callsOf('StartDownload')).toEqual([[{ ...base, quality: '720' }]]);
  });

  it('open, it starts from Ayarlar and sends the chosen quality, subtitles and range; reopened, it starts afresh', async () => {
    const { c, host } = await ready({ quality: '1080' });
    c.toggleOptions();
    expect(c.choices).toEqual({ quality: '1080', subtitles: false, rangeStart: '', rangeEnd: '' });
    expect(c.optionsSummary).toBe('Bu indirme: 1080p · Altyazı yok');
    c.setChoice({ quality: '480', subtitles: true, rangeStart: ' 0:10 ', rangeEnd: '1:02:03' });
    expect(c.optionsSummary).toBe('Bu indirme: 480p · Altyazı: tr,en · 0:10–1:02:03');
    await c.startClicked();
    expect(host.callsOf('StartDownload')[0]).toEqual([
      { ...base, quality: '480', subtitles: true, rangeStart: '0:10', rangeEnd: '1:02:03' },
    ]);
    finish(host, 'job-1');
    // Still open: the next download takes the same choices.
    await c.startClicked();
    expect(host.callsOf('StartDownload')[1]).toEqual(host.callsOf('StartDownload')[0]);
    finish(host, 'job-2');

    c.toggleOptions();
    c.toggleOptions();
    expect(c.choices).toEqual({ quality: '1080', subtitles: false, rangeStart: '', rangeEnd: '' });
    await c.startClicked();
    expect(host.callsOf('StartDownload')[2]).toEqual([{ ...base, quality: '1080', subtitles: false, rangeStart: '', rangeEnd: '' }]);
  });

  it("list entries take Ayarlar's choices; a range with a list is refused before anything starts", async () => {
    const host = mockHost({ StartDownload: () => 'job-1', AnalyzePlaylist: () => ({ title: 'L', items: items(2) }) });
    const { c } = await started(initialState({ settings: savedSettings({ quality: '720' }) }), host);
    c.setUrl('https://www.youtube.com/playlist?list=PL1');
    await vi.advanceTimersByTimeAsync(500);
    c.toggleOptions();
    c.setChoice({ rangeEnd: '0:30' });
    await c.startClicked();
    expect(c.notice).toBe(RANGE_ON_PLAYLIST);
    expect([c.downloading, host.callsOf('StartDownload')]).toEqual([false, []]);

    c.setChoice({ quality: '360', subtitles: true, rangeEnd: '' });
    await c.startClicked();
    expect(host.callsOf('StartDownload')).toEqual([
      [{ url: 'https://www.youtube.com/watch?v=v1', downloadDirectory: base.downloadDirectory, mode: 'video', quality: '720', title: 'Parça 1' }],
    ]);
  });

  const settings = savedSettings();
  const none = { quality: 'best', subtitles: false, rangeStart: '', rangeEnd: '' };
  it.each([
    ['audio: the format, not the quality', false, none, { downloadMode: 'audio', audioFormat: 'm4a' }, 'Ayarlar: M4A · Altyazı yok'],
    ['start only', true, { ...none, rangeStart: '45' }, {}, 'Bu indirme: En iyi · Altyazı yok · 45–son'],
    ['end only', true, { ...none, rangeEnd: '2:00' }, {}, 'Bu indirme: En iyi · Altyazı yok · baş–2:00'],
    ['blank range', true, { ...none, rangeStart: '  ', quality: '2160' }, {}, 'Bu indirme: 2160p · Altyazı yok'],
  ])('summary: %s', (_name, open, choices, over, expected) => {
    expect(choicesSummary(open, choices, { ...settings, ...over })).toBe(expected);
  });

  it('open, the window grows by their height, beside the playlist panel too; another view gives it back', async () => {
    const host = mockHost({ AnalyzePlaylist: () => ({ title: 'L', items: items(2) }) });
    const { c } = await started(initialState(), host);
    const tall = (h: number) => `size 680x${h + WINDOW_OPTIONS_HEIGHT}`;
    host.ops.length = 0;
    c.toggleOptions();
    c.setView('settings');
    c.setView('download');
    c.setUrl('https://www.youtube.com/playlist?list=PL1');
    c.toggleOptions();
    expect(host.ops).toEqual([tall(430), 'size 680x430', tall(430), `size 960x${460 + WINDOW_OPTIONS_HEIGHT}`, 'centre', 'size 960x460']);
  });

  it('Ayarlar saves each default whole; subtitle languages are tidied, and a blank list keeps the old one', async () => {
    const { c, host } = await started();
    c.setSetting('quality', '1440');
    c.setSetting('embedMetadata', true);
    c.setSubtitleLanguages(' tr , de,, ');
    c.setSubtitleLanguages(' , ');
    expect(host.callsOf('SaveSettings')).toEqual([
      [{ ...savedSettings(), quality: '1440' }],
      [{ ...savedSettings(), quality: '1440', embedMetadata: true }],
      [{ ...savedSettings(), quality: '1440', embedMetadata: true, subtitleLanguages: 'tr,de' }],
    ]);
  });

  it('settings from an older back end take the defaults of the new choices', async () => {
    const old = { downloadDirectory: 'C:\\dl', downloadMode: 'audio', quality: 'best', engineChannel: 'stable', theme: 'dark', autoPasteClipboard: false };
    const { c } = await started({ ...initialState(), settings: old as InitialState['settings'] });
    expect(c.settings).toEqual({ ...DEFAULT_SETTINGS, ...old });
    expect(c.optionsSummary).toBe('Ayarlar: MP3 · Altyazı yok');
  });
});

describe('tool set-up', () => {
  it('ffmpeg missing: overlay and engine view at once, only ffmpeg installed, back to download 800 ms after', async () => {
    const missing = readyEngine({ ffmpegPath: '', ffmpegVersion: '', ready: false, message: 'ffmpeg motoru eksik.' });
    const install = deferred<null>();
    const host = mockHost({ UpdateFFmpeg: () => install.promise, GetEngineStatus: () => readyEngine() });
    const { c } = await started(initialState({ engine: missing }), host);
    expect([c.overlayShown, c.view, c.overlayHeadline]).toEqual([true, 'engine', 'ffmpeg indiriliyor']);
    host.emit('engine:progress', { tool: 'ffmpeg', stage: 'download', message: 'İndiriliyor', percent: 46, downloadedText: '1.5 MB', totalText: '3.0 MB' });
    expect([c.overlayHeadline, c.overlayDetail, c.overlayPercent, c.overlayBusy]).toEqual(['ffmpeg - İndiriliyor', '1.5 MB / 3.0 MB indirildi', 46, true]);
    host.emit('engine:progress', { tool: 'ffmpeg', stage: 'complete', message: 'Kurulum tamam', percent: 100 });
    expect(c.overlayBusy).toBe(false);
    install.resolve(null);
    await tick();
    expect(host.callsOf('UpdateYTDLP')).toEqual([]);
    expect([c.overlayHeadline, c.overlayPercent, c.overlayDetail]).toEqual(['Motorlar hazırlandı', 100, 'Kurulum tamam']);
    expect(host.callsOf('GetEngineStatus')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(799);
    expect(c.overlayShown).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect([c.overlayShown, c.view]).toEqual([false, 'download']);
  });

  it('a failed installation leaves its text as the headline, and "Tekrar dene" runs it again', async () => {
    const none = readyEngine({ ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '', ready: false });
    const host = mockHost({
      UpdateYTDLP: () => {
        throw 'indirme başarısız: 404 Not Found';
      },
      GetEngineStatus: () => none,
    });
    const { c } = await started(initialState({ engine: none }), host);
    expect([c.overlayShown, c.overlayBusy, c.overlayHeadline, c.overlayDetail, c.overlayFailed, c.installationStarted]).toEqual([
      true,
      false,
      'yt-dlp indirilemedi: sunucu dosyayı vermedi (HTTP 404)',
      'indirme başarısız: 404 Not Found',
      true,
      false,
    ]);

    const again = deferred<null>();
    host.handlers.UpdateYTDLP = () => again.promise;
    host.handlers.UpdateFFmpeg = () => null;
    let calls = 0;
    host.handlers.GetEngineStatus = () => (++calls === 1 ? readyEngine({ ffmpegPath: '', ready: false }) : readyEngine());
    const retrying = c.autoInstall();
    // Said at once, before the back end has answered anything.
    expect([c.overlayBusy, c.overlayRetrying, c.overlayFailed]).toEqual([true, true, false]);
    again.resolve(null);
    await retrying;
    expect(c.overlayRetrying).toBe(false);
    expect(host.callsOf('UpdateYTDLP')).toHaveLength(2);
    expect(host.callsOf('UpdateFFmpeg')).toHaveLength(1);
    expect(c.overlayHeadline).toBe('Motorlar hazırlandı');
    // A second automatic installation is refused while the first one is counted as started.
    await c.autoInstall();
    expect(host.callsOf('UpdateYTDLP')).toHaveLength(2);
  });

  it('the first run installs the runtime after the tools; its failure only leaves a notice', async () => {
    const none = readyEngine({
      ytDlpPath: '', ffmpegPath: '', ready: false, jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false,
    });
    const order: string[] = [];
    const host = mockHost({
      UpdateYTDLP: () => void order.push('yt-dlp'),
      UpdateFFmpeg: () => void order.push('ffmpeg'),
      UpdateJSRuntime: () => {
        order.push('deno');
        throw 'GET https://dl.deno.land/release/v2.5.6/deno-x86_64-unknown-linux-gnu.zip: Could not resolve host: dl.deno.land';
      },
      GetEngineStatus: () =>
        readyEngine({ ffmpegPath: order.includes('ffmpeg') ? '/usr/bin/ffmpeg' : '', jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false }),
    });
    const { c } = await started(initialState({ engine: none }), host);
    expect(order).toEqual(['yt-dlp', 'ffmpeg', 'deno']);
    expect([c.overlayHeadline, c.overlayFailed]).toEqual(['Motorlar hazırlandı', false]);
    expect(c.notice).toBe(
      'JS çalışma zamanı indirilemedi: internet bağlantısı yok\nGET https://dl.deno.land/release/v2.5.6/deno-x86_64-unknown-linux-gnu.zip: Could not resolve host: dl.deno.land',
    );
    await vi.advanceTimersByTimeAsync(800);
    expect([c.overlayShown, c.view, c.engine?.ready]).toEqual([false, 'download', true]);
    c.setUrl('https://www.youtube.com/watch?v=abc');
    expect(c.canStart).toBe(true);
  });

  it('Escape takes the overlay away for good while the set-up runs on, and a failure then lands in the notice', async () => {
    const none = readyEngine({ ytDlpPath: '', ffmpegPath: '', ready: false });
    const install = deferred<null>();
    const host = mockHost({ UpdateYTDLP: () => install.promise, GetEngineStatus: () => none });
    const { c } = await started(initialState({ engine: none }), host);
    expect(c.overlayShown).toBe(true);
    c.dismissOverlay();
    expect(c.overlayShown).toBe(false);
    host.emit('engine:progress', { tool: 'yt-dlp', stage: 'download', message: 'İndiriliyor', percent: 40, downloadedText: '1 MB', totalText: '3 MB' });
    expect(c.overlayShown).toBe(false);
    install.reject('GET https://github.com/x: Could not resolve host: github.com');
    await tick();
    expect(c.overlayShown).toBe(false);
    expect(c.notice).toBe('yt-dlp indirilemedi: internet bağlantısı yok\nGET https://github.com/x: Could not resolve host: github.com');
    // Later installations bring their progress up again.
    host.handlers.UpdateFFmpeg = () => {
      host.emit('engine:progress', { tool: 'ffmpeg', stage: 'lock', message: 'Motor kurulumu hazırlanıyor', percent: 0 });
      expect(c.overlayShown).toBe(true);
      return null;
    };
    await c.updateFfmpegClicked();
    expect(c.overlayShown).toBe(false);
  });

  it('Escape on a finished or failed overlay just closes it', async () => {
    const none = readyEngine({ ytDlpPath: '', ffmpegPath: '', ready: false });
    const host = mockHost({
      UpdateYTDLP: () => {
        throw 'indirme başarısız: 404 Not Found';
      },
    });
    const { c } = await started(initialState({ engine: none }), host);
    expect(c.overlayFailed).toBe(true);
    c.dismissOverlay();
    expect([c.overlayShown, c.notice]).toEqual([false, '']);
    c.dismissOverlay();
    expect(c.overlayShown).toBe(false);
  });

  it('an installation from the engine view does not leave the overlay over the window', async () => {
    const install = deferred<null>();
    const host = mockHost({ UpdateFFmpeg: () => install.promise });
    const { c } = await started(initialState(), host);
    const clicked = c.updateFfmpegClicked();
    expect([c.notice, c.ffmpegBusy]).toEqual(['ffmpeg indiriliyor', true]);
    host.emit('engine:progress', { tool: 'ffmpeg', stage: 'lock', message: 'Motor kurulumu hazırlanıyor', percent: 0 });
    expect(c.overlayShown).toBe(true);
    host.emit('engine:progress', { tool: 'ffmpeg', stage: 'complete', message: 'ffmpeg hazır', percent: 100 });
    install.resolve(null);
    await clicked;
    expect([c.overlayShown, c.notice, c.ffmpegBusy]).toEqual([false, 'ffmpeg.exe hazır', false]);

    host.handlers.UpgradeYTDLP = () => {
      throw 'SHA-256 doğrulaması başarısız';
    };
    await c.updateYtdlpClicked();
    expect([c.notice, c.overlayShown, c.ytdlpBusy]).toEqual(['SHA-256 doğrulaması başarısız', false, false]);
  });

  it('progress that arrives after its call has settled does not bring the overlay back', async () => {
    const host = mockHost({ UpdateFFmpeg: () => null, UpdateYTDLP: () => null, GetEngineStatus: () => readyEngine() });
    const { c } = await started(initialState(), host);
    await c.updateFfmpegClicked();
    host.emit('engine:progress', { tool: 'ffmpeg', stage: 'complete', message: 'ffmpeg hazır', percent: 100 });
    expect([c.overlayShown, c.overlayBusy, c.notice]).toEqual([false, false, 'ffmpeg.exe hazır']);
    host.emit('engine:progress', { tool: 'ffmpeg', stage: 'download', message: 'İndiriliyor', percent: 80 });
    expect([c.overlayShown, c.overlayBusy]).toEqual([false, false]);

    // The same after the automatic installation has taken the overlay down.
    const none = readyEngine({ ytDlpPath: '', ffmpegPath: '', ready: false });
    await c.autoInstall(none);
    await vi.advanceTimersByTimeAsync(800);
    expect([c.overlayShown, c.view]).toEqual([false, 'download']);
    host.emit('engine:progress', { tool: 'yt-dlp', stage: 'complete', message: 'yt-dlp hazır', percent: 100 });
    expect(c.overlayShown).toBe(false);
  });
});

describe('texts built from the back end\'s facts', () => {
  it.each([
    [0, '0 sn'],
    [59, '59 sn'],
    [60, '1 dk'],
    [65, '1 dk 5 sn'],
    [299.7, '4 dk 59 sn'],
    [3725, '1 sa 2 dk'],
  ])('elapsed %s s reads "%s"', (seconds, text) => {
    expect(elapsedText(seconds)).toBe(text);
  });

  it.each([
    ['fresh', readyEngine(), ''],
    ['old, with its age', readyEngine({ ytDlpVersion: '2023.03.04', ytDlpOutdated: true, ytDlpAgeDays: 1383 }), 'yt-dlp güncel değil (2023.03.04, 1383 gün önce)'],
    ['four-part version', readyEngine({ ytDlpVersion: '2024.08.06.232843', ytDlpOutdated: true, ytDlpAgeDays: 497 }), 'yt-dlp güncel değil (2024.08.06.232843, 497 gün önce)'],
    ['age unknown', readyEngine({ ytDlpVersion: '2023.03.04', ytDlpOutdated: true, ytDlpAgeDays: -1 }), 'yt-dlp güncel değil (2023.03.04)'],
  ])('staleness: %s', (_name, engine, text) => {
    expect(staleText(engine)).toBe(text);
  });

  // libcurl's and WinHTTP's words for the common failures, and our own texts.
  it.each([
    ['GET https://github.com/x: Could not resolve host: github.com', 'internet bağlantısı yok'],
    ["GET https://github.com/x: Couldn't resolve host name", 'internet bağlantısı yok'],
    ['GET https://github.com/x: the server name could not be resolved', 'internet bağlantısı yok'],
    ['GET https://github.com/x: request timed out (Timeout was reached)', 'bağlantı zaman aşımına uğradı'],
    ["GET https://github.com/x: Couldn't connect to server", 'sunucuya bağlanılamadı'],
    ['GET https://github.com/x: connection refused', 'sunucuya bağlanılamadı'],
    ['GET https://github.com/x: TLS certificate check failed', 'güvenli bağlantı kurulamadı'],
    ['GET https://github.com/x: connection closed after 10 of 200 bytes', 'bağlantı yarıda kesildi'],
    ['request failed: 503 Service Unavailable', 'sunucu dosyayı vermedi (HTTP 503)'],
    ['indirme başarısız: 404 Not Found', 'sunucu dosyayı vermedi (HTTP 404)'],
    ['SHA-256 doğrulaması başarısız', 'indirilen dosya doğrulanamadı'],
    ['open /x/deno.tmp: No space left on device', 'diskte yer kalmadı'],
    ['rename /x/deno: Permission denied', 'dosya yazılamadı (izin yok)'],
    ['deno arşiv içinde bulunamadı', ''],
  ])('failure reason of "%s"', (detail, reason) => {
    expect(failureReason(detail)).toBe(reason);
  });

  it.each([
    ['C:\\bin\\ffmpeg.exe', 'ffmpeg.exe'],
    ['C:\\bin\\FFMPEG.EXE', 'ffmpeg.exe'],
    ['/usr/bin/ffmpeg', 'ffmpeg'],
    ['/home/u/.cache/Velantra/Clipwell/bin/ffmpeg', 'ffmpeg'],
  ])('the tool file of %s is "%s"', (path, name) => {
    expect(toolFileName('ffmpeg', path)).toBe(name);
  });
});

describe('engine buttons', () => {
  const upgrade = (message: string, updated = true, version = '2025.12.08') => ({ tool: 'yt-dlp', updated, version, message });

  it('"yt-dlp\'yi güncelle" upgrades and reports what the back end did; a missing yt-dlp is installed instead', async () => {
    const host = mockHost({ UpgradeYTDLP: () => upgrade('yt-dlp zaten güncel (2025.06.30)', false, '2025.06.30') });
    const { c } = await started(initialState(), host);
    await c.updateYtdlpClicked();
    expect(c.notice).toBe('yt-dlp zaten güncel (2025.06.30)');
    host.handlers.UpgradeYTDLP = () => upgrade('yt-dlp güncellendi: 2025.06.30 → 2025.12.08');
    host.handlers.GetEngineStatus = () => readyEngine({ ytDlpVersion: '2025.12.08' });
    await c.updateYtdlpClicked();
    expect([c.notice, c.engine?.ytDlpVersion]).toEqual(['yt-dlp güncellendi: 2025.06.30 → 2025.12.08', '2025.12.08']);
    expect(host.callsOf('UpdateYTDLP')).toEqual([]);

    c.engine = readyEngine({ ytDlpPath: '', ready: false });
    await c.updateYtdlpClicked();
    expect([host.callsOf('UpdateYTDLP').length, host.callsOf('UpgradeYTDLP').length, c.notice]).toEqual([1, 2, 'yt-dlp hazır']);
  });

  it.each([
    ['Windows', 'C:\\bin\\ffmpeg.exe', 'ffmpeg.exe hazır'],
    ['Linux', '/usr/bin/ffmpeg', 'ffmpeg hazır'],
  ])('"ffmpeg indir" on %s (%s) reports "%s"', async (_os, path, notice) => {
    const host = mockHost({ GetEngineStatus: () => readyEngine({ ffmpegPath: path }) });
    const { c } = await started(initialState(), host);
    await c.updateFfmpegClicked();
    expect(c.notice).toBe(notice);
  });

  it('the runtime button installs a missing or unusable runtime and updates a usable one', async () => {
    const unusable = readyEngine({ jsRuntimePath: '/usr/bin/deno', jsRuntimeVersion: '1.46.3', jsRuntimeReady: false, jsRuntimeMessage: 'deno 2.0.0 veya üstü gerekli' });
    const host = mockHost({ GetEngineStatus: () => readyEngine({ jsRuntimeVersion: '2.5.6' }) });
    const { c } = await started(initialState({ engine: unusable }), host);
    expect(c.runtimePresent).toBe(false);
    await c.runtimeClicked();
    expect([host.callsOf('UpdateJSRuntime').length, host.callsOf('UpgradeJSRuntime').length]).toEqual([1, 0]);
    expect(c.notice).toBe('JS çalışma zamanı hazır: 2.5.6');

    host.handlers.UpgradeJSRuntime = () => ({ tool: 'deno', updated: false, version: '2.5.6', message: 'Deno zaten güncel (2.5.6)' });
    await c.runtimeClicked();
    expect([host.callsOf('UpdateJSRuntime').length, host.callsOf('UpgradeJSRuntime').length]).toEqual([1, 1]);
    expect(c.notice).toBe('Deno zaten güncel (2.5.6)');

    host.handlers.UpgradeJSRuntime = () => {
      throw 'GET https://dl.deno.land/x.zip: Could not resolve host: dl.deno.land';
    };
    await c.runtimeClicked();
    expect(c.notice).toBe('JS çalışma zamanı indirilemedi: internet bağlantısı yok\nGET https://dl.deno.land/x.zip: Could not resolve host: dl.deno.land');
    expect(c.runtimeBusy).toBe(false);
  });

  it('an outdated yt-dlp is said at start and its one-click update takes the notice away', async () => {
    const old = readyEngine({ ytDlpVersion: '2023.03.04', ytDlpOutdated: true, ytDlpAgeDays: 1383 });
    const host = mockHost({
      UpgradeYTDLP: () => upgrade('yt-dlp güncellendi: 2023.03.04 → 2025.12.08'),
      GetEngineStatus: () => readyEngine({ ytDlpVersion: '2025.12.08' }),
    });
    const { c } = await started(initialState({ engine: old }), host);
    expect([c.staleText, c.overlayShown]).toEqual(['yt-dlp güncel değil (2023.03.04, 1383 gün önce)', false]);
    await c.updateYtdlpClicked();
    expect([c.staleText, c.notice]).toEqual(['', 'yt-dlp güncellendi: 2023.03.04 → 2025.12.08']);
  });
});

describe('failure advice', () => {
  async function failed(action: string, host = mockHost()) {
    host.handlers.StartDownload ??= () => 'job-1';
    const { c } = await started(initialState(), host);
    c.setUrl('https://www.youtube.com/watch?v=abc');
    await c.startClicked();
    host.emit('download:failed', { jobId: 'job-1', success: false, message: 'yt-dlp hata verdi\nÖneri satırı', action });
    return c;
  }

  it.each([
    ['jsRuntime', "Çalışma zamanını ve yt-dlp'yi güncelle"],
    ['ytDlp', "yt-dlp'yi güncelle"],
    ['ffmpeg', 'ffmpeg indir'],
    ['', ''],
    ['somethingNew', ''],
  ])('action "%s" offers "%s" beside both lines', async (action, label) => {
    const c = await failed(action);
    expect(c.notice).toBe('yt-dlp hata verdi\nÖneri satırı');
    expect(c.noticeActionLabel).toBe(label);
  });

  it('the next notice takes the button away', async () => {
    const c = await failed('ytDlp');
    expect(c.noticeAction).toBe('ytDlp');
    c.setUrl('https://www.youtube.com/watch?v=def');
    await c.startClicked();
    expect([c.noticeAction, c.notice]).toEqual(['', '']);
  });

  it('"jsRuntime" installs the missing runtime, then upgrades yt-dlp, and says both', async () => {
    const host = mockHost({
      GetEngineStatus: () => readyEngine({ jsRuntimeVersion: '2.5.6' }),
      UpgradeYTDLP: () => ({ tool: 'yt-dlp', updated: true, version: '2025.12.08', message: 'yt-dlp güncellendi: 2025.06.30 → 2025.12.08' }),
    });
    const c = await failed('jsRuntime', host);
    c.engine = readyEngine({ jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false });
    const order: string[] = [];
    host.handlers.UpdateJSRuntime = () => void order.push('runtime');
    const upgradeYtdlp = host.handlers.UpgradeYTDLP;
    host.handlers.UpgradeYTDLP = (args) => (order.push('yt-dlp'), upgradeYtdlp(args));
    const running = c.runNoticeAction();
    // While it works the button stays, busy, so the keyboard focus stays on it.
    expect([c.noticeAction, c.anyToolBusy]).toEqual(['jsRuntime', true]);
    await running;
    expect(order).toEqual(['runtime', 'yt-dlp']);
    expect(c.notice).toBe('JS çalışma zamanı hazır: 2.5.6\nyt-dlp güncellendi: 2025.06.30 → 2025.12.08');
    expect(c.noticeAction).toBe('');
  });

  it('"jsRuntime" with a usable runtime updates it; a failing step stops there and keeps the button', async () => {
    const host = mockHost({
      UpgradeJSRuntime: () => {
        throw 'GET https://dl.deno.land/x.zip: request timed out (Timeout was reached)';
      },
    });
    const c = await failed('jsRuntime', host);
    await c.runNoticeAction();
    expect(host.callsOf('UpdateJSRuntime')).toEqual([]);
    expect(host.callsOf('UpgradeYTDLP')).toEqual([]);
    expect(c.notice).toBe('JS çalışma zamanı indirilemedi: bağlantı zaman aşımına uğradı\nGET https://dl.deno.land/x.zip: request timed out (Timeout was reached)');
    expect([c.noticeAction, c.anyToolBusy]).toEqual(['jsRuntime', false]);
  });

  it.each([
    ['ytDlp', 'UpgradeYTDLP'],
    ['ffmpeg', 'UpdateFFmpeg'],
  ])('"%s" calls %s', async (action, method) => {
    const host = mockHost({ UpgradeYTDLP: () => ({ tool: 'yt-dlp', updated: false, version: '2025.06.30', message: 'yt-dlp zaten güncel (2025.06.30)' }) });
    const c = await failed(action, host);
    await c.runNoticeAction();
    expect(host.calls.map((call) => call.method).filter((m) => /^(Update|Upgrade)/.test(m))).toEqual([method]);
    expect(c.noticeAction).toBe('');
  });
});

describe('a silent site', () => {
  it('progress with waitingSeconds shows the wait and its time; the next progress with 0 clears it; cancel works', async () => {
    const host = mockHost({ StartDownload: () => 'job-1' });
    const { c } = await started(initialState(), host);
    c.setUrl('https://www.youtube.com/watch?v=abc');
    await c.startClicked();
    host.emit('download:progress', { jobId: 'job-1', percent: 12, speed: '1MiB/s', eta: '00:30', currentFile: 'a.mp4', stage: 'Video indiriliyor', waitingSeconds: 0 });
    expect(c.waitingText).toBe('');
    host.emit('download:progress', { jobId: 'job-1', percent: 12, speed: '', eta: '', currentFile: '', stage: '', waitingSeconds: 65 });
    expect([c.waitingText, c.percent, c.progressLine]).toEqual([
      'Site yanıt vermiyor, bekleniyor (1 dk 5 sn)',
      12,
      'Video indiriliyor - a.mp4 - 1MiB/s - 00:30',
    ]);
    expect(c.canCancel).toBe(true);
    c.cancel();
    expect(host.callsOf('CancelDownload')).toEqual([['job-1']]);
    host.emit('download:progress', { jobId: 'job-1', percent: 13, waitingSeconds: 0 });
    expect(c.waitingText).toBe('');
    host.emit('download:progress', { jobId: 'job-1', percent: 13, waitingSeconds: 70 });
    host.emit('download:failed', { jobId: 'job-1', success: false, message: 'İndirme iptal edildi', action: '' });
    expect([c.waitingText, c.downloading]).toEqual(['', false]);
  });
});

describe('updates and settings', () => {
  it.each([
    [{ updateAvailable: true, latestVersion: '1.2.0' }, 'Yeni sürüm mevcut: 1.2.0'],
    [{ checkFailed: true, errorMessage: 'Güncelleme sunucusuna ulaşılamadı: HTTP 503' }, 'Güncelleme sunucusuna ulaşılamadı: HTTP 503'],
    [{}, ''],
  ])('"Güncellemeyi Denetle" notices (%#)', async (over, notice) => {
    const host = mockHost({ CheckForUpdates: () => runnableUpdate(over) });
    const { c } = await started(initialState(), host);
    c.notice = 'eski';
    await c.checkUpdates();
    expect(c.notice).toBe(notice);
    expect(c.updateBusy).toBe(false);
  });

  it('an update check that finds a required version brings up the dialog', async () => {
    const host = mockHost({ CheckForUpdates: () => runnableUpdate({ canRun: false, updateRequired: true, updateAvailable: true, latestVersion: '2.0.0' }) });
    const { c } = await started(initialState(), host);
    expect(c.updateDialogShown).toBe(false);
    await c.checkUpdates();
    expect(c.updateDialogShown).toBe(true);
  });

  it('installation: progress details, then a failure shows its text and frees the buttons', async () => {
    const answer = deferred<null>();
    const host = mockHost({ InstallUpdate: () => answer.promise });
    const { c } = await started(initialState(), host);
    const run = c.installUpdate();
    expect([c.updateBusy, c.updateDetail, c.updatePercent]).toEqual([true, 'Güncelleme indiriliyor', 0]);
    host.emit('update:progress', { stage: 'download', message: 'Güncelleme indiriliyor', percent: 45, downloadedText: '12.0 MB', totalText: '24.0 MB' });
    expect([c.updateDetail, c.updatePercent]).toEqual(['Güncelleme indiriliyor: 12.0 MB / 24.0 MB', 45]);
    host.emit('update:progress', { stage: 'retry', message: 'Bağlantı koptu, tekrar deneniyor (1/5)' });
    expect([c.updateDetail, c.updatePercent]).toEqual(['Bağlantı koptu, tekrar deneniyor (1/5)', 0]);
    answer.reject('paket indirilemedi: HTTP 500');
    await run;
    expect([c.updateError, c.updateDetail, c.updateBusy]).toEqual(['paket indirilemedi: HTTP 500', 'Güncelleme tamamlanamadı', false]);
    host.emit('update:progress', { stage: 'download', message: 'Güncelleme indiriliyor', percent: 5, downloadedText: '1 B', totalText: '-' });
    expect(c.updateError).toBe('');
  });

  it('a theme change is sent whole at once, and a failed save shows nothing', async () => {
    const host = mockHost({ SaveSettings: () => { throw 'erişim engellendi'; } });
    const { c } = await started(initialState(), host);
    c.setTheme('ember');
    expect(c.themeClass).toBe('theme-ember');
    await tick();
    expect(host.callsOf('SaveSettings')).toEqual([[{ ...savedSettings(), theme: 'ember' }]]);
    expect(c.notice).toBe('');
  });

  it('the folder picker result is saved, also when it is the same folder', async () => {
    const host = mockHost({ ChooseDownloadDirectory: ([dir]) => dir });
    const { c } = await started(initialState(), host);
    await c.chooseFolder();
    expect(host.callsOf('ChooseDownloadDirectory')).toEqual([[savedSettings().downloadDirectory]]);
    expect(host.callsOf('SaveSettings')).toEqual([[savedSettings()]]);
  });

  it('going away removes every listener', async () => {
    const { c, host } = await started();
    c.dispose();
    for (const e of SUBSCRIBED_EVENTS) expect(host.listenerCount(e)).toBe(0);
  });

  it('going away stops what each feature still had to do', async () => {
    const probes: string[] = [];
    const connectivity: ConnectivityEnv = {
      fetch: async (url) => probes.push(url),
      isOnline: () => true,
      addEventListener: () => {},
      removeEventListener: () => {},
    };
    const host = mockHost({
      GetInitialState: () => initialState(),
      AnalyzePlaylist: () => ({ title: 'L', items: items(2) }),
      StartDownload: () => 'job-1',
    });
    const c = new PageController({ host, connectivity });
    await c.start();
    c.setUrl('https://www.youtube.com/playlist?list=PL1');
    await vi.advanceTimersByTimeAsync(500);
    await c.startClicked();
    await tick();
    // The queue's next entry waits 400 ms, the probe its 15 s.
    host.emit('download:finished', { jobId: 'job-1', success: true, message: 'İndirme tamamlandı' });
    const probed = probes.length;
    c.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.callsOf('StartDownload')).toHaveLength(1);
    expect(probes).toHaveLength(probed);

    // A list link waits 500 ms before it is read.
    const { c: other, host: otherHost } = await started();
    other.setUrl('https://www.youtube.com/playlist?list=PL2');
    other.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(otherHost.callsOf('AnalyzePlaylist')).toEqual([]);
  });
});

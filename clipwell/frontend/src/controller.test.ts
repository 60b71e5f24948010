import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageController } from './controller.svelte';
import { DEFAULT_SETTINGS } from './features/settings.svelte';
import {
  ACTION_VERB,
  canStart,
  droppedLinks,
  elapsedText,
  itemActions,
  itemDetail,
  progressLine,
  sizeText,
  splitLinks,
  type ItemAction,
} from './features/downloads.svelte';
import { pasteInto } from './features/link.svelte';
import { failureReason, staleText, toolFileName } from './features/tools.svelte';
import { choicesSummary } from './features/options.svelte';
import { RANGE_ON_PLAYLIST, WINDOW_OPTIONS_HEIGHT } from './constants';
import { deferred, mockHost, type MockHost } from './testing/mockHost';
import { downloadItem, initialState, readyEngine, runnableUpdate, savedSettings } from './testing/records';
import type { DownloadItem, DownloadRequest, DownloadState, InitialState, PlaylistItem } from './types';
import type { ConnectivityEnv } from './connectivity';

const tick = () => vi.advanceTimersByTimeAsync(0);

/** The events the page hears. */
const SUBSCRIBED_EVENTS = [
  'download:item',
  'download:removed',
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

  const idle = { fileText: 'Hazır', stageText: 'Bekliyor', speedText: 'Bekliyor', etaText: '-' };
  it.each([
    ['initial', idle, 'Bekliyor - Hazır'],
    ['speed and eta', { ...idle, stageText: 'Video indiriliyor', fileText: 'a.mp4', speedText: '1.2MiB/s', etaText: '00:31' }, 'Video indiriliyor - a.mp4 - 1.2MiB/s - 00:31'],
    ['empty speed, eta kept', { ...idle, speedText: '', etaText: '00:05' }, 'Bekliyor - Hazır - 00:05'],
    ['"-" and an empty speed are left out', { ...idle, stageText: 'Tamamlandı', fileText: '12,3 MB', speedText: '', etaText: '-' }, 'Tamamlandı - 12,3 MB'],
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

describe('the download list', () => {
  const LINK = 'https://www.youtube.com/watch?v=abc';
  const FOLDER = 'C:\\Users\\demo\\Documents\\Velantra Download';

  /** A back end that, as the real one, announces each new item before StartDownload answers. */
  function listHost(refusals: Record<string, string> = {}) {
    let n = 0;
    const host = mockHost();
    host.handlers.StartDownload = ([req]) => {
      const r = req as DownloadRequest;
      if (refusals[r.url]) throw refusals[r.url];
      const id = `job-${++n}`;
      host.emit('download:item', downloadItem({ id, url: r.url, title: r.title, request: r }));
      return id;
    };
    return host;
  }

  async function withList(n: number, host: MockHost) {
    host.handlers.AnalyzePlaylist ??= () => ({ title: 'L', items: items(n) });
    const r = await started(initialState(), host);
    r.c.setUrl('https://www.youtube.com/playlist?list=PL1');
    await vi.advanceTimersByTimeAsync(500);
    return r;
  }

  it('one link: sent as typed; the zone follows its item to "Tamamlandı" once, with the size; a refusal reads as one', async () => {
    const host = listHost({ 'https://bad.example/x': 'desteklenmeyen bağlantı' });
    const { c } = await started(initialState(), host);
    c.setUrl(`  ${LINK} `);
    const starting = c.startClicked();
    expect([c.startLabel, c.progressLine]).toEqual(['İndiriliyor', 'Başlatılıyor - Komut hazırlanıyor - Başlıyor']);
    await starting;
    expect(host.callsOf('StartDownload')).toEqual([[{ url: `  ${LINK} `, downloadDirectory: FOLDER, mode: 'video', quality: 'best', title: '' }]]);
    expect([c.jobId, c.startLabel, c.canStart, c.progressLine]).toEqual(['job-1', 'İndiriliyor', false, `Bekliyor - ${LINK}`]);

    host.emit('download:started', { jobId: 'job-1', message: 'İndirme başladı' });
    expect(c.progressLine).toBe(`Hazırlanıyor - ${LINK}`);
    host.emit('download:progress', { jobId: 'job-1', percent: 40, speed: '1.2MiB/s', eta: '00:10', currentFile: 'a.mp4', stage: 'Video indiriliyor' });
    expect([c.percent, c.progressLine]).toEqual([40, 'Video indiriliyor - a.mp4 - 1.2MiB/s - 00:10']);
    host.emit('download:finished', { jobId: 'job-1', success: true, message: 'İndirme tamamlandı' });
    host.emit('download:item', downloadItem({ id: 'job-1', url: LINK, state: 'finished', percent: 100, file: `${FOLDER}\\a.mp4`, size: 12_897_485 }));
    expect([c.percent, c.progressLine, c.downloading, c.startLabel, c.notice]).toEqual([100, 'Tamamlandı - 12,3 MB', false, 'Başlat', 'İndirme tamamlandı']);

    c.setUrl('https://bad.example/x');
    await c.startClicked();
    expect([c.notice, c.downloading, c.progressLine]).toEqual(['desteklenmeyen bağlantı', false, 'Başlatılamadı - desteklenmeyen bağlantı']);
    expect(c.items.map((i) => i.id)).toEqual(['job-1']);
  });

  it('another link may join while one runs; the zone follows the newest and İptal cancels that one', async () => {
    const host = listHost();
    const { c } = await started(initialState(), host);
    c.setUrl(LINK);
    await c.startClicked();
    host.emit('download:started', { jobId: 'job-1', message: '' });
    c.setUrl('https://www.youtube.com/watch?v=def');
    expect([c.canStart, c.startLabel]).toEqual([true, 'Başlat']);
    await c.startClicked();
    // Waiting for a slot, the new one is told; once it runs it is followed, not the older.
    host.emit('download:started', { jobId: 'job-2', message: '' });
    host.emit('download:progress', { jobId: 'job-1', percent: 70, stage: 'Video indiriliyor' });
    expect([c.jobId, c.percent]).toEqual(['job-2', 0]);
    c.cancel();
    expect(host.callsOf('CancelDownload')).toEqual([['job-2']]);
    host.emit('download:failed', { jobId: 'job-2', success: false, message: 'İndirme iptal edildi', action: '' });
    host.emit('download:item', downloadItem({ id: 'job-2', state: 'cancelled' }));
    // The older one still runs: the zone goes back to it.
    expect([c.jobId, c.percent, c.progressLine]).toEqual(['job-1', 70, `Video indiriliyor - ${LINK}`]);
  });

  it('several links typed or pasted: one StartDownload each with the same choices; a refused one is named, the rest go in', async () => {
    const host = listHost({ 'https://b.example/2': 'desteklenmeyen bağlantı' });
    const { c } = await started(initialState({ settings: savedSettings({ quality: '720' }) }), host);
    host.clipboard = async () => `https://a.example/1\r\nhttps://b.example/2\n\n  https://c.example/3\n`;
    await c.readClipboard(true);
    expect(c.urlText).toBe('https://a.example/1 https://b.example/2 https://c.example/3');
    c.toggleOptions();
    c.setChoice({ subtitles: true });
    await c.startClicked();
    const sent = host.callsOf('StartDownload').map(([r]) => r as DownloadRequest);
    expect(sent.map((r) => r.url)).toEqual(['https://a.example/1', 'https://b.example/2', 'https://c.example/3']);
    for (const r of sent) expect(r).toMatchObject({ quality: '720', subtitles: true, title: '', downloadDirectory: FOLDER });
    expect(c.notice).toBe('https://b.example/2: desteklenmeyen bağlantı');
    expect(c.items.map((i) => i.url)).toEqual(['https://a.example/1', 'https://c.example/3']);
    // Several links with "list=" among them are videos, not a playlist to read.
    c.setUrl('https://a.example/?list=1 https://b.example/?list=2');
    expect(c.playlistContext).toBe(false);
  });

  it("playlist entries: one StartDownload each with Ayarlar's choices; the back end queues them, the zone follows the one that runs", async () => {
    const host = listHost();
    const { c } = await withList(3, host);
    await c.startClicked();
    expect(c.notice).toBe('3 video kuyruğa alındı');
    expect(host.callsOf('StartDownload').map(([r]) => r)).toEqual(
      [1, 2, 3].map((i) => ({ url: `https://www.youtube.com/watch?v=v${i}`, downloadDirectory: FOLDER, mode: 'video', quality: 'best', title: `Parça ${i}` })),
    );
    expect([c.jobId, c.progressLine]).toEqual(['job-1', 'Bekliyor - Parça 1']);
    host.emit('download:started', { jobId: 'job-1', message: '' });
    host.emit('download:finished', { jobId: 'job-1', success: true, message: 'İndirme tamamlandı' });
    expect([c.jobId, c.downloading]).toEqual(['job-2', true]);
    host.emit('download:started', { jobId: 'job-2', message: '' });
    expect(c.progressLine).toBe('Hazırlanıyor - Parça 2');
    await vi.advanceTimersByTimeAsync(5000);
    expect(host.callsOf('StartDownload')).toHaveLength(3);
  });

  it('events: an item event adds or replaces by id, progress updates its fields, a removal drops it', async () => {
    const { c, host } = await started();
    const other = downloadItem({ id: 'job-9', title: 'Kapaklı klip', state: 'downloading' });
    host.emit('download:item', other);
    host.emit('download:progress', { jobId: 'job-9', percent: 130, speed: '2MiB/s', eta: '00:03', currentFile: 'k.mp4', stage: 'Video indiriliyor', waitingSeconds: 61 });
    expect(c.items).toEqual([{ ...other, percent: 100, speed: '2MiB/s', eta: '00:03', currentFile: 'k.mp4', stage: 'Video indiriliyor', waitingSeconds: 61 }]);
    // Empty fields keep what was there; an event without the silence means none.
    host.emit('download:progress', { jobId: 'job-9', percent: -3, speed: '', stage: '' });
    expect(c.items[0]).toMatchObject({ percent: 0, speed: '2MiB/s', stage: 'Video indiriliyor', waitingSeconds: 0 });
    // An item not started from this page does not take the progress zone.
    expect([c.jobId, c.progressLine]).toEqual(['', 'Bekliyor - Hazır']);
    host.emit('download:item', { ...other, state: 'paused', percent: 50 });
    expect(c.items).toEqual([{ ...other, state: 'paused', percent: 50 }]);
    // Progress that comes late for a paused item does not bring it back.
    host.emit('download:progress', { jobId: 'job-9', percent: 60 });
    expect(c.items[0]).toMatchObject({ state: 'paused', percent: 50 });
    host.emit('download:removed', { jobId: 'job-9', message: '' });
    expect(c.items).toEqual([]);
  });

  it('the kept list comes at start with its notice, once; a refused list leaves its text', async () => {
    const kept = [downloadItem({ id: 'job-1', state: 'paused' }), downloadItem({ id: 'job-2', state: 'finished', size: 5 })];
    const notice = 'İndirme listesi okunamadı, boş bir listeyle başlandı. Bozuk dosya saklandı: /data/downloads.json.damaged-20261216-101500';
    const host = mockHost({ ListDownloads: () => ({ items: kept, notice }) });
    const { c } = await started(initialState(), host);
    expect([c.items, c.notice, c.jobId]).toEqual([kept, notice, '']);
    expect(host.callsOf('ListDownloads')).toHaveLength(1);

    const refused = await started(initialState(), mockHost({ ListDownloads: () => Promise.reject('unknown method: ListDownloads') }));
    expect([refused.c.items, refused.c.notice]).toEqual([[], 'unknown method: ListDownloads']);
  });

  it('item buttons call the back end by id; a refusal is the notice; removing and clearing drop items', async () => {
    const kept = [
      downloadItem({ id: 'job-1', state: 'finished' }),
      downloadItem({ id: 'job-2', state: 'failed' }),
      downloadItem({ id: 'job-3', state: 'finished' }),
    ];
    const host = mockHost({
      ListDownloads: () => ({ items: kept, notice: '' }),
      OpenDownloadedFile: () => Promise.reject('dosya bulunamadı'),
    });
    const { c } = await started(initialState(), host);
    const cases: [ItemAction, string][] = [
      ['pause', 'PauseDownload'],
      ['resume', 'ResumeDownload'],
      ['cancel', 'CancelDownload'],
      ['retry', 'RetryDownload'],
      ['show', 'ShowDownloadInFolder'],
      ['open', 'OpenDownloadedFile'],
    ];
    for (const [action, method] of cases) {
      await c.itemAction('job-2', action);
      expect(host.callsOf(method), action).toEqual([['job-2']]);
    }
    expect(c.notice).toBe('dosya bulunamadı');
    await c.itemAction('job-2', 'remove');
    expect(c.items.map((i) => i.id)).toEqual(['job-1', 'job-3']);
    await c.clearFinished();
    expect([host.callsOf('ClearFinished'), c.items]).toEqual([[[]], []]);
  });

  it.each<[DownloadState, string[]]>([
    ['waiting', ['Duraklat', 'İptal']],
    ['downloading', ['Duraklat', 'İptal']],
    ['processing', ['Duraklat', 'İptal']],
    ['paused', ['Sürdür', 'İptal']],
    ['failed', ['Yeniden dene', 'Listeden kaldır']],
    ['cancelled', ['Yeniden dene', 'Listeden kaldır']],
    ['finished', ['Dosyayı aç', 'Klasörde göster', 'Listeden kaldır']],
  ])('a %s item offers %j', (state, verbs) => {
    expect(itemActions(state).map((a) => ACTION_VERB[a])).toEqual(verbs);
  });

  const live = { speed: '1.2MiB/s', eta: '00:10', stage: 'Video indiriliyor' };
  it.each<[string, Partial<DownloadItem>, string]>([
    ['downloading', { state: 'downloading', ...live }, 'Video indiriliyor - 1.2MiB/s - 00:10'],
    ['downloading, nothing known yet', { state: 'downloading' }, 'Hazırlanıyor'],
    ['finished, once, with its size and no speed', { state: 'finished', ...live, stage: 'Tamamlandı', size: 12_897_485 }, 'Tamamlandı - 12,3 MB'],
    ['finished, size unknown', { state: 'finished', size: 0 }, 'Tamamlandı'],
    ['paused keeps no speed', { state: 'paused', ...live }, 'Duraklatıldı'],
    ['processing', { state: 'processing', stage: 'Birleştiriliyor', speed: '1MiB/s' }, 'Birleştiriliyor'],
    ['failed: the error line, not the advice', { state: 'failed', message: 'HTTP Error 403\nÖneri satırı' }, 'HTTP Error 403'],
    ['cancelled', { state: 'cancelled' }, 'İptal edildi'],
  ])('the line under an item, %s', (_name, over, expected) => {
    expect(itemDetail(downloadItem({ id: 'x', ...over }))).toBe(expected);
  });

  it.each([
    [0, ''],
    [512, '512 B'],
    [1536, '1,5 KB'],
    [12_897_485, '12,3 MB'],
    [3 * 1024 ** 3, '3,0 GB'],
  ])('size %d reads "%s"', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('links apart: a field, a paste with line breaks, a dropped URI list or text', () => {
    expect(splitLinks(' a \n b\tc  ')).toEqual(['a', 'b', 'c']);
    expect(pasteInto('x', 1, 1, 'a\r\nb\n')).toBe('x a b');
    expect(pasteInto('xy', 1, 1, 'a\nb')).toBe('x a b y');
    expect(pasteInto('old', 0, 3, 'a\nb')).toBe('a b');
    expect(droppedLinks('# comment\r\nhttps://a/1\r\nhttps://b/2\r\n', 'ignored')).toEqual(['https://a/1', 'https://b/2']);
    expect(droppedLinks('', 'https://a/1 https://b/2')).toEqual(['https://a/1', 'https://b/2']);
  });
});

describe('keyboard and screen reader', () => {
  const LIST = 'https://www.youtube.com/playlist?list=PL1';
  it('the live region hears the stages, every tenth and the start of a wait, not every event', async () => {
    const host = mockHost({ StartDownload: () => 'j' });
    const { c } = await started(initialState(), host);
    c.setUrl('https://www.youtube.com/watch?v=x');
    const starting = c.startClicked();
    const heard: string[] = [c.announcement];
    await starting;
    const step = (event: string, payload: object) => {
      const before = c.announcement;
      host.emit(event, { jobId: 'j', ...payload });
      heard.push(c.announcement === before ? '' : c.announcement);
    };
    step('download:started', { message: 'İndirme başladı' });
    step('download:progress', { percent: 0.4, stage: 'Video indiriliyor' });
    for (const percent of [3, 9.9, 10, 14, 19.9, 35, 36, 99, 100]) step('download:progress', { percent });
    // The audio after the video: the bar starts over under a new stage, and rises again.
    step('download:progress', { percent: 2, stage: 'Ses indiriliyor' });
    step('download:progress', { percent: 12 });
    step('download:progress', { percent: 12, waitingSeconds: 65 });
    step('download:progress', { percent: 12, waitingSeconds: 70 });
    step('download:progress', { percent: 23 });
    step('download:finished', { success: true, message: 'İndirme tamamlandı' });
    expect(heard).toEqual([
      'Başlatılıyor',
      // Each change of state is told with the item's name.
      'https://www.youtube.com/watch?v=x: İndiriliyor',
      'Video indiriliyor',
      ...['', '', '%10', '', '', '%30', '', '%90', '%100'],
      'Ses indiriliyor',
      '%10',
      'Site yanıt vermiyor, bekleniyor',
      '',
      '%20',
      'https://www.youtube.com/watch?v=x: Tamamlandı',
    ]);
  });

  it('state changes of items from elsewhere are told too, but not their progress; a bar that falls back is told again as it rises', async () => {
    const host = mockHost({ AnalyzePlaylist: () => ({ title: 'L', items: items(1) }), StartDownload: () => 'job-1' });
    const { c } = await started(initialState(), host);
    host.emit('download:item', downloadItem({ id: 'job-5', title: 'Eski', state: 'paused' }));
    expect(c.announcement).toBe('');
    host.emit('download:item', downloadItem({ id: 'job-5', title: 'Eski', state: 'downloading' }));
    expect(c.announcement).toBe('Eski: İndiriliyor');
    host.emit('download:progress', { jobId: 'job-5', percent: 50, stage: 'Video indiriliyor' });
    expect(c.announcement).toBe('Eski: İndiriliyor');

    c.setUrl(LIST);
    await vi.advanceTimersByTimeAsync(500);
    await c.startClicked();
    host.emit('download:started', { jobId: 'job-1', message: '' });
    expect(c.announcement).toBe('Parça 1: İndiriliyor');
    host.emit('download:progress', { jobId: 'job-1', percent: 55, stage: 'Video indiriliyor' });
    expect(c.announcement).toBe('Video indiriliyor, %50');
    host.emit('download:progress', { jobId: 'job-1', percent: 5 });
    expect(c.announcement).toBe('Video indiriliyor, %50');
    host.emit('download:progress', { jobId: 'job-1', percent: 21 });
    expect(c.announcement).toBe('%20');
  });

  it('Enter in the link box starts as "Başlat" does; a playlist link waiting to be read is read at once', async () => {
    let n = 0;
    const host = mockHost({ AnalyzePlaylist: () => ({ title: 'L', items: items(2) }), StartDownload: () => `job-${++n}` });
    const { c } = await started(initialState(), host);
    c.linkEntered();
    await tick();
    expect(host.callsOf('StartDownload')).toEqual([]);

    c.setUrl(LIST);
    c.linkEntered();
    await tick();
    expect(host.callsOf('AnalyzePlaylist')).toEqual([[LIST]]);
    expect(host.callsOf('StartDownload')).toEqual([]);
    await vi.advanceTimersByTimeAsync(600);
    expect(host.callsOf('AnalyzePlaylist')).toHaveLength(1);
    expect(c.startLabel).toBe('Seçilen (2)');

    c.linkEntered();
    await tick();
    expect(host.callsOf('StartDownload')).toEqual([[expect.objectContaining({ title: 'Parça 1' })], [expect.objectContaining({ title: 'Parça 2' })]]);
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
    expect(host.callsOf('StartDownload')).toEqual(
      [1, 2].map((i) => [{ url: `https://www.youtube.com/watch?v=v${i}`, downloadDirectory: base.downloadDirectory, mode: 'video', quality: '720', title: `Parça ${i}` }]),
    );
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

  it.each([0, 4, 1.5, '2', null])('"Aynı anda indirme" stored as %j reads as 1', async (stored) => {
    const { c } = await started(initialState({ settings: { ...savedSettings(), parallelDownloads: stored as number } }));
    expect(c.settings.parallelDownloads).toBe(1);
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
    ['/home/u/.local/share/Velantra/Clipwell/bin/ffmpeg', 'ffmpeg'],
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

  it('the next item of the list starting leaves the failure and its button in sight', async () => {
    const host = mockHost();
    const c = await failed('ytDlp', host);
    host.emit('download:started', { jobId: 'job-2', message: 'İndirme başladı' });
    expect([c.notice, c.noticeAction]).toEqual(['yt-dlp hata verdi\nÖneri satırı', 'ytDlp']);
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

  it.each([
    [true, true],
    [false, false],
    [undefined, false], // a back end that does not say
  ])('the initial state tells whether a package manager brings the updates (%s)', async (given, managed) => {
    const { c } = await started({ ...initialState(), packageManaged: given });
    expect(c.packageManaged).toBe(managed);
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
    // The probe waits its 15 s.
    const probed = probes.length;
    c.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(probes).toHaveLength(probed);

    // A list link waits 500 ms before it is read.
    const { c: other, host: otherHost } = await started();
    other.setUrl('https://www.youtube.com/playlist?list=PL2');
    other.dispose();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(otherHost.callsOf('AnalyzePlaylist')).toEqual([]);
  });
});

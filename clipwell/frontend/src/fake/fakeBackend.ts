/**
 * A stand-in for the native back end behind the same host contract (see ../host.ts), used by
 * `npm run dev` and the browser tests. It behaves like the real services as far as the page can
 * tell: the same rejection texts, the same events in the same order.
 */
import type { ClipwellHost } from '../host';
import type {
  DownloadItem,
  DownloadRequest,
  DownloadState,
  EngineStatus,
  InitialState,
  PlaylistResult,
  Settings,
  ToolUpgrade,
  UpdateStatus,
} from '../types';
import { readyEngine, runnableUpdate, savedSettings } from '../testing/records';
import { RANGE_ON_PLAYLIST } from '../constants';
import { STATE_TEXT, waitingItem } from '../features/item';

export interface FakeOptions {
  /** Answer of GetInitialState; `initialError` makes it reject instead. */
  initialState?: Partial<{
    settings: Partial<Settings>;
    engine: Partial<EngineStatus>;
    update: Partial<UpdateStatus>;
    packageManaged: boolean;
  }>;
  initialError?: string;
  /** Keep GetInitialState pending until `releaseInitialState()`. */
  holdInitialState?: boolean;
  clipboard?: string;
  clipboardError?: string;
  /** AnalyzePlaylist answers by exact link; other links with "list=" get a generated list. */
  playlists?: Record<string, PlaylistResult | { error: string }>;
  analyseDelayMs?: number;
  /** "auto" plays a whole download by itself; "manual" waits for finishJob()/failJob(). */
  jobs?: 'auto' | 'manual';
  jobStepMs?: number;
  /** StartDownload rejects for these links with the given text. */
  startErrors?: Record<string, string>;
  /** Tool installation (and upgrade) failures by tool ("yt-dlp" / "ffmpeg" / "deno"). */
  installErrors?: Record<string, string>;
  /** What the latest releases are; an upgrade to the installed version is "zaten güncel". */
  latestYtDlp?: string;
  latestRuntime?: string;
  installStepMs?: number;
  checkResult?: Partial<UpdateStatus> | { error: string };
  installUpdateError?: string;
  chosenDirectory?: string;
  /** Browser mode: the host has no window. */
  windowless?: boolean;
  /** The list kept from an earlier run (ListDownloads), and its notice. */
  list?: (Partial<DownloadItem> & { id: string; url: string; state: DownloadState })[];
  listNotice?: string;
}

export interface RecordedCall {
  method: string;
  args: unknown[];
}

/** The back end's byte formatter: "-", "%d B", then "%.1f KB/MB/GB/TB". */
export function formatBytes(n: number): string {
  if (n <= 0) return '-';
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  for (const unit of ['KB', 'MB', 'GB']) {
    if (value < 1024) return `${value.toFixed(1)} ${unit}`;
    value /= 1024;
  }
  return `${value.toFixed(1)} TB`;
}

function engineMessage(yt: boolean, ff: boolean): string {
  if (yt && ff) return 'İndirme motorları hazır.';
  if (yt) return 'ffmpeg motoru eksik.';
  if (ff) return 'yt-dlp motoru eksik.';
  return 'yt-dlp ve ffmpeg motorları eksik.';
}

const RANGE_FORMS = 'saniye, dakika:saniye ya da saat:dakika:saniye olarak yazılmalı (ör. 90, 1:30, 1:02:03)';

/** "ss", "mm:ss" or "hh:mm:ss" in seconds, or why the text is none of them. */
function rangeSeconds(text: string): number | { why: string } {
  const parts = text.split(':');
  if (parts.length > 3 || parts.some((p) => !/^\d+$/.test(p))) return { why: RANGE_FORMS };
  if (parts.length === 1) return parts[0].length > 6 ? { why: RANGE_FORMS } : Number(parts[0]);
  let seconds = 0;
  for (const [i, p] of parts.entries()) {
    const hours = parts.length === 3 && i === 0;
    if (p.length > (hours ? 4 : 2)) return { why: RANGE_FORMS };
    if (!hours && Number(p) > 59) return { why: 'dakika ve saniye 0 ile 59 arasında olmalı' };
    seconds = seconds * 60 + Number(p);
  }
  return seconds;
}

/** The back end's refusals of a time range, before anything starts. */
function rangeError(req: DownloadRequest): string {
  const start = (req.rangeStart ?? '').trim();
  const end = (req.rangeEnd ?? '').trim();
  if (start === '' && end === '') return '';
  const from = start === '' ? 0 : rangeSeconds(start);
  if (typeof from !== 'number') return `geçersiz başlangıç zamanı (${start}): ${from.why}`;
  if (end !== '') {
    const to = rangeSeconds(end);
    if (typeof to !== 'number') return `geçersiz bitiş zamanı (${end}): ${to.why}`;
    if (to <= from) return `bitiş zamanı (${end}) başlangıç zamanından (${start || '0'}) sonra olmalı`;
  }
  if (req.url.includes('list=')) return RANGE_ON_PLAYLIST;
  return '';
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Speed, time left and silence are told only while an item downloads. */
const STILL = { speed: '', eta: '', waitingSeconds: 0 };

/** The back end's refusal of an action the item's state does not allow. */
const refused = (what: string, item: DownloadItem) => `${what}: indirmenin durumu "${STATE_TEXT[item.state]}"`;

/** Not in an end state. */
const live = (state: DownloadState) => state !== 'finished' && state !== 'failed' && state !== 'cancelled';

export class FakeBackend implements ClipwellHost {
  readonly calls: RecordedCall[] = [];
  readonly windowOps: string[] = [];
  readonly opened: string[] = [];
  quitCalled = false;
  settings: Settings;
  engine: EngineStatus;
  update: UpdateStatus;
  /** The download list, in the order the items were added. */
  items: DownloadItem[] = [];

  private listeners = new Map<string, ((payloadJson: string) => void)[]>();
  private releaseInitial: (() => void) | null = null;
  private jobCounter = 0;
  /** Each start of an item, so a paused and resumed item's older run stops. */
  private runs = new Map<string, number>();
  private runCounter = 0;

  constructor(readonly options: FakeOptions = {}) {
    const init = options.initialState ?? {};
    // As on a first start: the clipboard is read unless the options say otherwise.
    this.settings = savedSettings({ autoPasteClipboard: true, ...init.settings });
    const engine = readyEngine(init.engine);
    engine.ready = engine.ytDlpPath !== '' && engine.ffmpegPath !== '';
    engine.message = init.engine?.message ?? engineMessage(engine.ytDlpPath !== '', engine.ffmpegPath !== '');
    this.engine = engine;
    this.update = runnableUpdate(init.update);
    this.items = (options.list ?? []).map((i) => ({ ...waitingItem(i.id, { url: i.url } as DownloadRequest), ...i }));
  }

  // ---- host contract -----------------------------------------------------------------------

  async invoke(method: string, argsJson: string): Promise<string> {
    const args = JSON.parse(argsJson) as unknown[];
    this.calls.push({ method, args });
    // Like a native call, the answer never arrives in the same turn.
    await Promise.resolve();
    const result = await this.dispatch(method, args);
    return JSON.stringify(result ?? null);
  }

  on(event: string, listener: (payloadJson: string) => void): void {
    const list = this.listeners.get(event) ?? [];
    list.push(listener);
    this.listeners.set(event, list);
  }

  off(event: string): void {
    this.listeners.delete(event);
  }

  get windowless(): boolean {
    return this.options.windowless === true;
  }

  setSize(width: number, height: number): void {
    this.windowOps.push(`size ${width}x${height}`);
  }
  centre(): void {
    this.windowOps.push('centre');
  }
  minimise(): void {
    this.windowOps.push('minimise');
  }
  quit(): void {
    this.quitCalled = true;
    this.windowOps.push('quit');
  }
  beginDrag(): void {
    this.windowOps.push('drag');
  }
  openExternal(url: string): void {
    this.opened.push(url);
  }
  async readClipboard(): Promise<string> {
    if (this.options.clipboardError) throw this.options.clipboardError;
    return this.options.clipboard ?? '';
  }

  // ---- test controls -----------------------------------------------------------------------

  emit(event: string, payload: unknown): void {
    const json = JSON.stringify(payload);
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener(json);
  }

  releaseInitialState(): void {
    this.releaseInitial?.();
  }

  /** The newest item given a slot, started or about to be (what the manual tests drive). */
  get activeJob(): DownloadItem | null {
    const live = this.items.filter((i) => this.runs.has(i.id) && (i.state === 'waiting' || i.state === 'downloading' || i.state === 'processing'));
    return live.sort((a, b) => (this.runs.get(b.id) ?? 0) - (this.runs.get(a.id) ?? 0))[0] ?? null;
  }

  item(id: string): DownloadItem | undefined {
    return this.items.find((i) => i.id === id);
  }

  progress(
    fields: {
      percent?: number;
      speed?: string;
      eta?: string;
      currentFile?: string;
      stage?: string;
      waitingSeconds?: number;
    },
    id = this.activeJob?.id ?? '',
  ): void {
    const payload = { jobId: id, percent: 0, speed: '', eta: '', currentFile: '', stage: '', waitingSeconds: 0, ...fields };
    const item = this.item(id);
    if (item) {
      item.percent = payload.percent;
      if (payload.speed) item.speed = payload.speed;
      if (payload.eta) item.eta = payload.eta;
      if (payload.currentFile) item.currentFile = payload.currentFile;
      if (payload.stage) item.stage = payload.stage;
      item.waitingSeconds = payload.waitingSeconds;
    }
    this.emit('download:progress', payload);
  }

  /** The item's merging or converting step. */
  process(stage: string, id = this.activeJob?.id ?? ''): void {
    const item = this.item(id);
    if (!item) return;
    Object.assign(item, { state: 'processing', stage, speed: '', eta: '', waitingSeconds: 0 });
    this.emit('download:progress', { jobId: id, percent: item.percent, speed: '', eta: '', currentFile: item.currentFile, stage, waitingSeconds: 0 });
    this.emitItem(item);
  }

  finishJob(message = 'İndirme tamamlandı', id = this.activeJob?.id ?? '', size = 12_897_485): void {
    const item = this.item(id);
    if (!item || !live(item.state)) return;
    const name = `${item.title || 'Video'}.${item.request.mode === 'audio' ? 'mp3' : 'mp4'}`;
    const sep = item.request.downloadDirectory.includes('\\') ? '\\' : '/';
    Object.assign(item, { state: 'finished', percent: 100, ...STILL, file: `${item.request.downloadDirectory}${sep}${name}`, size, finishedAt: Date.now() });
    this.emit('download:finished', { jobId: id, success: true, message, action: '' });
    this.emitItem(item);
    this.schedule();
  }

  /** A failure; `message` may hold the error and a line of advice, `action` the offered mend. */
  failJob(message: string, action = '', id = this.activeJob?.id ?? ''): void {
    const item = this.item(id);
    if (!item || !live(item.state)) return;
    Object.assign(item, { state: 'failed', ...STILL, message, action, finishedAt: Date.now() });
    this.emit('download:failed', { jobId: id, success: false, message, action });
    this.emitItem(item);
    this.schedule();
  }

  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }

  // ---- bound methods -------------------------------------------------------------------------

  private async dispatch(method: string, args: unknown[]): Promise<unknown> {
    switch (method) {
      case 'GetInitialState':
        return this.getInitialState();
      case 'SaveSettings':
        this.settings = { ...(args[0] as Settings) };
        return null;
      case 'ChooseDownloadDirectory':
        return this.options.chosenDirectory ?? String(args[0] ?? '');
      case 'GetEngineStatus':
        return { ...this.engine };
      case 'UpdateYTDLP':
        return this.installTool('yt-dlp');
      case 'UpdateFFmpeg':
        return this.installTool('ffmpeg');
      case 'UpdateJSRuntime':
        return this.installTool('deno');
      case 'UpgradeYTDLP':
        return this.upgradeTool('yt-dlp');
      case 'UpgradeJSRuntime':
        return this.upgradeTool('deno');
      case 'StartDownload':
        return this.startDownload(args[0] as DownloadRequest);
      case 'CancelDownload':
        return this.cancelDownload(String(args[0]));
      case 'ListDownloads':
        return { items: this.items.map((i) => ({ ...i })), notice: this.options.listNotice ?? '' };
      case 'PauseDownload':
        return this.change(String(args[0]), ['waiting', 'downloading', 'processing'], 'paused', 'Duraklatılamaz');
      case 'ResumeDownload':
        return this.change(String(args[0]), ['paused'], 'waiting', 'Sürdürülemez');
      case 'RetryDownload':
        return this.change(String(args[0]), ['failed', 'cancelled'], 'waiting', 'Yeniden denenemez');
      case 'RemoveDownload':
        return this.removeDownload(String(args[0]));
      case 'ClearFinished':
        for (const item of this.items.filter((i) => i.state === 'finished')) this.removeDownload(item.id);
        return null;
      case 'OpenDownloadedFile':
      case 'ShowDownloadInFolder':
        return this.fileAction(String(args[0]));
      case 'AnalyzePlaylist':
        return this.analyzePlaylist(String(args[0] ?? ''));
      case 'CheckForUpdates':
        return this.checkForUpdates();
      case 'InstallUpdate':
        return this.installUpdate();
      default:
        throw `unknown method: ${method}`;
    }
  }

  private async getInitialState(): Promise<InitialState> {
    if (this.options.holdInitialState) {
      await new Promise<void>((resolve) => (this.releaseInitial = resolve));
    }
    if (this.options.initialError) throw this.options.initialError;
    return {
      settings: { ...this.settings },
      engine: { ...this.engine },
      update: { ...this.update },
      packageManaged: this.options.initialState?.packageManaged ?? false,
    };
  }

  private async startDownload(req: DownloadRequest): Promise<string> {
    if (req.url.trim() === '') throw 'URL boş olamaz';
    if (req.downloadDirectory.trim() === '') throw 'indirme klasörü boş olamaz';
    if (!this.engine.ready) throw this.engine.message;
    const refused = this.options.startErrors?.[req.url] || rangeError(req);
    if (refused) throw refused;
    const id = `job-${Date.now()}${String(++this.jobCounter).padStart(3, '0')}`;
    const item = waitingItem(id, req);
    this.items.push(item);
    this.emitItem(item);
    this.schedule();
    return id;
  }

  private emitItem(item: DownloadItem): void {
    this.emit('download:item', { ...item });
  }

  /** Starts waiting items in order while fewer than "Aynı anda indirme" run. */
  private schedule(): void {
    const slots = [1, 2, 3].includes(this.settings.parallelDownloads) ? this.settings.parallelDownloads : 1;
    // An item given a slot holds it from then on, before its start is heard too.
    let busy = this.items.filter((i) => this.runs.has(i.id) && live(i.state) && i.state !== 'paused').length;
    for (const item of this.items) {
      if (busy >= slots) return;
      if (item.state !== 'waiting' || this.runs.has(item.id)) continue;
      busy++;
      // Like the real runner, the tool starts in a turn of its own.
      const run = ++this.runCounter;
      this.runs.set(item.id, run);
      setTimeout(() => void this.runJob(item, run), 0);
    }
  }

  private async runJob(item: DownloadItem, run: number): Promise<void> {
    const stillRunning = () => this.runs.get(item.id) === run && live(item.state) && item.state !== 'paused';
    if (!stillRunning()) return;
    Object.assign(item, { state: 'downloading', stage: '', message: '', action: '' });
    this.emit('download:started', { jobId: item.id, message: 'İndirme başladı' });
    this.emitItem(item);
    this.progress({ percent: item.percent, stage: 'Hazırlanıyor' }, item.id);
    if (this.options.jobs !== 'auto') return;
    const step = this.options.jobStepMs ?? 250;
    const audio = item.request.mode === 'audio';
    const name = `${item.request.title || 'Video'}.${audio ? 'webm' : 'mp4'}`;
    for (const percent of [12, 34, 57, 81, 100]) {
      await sleep(step);
      if (!stillRunning()) return;
      if (percent <= item.percent) continue;
      this.progress({ percent, speed: '2.40MiB/s', eta: '00:0' + Math.round((100 - percent) / 12), currentFile: name, stage: 'Video indiriliyor' }, item.id);
    }
    await sleep(step);
    if (!stillRunning()) return;
    this.process(audio ? 'MP3 dönüştürülüyor' : 'Birleştiriliyor', item.id);
    await sleep(step);
    if (!stillRunning()) return;
    this.finishJob('İndirme tamamlandı', item.id);
  }

  private known(id: string): DownloadItem {
    const item = this.item(id);
    if (!item) throw `İndirme bulunamadı: ${id}`;
    return item;
  }

  /** Pause, resume and retry: a state change the item's state must allow. */
  private change(id: string, from: DownloadState[], to: DownloadState, refusal: string): null {
    const item = this.known(id);
    if (!from.includes(item.state)) throw refused(refusal, item);
    const retried = !live(item.state);
    this.runs.delete(id);
    Object.assign(item, { state: to, ...STILL });
    if (retried) Object.assign(item, { percent: 0, message: '', action: '', finishedAt: 0 });
    this.emitItem(item);
    this.schedule();
    return null;
  }

  private async cancelDownload(id: string): Promise<null> {
    const item = this.known(id);
    if (!live(item.state)) throw refused('İptal edilemez', item);
    this.runs.delete(id);
    Object.assign(item, { state: 'cancelled', ...STILL, finishedAt: Date.now() });
    this.emit('download:failed', { jobId: id, success: false, message: 'İndirme iptal edildi', action: '' });
    this.emitItem(item);
    this.schedule();
    return null;
  }

  private removeDownload(id: string): null {
    this.known(id);
    this.runs.delete(id);
    this.items = this.items.filter((i) => i.id !== id);
    this.emit('download:removed', { jobId: id, message: '' });
    this.schedule();
    return null;
  }

  /** Open and show refuse here as the browser host does: the file is not on this computer. */
  private fileAction(id: string): null {
    const item = this.known(id);
    if (item.state !== 'finished') throw refused('Dosya yok', item);
    const cut = Math.max(item.file.lastIndexOf('/'), item.file.lastIndexOf('\\'));
    throw `Tarayıcı modunda kullanılamaz: dosya sunucunun bilgisayarında, ${item.file.slice(0, cut)} klasöründe`;
  }

  private async analyzePlaylist(link: string): Promise<PlaylistResult> {
    if (link.trim() === '') throw 'playlist URL boş olamaz';
    if (!this.engine.ytDlpPath) throw 'yt-dlp motoru eksik';
    const delay = this.options.analyseDelayMs ?? 300;
    if (delay > 0) await sleep(delay);
    const known = this.options.playlists?.[link];
    if (known && 'error' in known) throw known.error;
    if (known) return known;
    const items = Array.from({ length: 6 }, (_, i) => ({
      id: `vid${i + 1}`,
      title: `Örnek video ${i + 1}`,
      url: `https://www.youtube.com/watch?v=vid${i + 1}`,
      selected: true,
    }));
    return { title: 'Örnek oynatma listesi', items };
  }

  private async installTool(tool: 'yt-dlp' | 'ffmpeg' | 'deno'): Promise<null> {
    const step = this.options.installStepMs ?? 200;
    const event = (stage: string, message: string, percent: number, done = 0, total = 0) =>
      this.emit('engine:progress', {
        tool,
        stage,
        message,
        percent,
        downloadedBytes: done,
        totalBytes: total,
        downloadedText: formatBytes(done),
        totalText: formatBytes(total),
      });
    const present = tool === 'yt-dlp' ? !!this.engine.ytDlpPath : tool === 'ffmpeg' ? !!this.engine.ffmpegPath : this.engine.jsRuntimeReady;
    event('lock', 'Motor kurulumu hazırlanıyor', 0);
    await sleep(step);
    if (present) {
      event('complete', `${tool} hazır`, 100);
      return null;
    }
    if (tool === 'ffmpeg') {
      event('metadata', 'ffmpeg paket bilgisi alınıyor', 0);
      await sleep(step);
    }
    const total = tool === 'yt-dlp' ? 18_200_000 : tool === 'deno' ? 41_600_000 : 101_700_000;
    const failure = this.options.installErrors?.[tool];
    for (const part of [0.25, 0.5, 1]) {
      const done = Math.round(total * part);
      event('download', 'İndiriliyor', Math.min(92, part * 92), done, total);
      await sleep(step);
      if (failure && part === 0.5) throw failure;
    }
    if (tool === 'ffmpeg') {
      event('verify', 'Paket doğrulanıyor', 94);
      await sleep(step);
      event('extract', 'İndirildi, paket hazırlanıyor', 96);
      await sleep(step);
    }
    const dir = this.engine.engineDir;
    if (tool === 'yt-dlp') {
      this.engine.ytDlpPath = `${dir}\\yt-dlp.exe`;
      this.engine.ytDlpVersion = '2025.06.30';
    } else if (tool === 'deno') {
      this.engine.jsRuntimePath = `${dir}\\deno.exe`;
      this.engine.jsRuntimeVersion = this.options.latestRuntime ?? '2.5.6';
      this.engine.jsRuntimeReady = true;
      this.engine.jsRuntimeMessage = '';
    } else {
      this.engine.ffmpegPath = `${dir}\\ffmpeg.exe`;
      this.engine.ffmpegVersion = 'ffmpeg version 7.1-essentials_build';
    }
    this.engine.ready = this.engine.ytDlpPath !== '' && this.engine.ffmpegPath !== '';
    this.engine.message = engineMessage(this.engine.ytDlpPath !== '', this.engine.ffmpegPath !== '');
    event('complete', tool === 'yt-dlp' ? 'yt-dlp kurulumu tamam' : 'Kurulum tamam', 100);
    return null;
  }

  /** UpgradeYTDLP / UpgradeJSRuntime: nothing to do when the installed one is the latest. */
  private async upgradeTool(tool: 'yt-dlp' | 'deno'): Promise<ToolUpgrade> {
    const step = this.options.installStepMs ?? 200;
    const yt = tool === 'yt-dlp';
    const installed = yt ? this.engine.ytDlpVersion : this.engine.jsRuntimeVersion;
    const latest = (yt ? this.options.latestYtDlp : this.options.latestRuntime) ?? installed;
    const event = (stage: string, message: string, percent: number) =>
      this.emit('engine:progress', { tool, stage, message, percent, downloadedBytes: 0, totalBytes: 0, downloadedText: '-', totalText: '-' });
    event('metadata', 'Sürüm bilgisi alınıyor', 0);
    await sleep(step);
    const failure = this.options.installErrors?.[tool];
    if (failure) throw failure;
    const name = yt ? 'yt-dlp' : 'JS çalışma zamanı';
    if (latest === installed) {
      event('complete', `${name} zaten güncel`, 100);
      return { tool, updated: false, version: installed, message: `${name} zaten güncel (${installed})` };
    }
    event('download', 'İndiriliyor', 50);
    await sleep(step);
    if (yt) {
      this.engine.ytDlpVersion = latest;
      this.engine.ytDlpOutdated = false;
      this.engine.ytDlpAgeDays = 0;
    } else {
      this.engine.jsRuntimeVersion = latest;
    }
    event('complete', `${name} güncellendi`, 100);
    return { tool, updated: true, version: latest, message: `${name} güncellendi: ${installed} → ${latest}` };
  }

  private async checkForUpdates(): Promise<UpdateStatus> {
    await sleep(200);
    const result = this.options.checkResult;
    if (result && 'error' in result) throw result.error;
    this.update = { ...this.update, checked: true, checkSkipped: false, ...result };
    return { ...this.update };
  }

  private async installUpdate(): Promise<null> {
    const step = this.options.installStepMs ?? 200;
    const total = 24_500_000;
    const event = (stage: string, message: string, percent: number, done = 0, all = 0) =>
      this.emit('update:progress', {
        stage,
        message,
        percent,
        downloadedBytes: done,
        totalBytes: all,
        downloadedText: formatBytes(done),
        totalText: formatBytes(all),
      });
    for (const part of [0.3, 0.6]) {
      event('download', 'Güncelleme indiriliyor', part * 90, Math.round(total * part), total);
      await sleep(step);
    }
    if (this.options.installUpdateError) throw this.options.installUpdateError;
    event('download', 'Güncelleme indiriliyor', 90, total, total);
    await sleep(step);
    event('verify', 'Güncelleme paketi doğrulanıyor', 92);
    await sleep(step);
    event('extract', 'Güncelleme paketi hazırlanıyor', 94);
    await sleep(step);
    event('launch', 'Güncelleyici başlatılıyor', 98);
    // The real back end quits the application once the updater has been started.
    setTimeout(() => this.quit(), 0);
    return null;
  }
}

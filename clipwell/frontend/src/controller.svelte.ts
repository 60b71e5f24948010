import { Backend, errorText, type ClipwellHost } from './host';
import { ConnectivityProbe, type ConnectivityEnv } from './connectivity';
import {
  VIDEO_SHORT_DOMAIN,
  VIDEO_SITE_DOMAIN,
  WINDOW_WITHOUT_PANEL,
  WINDOW_WITH_PANEL,
} from './constants';
import type {
  DownloadProgress,
  EngineProgress,
  EngineStatus,
  FinishedEvent,
  JobEvent,
  PlaylistItem,
  Settings,
  UpdateProgress,
  UpdateStatus,
  View,
} from './types';

export const DEFAULT_SETTINGS: Settings = {
  downloadDirectory: '',
  downloadMode: 'video',
  quality: 'best',
  engineChannel: 'stable',
  theme: 'dark',
  autoPasteClipboard: true,
};

export const SUBSCRIBED_EVENTS = [
  'download:started',
  'download:progress',
  'download:finished',
  'download:failed',
  'engine:progress',
  'update:progress',
] as const;

export interface QueueEntry {
  title: string;
  url: string;
}

export const clampPercent = (value: number) => Math.min(100, Math.max(0, value));

const nonEmpty = (s: unknown): s is string => typeof s === 'string' && s !== '';

/** The text under the progress bar. */
export function progressLine(s: {
  queueTotal: number;
  queuePosition: number;
  fileText: string;
  stageText: string;
  speedText: string;
  etaText: string;
}): string {
  if (s.queueTotal > 0) return `${s.queuePosition}/${s.queueTotal} - ${s.fileText} - ${s.stageText}`;
  let line = `${s.stageText} - ${s.fileText}`;
  if (s.speedText !== '' && s.speedText !== 'Bekliyor') line += ` - ${s.speedText}`;
  if (s.etaText !== '' && s.etaText !== '-') line += ` - ${s.etaText}`;
  return line;
}

/** Whether "Başlat" may act. A status that is not known yet blocks nothing. */
export function canStart(s: {
  urlText: string;
  downloadDirectory: string;
  downloading: boolean;
  analysing: boolean;
  engine: EngineStatus | null;
  update: UpdateStatus | null;
}): boolean {
  return (
    s.urlText.trim() !== '' &&
    s.downloadDirectory !== '' &&
    !s.downloading &&
    !s.analysing &&
    s.engine?.ready !== false &&
    s.update?.canRun !== false
  );
}

export function hasPlaylistContext(s: { analysing: boolean; entryCount: number; urlText: string }): boolean {
  return s.analysing || s.entryCount > 0 || s.urlText.trim().includes('list=');
}

export interface ControllerDeps {
  host: ClipwellHost;
  connectivity?: ConnectivityEnv;
}

/**
 * All state and behaviour of the page. The views only read these fields and call the methods;
 * everything that crosses to the host goes through `Backend` and the host's window operations.
 */
export class PageController {
  // Shell and download flow.
  view = $state<View>('download');
  settings = $state<Settings>({ ...DEFAULT_SETTINGS });
  engine = $state<EngineStatus | null>(null);
  update = $state<UpdateStatus | null>(null);
  urlText = $state('');
  jobId = $state('');
  percent = $state(0);
  fileText = $state('Hazır');
  stageText = $state('Bekliyor');
  speedText = $state('Bekliyor');
  etaText = $state('-');
  downloading = $state(false);
  notice = $state('');
  playlistTitle = $state('');
  entries = $state<PlaylistItem[]>([]);
  analysing = $state(false);
  queue = $state<QueueEntry[]>([]);
  queueTotal = $state(0);
  queuePosition = $state(0);
  panelDismissed = $state(false);
  online = $state(true);

  // Tool set-up overlay, engine buttons and updates.
  overlayShown = $state(false);
  overlayBusy = $state(false);
  overlayHeadline = $state('Motorlar kontrol ediliyor');
  overlayPercent = $state(0);
  overlayDetail = $state('');
  installationStarted = $state(false);
  ytdlpBusy = $state(false);
  ffmpegBusy = $state(false);
  updateBusy = $state(false);
  updatePercent = $state(0);
  updateDetail = $state('');
  updateError = $state('');

  readonly backend: Backend;
  private readonly host: ClipwellHost;
  private readonly probe: ConnectivityProbe | null;
  private detectTimer: ReturnType<typeof setTimeout> | undefined;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private lastPanelShown: boolean | undefined;
  /** The start-up check or the automatic installation is driving the overlay. */
  private overlayOwned = false;
  /** Tool installations asked of the back end and not yet settled. */
  private installCalls = 0;
  private disposed = false;

  constructor(deps: ControllerDeps) {
    this.host = deps.host;
    this.backend = new Backend(deps.host);
    this.probe = deps.connectivity
      ? new ConnectivityProbe(deps.connectivity, (online) => {
          this.online = online;
        })
      : null;
  }

  // ---- derived values --------------------------------------------------------------------

  get playlistContext(): boolean {
    return hasPlaylistContext({ analysing: this.analysing, entryCount: this.entries.length, urlText: this.urlText });
  }

  get panelShown(): boolean {
    return this.view === 'download' && this.playlistContext && !this.panelDismissed;
  }

  get selectedCount(): number {
    return this.entries.filter((e) => e.selected).length;
  }

  get canStart(): boolean {
    return canStart({
      urlText: this.urlText,
      downloadDirectory: this.settings.downloadDirectory,
      downloading: this.downloading,
      analysing: this.analysing,
      engine: this.engine,
      update: this.update,
    });
  }

  get canCancel(): boolean {
    return this.downloading && this.jobId !== '';
  }

  get progressLine(): string {
    return progressLine(this);
  }

  get themeClass(): string {
    return `theme-${this.settings.theme || 'dark'}`;
  }

  get updateDialogShown(): boolean {
    return this.update !== null && this.update.canRun === false;
  }

  get startLabel(): string {
    if (this.downloading) return 'İndiriliyor';
    if (this.entries.length > 0) return `Seçilen (${this.selectedCount})`;
    return 'Başlat';
  }

  // ---- life cycle ------------------------------------------------------------------------

  async start(): Promise<void> {
    const initial = this.backend.getInitialState();
    this.syncWindowSize();
    this.probe?.start();
    this.subscribe();

    let state;
    try {
      state = await initial;
    } catch (reason) {
      this.notice = errorText(reason);
      return;
    }
    if (this.disposed) return;
    this.settings = { ...DEFAULT_SETTINGS, ...(state?.settings ?? {}) };
    this.engine = state?.engine ?? null;
    this.update = state?.update ?? null;

    const update = this.update;
    if (update?.canRun !== true) {
      this.notice = update?.message || update?.errorMessage || 'Güncelleme gerekli';
      return;
    }
    if (update.checkFailed) this.notice = update.errorMessage;
    void this.toolCheck(this.engine);
    if (this.settings.autoPasteClipboard) await this.readClipboard(false);
  }

  dispose(): void {
    this.disposed = true;
    for (const name of SUBSCRIBED_EVENTS) this.backend.off(name);
    this.probe?.stop();
    if (this.detectTimer !== undefined) clearTimeout(this.detectTimer);
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }

  private subscribe(): void {
    this.backend.on<JobEvent>('download:started', (p) => this.onStarted(p));
    this.backend.on<DownloadProgress>('download:progress', (p) => this.onProgress(p));
    this.backend.on<FinishedEvent>('download:finished', (p) => this.onFinished(p));
    this.backend.on<FinishedEvent>('download:failed', (p) => this.onFailed(p));
    this.backend.on<EngineProgress>('engine:progress', (p) => this.onEngineProgress(p));
    this.backend.on<UpdateProgress>('update:progress', (p) => this.onUpdateProgress(p));
  }

  private later(fn: () => void, ms: number): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (!this.disposed) fn();
    }, ms);
    this.timers.add(t);
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.later(resolve, ms));
  }

  /** Sizes the window whenever the playlist panel comes or goes, and once at start. */
  private syncWindowSize(): void {
    const shown = this.panelShown;
    if (shown === this.lastPanelShown) return;
    this.lastPanelShown = shown;
    if (shown) {
      this.host.setSize(WINDOW_WITH_PANEL.width, WINDOW_WITH_PANEL.height);
      this.host.centre();
    } else {
      this.host.setSize(WINDOW_WITHOUT_PANEL.width, WINDOW_WITHOUT_PANEL.height);
    }
  }

  // ---- window and navigation ---------------------------------------------------------------

  setView(view: View): void {
    this.view = view;
    this.syncWindowSize();
  }

  minimise(): void {
    this.host.minimise();
  }

  quit(): void {
    this.host.quit();
  }

  beginDrag(): void {
    this.host.beginDrag();
  }

  openExternal(url: string): void {
    this.host.openExternal(url);
  }

  // ---- settings --------------------------------------------------------------------------

  /** Takes the record at once; a failed save shows nothing. */
  saveSettings(next: Settings): void {
    this.settings = next;
    this.backend.saveSettings(next).catch(() => {});
  }

  setMode(mode: 'video' | 'audio'): void {
    this.saveSettings({ ...this.settings, downloadMode: mode });
  }

  setTheme(theme: string): void {
    this.saveSettings({ ...this.settings, theme });
  }

  setAutoPaste(on: boolean): void {
    this.saveSettings({ ...this.settings, autoPasteClipboard: on });
  }

  async chooseFolder(): Promise<void> {
    let folder: string;
    try {
      folder = await this.backend.chooseDownloadDirectory(this.settings.downloadDirectory);
    } catch {
      return;
    }
    this.saveSettings({ ...this.settings, downloadDirectory: folder });
  }

  // ---- URL box, clipboard and playlist -------------------------------------------------------

  setUrl(text: string): void {
    if (text === this.urlText) return;
    this.urlText = text;
    if (this.detectTimer !== undefined) clearTimeout(this.detectTimer);
    this.detectTimer = undefined;
    const trimmed = text.trim();
    if (!trimmed.includes('list=')) {
      this.entries = [];
      this.playlistTitle = '';
      this.panelDismissed = false;
    } else {
      this.panelDismissed = false;
      this.detectTimer = setTimeout(() => {
        this.detectTimer = undefined;
        if (!this.disposed) void this.analyse(trimmed);
      }, 500);
    }
    this.syncWindowSize();
  }

  async readClipboard(manual: boolean): Promise<void> {
    let text: string;
    try {
      text = ((await this.host.readClipboard()) ?? '').trim();
    } catch (reason) {
      if (manual) this.notice = errorText(reason);
      return;
    }
    if (text === '') return;
    if (!manual && !text.includes(VIDEO_SITE_DOMAIN) && !text.includes(VIDEO_SHORT_DOMAIN)) return;
    this.setUrl(text);
    this.notice = '';
  }

  async analyse(link: string): Promise<void> {
    if (!link.includes('list=') || this.analysing || this.downloading) return;
    this.analysing = true;
    this.notice = '';
    this.playlistTitle = 'Playlist okunuyor';
    this.syncWindowSize();
    try {
      const result = await this.backend.analyzePlaylist(link);
      this.playlistTitle = result?.title || 'Oynatma listesi';
      this.entries = (result?.items ?? []).map((item) => ({ ...item }));
      this.notice = '';
    } catch (reason) {
      this.notice = errorText(reason);
      this.entries = [];
      this.playlistTitle = '';
    }
    this.analysing = false;
    this.syncWindowSize();
  }

  dismissPanel(): void {
    this.panelDismissed = true;
    this.syncWindowSize();
  }

  showPanel(): void {
    this.panelDismissed = false;
    this.syncWindowSize();
  }

  selectAll(selected: boolean): void {
    this.entries = this.entries.map((e) => ({ ...e, selected }));
  }

  /** Flips one row. By position, so a playlist that lists the same video twice keeps two rows. */
  toggleEntry(index: number): void {
    this.entries = this.entries.map((e, i) => (i === index ? { ...e, selected: !e.selected } : e));
  }

  // ---- downloads -------------------------------------------------------------------------

  async startClicked(): Promise<void> {
    if (!this.canStart) return;
    if (this.entries.length > 0 && this.selectedCount > 0) {
      this.startQueue();
      return;
    }
    this.downloading = true;
    this.queue = [];
    this.queueTotal = 0;
    this.queuePosition = 0;
    this.jobId = '';
    this.notice = '';
    this.speedText = 'Başlıyor';
    this.etaText = '-';
    this.percent = 0;
    this.stageText = 'Başlatılıyor';
    this.fileText = 'Komut hazırlanıyor';
    try {
      this.jobId = await this.backend.startDownload({
        url: this.urlText,
        downloadDirectory: this.settings.downloadDirectory,
        mode: this.settings.downloadMode,
        quality: this.settings.quality,
        title: '',
      });
    } catch (reason) {
      this.notice = errorText(reason);
      this.downloading = false;
    }
  }

  private startQueue(): void {
    const picked = this.entries.filter((e) => e.selected).map((e) => ({ title: e.title, url: e.url }));
    this.queue = picked;
    this.queueTotal = picked.length;
    this.queuePosition = 0;
    this.downloading = true;
    this.notice = `${picked.length} video kuyruğa alındı`;
    void this.nextEntry();
  }

  private endRun(): void {
    this.downloading = false;
    this.queueTotal = 0;
    this.queuePosition = 0;
  }

  private async nextEntry(): Promise<void> {
    const [entry, ...rest] = this.queue;
    if (!entry) {
      this.endRun();
      this.notice = 'Kuyruk tamamlandı';
      return;
    }
    this.queue = rest;
    const position = this.queueTotal - rest.length;
    this.queuePosition = position;
    this.percent = 0;
    this.speedText = 'Başlıyor';
    this.etaText = '-';
    this.stageText = `Kuyruk ${position}/${this.queueTotal}`;
    this.fileText = entry.title;
    // The settings are read now, so a mode changed while the queue runs applies to the rest.
    const settings = this.settings;
    try {
      this.jobId = await this.backend.startDownload({
        url: entry.url,
        downloadDirectory: settings.downloadDirectory,
        mode: settings.downloadMode,
        quality: settings.quality,
        title: entry.title,
      });
    } catch (reason) {
      this.notice = errorText(reason);
      if (this.queue.length > 0) this.later(() => void this.nextEntry(), 700);
      else this.endRun();
    }
  }

  cancel(): void {
    if (!this.canCancel) return;
    this.queue = [];
    this.queueTotal = 0;
    this.queuePosition = 0;
    // The job may already have ended (cancel in the pause between queue entries): the back end
    // then refuses, and that refusal is of no interest to the user.
    this.backend.cancelDownload(this.jobId).catch(() => {});
  }

  onStarted(p: JobEvent): void {
    this.jobId = p.jobId ?? '';
    this.downloading = true;
    this.notice = p.message ?? '';
    this.percent = 0;
    this.fileText = 'Hazırlanıyor';
    this.stageText = 'Hazırlanıyor';
  }

  onProgress(p: DownloadProgress): void {
    if (typeof p.percent === 'number' && Number.isFinite(p.percent)) this.percent = clampPercent(p.percent);
    if (nonEmpty(p.speed)) this.speedText = p.speed;
    if (nonEmpty(p.eta)) this.etaText = p.eta;
    if (nonEmpty(p.currentFile)) this.fileText = p.currentFile;
    if (nonEmpty(p.stage)) this.stageText = p.stage;
  }

  onFinished(p: FinishedEvent): void {
    this.percent = 100;
    this.notice = p.message ?? '';
    this.fileText = 'Tamamlandı';
    this.stageText = 'Tamamlandı';
    if (this.queue.length > 0) this.later(() => void this.nextEntry(), 400);
    else this.endRun();
  }

  onFailed(p: FinishedEvent): void {
    this.notice = p.message ?? '';
    this.fileText = 'İşlem durdu';
    this.stageText = 'Durdu';
    if (this.queue.length > 0) this.later(() => void this.nextEntry(), 700);
    else this.endRun();
  }

  // ---- tool set-up -----------------------------------------------------------------------

  async toolCheck(status: EngineStatus | null): Promise<void> {
    this.overlayOwned = true;
    this.overlayShown = true;
    this.overlayBusy = true;
    this.overlayHeadline = 'Motor kontrolü yapılıyor';
    this.overlayPercent = 0;
    this.overlayDetail = 'Motor dosyaları kontrol ediliyor';
    await this.sleep(650);
    if (status?.ready === true) {
      this.overlayHeadline = 'Motorlar hazır';
      this.overlayPercent = 100;
      this.overlayDetail = 'yt-dlp ve ffmpeg hazır';
      this.overlayBusy = false;
      await this.sleep(650);
      this.overlayShown = false;
      this.overlayOwned = false;
      return;
    }
    this.overlayHeadline = 'Eksik motor bulundu';
    this.overlayPercent = 0;
    this.overlayDetail = 'Eksik motorlar otomatik indirilecek';
    this.overlayBusy = false;
    await this.sleep(700);
    this.setView('engine');
    await this.autoInstall(status);
  }

  async autoInstall(given?: EngineStatus | null): Promise<void> {
    const status = given ?? this.engine;
    if (!status || this.installationStarted) return;
    this.overlayOwned = true;
    this.installationStarted = true;
    this.overlayBusy = true;
    this.overlayShown = true;
    this.overlayPercent = 0;
    try {
      let current = status;
      if (!current.ytDlpPath) {
        this.overlayHeadline = 'yt-dlp indiriliyor';
        this.overlayDetail = 'yt-dlp paketi indiriliyor';
        await this.installing(() => this.backend.updateYTDLP());
        current = await this.backend.getEngineStatus();
        this.engine = current;
      }
      if (!current.ffmpegPath) {
        this.overlayHeadline = 'ffmpeg indiriliyor';
        this.overlayDetail = 'ffmpeg paketi indiriliyor';
        await this.installing(() => this.backend.updateFFmpeg());
        current = await this.backend.getEngineStatus();
        this.engine = current;
      }
      this.overlayHeadline = 'Motorlar hazırlandı';
      this.overlayPercent = 100;
      this.overlayDetail = 'Kurulum tamam';
      this.engine = await this.backend.getEngineStatus();
      this.later(() => {
        this.overlayShown = false;
        this.overlayOwned = false;
        this.setView('download');
      }, 800);
    } catch (reason) {
      this.overlayHeadline = errorText(reason);
      this.installationStarted = false;
    } finally {
      this.overlayBusy = false;
    }
  }

  /** Runs one installation call; its progress events count only while it runs. */
  private async installing<T>(call: () => Promise<T>): Promise<T> {
    this.installCalls++;
    try {
      return await call();
    } finally {
      this.installCalls--;
    }
  }

  onEngineProgress(p: EngineProgress): void {
    // Progress that arrives after its call has settled would bring the overlay back with
    // nothing left to take it down again.
    if (this.installCalls === 0) return;
    this.overlayShown = true;
    this.overlayBusy = p.stage !== 'complete';
    this.overlayPercent = clampPercent(typeof p.percent === 'number' && Number.isFinite(p.percent) ? p.percent : 0);
    this.overlayHeadline = `${p.tool ?? ''} - ${p.message ?? ''}`;
    this.overlayDetail =
      p.stage === 'download' ? `${p.downloadedText ?? ''} / ${p.totalText ?? ''} indirildi` : (p.message ?? '');
  }

  /**
   * An installation asked for from the engine view brings the overlay up through its progress
   * events; once the call has ended the overlay goes again, unless the start-up check or the
   * automatic installation is holding it.
   */
  private releaseOverlay(): void {
    if (!this.overlayOwned && !this.ytdlpBusy && !this.ffmpegBusy) {
      this.overlayShown = false;
      this.overlayBusy = false;
    }
  }

  async refreshEngine(): Promise<void> {
    try {
      this.engine = await this.backend.getEngineStatus();
    } catch (reason) {
      this.notice = errorText(reason);
    }
  }

  async updateYtdlpClicked(): Promise<void> {
    this.ytdlpBusy = true;
    this.notice = 'yt-dlp güncelleniyor';
    try {
      await this.installing(() => this.backend.updateYTDLP());
      this.engine = await this.backend.getEngineStatus();
      this.notice = 'yt-dlp güncellendi';
    } catch (reason) {
      this.notice = errorText(reason);
    } finally {
      this.ytdlpBusy = false;
      this.releaseOverlay();
    }
  }

  async updateFfmpegClicked(): Promise<void> {
    this.ffmpegBusy = true;
    this.notice = 'ffmpeg indiriliyor';
    try {
      await this.installing(() => this.backend.updateFFmpeg());
      this.engine = await this.backend.getEngineStatus();
      this.notice = 'ffmpeg.exe hazır';
    } catch (reason) {
      this.notice = errorText(reason);
    } finally {
      this.ffmpegBusy = false;
      this.releaseOverlay();
    }
  }

  // ---- updates ---------------------------------------------------------------------------

  async checkUpdates(): Promise<void> {
    this.updateBusy = true;
    this.notice = '';
    try {
      const status = await this.backend.checkForUpdates();
      this.update = status;
      if (status.updateAvailable) this.notice = `Yeni sürüm mevcut: ${status.latestVersion}`;
      else if (status.checkFailed) this.notice = status.errorMessage;
      else this.notice = '';
    } catch (reason) {
      this.notice = errorText(reason);
    } finally {
      this.updateBusy = false;
    }
  }

  async installUpdate(): Promise<void> {
    this.updateBusy = true;
    this.notice = '';
    this.updateError = '';
    this.updatePercent = 0;
    this.updateDetail = 'Güncelleme indiriliyor';
    try {
      await this.backend.installUpdate();
      // The application quits now; the buttons stay disabled until it has gone.
    } catch (reason) {
      this.updateError = errorText(reason);
      this.updateDetail = 'Güncelleme tamamlanamadı';
      this.updateBusy = false;
    }
  }

  onUpdateProgress(p: UpdateProgress): void {
    this.updatePercent = clampPercent(typeof p.percent === 'number' && Number.isFinite(p.percent) ? p.percent : 0);
    this.updateDetail =
      p.stage === 'download'
        ? `${p.message ?? ''}: ${p.downloadedText ?? ''} / ${p.totalText ?? ''}`
        : (p.message ?? '');
    this.updateError = '';
  }
}

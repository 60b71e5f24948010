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
  ToolUpgrade,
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

/** What a failed download may offer to mend it ("download:failed" action). */
export type FailureAction = '' | 'jsRuntime' | 'ytDlp' | 'ffmpeg';

const FAILURE_ACTIONS: readonly string[] = ['jsRuntime', 'ytDlp', 'ffmpeg'];

/** "65" -> "1 dk 5 sn": how long the site has kept us waiting. */
export function elapsedText(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return m > 0 ? `${h} sa ${m} dk` : `${h} sa`;
  if (m > 0) return s > 0 ? `${m} dk ${s} sn` : `${m} dk`;
  return `${s} sn`;
}

/** The staleness line for yt-dlp, or "" while it is fresh (or its status is unknown). */
export function staleText(engine: EngineStatus | null): string {
  if (!engine?.ytDlpOutdated) return '';
  const parts = [engine.ytDlpVersion || 'sürüm bilinmiyor'];
  if (typeof engine.ytDlpAgeDays === 'number' && engine.ytDlpAgeDays >= 0) parts.push(`${engine.ytDlpAgeDays} gün önce`);
  return `yt-dlp güncel değil (${parts.join(', ')})`;
}

/** A Windows tool is an .exe; elsewhere the tool is called by its plain name. */
export function toolFileName(base: string, path: string): string {
  return /\.exe$/i.test(path.trim()) ? `${base}.exe` : base;
}

// Common download failures in the words of libcurl and WinHTTP (and our own texts), most
// telling first. The back end's text stays as the detail line.
const NETWORK_REASONS: [RegExp, string][] = [
  [/resolve|network is unreachable|no route to host|internet/i, 'internet bağlantısı yok'],
  [/timed out|timeout/i, 'bağlantı zaman aşımına uğradı'],
  [/connection refused|couldn't connect|could not connect|cannot connect|failed to connect/i, 'sunucuya bağlanılamadı'],
  [/tls|ssl|certificate/i, 'güvenli bağlantı kurulamadı'],
  [/reset|aborted|connection closed|failure when receiving|recv failure|send failure/i, 'bağlantı yarıda kesildi'],
  [/sha-?256|digest|doğrulama/i, 'indirilen dosya doğrulanamadı'],
  [/no space|disk full|enospc/i, 'diskte yer kalmadı'],
  [/permission denied|access is denied|erişim engellendi/i, 'dosya yazılamadı (izin yok)'],
];

/** The reason of an installation failure in plain Turkish, or "" when none fits. */
export function failureReason(detail: string): string {
  const status = /(?:request failed|indirme başarısız|HTTP)[: ]+([45]\d\d)\b/i.exec(detail);
  if (status) return `sunucu dosyayı vermedi (HTTP ${status[1]})`;
  for (const [pattern, reason] of NETWORK_REASONS) if (pattern.test(detail)) return reason;
  return '';
}

/** "yt-dlp indirilemedi: internet bağlantısı yok" for a failure of the given tool. */
export function installFailureHeadline(tool: string, detail: string): string {
  const reason = failureReason(detail);
  return reason ? `${tool} indirilemedi: ${reason}` : `${tool} indirilemedi`;
}

export const JS_RUNTIME_NAME = 'JS çalışma zamanı';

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
  /** Seconds yt-dlp has been silent (0 while it talks). */
  waitingSeconds = $state(0);
  /** The initial state has been answered (or refused): the first view can be shown. */
  initialised = $state(false);
  /** What the notice's button does, if it has one: only a download failure sets it. */
  noticeAction = $state<FailureAction>('');
  private noticeText = $state('');
  private actionRunning = false;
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
  /** The last step of the set-up failed: the headline and detail say why. */
  overlayFailed = $state(false);
  /** "Tekrar dene" was pressed and that attempt is running. */
  overlayRetrying = $state(false);
  installationStarted = $state(false);
  ytdlpBusy = $state(false);
  ffmpegBusy = $state(false);
  runtimeBusy = $state(false);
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
  /** Escape took the overlay away: the set-up goes on without bringing it back. */
  private overlayDismissed = false;
  /** autoInstall is between its first and its last step. */
  private autoRunning = false;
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

  /** The line at the bottom of the window; setting it takes away the button of an older failure. */
  get notice(): string {
    return this.noticeText;
  }

  set notice(text: string) {
    this.noticeText = text;
    // While its own action runs, the button stays (busy) beside the progress texts.
    if (!this.actionRunning) this.noticeAction = '';
  }

  get waitingText(): string {
    return this.waitingSeconds > 0 ? `Site yanıt vermiyor, bekleniyor (${elapsedText(this.waitingSeconds)})` : '';
  }

  get staleText(): string {
    return staleText(this.engine);
  }

  /** A runtime was found and answers its version query. */
  get runtimePresent(): boolean {
    return this.engine?.jsRuntimeReady === true;
  }

  get anyToolBusy(): boolean {
    return this.ytdlpBusy || this.ffmpegBusy || this.runtimeBusy;
  }

  get noticeActionLabel(): string {
    switch (this.noticeAction) {
      case 'jsRuntime':
        return this.runtimePresent ? "Çalışma zamanını ve yt-dlp'yi güncelle" : "Çalışma zamanını kur, yt-dlp'yi güncelle";
      case 'ytDlp':
        return "yt-dlp'yi güncelle";
      case 'ffmpeg':
        return 'ffmpeg indir';
      default:
        return '';
    }
  }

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
      this.initialised = true;
      return;
    }
    if (this.disposed) return;
    // Everything the first view shows is set in this one turn, so it appears whole.
    this.settings = { ...DEFAULT_SETTINGS, ...(state?.settings ?? {}) };
    this.engine = state?.engine ?? null;
    this.update = state?.update ?? null;

    const update = this.update;
    if (update?.canRun !== true) {
      this.notice = update?.message || update?.errorMessage || 'Güncelleme gerekli';
      this.initialised = true;
      return;
    }
    if (update.checkFailed) this.notice = update.errorMessage;
    // Tools in place: straight to the download view. The set-up overlay is for missing tools.
    if (this.engine?.ready === false) void this.toolCheck(this.engine);
    this.initialised = true;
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
    this.waitingSeconds = 0;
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
      // Refused before anything started (a bad link, a missing folder): say so
      // under the bar too, instead of "Başlatılıyor".
      this.notice = errorText(reason);
      this.downloading = false;
      this.stageText = 'Durdu';
      this.fileText = 'İşlem durdu';
      this.speedText = '';
      this.etaText = '-';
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
    this.waitingSeconds = 0;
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
    this.waitingSeconds = 0;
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
    // Every progress event tells the silence afresh; one without the field means none.
    const waiting = typeof p.waitingSeconds === 'number' && Number.isFinite(p.waitingSeconds) ? p.waitingSeconds : 0;
    this.waitingSeconds = Math.max(0, waiting);
  }

  onFinished(p: FinishedEvent): void {
    this.waitingSeconds = 0;
    this.percent = 100;
    this.notice = p.message ?? '';
    this.fileText = 'Tamamlandı';
    this.stageText = 'Tamamlandı';
    if (this.queue.length > 0) this.later(() => void this.nextEntry(), 400);
    else this.endRun();
  }

  onFailed(p: FinishedEvent): void {
    this.waitingSeconds = 0;
    this.notice = p.message ?? '';
    if (FAILURE_ACTIONS.includes(p.action)) this.noticeAction = p.action as FailureAction;
    this.fileText = 'İşlem durdu';
    this.stageText = 'Durdu';
    if (this.queue.length > 0) this.later(() => void this.nextEntry(), 700);
    else this.endRun();
  }

  // ---- tool set-up -----------------------------------------------------------------------

  /** Missing tools at start: the set-up overlay comes up at once and installs them. */
  async toolCheck(status: EngineStatus | null): Promise<void> {
    this.overlayOwned = true;
    this.overlayShown = true;
    this.overlayHeadline = 'Eksik motor bulundu';
    this.overlayPercent = 0;
    this.overlayDetail = 'Eksik motorlar otomatik indirilecek';
    this.setView('engine');
    await this.autoInstall(status);
  }

  async autoInstall(given?: EngineStatus | null): Promise<void> {
    const status = given ?? this.engine;
    if (!status || this.installationStarted) return;
    const retry = this.overlayFailed;
    this.overlayOwned = true;
    this.installationStarted = true;
    this.autoRunning = true;
    this.overlayRetrying = retry;
    this.overlayBusy = true;
    this.overlayFailed = false;
    if (!this.overlayDismissed) this.overlayShown = true;
    this.overlayPercent = 0;
    if (retry) {
      // Said at once, before the back end answers anything.
      this.overlayHeadline = 'Tekrar deneniyor';
      this.overlayDetail = '';
    }
    let tool = 'yt-dlp';
    try {
      let current = status;
      if (!current.ytDlpPath) {
        this.overlayHeadline = 'yt-dlp indiriliyor';
        this.overlayDetail = 'yt-dlp paketi indiriliyor';
        await this.installing(() => this.backend.updateYTDLP());
        current = await this.backend.getEngineStatus();
        this.engine = current;
      }
      tool = 'ffmpeg';
      if (!current.ffmpegPath) {
        this.overlayHeadline = 'ffmpeg indiriliyor';
        this.overlayDetail = 'ffmpeg paketi indiriliyor';
        await this.installing(() => this.backend.updateFFmpeg());
        current = await this.backend.getEngineStatus();
        this.engine = current;
      }
      // The runtime only widens what yt-dlp can do: its failure stops nothing.
      let runtimeFailure = '';
      if (current.jsRuntimeReady !== true) {
        this.overlayHeadline = `${JS_RUNTIME_NAME} indiriliyor`;
        this.overlayDetail = `${JS_RUNTIME_NAME} paketi indiriliyor`;
        try {
          await this.installing(() => this.backend.updateJSRuntime());
        } catch (reason) {
          const detail = errorText(reason);
          runtimeFailure = `${installFailureHeadline(JS_RUNTIME_NAME, detail)}\n${detail}`;
        }
      }
      this.overlayHeadline = 'Motorlar hazırlandı';
      this.overlayPercent = 100;
      this.overlayDetail = 'Kurulum tamam';
      this.engine = await this.backend.getEngineStatus();
      if (runtimeFailure !== '') this.notice = runtimeFailure;
      this.later(() => {
        const dismissed = this.overlayDismissed;
        this.overlayShown = false;
        this.overlayOwned = false;
        this.overlayDismissed = false;
        // Whoever sent the overlay away has gone on with something; leave them there.
        if (!dismissed) this.setView('download');
      }, 800);
    } catch (reason) {
      const detail = errorText(reason);
      this.overlayHeadline = installFailureHeadline(tool, detail);
      this.overlayDetail = detail;
      this.overlayFailed = true;
      this.installationStarted = false;
      // Sent away earlier: the failure still has to be seen.
      if (this.overlayDismissed) this.notice = `${this.overlayHeadline}\n${detail}`;
      this.overlayDismissed = false;
    } finally {
      this.overlayBusy = false;
      this.overlayRetrying = false;
      this.autoRunning = false;
    }
  }

  /**
   * Escape: the overlay goes, the page under it is usable again. A set-up still running goes on
   * and says how it ended in the notice line.
   */
  dismissOverlay(): void {
    if (!this.overlayShown) return;
    this.overlayShown = false;
    this.overlayOwned = false;
    this.overlayDismissed = this.autoRunning || this.installCalls > 0;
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
    if (!this.overlayDismissed) this.overlayShown = true;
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
    if (!this.overlayOwned && !this.anyToolBusy) {
      this.overlayShown = false;
      this.overlayBusy = false;
    }
    if (!this.autoRunning && !this.anyToolBusy) this.overlayDismissed = false;
  }

  async refreshEngine(): Promise<void> {
    try {
      this.engine = await this.backend.getEngineStatus();
    } catch (reason) {
      this.notice = errorText(reason);
    }
  }

  /**
   * The yt-dlp button: installs a missing yt-dlp, otherwise replaces it with the latest release.
   * The notice says what really happened ("… zaten güncel" or the new version).
   */
  async updateYtdlpClicked(): Promise<void> {
    if (this.ytdlpBusy) return;
    this.ytdlpBusy = true;
    try {
      this.notice = await this.ytdlpStep();
    } catch (reason) {
      this.notice = errorText(reason);
    } finally {
      this.ytdlpBusy = false;
      this.releaseOverlay();
    }
  }

  private async ytdlpStep(): Promise<string> {
    if (!this.engine?.ytDlpPath) {
      this.notice = 'yt-dlp indiriliyor';
      await this.installing(() => this.backend.updateYTDLP());
      this.engine = await this.backend.getEngineStatus();
      return 'yt-dlp hazır';
    }
    this.notice = 'yt-dlp güncelleniyor';
    const result: ToolUpgrade | null = await this.installing(() => this.backend.upgradeYTDLP());
    this.engine = await this.backend.getEngineStatus();
    return result?.message || (result?.updated ? `yt-dlp güncellendi: ${result.version}` : 'yt-dlp zaten güncel');
  }

  async updateFfmpegClicked(): Promise<void> {
    if (this.ffmpegBusy) return;
    this.ffmpegBusy = true;
    this.notice = 'ffmpeg indiriliyor';
    try {
      await this.installing(() => this.backend.updateFFmpeg());
      this.engine = await this.backend.getEngineStatus();
      const path = this.engine?.ffmpegPath || this.engine?.ytDlpPath || '';
      this.notice = `${toolFileName('ffmpeg', path)} hazır`;
    } catch (reason) {
      this.notice = errorText(reason);
    } finally {
      this.ffmpegBusy = false;
      this.releaseOverlay();
    }
  }

  /** The runtime's button: installs it when none usable is there, otherwise updates it. */
  async runtimeClicked(): Promise<void> {
    if (this.runtimeBusy) return;
    this.runtimeBusy = true;
    try {
      this.notice = await this.runtimeStep();
    } catch (reason) {
      const detail = errorText(reason);
      this.notice = `${installFailureHeadline(JS_RUNTIME_NAME, detail)}\n${detail}`;
    } finally {
      this.runtimeBusy = false;
      this.releaseOverlay();
    }
  }

  private async runtimeStep(): Promise<string> {
    if (this.runtimePresent) {
      this.notice = `${JS_RUNTIME_NAME} güncelleniyor`;
      const result: ToolUpgrade | null = await this.installing(() => this.backend.upgradeJSRuntime());
      this.engine = await this.backend.getEngineStatus();
      return result?.message || `${JS_RUNTIME_NAME} güncel`;
    }
    this.notice = `${JS_RUNTIME_NAME} kuruluyor`;
    await this.installing(() => this.backend.updateJSRuntime());
    this.engine = await this.backend.getEngineStatus();
    const version = this.engine?.jsRuntimeVersion;
    return version ? `${JS_RUNTIME_NAME} hazır: ${version}` : `${JS_RUNTIME_NAME} hazır`;
  }

  /**
   * The button beside a failure's advice. The runtime case mends both halves: the runtime
   * first, then yt-dlp, whose solver scripts must match it. A step that fails keeps the button.
   */
  async runNoticeAction(): Promise<void> {
    const action = this.noticeAction;
    if (action === '' || this.anyToolBusy) return;
    this.actionRunning = true;
    let mended = false;
    try {
      mended = await this.mend(action);
    } finally {
      this.actionRunning = false;
    }
    if (mended) this.noticeAction = '';
  }

  private async mend(action: FailureAction): Promise<boolean> {
    if (action === 'ffmpeg') {
      await this.updateFfmpegClicked();
      return this.engine?.ffmpegPath !== '' && this.engine?.ffmpegPath !== undefined;
    }
    const lines: string[] = [];
    if (action === 'jsRuntime') {
      this.runtimeBusy = true;
      try {
        lines.push(await this.runtimeStep());
      } catch (reason) {
        const detail = errorText(reason);
        this.notice = `${installFailureHeadline(JS_RUNTIME_NAME, detail)}\n${detail}`;
        return false;
      } finally {
        this.runtimeBusy = false;
        this.releaseOverlay();
      }
    }
    this.ytdlpBusy = true;
    try {
      lines.push(await this.ytdlpStep());
      this.notice = lines.join('\n');
      return true;
    } catch (reason) {
      this.notice = [...lines, errorText(reason)].join('\n');
      return false;
    } finally {
      this.ytdlpBusy = false;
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

import { errorText } from '../host';
import type {
  DownloadProgress,
  DownloadRequest,
  EngineStatus,
  FinishedEvent,
  JobEvent,
  PlaylistItem,
  Settings,
  UpdateStatus,
} from '../types';
import { RANGE_ON_PLAYLIST } from '../constants';
import { hasRange, type DownloadChoices } from './options.svelte';
import { clampPercent, type FailureAction, type PageClass, type PageState } from './state.svelte';

export interface QueueEntry {
  title: string;
  url: string;
}

const nonEmpty = (s: unknown): s is string => typeof s === 'string' && s !== '';

const FAILURE_ACTIONS: readonly string[] = ['jsRuntime', 'ytDlp', 'ffmpeg'];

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

/** What the download module reads of the settings, options, link, tool and update modules. */
interface DownloadBase extends PageState {
  settings: Settings;
  readonly appliedChoices: DownloadChoices;
  readonly choiceKeys: Partial<DownloadRequest>;
  urlText: string;
  analysing: boolean;
  entries: PlaylistItem[];
  readonly selectedCount: number;
  engine: EngineStatus | null;
  update: UpdateStatus | null;
}

/** A single download or a queue of playlist entries, one job at a time, and its progress. */
export function DownloadsFeature<B extends PageClass<DownloadBase>>(Base: B) {
  abstract class DownloadsFeature extends Base {
    jobId = $state('');
    percent = $state(0);
    fileText = $state('Hazır');
    stageText = $state('Bekliyor');
    speedText = $state('Bekliyor');
    etaText = $state('-');
    /** Seconds yt-dlp has been silent (0 while it talks). */
    waitingSeconds = $state(0);
    queue = $state<QueueEntry[]>([]);
    queueTotal = $state(0);
    queuePosition = $state(0);

    get waitingText(): string {
      return this.waitingSeconds > 0 ? `Site yanıt vermiyor, bekleniyor (${elapsedText(this.waitingSeconds)})` : '';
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

    get startLabel(): string {
      if (this.downloading) return 'İndiriliyor';
      if (this.entries.length > 0) return `Seçilen (${this.selectedCount})`;
      return 'Başlat';
    }

    async startClicked(): Promise<void> {
      if (!this.canStart) return;
      if (this.entries.length > 0 && this.selectedCount > 0) {
        // List entries take Ayarlar's choices and no range: a range would be silently lost.
        if (hasRange(this.appliedChoices)) {
          this.notice = RANGE_ON_PLAYLIST;
          return;
        }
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
          ...this.choiceKeys,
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

    protected override subscribe(): void {
      super.subscribe();
      this.listen<JobEvent>('download:started', (p) => this.onStarted(p));
      this.listen<DownloadProgress>('download:progress', (p) => this.onProgress(p));
      this.listen<FinishedEvent>('download:finished', (p) => this.onFinished(p));
      this.listen<FinishedEvent>('download:failed', (p) => this.onFailed(p));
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
  }
  return DownloadsFeature;
}

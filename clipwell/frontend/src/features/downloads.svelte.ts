import { errorText } from '../host';
import type {
  DownloadItem,
  DownloadProgress,
  DownloadRequest,
  DownloadState,
  EngineStatus,
  FinishedEvent,
  JobEvent,
  PlaylistItem,
  RemovedEvent,
  Settings,
  UpdateStatus,
} from '../types';
import { RANGE_ON_PLAYLIST } from '../constants';
import { hasRange, type DownloadChoices } from './options.svelte';
import { clampPercent, type FailureAction, type PageClass, type PageState } from './state.svelte';
import { ProgressAnnouncer } from './announcer';
import { STATE_TEXT, waitingItem } from './item';

export { STATE_TEXT };

const nonEmpty = (s: unknown): s is string => typeof s === 'string' && s !== '';

const FAILURE_ACTIONS: readonly string[] = ['jsRuntime', 'ytDlp', 'ffmpeg'];

/** The states an item does not leave by itself. */
export const ended = (state: DownloadState) => state === 'finished' || state === 'failed' || state === 'cancelled';
const running = (state: DownloadState) => state === 'downloading' || state === 'processing';

export type ItemAction = 'pause' | 'resume' | 'cancel' | 'retry' | 'open' | 'show' | 'remove';

/** The verb each action's button starts with (its text, and the start of its accessible name). */
export const ACTION_VERB: Record<ItemAction, string> = {
  pause: 'Duraklat',
  resume: 'Sürdür',
  cancel: 'İptal',
  retry: 'Yeniden dene',
  open: 'Dosyayı aç',
  show: 'Klasörde göster',
  remove: 'Listeden kaldır',
};

/** The actions that fit a state, in the order the item shows them. */
export function itemActions(state: DownloadState): ItemAction[] {
  switch (state) {
    case 'waiting':
    case 'downloading':
    case 'processing':
      return ['pause', 'cancel'];
    case 'paused':
      return ['resume', 'cancel'];
    case 'finished':
      return ['open', 'show', 'remove'];
    case 'failed':
    case 'cancelled':
      return ['retry', 'remove'];
  }
  return [];
}

/** 12897485 -> "12,3 MB": the size as a Turkish reader writes it. */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  for (const unit of ['KB', 'MB', 'GB']) {
    if (value < 1024) return `${value.toFixed(1).replace('.', ',')} ${unit}`;
    value /= 1024;
  }
  return `${value.toFixed(1).replace('.', ',')} TB`;
}

/** What an item is called: its title once known, its link until then. */
export const itemName = (item: Pick<DownloadItem, 'title' | 'url'>) => (item.title || item.url).trim();

/** The folder of a recorded file, whichever separator its system uses. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

/** yt-dlp's words for a speed or a time it cannot tell. */
function shownMeasure(text: string): string {
  if (text === '' || text === '-' || text === 'Bekliyor') return '';
  return text;
}

/** The line under an item: what it does now, or how it ended. Speed and time left only while it downloads. */
export function itemDetail(item: DownloadItem): string {
  switch (item.state) {
    case 'downloading': {
      const parts = [item.stage || 'Hazırlanıyor', shownMeasure(item.speed), shownMeasure(item.eta)];
      return parts.filter((p) => p !== '').join(' - ');
    }
    case 'processing':
      return item.stage || STATE_TEXT.processing;
    case 'finished': {
      const size = sizeText(item.size);
      return size === '' ? STATE_TEXT.finished : `${STATE_TEXT.finished} - ${size}`;
    }
    case 'failed':
      return item.message.split('\n')[0] || STATE_TEXT.failed;
    default:
      return STATE_TEXT[item.state];
  }
}

/** The text under the progress bar. */
export function progressLine(s: { fileText: string; stageText: string; speedText: string; etaText: string }): string {
  let line = `${s.stageText} - ${s.fileText}`;
  if (shownMeasure(s.speedText) !== '') line += ` - ${s.speedText}`;
  if (shownMeasure(s.etaText) !== '') line += ` - ${s.etaText}`;
  return line;
}

/** "a b\nc" -> ["a", "b", "c"]: the links of a field that may hold several. */
export function splitLinks(text: string): string[] {
  return text.split(/\s+/).filter((s) => s !== '');
}

/** The links a drop carries: a URI list (comments left out) or plain text. */
export function droppedLinks(uriList: string, plain: string): string[] {
  if (uriList.trim() !== '') {
    return uriList
      .split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line !== '' && !line.startsWith('#'));
  }
  return splitLinks(plain);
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

/** What the download module reads of the settings, options, link, tool, window and update modules. */
interface DownloadBase extends PageState {
  settings: Settings;
  readonly appliedChoices: DownloadChoices;
  readonly choiceKeys: Partial<DownloadRequest>;
  urlText: string;
  analysing: boolean;
  entries: PlaylistItem[];
  readonly selectedCount: number;
  readonly windowless: boolean;
  analyseNow(): boolean;
  engine: EngineStatus | null;
  update: UpdateStatus | null;
}

/**
 * The download list (every item the back end keeps, with the actions that fit each) and the
 * progress zone, which follows the newest item started from this page until it ends and then
 * shows how it ended.
 */
export function DownloadsFeature<B extends PageClass<DownloadBase>>(Base: B) {
  abstract class DownloadsFeature extends Base {
    /** The item the progress zone follows ("" before the first start). */
    jobId = $state('');
    percent = $state(0);
    fileText = $state('Hazır');
    stageText = $state('Bekliyor');
    speedText = $state('Bekliyor');
    etaText = $state('-');
    /** Seconds yt-dlp has been silent (0 while it talks). */
    waitingSeconds = $state(0);
    /** Every item of the list, in the order they were added. */
    items = $state<DownloadItem[]>([]);
    /** What the polite live region says: state changes, stages and every tenth, not every event. */
    announcement = $state('');
    /** A start call is on its way. */
    private starting = $state(false);
    /** The field's text the followed item was started with: "Başlat" waits while it runs. */
    private startedText = $state('');
    private readonly announcer = new ProgressAnnouncer();
    /** Items started from this page, and when each last began to download. */
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- bookkeeping that no view shows
    private readonly ours = new Map<string, number>();
    private startCount = 0;

    private announce(): void {
      const text = this.announcer.next(this.stageText, this.percent, this.waitingSeconds > 0);
      if (text !== '') this.announcement = text;
    }

    get waitingText(): string {
      return this.waitingSeconds > 0 ? `Site yanıt vermiyor, bekleniyor (${elapsedText(this.waitingSeconds)})` : '';
    }

    /** "Başlat" waits for the start on its way and for the followed item of the same text. */
    private get startBlocked(): boolean {
      return this.starting || (this.downloading && this.urlText.trim() === this.startedText);
    }

    get canStart(): boolean {
      return canStart({
        urlText: this.urlText,
        downloadDirectory: this.settings.downloadDirectory,
        downloading: this.startBlocked,
        analysing: this.analysing,
        engine: this.engine,
        update: this.update,
      });
    }

    get followed(): DownloadItem | undefined {
      return this.items.find((i) => i.id === this.jobId);
    }

    get canCancel(): boolean {
      const item = this.followed;
      return item !== undefined && !ended(item.state);
    }

    get progressLine(): string {
      return progressLine(this);
    }

    get startLabel(): string {
      if (this.startBlocked) return 'İndiriliyor';
      if (this.entries.length > 0) return `Seçilen (${this.selectedCount})`;
      return 'Başlat';
    }

    get hasFinished(): boolean {
      return this.items.some((i) => i.state === 'finished');
    }

    /** Enter in the link box: what "Başlat" does, except that a playlist link whose reading
     *  is still waiting is read at once, so its entries can be chosen first. */
    linkEntered(): void {
      if (this.analyseNow()) return;
      void this.startClicked();
    }

    async startClicked(): Promise<void> {
      if (!this.canStart) return;
      if (this.entries.length > 0 && this.selectedCount > 0) {
        // List entries take Ayarlar's choices and no range: a range would be silently lost.
        if (hasRange(this.appliedChoices)) {
          this.notice = RANGE_ON_PLAYLIST;
          return;
        }
        await this.startEntries();
        return;
      }
      this.startedText = this.urlText.trim();
      // One link is sent as typed; several go in one by one.
      const links = splitLinks(this.urlText);
      await this.addLinks(links.length > 1 ? links : [this.urlText]);
    }

    /** Links typed, pasted or dropped: each becomes an item with the same choices. */
    async addLinks(links: string[]): Promise<void> {
      if (links.length === 0 || this.starting) return;
      this.starting = true;
      this.notice = '';
      this.zone({ percent: 0, stage: 'Başlatılıyor', file: 'Komut hazırlanıyor', speed: 'Başlıyor', eta: '-' });
      const refusals: string[] = [];
      for (const url of links) {
        const refusal = await this.add({
          url,
          downloadDirectory: this.settings.downloadDirectory,
          mode: this.settings.downloadMode,
          quality: this.settings.quality,
          title: '',
          ...this.choiceKeys,
        });
        if (refusal !== '') refusals.push(links.length > 1 ? `${url.trim()}: ${refusal}` : refusal);
      }
      this.starting = false;
      if (refusals.length > 0) this.notice = refusals.join('\n');
      if (refusals.length === links.length) {
        // Refused before anything started (a bad link, a missing folder): say so under the bar
        // too, instead of "Başlatılıyor", and follow no older item.
        this.jobId = '';
        this.zone({ percent: 0, stage: 'Başlatılamadı', file: refusals.at(-1) ?? '', speed: '', eta: '-' });
      }
      this.follow();
    }

    /** Playlist entries: one item each, with Ayarlar's choices as the settings are now. */
    private async startEntries(): Promise<void> {
      const picked = this.entries.filter((e) => e.selected);
      this.starting = true;
      this.startedText = this.urlText.trim();
      this.notice = `${picked.length} video kuyruğa alındı`;
      const refusals: string[] = [];
      for (const entry of picked) {
        const refusal = await this.add({
          url: entry.url,
          downloadDirectory: this.settings.downloadDirectory,
          mode: this.settings.downloadMode,
          quality: this.settings.quality,
          title: entry.title,
        });
        if (refusal !== '') refusals.push(`${entry.title}: ${refusal}`);
      }
      this.starting = false;
      if (refusals.length > 0) this.notice = refusals.join('\n');
      this.follow();
    }

    /** One StartDownload; the refusal's text, or "" when the item went in. */
    private async add(request: DownloadRequest): Promise<string> {
      let id: string;
      try {
        id = await this.backend.startDownload(request);
      } catch (reason) {
        return errorText(reason);
      }
      const known = this.items.find((i) => i.id === id);
      this.ours.set(id, known && running(known.state) ? ++this.startCount : 0);
      // The item event normally comes first; until it does, the request says what the item is.
      if (!this.items.some((i) => i.id === id)) this.items = [...this.items, waitingItem(id, request)];
      this.follow();
      return '';
    }

    /** The list as the back end keeps it, once at start; its notice is shown once. */
    protected async loadList(): Promise<void> {
      let list;
      try {
        list = await this.backend.listDownloads();
      } catch (reason) {
        this.notice = errorText(reason);
        return;
      }
      if (this.disposed || !list) return;
      // Items heard of already (an event before the answer) keep what the event said.
      const kept = (list.items ?? []).filter((k) => !this.items.some((i) => i.id === k.id));
      this.items = [...kept, ...this.items];
      if (nonEmpty(list.notice)) this.notice = list.notice;
    }

    /** The item the zone follows: of those from this page that have not ended, the newest to
     *  begin downloading, else the first still to begin; with none, the last one stays. */
    private follow(): void {
      const mine = this.items.filter((i) => this.ours.has(i.id) && !ended(i.state));
      const begun = (i: DownloadItem) => (running(i.state) ? (this.ours.get(i.id) ?? 0) : -1);
      const next = mine.reduce<DownloadItem | undefined>((best, i) => (best && begun(best) >= begun(i) ? best : i), undefined);
      if (next && next.id !== this.jobId) this.jobId = next.id;
      const item = this.followed;
      this.downloading = this.starting || (item !== undefined && !ended(item.state) && item.state !== 'paused');
      // While a start is on its way, "Başlatılıyor" stays until its item is there.
      if (item && (next || !this.starting)) this.showItem(item);
    }

    private zone(z: { percent: number; stage: string; file: string; speed: string; eta: string; waiting?: number }): void {
      this.percent = clampPercent(z.percent);
      this.stageText = z.stage;
      this.fileText = z.file;
      this.speedText = z.speed;
      this.etaText = z.eta;
      this.waitingSeconds = z.waiting ?? 0;
      this.announce();
    }

    /** The zone tells the followed item as it stands. */
    private showItem(item: DownloadItem): void {
      const name = item.currentFile || itemName(item);
      switch (item.state) {
        case 'downloading':
          this.zone({
            percent: item.percent,
            stage: item.stage || 'Hazırlanıyor',
            file: name,
            speed: item.speed,
            eta: item.eta,
            waiting: item.waitingSeconds,
          });
          return;
        case 'processing':
          this.zone({ percent: item.percent, stage: item.stage || STATE_TEXT.processing, file: name, speed: '', eta: '' });
          return;
        case 'finished':
          // "Tamamlandı" once, with the size when it is known.
          this.zone({ percent: 100, stage: STATE_TEXT.finished, file: sizeText(item.size) || itemName(item), speed: '', eta: '' });
          return;
        default:
          this.zone({ percent: item.percent, stage: STATE_TEXT[item.state], file: itemName(item), speed: '', eta: '' });
      }
    }

    private patch(id: string, change: (item: DownloadItem) => DownloadItem): void {
      let before: DownloadItem | undefined;
      this.items = this.items.map((i) => {
        if (i.id !== id) return i;
        before = i;
        return change(i);
      });
      if (before) this.changed(before, this.items.find((i) => i.id === id));
    }

    /** After any change of an item: the live region hears a new state; the zone follows. */
    private changed(before: DownloadItem | undefined, after: DownloadItem | undefined): void {
      const stateChanged = after !== undefined && before?.state !== after.state;
      if (stateChanged && after.state === 'downloading' && this.ours.has(after.id)) this.ours.set(after.id, ++this.startCount);
      this.follow();
      // After the zone's own words, so the new state is what the live region says.
      if (stateChanged && (before !== undefined || this.ours.has(after.id))) {
        this.announcement = `${itemName(after)}: ${STATE_TEXT[after.state]}`;
      }
    }

    cancel(): void {
      if (!this.canCancel) return;
      // The item may have ended meanwhile: the back end then refuses, and that is of no interest.
      this.backend.cancelDownload(this.jobId).catch(() => {});
    }

    /** An item's button. A refusal is shown in the notice. */
    async itemAction(id: string, action: ItemAction): Promise<void> {
      const b = this.backend;
      const calls: Record<ItemAction, (id: string) => Promise<null>> = {
        pause: b.pauseDownload,
        resume: b.resumeDownload,
        cancel: b.cancelDownload,
        retry: b.retryDownload,
        open: b.openDownloadedFile,
        show: b.showDownloadInFolder,
        remove: b.removeDownload,
      };
      try {
        await calls[action](id);
      } catch (reason) {
        this.notice = errorText(reason);
        return;
      }
      if (action === 'remove') this.drop(id);
      if (action === 'retry' || action === 'resume') this.notice = '';
    }

    async clearFinished(): Promise<void> {
      try {
        await this.backend.clearFinished();
      } catch (reason) {
        this.notice = errorText(reason);
        return;
      }
      this.items = this.items.filter((i) => i.state !== 'finished');
    }

    private drop(id: string): void {
      if (!this.items.some((i) => i.id === id)) return;
      this.items = this.items.filter((i) => i.id !== id);
      this.ours.delete(id);
      this.follow();
    }

    protected override subscribe(): void {
      super.subscribe();
      this.listen<DownloadItem>('download:item', (p) => this.onItem(p));
      this.listen<RemovedEvent>('download:removed', (p) => this.drop(p.jobId ?? ''));
      this.listen<JobEvent>('download:started', (p) => this.onStarted(p));
      this.listen<DownloadProgress>('download:progress', (p) => this.onProgress(p));
      this.listen<FinishedEvent>('download:finished', (p) => this.onFinished(p));
      this.listen<FinishedEvent>('download:failed', (p) => this.onFailed(p));
    }

    onItem(p: DownloadItem): void {
      if (!nonEmpty(p.id)) return;
      const before = this.items.find((i) => i.id === p.id);
      if (before) this.items = this.items.map((i) => (i.id === p.id ? { ...p } : i));
      else this.items = [...this.items, { ...p }];
      this.changed(before, p);
    }

    onStarted(p: JobEvent): void {
      // A failure that offers its mend stays in sight when the next item of the list starts.
      if (this.noticeAction === '') this.notice = p.message ?? '';
      this.patch(p.jobId ?? '', (i) => (ended(i.state) ? i : { ...i, state: 'downloading', percent: 0, stage: '' }));
    }

    onProgress(p: DownloadProgress): void {
      this.patch(p.jobId ?? '', (i) => {
        if (ended(i.state) || i.state === 'paused') return i;
        // Progress of an item still waiting here: its start has not been heard yet.
        const next = { ...i, state: i.state === 'waiting' ? ('downloading' as const) : i.state };
        if (typeof p.percent === 'number' && Number.isFinite(p.percent)) next.percent = clampPercent(p.percent);
        if (nonEmpty(p.speed)) next.speed = p.speed;
        if (nonEmpty(p.eta)) next.eta = p.eta;
        if (nonEmpty(p.currentFile)) next.currentFile = p.currentFile;
        if (nonEmpty(p.stage)) next.stage = p.stage;
        // Every progress event tells the silence afresh; one without the field means none.
        const waiting = typeof p.waitingSeconds === 'number' && Number.isFinite(p.waitingSeconds) ? p.waitingSeconds : 0;
        next.waitingSeconds = Math.max(0, waiting);
        return next;
      });
    }

    onFinished(p: FinishedEvent): void {
      this.notice = p.message ?? '';
      this.patch(p.jobId ?? '', (i) => ({ ...i, state: 'finished', percent: 100, speed: '', eta: '', waitingSeconds: 0 }));
    }

    onFailed(p: FinishedEvent): void {
      this.notice = p.message ?? '';
      if (FAILURE_ACTIONS.includes(p.action)) this.noticeAction = p.action as FailureAction;
      this.patch(p.jobId ?? '', (i) =>
        ended(i.state)
          ? i
          : { ...i, state: 'failed', message: p.message ?? '', action: p.action ?? '', speed: '', eta: '', waitingSeconds: 0 },
      );
    }
  }
  return DownloadsFeature;
}

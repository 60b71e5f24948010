import { errorText } from '../host';
import type { EngineProgress, EngineStatus, ToolUpgrade, View } from '../types';
import { clampPercent, type FailureAction, type PageClass, type PageState } from './state.svelte';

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

/** What the tool module needs of the window module. */
interface WindowPart extends PageState {
  setView(view: View): void;
}

/**
 * yt-dlp, ffmpeg and the JavaScript runtime: the set-up overlay that installs missing tools at
 * start, the engine view's buttons, and the mend a failed download offers.
 */
export function ToolsFeature<B extends PageClass<WindowPart>>(Base: B) {
  abstract class ToolsFeature extends Base {
    engine = $state<EngineStatus | null>(null);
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
    /** The start-up check or the automatic installation is driving the overlay. */
    private overlayOwned = false;
    /** Tool installations asked of the back end and not yet settled. */
    private installCalls = 0;
    /** Escape took the overlay away: the set-up goes on without bringing it back. */
    private overlayDismissed = false;
    /** autoInstall is between its first and its last step. */
    private autoRunning = false;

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

    protected override subscribe(): void {
      super.subscribe();
      this.listen<EngineProgress>('engine:progress', (p) => this.onEngineProgress(p));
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
      let mended: boolean;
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
  }
  return ToolsFeature;
}

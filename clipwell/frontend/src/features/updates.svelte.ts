import { errorText } from '../host';
import type { UpdateProgress, UpdateStatus } from '../types';
import { clampPercent, type PageClass } from './state.svelte';

/** The application's own updates: the check, the installation, and the dialog of a required one. */
export function UpdatesFeature<B extends PageClass>(Base: B) {
  abstract class UpdatesFeature extends Base {
    update = $state<UpdateStatus | null>(null);
    /** The package manager brings the updates: no check and no installation of our own. */
    packageManaged = $state(false);
    updateBusy = $state(false);
    updatePercent = $state(0);
    updateDetail = $state('');
    updateError = $state('');

    get updateDialogShown(): boolean {
      return this.update !== null && this.update.canRun === false;
    }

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

    protected override subscribe(): void {
      super.subscribe();
      this.listen<UpdateProgress>('update:progress', (p) => this.onUpdateProgress(p));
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
  return UpdatesFeature;
}

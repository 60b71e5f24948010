import { errorText } from './host';
import { PageState } from './features/state.svelte';
import { SettingsFeature, DEFAULT_SETTINGS } from './features/settings.svelte';
import { WindowFeature } from './features/window.svelte';
import { OptionsFeature } from './features/options.svelte';
import { LinkFeature } from './features/link.svelte';
import { UpdatesFeature } from './features/updates.svelte';
import { ToolsFeature } from './features/tools.svelte';
import { DownloadsFeature } from './features/downloads.svelte';

/**
 * All state and behaviour of the page, one feature module over another (features/): the views
 * only read these fields and call the methods; everything that crosses to the host goes through
 * `Backend` and the host's window operations. What is here is what joins the features: the
 * start-up.
 */
export class PageController extends DownloadsFeature(
  ToolsFeature(UpdatesFeature(LinkFeature(OptionsFeature(WindowFeature(SettingsFeature(PageState)))))),
) {
  async start(): Promise<void> {
    const initial = this.backend.getInitialState();
    this.startWindow();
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
    if (![1, 2, 3].includes(this.settings.parallelDownloads)) this.settings.parallelDownloads = 1;
    this.engine = state?.engine ?? null;
    this.update = state?.update ?? null;
    this.packageManaged = state?.packageManaged === true;

    const update = this.update;
    if (update?.canRun !== true) {
      this.notice = update?.message || update?.errorMessage || 'Güncelleme gerekli';
      this.initialised = true;
      return;
    }
    if (update.checkFailed) this.notice = update.errorMessage;
    // The kept list comes on its own: the first view does not wait for it.
    void this.loadList();
    // Tools in place: straight to the download view. The set-up overlay is for missing tools.
    if (this.engine?.ready === false) void this.toolCheck(this.engine);
    this.initialised = true;
    if (this.settings.autoPasteClipboard) await this.readClipboard(false);
  }
}

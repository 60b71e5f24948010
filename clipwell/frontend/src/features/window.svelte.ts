import { ConnectivityProbe } from '../connectivity';
import { WINDOW_OPTIONS_HEIGHT, WINDOW_WITHOUT_PANEL, WINDOW_WITH_PANEL } from '../constants';
import type { View } from '../types';
import type { PageClass } from './state.svelte';

/** The window: which view is shown, its size, the title bar's buttons and the network light. */
export function WindowFeature<B extends PageClass>(Base: B) {
  abstract class WindowFeature extends Base {
    view = $state<View>('download');
    online = $state(true);
    private readonly probe = this.connectivity
      ? new ConnectivityProbe(this.connectivity, (online) => {
          this.online = online;
        })
      : null;
    private lastPanelShown: boolean | undefined;
    private lastOptionsShown: boolean | undefined;

    /** The playlist panel is beside the view (the link module decides). */
    abstract get panelShown(): boolean;

    /** The download view's "Seçenekler" are open (the options module decides). */
    abstract get optionsShown(): boolean;

    /** Starts watching the connection; the window takes its size. */
    protected startWindow(): void {
      this.syncWindowSize();
      this.probe?.start();
    }

    /**
     * Sizes the window whenever the playlist panel or the open options come or go, and once at
     * start. The options make it taller by their own height, so the view keeps its rows in sight.
     */
    syncWindowSize(): void {
      const panel = this.panelShown;
      const options = this.optionsShown;
      if (panel === this.lastPanelShown && options === this.lastOptionsShown) return;
      const panelCame = panel && panel !== this.lastPanelShown;
      this.lastPanelShown = panel;
      this.lastOptionsShown = options;
      const size = panel ? WINDOW_WITH_PANEL : WINDOW_WITHOUT_PANEL;
      this.host.setSize(size.width, size.height + (options ? WINDOW_OPTIONS_HEIGHT : 0));
      if (panelCame) this.host.centre();
    }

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

    override dispose(): void {
      super.dispose();
      this.probe?.stop();
    }
  }
  return WindowFeature;
}

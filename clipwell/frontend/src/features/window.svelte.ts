import { ConnectivityProbe } from '../connectivity';
import { WINDOW_WITHOUT_PANEL, WINDOW_WITH_PANEL } from '../constants';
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

    /** The playlist panel is beside the view (the link module decides). */
    abstract get panelShown(): boolean;

    /** Starts watching the connection; the window takes its size. */
    protected startWindow(): void {
      this.syncWindowSize();
      this.probe?.start();
    }

    /** Sizes the window whenever the playlist panel comes or goes, and once at start. */
    syncWindowSize(): void {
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

    setView(view: View): void {
      this.view = view;
      this.syncWindowSize();
    }

    /** Browser mode: no window to minimise or close, and closing must not stop the server. */
    get windowless(): boolean {
      return this.host.windowless === true;
    }

    minimise(): void {
      this.host.minimise();
    }

    quit(): void {
      if (!this.windowless) this.host.quit();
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

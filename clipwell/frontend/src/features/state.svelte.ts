import { Backend, type ClipwellHost } from '../host';
import type { ConnectivityEnv } from '../connectivity';

export interface ControllerDeps {
  host: ClipwellHost;
  connectivity?: ConnectivityEnv;
}

/** What a feature module extends: the page's state so far (an abstract class is fine). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the form TypeScript asks of a mixin's base
export type PageClass<T = PageState> = abstract new (...args: any[]) => T;

/** What a failed download may offer to mend it ("download:failed" action). */
export type FailureAction = '' | 'jsRuntime' | 'ytDlp' | 'ffmpeg';

export const clampPercent = (value: number) => Math.min(100, Math.max(0, value));

/**
 * The state every feature shares: the host, the notice line at the bottom of the window, the
 * page's timers, and whether a download runs (the link's analysis waits for it). Each feature
 * module (window, settings, link and playlist, downloads, tool set-up, updates) extends this
 * with its own state and behaviour; `PageController` is all of them over one object, so the
 * views read one set of fields.
 */
export abstract class PageState {
  /** The initial state has been answered (or refused): the first view can be shown. */
  initialised = $state(false);
  /** A single download or a queue is running. */
  downloading = $state(false);
  /** What the notice's button does, if it has one: only a download failure sets it. */
  noticeAction = $state<FailureAction>('');
  private noticeText = $state('');
  /** The notice's own action runs: the button stays (busy) beside the progress texts. */
  protected actionRunning = false;

  readonly backend: Backend;
  protected readonly host: ClipwellHost;
  protected readonly connectivity: ConnectivityEnv | undefined;
  protected disposed = false;
  private heard: string[] = [];
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- bookkeeping that no view shows
  private timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(deps: ControllerDeps) {
    this.host = deps.host;
    this.connectivity = deps.connectivity;
    this.backend = new Backend(deps.host);
  }

  /** The line at the bottom of the window; setting it takes away the button of an older failure. */
  get notice(): string {
    return this.noticeText;
  }

  set notice(text: string) {
    this.noticeText = text;
    if (!this.actionRunning) this.noticeAction = '';
  }

  /** Each feature hears its back-end events here, after those of the features below it. */
  protected subscribe(): void {}

  /** Hears one back-end event until the page goes. */
  protected listen<T>(event: string, handler: (payload: T) => void): void {
    this.heard.push(event);
    this.backend.on<T>(event, handler);
  }

  /** Runs `fn` after `ms` unless the page has gone by then. */
  protected later(fn: () => void, ms: number): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (!this.disposed) fn();
    }, ms);
    this.timers.add(t);
  }

  /** The page goes: no event, timer or probe acts on it any more (each feature adds its own). */
  dispose(): void {
    this.disposed = true;
    for (const event of this.heard) this.backend.off(event);
    this.heard = [];
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }
}

/**
 * The page's only door to the native host. Nothing else in the page touches the host object.
 *
 * HOST CONTRACT
 * =============
 * Injection. Before any script of the page runs, the host defines one global object,
 * `window.clipwellHost`, with the members below (WebView2: AddScriptToExecuteOnDocumentCreated;
 * WebKitGTK: a user script injected at document start). How the object reaches native code
 * (postMessage, script message handlers, ExecuteScript back into the page) is the host's own
 * business; the page relies only on these members.
 *
 *   invoke(method: string, argsJson: string): Promise<string>
 *     Calls a bound method of the back end by name. `argsJson` is always a JSON array of the
 *     positional arguments. The promise resolves with the JSON text of the result ("null" for a
 *     method that gives only an error) and rejects with the error's text, unchanged: a string
 *     (an Error whose message is that text is accepted too). No time limit.
 *
 *       method                   argsJson                      result JSON
 *       GetInitialState          []                            {settings, engine, update,
 *                                                              packageManaged}: packageManaged true
 *                                                              when a package manager brings the
 *                                                              updates (no check, no install)
 *       SaveSettings             [Settings]                    null
 *       ChooseDownloadDirectory  ["<current folder>"]          "<folder>" (the given one when cancelled)
 *       GetEngineStatus          []                            EngineStatus
 *       UpdateYTDLP              []                            null
 *       UpdateFFmpeg             []                            null
 *       UpdateJSRuntime          []                            null (installs the runtime when none
 *                                                              usable is found; "engine:progress" with
 *                                                              tool "deno", one lock as for the others)
 *       UpgradeYTDLP             []                            ToolUpgrade: replaces yt-dlp with the
 *                                                              latest release unless it already has its
 *                                                              digest ("… zaten güncel"); the old one
 *                                                              stays if anything fails
 *       UpgradeJSRuntime         []                            ToolUpgrade: the same for the runtime
 *       StartDownload            [{url, downloadDirectory,     "<job id>": the new item's id; it
 *                                                              is "waiting" until a slot is free
 *                                  mode, quality, title,       (a bad choice or range: a Turkish
 *                                  preferCompatible?,          error before anything starts)
 *                                  audioFormat?, subtitles?,
 *                                  subtitleLanguages?,
 *                                  autoSubtitles?,
 *                                  embedMetadata?,
 *                                  rangeStart?, rangeEnd?}]
 *         A choice that is absent or null, and an empty quality, take the settings' value. The
 *         range ("ss", "mm:ss" or "hh:mm:ss"; start empty: from the beginning, end empty: to the
 *         end; both empty: the whole video) is for this download only and never stored; a link
 *         with "list=" in it takes no range. Bad requests add nothing to the list.
 *       CancelDownload           ["<job id>"]                  null: waiting, downloading, processing
 *                                                              or paused -> "cancelled"; the partial
 *                                                              files are removed
 *       ListDownloads            []                            {items: DownloadItem[], notice}: every
 *                                                              item in the order it was added; notice
 *                                                              is "" or, after a damaged list file,
 *                                                              "İndirme listesi okunamadı, boş bir
 *                                                              listeyle başlandı. Bozuk dosya saklandı:
 *                                                              <full path>"
 *       PauseDownload            ["<job id>"]                  null: waiting, downloading or processing
 *                                                              -> "paused"; yt-dlp and everything it
 *                                                              started end, the partial files stay
 *       ResumeDownload           ["<job id>"]                  null: paused -> "waiting"; yt-dlp goes
 *                                                              on from the bytes it has
 *       RetryDownload            ["<job id>"]                  null: failed or cancelled -> "waiting",
 *                                                              the same item and request
 *       RemoveDownload           ["<job id>"]                  null: any state; a running item ends
 *                                                              first and its partial files go; a
 *                                                              delivered file is never deleted
 *       ClearFinished            []                            null: every "finished" item leaves
 *       OpenDownloadedFile       ["<job id>"]                  null: opens a finished item's file with
 *                                                              the system's program ("Dosya bulunamadı:
 *                                                              <path>" when it is gone)
 *       ShowDownloadInFolder     ["<job id>"]                  null: shows that file selected in the
 *                                                              file manager (the same refusals)
 *         An unknown id ("İndirme bulunamadı: <id>") or an action that does not fit the item's
 *         state ("Duraklatılamaz: indirmenin durumu \"Tamamlandı\"") is refused in Turkish.
 *
 *         DownloadItem {id, url, title, request, state, percent, stage, speed, eta, currentFile,
 *         waitingSeconds, file, size, message, action, addedAt, finishedAt}: title is "" until
 *         known (a playlist entry's request title, else yt-dlp's file name without extension);
 *         request is the DownloadRequest with every choice resolved; state is one of "waiting",
 *         "downloading", "paused", "processing" (merging or converting), "finished", "failed",
 *         "cancelled"; speed and eta are "" and waitingSeconds 0 whenever the item is not
 *         downloading; file is the delivered file's full path and size its bytes (""/0 until
 *         finished); message and action as in "download:failed"; addedAt and finishedAt are
 *         milliseconds since 1970 (finishedAt 0 until the item ends).
 *
 *         The list is kept in <data folder>/downloads.json. At the next start items that were
 *         downloading, processing or waiting are "paused" with their partial files; the newest
 *         500 ended items are kept as history. "Aynı anda indirme" (Settings.parallelDownloads,
 *         1 to 3) says how many items run at once.
 *       AnalyzePlaylist          ["<playlist link>"]           {title, items: [{id, title, url, selected}] | null}
 *       CheckForUpdates          []                            UpdateStatus
 *       InstallUpdate            []                            null (the host quits right after)
 *     Record shapes are in ./types.ts, with the back end's JSON keys.
 *
 *   on(event: string, listener: (payloadJson: string) => void): void
 *     Adds a listener for every occurrence of a named event; several listeners per name are
 *     allowed. Each call receives the event's one payload record as JSON text.
 *     Events: "download:started" {jobId, message}; "download:progress" {jobId, percent, speed,
 *     eta, currentFile, stage, waitingSeconds} (waitingSeconds: 0, or how long yt-dlp has printed
 *     nothing once that is 60 s or more; sent again every 5 s while it stays silent);
 *     "download:finished" and "download:failed" {jobId, success, message, action} (a failure's
 *     message is the error on its first line and, where there is one, a line of advice; action
 *     is what the page may offer as a button: "" none, "jsRuntime" install or update the
 *     JavaScript runtime and then yt-dlp, "ytDlp" update yt-dlp, "ffmpeg" install ffmpeg);
 *     "engine:progress" {tool, stage, message, percent, downloadedBytes, totalBytes,
 *     downloadedText, totalText}; "update:progress" {stage, message, percent, downloadedBytes,
 *     totalBytes, downloadedText, totalText}. "download:log" {jobId, message} (yt-dlp's error
 *     lines, and, before "download:finished", a note when a height limit found nothing that low:
 *     "240p ya da altı yok; en yakın kalite 360p indirildi") exists but the page does not listen.
 *     Every "download:*" event's jobId is its item's id. "download:item" DownloadItem: the whole
 *     item after every change other than progress alone (added, state, title, file); an end
 *     state's comes right after its "download:finished" or "download:failed". A pause sends no
 *     "download:failed": its "download:item" says "paused". "download:removed" {jobId, message: ""}:
 *     the item left the list (RemoveDownload, ClearFinished, or the oldest history beyond 500).
 *
 *   off(event: string): void
 *     Removes every listener of that event name.
 *
 *   setSize(width: number, height: number): void   Sets the window's outer size in logical pixels
 *                                                   (CSS pixels at zoom 1, whatever the page's zoom or
 *                                                   the monitor's scale); never below the minimum.
 *   centre(): void                                  Centres the window on its monitor.
 *   minimise(): void                                Minimises the window.
 *   quit(): void                                    Ends the application.
 *   readClipboard(): Promise<string>                The clipboard as text ("" when it holds none);
 *                                                   rejects with an error text when reading fails.
 *   openExternal(url: string): void                 Opens an address in the system's browser: only
 *                                                   http and https addresses with a host; anything
 *                                                   else (file:, javascript:, custom schemes) is
 *                                                   refused and nothing happens.
 *   windowless?: boolean                            true in browser mode (--serve): there is no
 *                                                   window, so the page shows no window buttons, and
 *                                                   quit, minimise and the sizing calls do nothing
 *                                                   (a tab must never stop the server for others).
 *   beginDrag(): void                               Starts moving the window with the mouse, as a
 *       press on a native caption would (Win32: ReleaseCapture + WM_NCLBUTTONDOWN/HTCAPTION;
 *       GTK: gtk_window_begin_move_drag). The page calls it on a primary-button press inside the
 *       title bar (element marked `data-drag-region`) but outside its buttons (`data-no-drag`).
 *       The same elements also carry the CSS `app-region: drag` / `no-drag` for hosts that
 *       honour it; such a host may make beginDrag a no-op.
 *
 * ORDER. Events and results reach the page on one road, in the order the back end produced
 * them: the events a call emits arrive before that call's result, and events of one source keep
 * their order. (A listener may rely on having seen every "update:progress" of InstallUpdate, or
 * every "engine:progress" of UpdateYTDLP, when the call's promise settles.) Calls made while the
 * back end is still starting wait for it; an unknown method name, or arguments of the wrong
 * shape, reject with a plain text ("unknown method: Name").
 *
 * WINDOW. The window is frameless: the page draws the title bar, the host gives the window
 * resize borders at its edges and keeps it at least 620 x 390 logical pixels (it opens at
 * 680 x 430). The window shows the app's own origin and nothing else: a navigation away from it
 * never happens in the window (a link to an http or https address goes to openExternal, any
 * other is dropped), no new windows open, and reload keys (F5, Ctrl+R) do not reload the page.
 */

import type {
  DownloadList,
  DownloadRequest,
  EngineStatus,
  InitialState,
  PlaylistResult,
  Settings,
  ToolUpgrade,
  UpdateStatus,
} from './types';

export interface ClipwellHost {
  invoke(method: string, argsJson: string): Promise<string>;
  on(event: string, listener: (payloadJson: string) => void): void;
  off(event: string): void;
  setSize(width: number, height: number): void;
  centre(): void;
  minimise(): void;
  quit(): void;
  readClipboard(): Promise<string>;
  openExternal(url: string): void;
  beginDrag(): void;
  readonly windowless?: boolean;
}

declare global {
  interface Window {
    clipwellHost?: ClipwellHost;
  }
}

/** The text of a rejection, whatever shape the host used for it. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

/** Rejections carry the error text as a plain string, so callers can show it unchanged. */
async function call<T>(host: ClipwellHost, method: string, args: unknown[]): Promise<T> {
  let resultJson: string;
  try {
    resultJson = await host.invoke(method, JSON.stringify(args));
  } catch (reason) {
    throw errorText(reason);
  }
  if (resultJson === undefined || resultJson === null || resultJson === '') return null as T;
  return JSON.parse(resultJson) as T;
}

/** The bound methods of the back end, typed. */
export class Backend {
  constructor(readonly host: ClipwellHost) {}

  getInitialState = () => call<InitialState>(this.host, 'GetInitialState', []);
  saveSettings = (s: Settings) => call<null>(this.host, 'SaveSettings', [s]);
  chooseDownloadDirectory = (current: string) => call<string>(this.host, 'ChooseDownloadDirectory', [current]);
  getEngineStatus = () => call<EngineStatus>(this.host, 'GetEngineStatus', []);
  updateYTDLP = () => call<null>(this.host, 'UpdateYTDLP', []);
  updateFFmpeg = () => call<null>(this.host, 'UpdateFFmpeg', []);
  updateJSRuntime = () => call<null>(this.host, 'UpdateJSRuntime', []);
  upgradeYTDLP = () => call<ToolUpgrade>(this.host, 'UpgradeYTDLP', []);
  upgradeJSRuntime = () => call<ToolUpgrade>(this.host, 'UpgradeJSRuntime', []);
  startDownload = (r: DownloadRequest) => call<string>(this.host, 'StartDownload', [r]);
  cancelDownload = (jobId: string) => call<null>(this.host, 'CancelDownload', [jobId]);
  listDownloads = () => call<DownloadList>(this.host, 'ListDownloads', []);
  pauseDownload = (jobId: string) => call<null>(this.host, 'PauseDownload', [jobId]);
  resumeDownload = (jobId: string) => call<null>(this.host, 'ResumeDownload', [jobId]);
  retryDownload = (jobId: string) => call<null>(this.host, 'RetryDownload', [jobId]);
  removeDownload = (jobId: string) => call<null>(this.host, 'RemoveDownload', [jobId]);
  clearFinished = () => call<null>(this.host, 'ClearFinished', []);
  openDownloadedFile = (jobId: string) => call<null>(this.host, 'OpenDownloadedFile', [jobId]);
  showDownloadInFolder = (jobId: string) => call<null>(this.host, 'ShowDownloadInFolder', [jobId]);
  analyzePlaylist = (link: string) => call<PlaylistResult>(this.host, 'AnalyzePlaylist', [link]);
  checkForUpdates = () => call<UpdateStatus>(this.host, 'CheckForUpdates', []);
  installUpdate = () => call<null>(this.host, 'InstallUpdate', []);

  /** Subscribes a listener that receives the parsed payload; undecodable payloads are dropped. */
  on<T>(event: string, listener: (payload: T) => void): void {
    this.host.on(event, (payloadJson) => {
      let payload: T;
      try {
        payload = (typeof payloadJson === 'string' ? JSON.parse(payloadJson) : payloadJson) as T;
      } catch {
        return;
      }
      if (payload && typeof payload === 'object') listener(payload);
    });
  }

  off(event: string): void {
    this.host.off(event);
  }
}

/**
 * Stands in when the page is opened without a host (a plain browser): every call fails with a
 * plain text, so the page shows why nothing works instead of breaking.
 */
export function missingHost(): ClipwellHost {
  const missing = 'clipwellHost is not available';
  return {
    invoke: () => Promise.reject(missing),
    on: () => {},
    off: () => {},
    setSize: () => {},
    centre: () => {},
    minimise: () => {},
    quit: () => {},
    readClipboard: () => Promise.reject(missing),
    openExternal: () => {},
    beginDrag: () => {},
  };
}

export function getHost(): ClipwellHost {
  return window.clipwellHost ?? missingHost();
}

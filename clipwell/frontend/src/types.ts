// Records exchanged with the back end. Keys are the JSON keys the back end writes.

export type ThemeId = 'light' | 'dark' | 'ember';
export type View = 'download' | 'engine' | 'settings' | 'about';

export interface Settings {
  downloadDirectory: string;
  downloadMode: string; // "video" | "audio"
  quality: string;
  engineChannel: string;
  theme: string; // a ThemeId, or anything the file held
  autoPasteClipboard: boolean;
  /** The choices a download takes when its request names none. */
  preferCompatible: boolean;
  audioFormat: string; // "mp3" | "m4a" | "opus"
  subtitles: boolean;
  subtitleLanguages: string; // comma-separated codes, e.g. "tr,en"
  autoSubtitles: boolean;
  embedMetadata: boolean;
  /** How many items of the download list run at once: 1..3 (anything else reads as 1). */
  parallelDownloads: number;
}

export interface EngineStatus {
  ytDlpPath: string;
  ytDlpVersion: string;
  ffmpegPath: string;
  ffmpegVersion: string;
  engineDir: string;
  /** yt-dlp and ffmpeg are there: downloads can run. */
  ready: boolean;
  message: string;
  /** The JavaScript runtime (Deno) yt-dlp solves some sites' challenges with; optional. */
  jsRuntimePath: string;
  jsRuntimeVersion: string;
  jsRuntimeReady: boolean;
  /** Why a runtime that was found cannot be used ("" when it can, or when there is none). */
  jsRuntimeMessage: string;
  /** yt-dlp's release date is more than 60 days before today. */
  ytDlpOutdated: boolean;
  /** Days since yt-dlp's release; -1 when its version is unreadable. */
  ytDlpAgeDays: number;
}

/** The result of UpgradeYTDLP and UpgradeJSRuntime. */
export interface ToolUpgrade {
  tool: string; // "yt-dlp" or "deno"
  /** False when the installed file was already the latest ("… zaten güncel"). */
  updated: boolean;
  /** The version in use afterwards. */
  version: string;
  /** What happened, in Turkish, ready for a notice. */
  message: string;
}

export interface UpdateStatus {
  currentVersion: string;
  latestVersion: string;
  minimumVersion: string;
  title: string;
  message: string;
  releaseNotesUrl: string;
  updateAvailable: boolean;
  updateRequired: boolean;
  canRun: boolean;
  checked: boolean;
  checkSkipped: boolean;
  checkFailed: boolean;
  errorMessage: string;
  lastCheckedAt: string;
  nextCheckAt: string;
  packageUrl: string;
}

export interface InitialState {
  settings: Settings;
  engine: EngineStatus;
  update: UpdateStatus;
  /** Installed by a package manager, which brings the updates: the page offers none of its own. */
  packageManaged?: boolean;
}

export interface DownloadRequest {
  url: string;
  downloadDirectory: string;
  mode: string;
  /** "best" | "2160" | "1440" | "1080" | "720" | "480" | "360"; "" takes the settings' value. */
  quality: string;
  title: string;
  /** Absent or null: the settings' value. */
  preferCompatible?: boolean | null;
  audioFormat?: string | null;
  subtitles?: boolean | null;
  subtitleLanguages?: string | null;
  autoSubtitles?: boolean | null;
  embedMetadata?: boolean | null;
  /** "ss", "mm:ss" or "hh:mm:ss"; both empty or absent: the whole video. This download only. */
  rangeStart?: string;
  rangeEnd?: string;
}

export interface PlaylistItem {
  id: string;
  title: string;
  url: string;
  selected: boolean;
}

export interface PlaylistResult {
  title: string;
  items: PlaylistItem[] | null;
}

/** An item's state: "processing" is merging or converting. */
export type DownloadState = 'waiting' | 'downloading' | 'paused' | 'processing' | 'finished' | 'failed' | 'cancelled';

/** One item of the download list ("download:item", ListDownloads). */
export interface DownloadItem {
  id: string;
  url: string;
  /** "" until known: a playlist entry's title, else the file's name without its extension. */
  title: string;
  request: DownloadRequest;
  state: DownloadState;
  percent: number;
  stage: string;
  /** speed and eta are "" and waitingSeconds 0 whenever the item is not downloading. */
  speed: string;
  eta: string;
  currentFile: string;
  waitingSeconds: number;
  /** The delivered file's full path and its bytes ("" and 0 until finished). */
  file: string;
  size: number;
  /** A failure's text and what the page may offer to mend it (as in "download:failed"). */
  message: string;
  action: string;
  /** Milliseconds since 1970; finishedAt is 0 until the item ends. */
  addedAt: number;
  finishedAt: number;
}

/** ListDownloads: the items in the order they were added, and "" or why the kept list was lost. */
export interface DownloadList {
  items: DownloadItem[];
  notice: string;
}

/** "download:removed". */
export interface RemovedEvent {
  jobId: string;
  message: string;
}

/** "download:started" and "download:log". */
export interface JobEvent {
  jobId: string;
  message: string;
}

/** "download:finished" and "download:failed". */
export interface FinishedEvent {
  jobId: string;
  success: boolean;
  message: string;
  /** "" | "jsRuntime" | "ytDlp" | "ffmpeg": what the page may offer to mend a failure. */
  action: string;
}

/** "download:progress". */
export interface DownloadProgress {
  jobId: string;
  percent: number;
  speed: string;
  eta: string;
  currentFile: string;
  stage: string;
  /** 0, or how long yt-dlp has printed nothing (60 s or more). */
  waitingSeconds: number;
}

/** "engine:progress". Stages: lock, metadata, download, verify, extract, complete. */
export interface EngineProgress {
  tool: string;
  stage: string;
  message: string;
  percent: number;
  downloadedBytes: number;
  totalBytes: number;
  downloadedText: string;
  totalText: string;
}

/** "update:progress". Stages: retry, download, verify, extract, launch. */
export interface UpdateProgress {
  stage: string;
  message: string;
  percent: number;
  downloadedBytes: number;
  totalBytes: number;
  downloadedText: string;
  totalText: string;
}

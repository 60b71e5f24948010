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
}

export interface EngineStatus {
  ytDlpPath: string;
  ytDlpVersion: string;
  ffmpegPath: string;
  ffmpegVersion: string;
  engineDir: string;
  ready: boolean;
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
}

export interface DownloadRequest {
  url: string;
  downloadDirectory: string;
  mode: string;
  quality: string;
  title: string;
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
}

/** "download:progress". */
export interface DownloadProgress {
  jobId: string;
  percent: number;
  speed: string;
  eta: string;
  currentFile: string;
  stage: string;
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

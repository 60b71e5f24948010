// The back end's records as a working installation answers them, for the unit tests' scripted
// host and the fake back end alike. Each takes the fields a case changes.
import { waitingItem } from '../features/item';
import type { DownloadItem, EngineStatus, InitialState, Settings, UpdateStatus } from '../types';

const TOOL_DIR = 'C:\\Users\\demo\\AppData\\Local\\Velantra\\Clipwell\\bin';

/** yt-dlp, ffmpeg and the runtime in place; yt-dlp fresh. */
export const readyEngine = (over: Partial<EngineStatus> = {}): EngineStatus => ({
  ytDlpPath: `${TOOL_DIR}\\yt-dlp.exe`,
  ytDlpVersion: '2025.06.30',
  ffmpegPath: `${TOOL_DIR}\\ffmpeg.exe`,
  ffmpegVersion: 'ffmpeg version 7.1-essentials_build',
  engineDir: TOOL_DIR,
  ready: true,
  message: 'İndirme motorları hazır.',
  jsRuntimePath: `${TOOL_DIR}\\deno.exe`,
  jsRuntimeVersion: '2.5.6',
  jsRuntimeReady: true,
  jsRuntimeMessage: '',
  ytDlpOutdated: false,
  ytDlpAgeDays: 12,
  ...over,
});

/** The current version, no check made yet: the application may run. */
export const runnableUpdate = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  currentVersion: '1.0.1',
  latestVersion: '1.0.1',
  minimumVersion: '1.0.1',
  title: '',
  message: '',
  releaseNotesUrl: '',
  updateAvailable: false,
  updateRequired: false,
  canRun: true,
  checked: false,
  checkSkipped: true,
  checkFailed: false,
  errorMessage: '',
  lastCheckedAt: '',
  nextCheckAt: '',
  packageUrl: '',
  ...over,
});

/** A saved settings file; the clipboard is left alone unless a case turns it on. */
export const savedSettings = (over: Partial<Settings> = {}): Settings => ({
  downloadDirectory: 'C:\\Users\\demo\\Documents\\Velantra Download',
  downloadMode: 'video',
  quality: 'best',
  engineChannel: 'stable',
  theme: 'dark',
  autoPasteClipboard: false,
  preferCompatible: false,
  audioFormat: 'mp3',
  subtitles: false,
  subtitleLanguages: 'tr,en',
  autoSubtitles: false,
  embedMetadata: false,
  parallelDownloads: 1,
  ...over,
});

export const initialState = (over: Partial<InitialState> = {}): InitialState => ({
  settings: savedSettings(),
  engine: readyEngine(),
  update: runnableUpdate(),
  ...over,
});

/** An item of the download list, waiting, for the link given. */
export const downloadItem = (over: Partial<DownloadItem> & { id: string }): DownloadItem => {
  const url = over.url ?? `https://www.youtube.com/watch?v=${over.id}`;
  const request = { url, downloadDirectory: savedSettings().downloadDirectory, mode: 'video', quality: 'best', title: '' };
  return { ...waitingItem(over.id, request, 1_767_261_600_000), ...over };
};

/** A kept list with an item in each state, as the list shows them (screenshots, npm run dev). */
export function everyStateList(): DownloadItem[] {
  const folder = savedSettings().downloadDirectory;
  const item = (id: string, v: string, over: Partial<DownloadItem>) => {
    const url = `https://www.youtube.com/watch?v=${v}`;
    return downloadItem({ id, url, request: { url, downloadDirectory: folder, mode: 'video', quality: 'best', title: '' }, ...over });
  };
  return [
    item('job-1', 'fin', { title: 'Kapaklı klip', state: 'finished', percent: 100, file: `${folder}\\Kapaklı klip.mp4`, size: 12_897_485 }),
    item('job-2', 'err', { title: 'Bölge kısıtlı video', state: 'failed', percent: 31, message: 'HTTP Error 403: Forbidden\nBağlantı bu ülkede açılmıyor olabilir.' }),
    item('job-3', 'run', { title: 'Canlı konser kaydı', state: 'downloading', percent: 47, stage: 'Video indiriliyor', speed: '2.40MiB/s', eta: '00:21' }),
    item('job-4', 'mrg', { title: 'Belgesel bölüm 2', state: 'processing', percent: 100, stage: 'Birleştiriliyor' }),
    item('job-5', 'pau', { title: 'Ders kaydı', state: 'paused', percent: 62 }),
    item('job-6', 'wai', { state: 'waiting' }),
    item('job-7', 'can', { title: 'Eski yayın', state: 'cancelled', percent: 12 }),
  ];
}

/**
 * Puts the fake back end where the native host puts its bridge: `window.clipwellHost`, before
 * the page's script runs. Options come from `window.__clipwellFakeOptions` (the browser tests set
 * it) or from `?scenario=` for trying the page by hand with `npm run dev`.
 */
import { FakeBackend, type FakeOptions } from './fakeBackend';
import { everyStateList } from '../testing/records';

declare global {
  interface Window {
    __clipwellFakeOptions?: FakeOptions;
    __clipwellFake?: FakeBackend;
  }
}

const SCENARIOS: Record<string, FakeOptions> = {
  ready: { jobs: 'auto', clipboard: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' },
  // A kept list with an item in every state.
  list: { jobs: 'auto', list: everyStateList() },
  'missing-ffmpeg': { jobs: 'auto', initialState: { engine: { ffmpegPath: '', ffmpegVersion: '' } } },
  'missing-both': {
    jobs: 'auto',
    initialState: { engine: { ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '' } },
  },
  // Both tools and the runtime missing; the runtime cannot be fetched (the rest can).
  'missing-all': {
    jobs: 'auto',
    initialState: {
      engine: { ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '', jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false },
    },
    installErrors: { deno: 'GET https://dl.deno.land/release/v2.5.6/deno-x86_64-pc-windows-msvc.zip: the operation timed out' },
  },
  'install-fails': {
    jobs: 'auto',
    initialState: { engine: { ffmpegPath: '', ffmpegVersion: '' } },
    installErrors: { ffmpeg: 'ffmpeg release essentials indirilemedi: SHA-256 doğrulaması başarısız' },
  },
  stale: {
    jobs: 'auto',
    latestYtDlp: '2025.12.08',
    initialState: { engine: { ytDlpVersion: '2023.03.04', ytDlpOutdated: true, ytDlpAgeDays: 1383 } },
  },
  'no-runtime': {
    jobs: 'auto',
    initialState: { engine: { jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false } },
  },
  'first-run-offline': {
    jobs: 'auto',
    initialState: {
      engine: { ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '', jsRuntimePath: '', jsRuntimeVersion: '', jsRuntimeReady: false },
    },
    installErrors: { 'yt-dlp': 'GET https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS: Could not resolve host: github.com' },
  },
  // Installed by a package manager: the about view offers no update of its own.
  package: { jobs: 'auto', initialState: { packageManaged: true } },
  'mandatory-update': {
    initialState: {
      update: {
        latestVersion: '1.1.0',
        updateAvailable: true,
        updateRequired: true,
        canRun: false,
        title: 'Zorunlu güncelleme gerekli',
        message: 'Yeni sürüm mevcut: 1.1.0. Devam etmek için güncelleme yapılmalıdır.',
      },
    },
  },
  'initial-error': { initialError: 'open settings.json: erişim engellendi' },
};

const scenario = new URLSearchParams(window.location.search).get('scenario') ?? 'ready';
const fake = new FakeBackend(window.__clipwellFakeOptions ?? SCENARIOS[scenario] ?? SCENARIOS.ready);
window.clipwellHost = fake;
window.__clipwellFake = fake;

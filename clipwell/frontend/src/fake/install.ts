/**
 * Puts the fake back end where the native host puts its bridge: `window.clipwellHost`, before
 * the page's script runs. Options come from `window.__clipwellFakeOptions` (the browser tests set
 * it) or from `?scenario=` for trying the page by hand with `npm run dev`.
 */
import { FakeBackend, type FakeOptions } from './fakeBackend';

declare global {
  interface Window {
    __clipwellFakeOptions?: FakeOptions;
    __clipwellFake?: FakeBackend;
  }
}

const SCENARIOS: Record<string, FakeOptions> = {
  ready: { jobs: 'auto', clipboard: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' },
  'missing-ffmpeg': { jobs: 'auto', initialState: { engine: { ffmpegPath: '', ffmpegVersion: '' } } },
  'missing-both': {
    jobs: 'auto',
    initialState: { engine: { ytDlpPath: '', ytDlpVersion: '', ffmpegPath: '', ffmpegVersion: '' } },
  },
  'install-fails': {
    jobs: 'auto',
    initialState: { engine: { ffmpegPath: '', ffmpegVersion: '' } },
    installErrors: { ffmpeg: 'ffmpeg release essentials indirilemedi: SHA-256 doğrulaması başarısız' },
  },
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

// Fixed addresses and texts the page needs that the back end does not send.

/** Public endpoint that answers with 204 No Content; only reachability matters. */
export const CONNECTIVITY_URL = 'https://connectivitycheck.gstatic.com/generate_204';
export const CONNECTIVITY_INTERVAL_MS = 15_000;
export const CONNECTIVITY_TIMEOUT_MS = 3_500;

/** The maker's web site: the about view's button shows and opens it. */
export const MAKER_SITE_URL = 'https://www.velantra.com';

/** Example link shown in the empty URL box. */
export const URL_PLACEHOLDER = 'https://www.youtube.com/watch?v=...';

/** A clipboard text is taken automatically only when it names one of these. */
export const VIDEO_SITE_DOMAIN = 'youtube.com';
export const VIDEO_SHORT_DOMAIN = 'youtu.be';

/** The about view's update card when a package manager installed the program (and brings its updates). */
export const PACKAGE_MANAGER_UPDATES = 'Güncellemeler paket yöneticisiyle gelir';

/** Shown in the about view while the back end has not told its version. */
export const FALLBACK_VERSION = '1.0.0';

export const WINDOW_WITH_PANEL = { width: 960, height: 460 } as const;
export const WINDOW_WITHOUT_PANEL = { width: 680, height: 430 } as const;
/** How much taller the window grows while the download view's options are open. */
export const WINDOW_OPTIONS_HEIGHT = 60;

/** The back end's refusal of a time range on a list link; the page says the same before it asks. */
export const RANGE_ON_PLAYLIST = 'zaman aralığı yalnızca tek bir video için seçilebilir: bu bağlantı bir oynatma listesi';

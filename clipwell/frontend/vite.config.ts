import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// `npm run dev` has no native window around it: put the fake back end in place of the host
// bridge before the page's own script runs, exactly where the real host injects its object.
function devFakeHost(): Plugin {
  return {
    name: 'clipwell-dev-fake-host',
    apply: 'serve',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) =>
        html.replace(
          '<script type="module" src="/src/main.ts">',
          '<script type="module" src="/src/fake/install.ts"></script>\n    <script type="module" src="/src/main.ts">',
        ),
    },
  };
}

export default defineConfig({
  plugins: [svelte(), devFakeHost()],
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // Everything ships inside the executable: one script, one style sheet, nothing inlined
    // as a data URL and no preload helper fetching further chunks.
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
  },
  test: {
    include: ['src/**/*.test.ts', 'e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});

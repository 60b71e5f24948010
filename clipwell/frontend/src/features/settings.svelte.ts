import type { Settings } from '../types';
import type { PageClass } from './state.svelte';

export const DEFAULT_SETTINGS: Settings = {
  downloadDirectory: '',
  downloadMode: 'video',
  quality: 'best',
  engineChannel: 'stable',
  theme: 'dark',
  autoPasteClipboard: true,
  preferCompatible: false,
  audioFormat: 'mp3',
  subtitles: false,
  subtitleLanguages: 'tr,en',
  autoSubtitles: false,
  embedMetadata: false,
  parallelDownloads: 1,
};

/** The settings record: the page changes it and the back end keeps it. */
export function SettingsFeature<B extends PageClass>(Base: B) {
  abstract class SettingsFeature extends Base {
    settings = $state<Settings>({ ...DEFAULT_SETTINGS });

    get themeClass(): string {
      return `theme-${this.settings.theme || 'dark'}`;
    }

    /** Takes the record at once; a failed save shows nothing. */
    saveSettings(next: Settings): void {
      this.settings = next;
      this.backend.saveSettings(next).catch(() => {});
    }

    setMode(mode: 'video' | 'audio'): void {
      this.saveSettings({ ...this.settings, downloadMode: mode });
    }

    setTheme(theme: string): void {
      this.saveSettings({ ...this.settings, theme });
    }

    setAutoPaste(on: boolean): void {
      this.saveSettings({ ...this.settings, autoPasteClipboard: on });
    }

    /** One of the download defaults of Ayarlar. */
    setSetting<K extends keyof Settings>(key: K, value: Settings[K]): void {
      this.saveSettings({ ...this.settings, [key]: value });
    }

    /** "tr, en ," -> "tr,en"; nothing left keeps the languages as they were. */
    setSubtitleLanguages(text: string): void {
      const list = text
        .split(',')
        .map((s) => s.trim())
        .filter((s) => s !== '')
        .join(',');
      if (list === '') return;
      this.setSetting('subtitleLanguages', list);
    }

    async chooseFolder(): Promise<void> {
      let folder: string;
      try {
        folder = await this.backend.chooseDownloadDirectory(this.settings.downloadDirectory);
      } catch {
        return;
      }
      this.saveSettings({ ...this.settings, downloadDirectory: folder });
    }
  }
  return SettingsFeature;
}

import type { DownloadRequest, Settings, View } from '../types';
import type { PageClass, PageState } from './state.svelte';

/** The quality values the back end takes, with the texts the selects show. */
export const QUALITIES: readonly { value: string; text: string }[] = [
  { value: 'best', text: 'En iyi' },
  { value: '2160', text: '2160p' },
  { value: '1440', text: '1440p' },
  { value: '1080', text: '1080p' },
  { value: '720', text: '720p' },
  { value: '480', text: '480p' },
  { value: '360', text: '360p' },
];

export const AUDIO_FORMATS: readonly { value: string; text: string }[] = [
  { value: 'mp3', text: 'MP3' },
  { value: 'm4a', text: 'M4A' },
  { value: 'opus', text: 'Opus' },
];

const textOf = (list: readonly { value: string; text: string }[], value: string) =>
  list.find((x) => x.value === value)?.text ?? value;

/** The choices of the "Seçenekler" disclosure, for the next download only. */
export interface DownloadChoices {
  quality: string;
  subtitles: boolean;
  rangeStart: string;
  rangeEnd: string;
}

export function choicesFrom(settings: Settings): DownloadChoices {
  return { quality: settings.quality || 'best', subtitles: settings.subtitles, rangeStart: '', rangeEnd: '' };
}

export const hasRange = (c: DownloadChoices) => c.rangeStart.trim() !== '' || c.rangeEnd.trim() !== '';

/**
 * The short line beside "Seçenekler": what the next download applies. Closed, the choices are
 * Ayarlar's, and the line says so.
 */
export function choicesSummary(open: boolean, choices: DownloadChoices, settings: Settings): string {
  const parts = [
    settings.downloadMode === 'audio'
      ? textOf(AUDIO_FORMATS, settings.audioFormat || 'mp3')
      : textOf(QUALITIES, choices.quality || 'best'),
    choices.subtitles ? `Altyazı: ${settings.subtitleLanguages}` : 'Altyazı yok',
  ];
  if (hasRange(choices)) parts.push(`${choices.rangeStart.trim() || 'baş'}–${choices.rangeEnd.trim() || 'son'}`);
  return `${open ? 'Bu indirme' : 'Ayarlar'}: ${parts.join(' · ')}`;
}

/** What the options module reads of the settings and window modules. */
interface OptionsBase extends PageState {
  settings: Settings;
  view: View;
  syncWindowSize(): void;
}

/**
 * The download view's "Seçenekler": quality, subtitles and a time range for this download.
 * Closed, a download takes Ayarlar's choices and no range; opening starts from Ayarlar's, and
 * closing forgets what was chosen, so what the summary says is always what is sent.
 */
export function OptionsFeature<B extends PageClass<OptionsBase>>(Base: B) {
  abstract class OptionsFeature extends Base {
    optionsOpen = $state(false);
    choices = $state<DownloadChoices>({ quality: 'best', subtitles: false, rangeStart: '', rangeEnd: '' });

    get optionsShown(): boolean {
      return this.view === 'download' && this.optionsOpen;
    }

    /** Closed: Ayarlar's choices, whatever was chosen while it was open. */
    get appliedChoices(): DownloadChoices {
      return this.optionsOpen ? this.choices : choicesFrom(this.settings);
    }

    get optionsSummary(): string {
      return choicesSummary(this.optionsOpen, this.appliedChoices, this.settings);
    }

    toggleOptions(): void {
      this.choices = choicesFrom(this.settings);
      this.optionsOpen = !this.optionsOpen;
      this.syncWindowSize();
    }

    setChoice(patch: Partial<DownloadChoices>): void {
      this.choices = { ...this.choices, ...patch };
    }

    /** The request's keys for this download's choices; none while closed (the settings apply). */
    get choiceKeys(): Partial<DownloadRequest> {
      if (!this.optionsOpen) return {};
      const c = this.choices;
      return { quality: c.quality, subtitles: c.subtitles, rangeStart: c.rangeStart.trim(), rangeEnd: c.rangeEnd.trim() };
    }
  }
  return OptionsFeature;
}

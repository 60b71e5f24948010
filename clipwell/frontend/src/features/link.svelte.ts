import { errorText } from '../host';
import { VIDEO_SHORT_DOMAIN, VIDEO_SITE_DOMAIN } from '../constants';
import type { PlaylistItem, View } from '../types';
import type { PageClass, PageState } from './state.svelte';

/** One link with "list=" in it (several links in the field are each a video of their own). */
const playlistLink = (text: string) => text.includes('list=') && !/\s/.test(text);

export function hasPlaylistContext(s: { analysing: boolean; entryCount: number; urlText: string }): boolean {
  return s.analysing || s.entryCount > 0 || playlistLink(s.urlText.trim());
}

/** The field's text after a paste at the selection: line breaks become spaces, so links stay apart. */
export function pasteInto(value: string, start: number, end: number, pasted: string): string {
  const before = value.slice(0, start);
  const after = value.slice(end);
  let text = pasted.trim().split(/\s+/).join(' ');
  if (before !== '' && !/\s$/.test(before)) text = ` ${text}`;
  if (after !== '' && !/^\s/.test(after)) text = `${text} `;
  return before + text + after;
}

/** What the link module needs of the window module. */
interface WindowPart extends PageState {
  view: View;
  syncWindowSize(): void;
}

/** The URL box, the clipboard, and the playlist read from a link with "list=" in it. */
export function LinkFeature<B extends PageClass<WindowPart>>(Base: B) {
  abstract class LinkFeature extends Base {
    urlText = $state('');
    playlistTitle = $state('');
    entries = $state<PlaylistItem[]>([]);
    analysing = $state(false);
    panelDismissed = $state(false);
    private detectTimer: ReturnType<typeof setTimeout> | undefined;

    get playlistContext(): boolean {
      return hasPlaylistContext({ analysing: this.analysing, entryCount: this.entries.length, urlText: this.urlText });
    }

    get panelShown(): boolean {
      return this.view === 'download' && this.playlistContext && !this.panelDismissed;
    }

    get selectedCount(): number {
      return this.entries.filter((e) => e.selected).length;
    }

    setUrl(text: string): void {
      if (text === this.urlText) return;
      this.urlText = text;
      if (this.detectTimer !== undefined) clearTimeout(this.detectTimer);
      this.detectTimer = undefined;
      const trimmed = text.trim();
      if (!playlistLink(trimmed)) {
        this.entries = [];
        this.playlistTitle = '';
        this.panelDismissed = false;
      } else {
        this.panelDismissed = false;
        this.detectTimer = setTimeout(() => {
          this.detectTimer = undefined;
          if (!this.disposed) void this.analyse(trimmed);
        }, 500);
      }
      this.syncWindowSize();
    }

    /** Reads a playlist link at once when its reading is still waiting; whether it was. */
    analyseNow(): boolean {
      if (this.detectTimer === undefined) return false;
      clearTimeout(this.detectTimer);
      this.detectTimer = undefined;
      void this.analyse(this.urlText.trim());
      return true;
    }

    async readClipboard(manual: boolean): Promise<void> {
      let text: string;
      try {
        // Several links, one per line, stay apart in the one-line field.
        text = ((await this.host.readClipboard()) ?? '').trim().split(/\s+/).join(' ');
      } catch (reason) {
        if (manual) this.notice = errorText(reason);
        return;
      }
      if (text === '') return;
      if (!manual && !text.includes(VIDEO_SITE_DOMAIN) && !text.includes(VIDEO_SHORT_DOMAIN)) return;
      this.setUrl(text);
      this.notice = '';
    }

    async analyse(link: string): Promise<void> {
      if (!playlistLink(link) || this.analysing || this.downloading) return;
      this.analysing = true;
      this.notice = '';
      this.playlistTitle = 'Playlist okunuyor';
      this.syncWindowSize();
      try {
        const result = await this.backend.analyzePlaylist(link);
        this.playlistTitle = result?.title || 'Oynatma listesi';
        this.entries = (result?.items ?? []).map((item) => ({ ...item }));
        this.notice = '';
      } catch (reason) {
        this.notice = errorText(reason);
        this.entries = [];
        this.playlistTitle = '';
      }
      this.analysing = false;
      this.syncWindowSize();
    }

    dismissPanel(): void {
      this.panelDismissed = true;
      this.syncWindowSize();
    }

    showPanel(): void {
      this.panelDismissed = false;
      this.syncWindowSize();
    }

    selectAll(selected: boolean): void {
      this.entries = this.entries.map((e) => ({ ...e, selected }));
    }

    /** Flips one row. By position, so a playlist that lists the same video twice keeps two rows. */
    toggleEntry(index: number): void {
      this.entries = this.entries.map((e, i) => (i === index ? { ...e, selected: !e.selected } : e));
    }

    override dispose(): void {
      super.dispose();
      if (this.detectTimer !== undefined) clearTimeout(this.detectTimer);
    }
  }
  return LinkFeature;
}

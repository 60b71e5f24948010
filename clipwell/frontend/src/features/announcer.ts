/**
 * What a screen reader hears of a download's progress: the stage whenever it changes (with the
 * percentage when part of it is done), and then the percentage at every tenth it reaches. A bar that
 * goes back (the next file of the same download) is followed down quietly, and its tenths are
 * told again as it rises. A site that keeps it waiting is told once, when the wait begins.
 */
export class ProgressAnnouncer {
  private stage = '';
  private tenth = 0;
  private waiting = false;

  /** The text to announce for this state of the download, or '' when nothing is worth it. */
  next(stage: string, percent: number, waiting = false): string {
    const waitBegins = waiting && !this.waiting;
    this.waiting = waiting;
    if (waitBegins) return 'Site yanıt vermiyor, bekleniyor';
    const tenth = Math.floor(Math.min(100, Math.max(0, percent)) / 10);
    if (stage !== this.stage) {
      this.stage = stage;
      this.tenth = tenth;
      // Part way through, where the bar stands; at its end the stage says it all ("Tamamlandı").
      return tenth > 0 && tenth < 10 ? `${stage}, %${tenth * 10}` : stage;
    }
    if (tenth > this.tenth) {
      this.tenth = tenth;
      return `%${tenth * 10}`;
    }
    this.tenth = tenth;
    return '';
  }
}

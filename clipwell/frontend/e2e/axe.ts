// axe-core over the page as it stands: every rule of WCAG 2.x A and AA, and axe's best
// practices. Use it wherever a view, a dialog or an open disclosure is shown:
//
//   expect(await axeViolations(page)).toEqual([]);
//
// An empty list means no violation; otherwise one line per rule and element, readable in the
// test's failure (the rule, its help text, the element and axe's summary of what is wrong).
// axe works through the page's timers: on a paused fake clock, `await page.clock.resume()` first.
import { AxeBuilder } from '@axe-core/playwright';
import type { Page } from 'playwright-core';

export const AXE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'];

export interface AxeOptions {
  /** Only this part of the page (a CSS selector); the whole page by default. */
  include?: string;
}

export async function axeViolations(page: Page, opts: AxeOptions = {}): Promise<string[]> {
  // CSS transitions run on real time whatever the page's clock says: let colours settle
  // before their contrast is measured.
  await page.waitForTimeout(300);
  let builder = new AxeBuilder({ page }).withTags(AXE_TAGS);
  if (opts.include) builder = builder.include(opts.include);
  const result = await builder.analyze();
  return result.violations.flatMap((v) =>
    v.nodes.map((n) => `${v.id} (${v.help}): ${n.target.join(' ')}: ${n.failureSummary?.replace(/\s+/g, ' ') ?? ''}`),
  );
}

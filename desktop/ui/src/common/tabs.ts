// Which collection tabs fit into the tab bar; the rest hide behind "+N".

export interface TabWidths {
  /** The bar's width inside its inner spacing. */
  content: number;
  /** The two fixed tabs ("all" and "pinned"). */
  fixed: readonly number[];
  /** The "next view" hint, or null when it is not shown. */
  hint: number | null;
  /** The "+N" button. */
  more: number;
  /** One width per collection tab, in order. */
  collections: readonly number[];
  /** Index into `collections` of the active tab, or null. */
  active: number | null;
}

const GAP = 4;

/** Indices of the collection tabs to show, in order; the active one always among them. */
export function fitTabs(w: TabWidths): number[] {
  let room = w.content - GAP - w.fixed.reduce((sum, width) => sum + width, 0);
  if (w.hint !== null) room -= GAP + w.hint;
  room -= 8;
  const costs = w.collections.map((width) => width + GAP);
  const all = costs.reduce((sum, cost) => sum + cost, 0);
  if (all <= room) return costs.map((_, i) => i);
  room -= GAP + w.more;
  const shown: number[] = [];
  let used = 0;
  for (let i = 0; i < costs.length && used + costs[i] <= room; i++) {
    shown.push(i);
    used += costs[i];
  }
  const active = w.active;
  if (active === null || active < 0 || active >= costs.length || shown.includes(active)) return shown;
  while (shown.length > 0 && used + costs[active] > room) used -= costs[shown.pop()!];
  shown.push(active);
  return shown;
}

// Completion of the query's last word: "#" completes collection names, "a:"
// or "app:" the source applications of the current results.
import type { Clip, Collection } from './clips';

export interface CompletionEntry {
  value: string;
  label: string;
  color?: string;
  app?: string | null;
}

export interface Completion {
  /** Where the last word starts in the query. */
  start: number;
  /** "#", or "a:" / "app:" as typed. */
  marker: string;
  entries: CompletionEntry[];
}

const squash = (text: string): string => text.replace(/\s+/gu, '').toLowerCase();

export function completionFor(query: string, collections: readonly Collection[], results: readonly Clip[]): Completion {
  const start = query.lastIndexOf(' ') + 1;
  const word = query.slice(start);
  let marker: string;
  let candidates: CompletionEntry[];
  if (word.startsWith('#')) {
    marker = '#';
    candidates = collections.map((c) => ({ value: squash(c.name), label: c.name, color: c.color }));
  } else {
    const app = /^(?:app:|a:)/i.exec(word);
    if (!app) return { start, marker: '', entries: [] };
    marker = app[0];
    const seen = new Set<string>();
    candidates = [];
    for (const clip of results) {
      if (clip.source_app === null || seen.has(clip.source_app)) continue;
      seen.add(clip.source_app);
      candidates.push({ value: squash(clip.source_app), label: clip.source_app, app: clip.source_bundle });
    }
  }
  const prefix = squash(word.slice(marker.length));
  const matches = candidates.filter((c) => c.value.startsWith(prefix));
  if (matches.length === 1 && matches[0].value === prefix) return { start, marker, entries: [] };
  return { start, marker, entries: matches.slice(0, 8) };
}

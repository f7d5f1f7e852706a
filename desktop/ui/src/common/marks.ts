// The mark model: which clips are chosen at once. A committed base list plus
// an open range from an anchor clip to the cursor.

export interface Marks {
  anchor: number | null;
  base: readonly number[];
}

export const NO_MARKS: Marks = { anchor: null, base: [] };

type Ids = readonly { id: number }[];

/** The marked ids in mark order: surviving base ids, then the open range from anchor towards cursor. */
export function markedIds(marks: Marks, results: Ids, cursor: number): number[] {
  const present = new Set(results.map((clip) => clip.id));
  const out = marks.base.filter((id) => present.has(id));
  if (marks.anchor === null) return out;
  const from = results.findIndex((clip) => clip.id === marks.anchor);
  if (from < 0 || cursor < 0 || cursor >= results.length) return out;
  const step = cursor >= from ? 1 : -1;
  const seen = new Set(out);
  for (let i = from; ; i += step) {
    const id = results[i].id;
    if (!seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
    if (i === cursor) break;
  }
  return out;
}

export function isMulti(marks: Marks, results: Ids, cursor: number): boolean {
  return markedIds(marks, results, cursor).length > 0;
}

export function startRange(marks: Marks, results: Ids, cursor: number): Marks {
  if (marks.anchor !== null || !results[cursor]) return marks;
  return { anchor: results[cursor].id, base: marks.base };
}

export function commitRange(marks: Marks, results: Ids, cursor: number): Marks {
  if (marks.anchor === null) return marks;
  return { anchor: null, base: markedIds(marks, results, cursor) };
}

export function toggleAt(marks: Marks, results: Ids, cursor: number, index: number): Marks {
  const committed = commitRange(marks, results, cursor);
  const clip = results[index];
  if (!clip) return committed;
  const base = committed.base.includes(clip.id)
    ? committed.base.filter((id) => id !== clip.id)
    : [...committed.base, clip.id];
  return { anchor: null, base };
}

/** Ctrl-click: with no marks yet, the clip under the cursor is marked first. */
export function toggleWithCursor(marks: Marks, results: Ids, cursor: number, index: number): Marks {
  let committed = commitRange(marks, results, cursor);
  if (markedIds(committed, results, cursor).length === 0 && results[cursor]) {
    committed = { anchor: null, base: [results[cursor].id] };
  }
  return toggleAt(committed, results, cursor, index);
}

/** The marked clips present in the results, in mark order. */
export function markedClips<T extends { id: number }>(marks: Marks, results: readonly T[], cursor: number): T[] {
  const byId = new Map(results.map((clip) => [clip.id, clip] as const));
  return markedIds(marks, results, cursor).flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
}

// Colours of new collections and the entries of the collection picker.

export const COLLECTION_PALETTE = ['#2D55E0', '#F5B83D', '#1F8A57', '#C2410C', '#8E44AD', '#0E7490'] as const;

export interface CollectionLike {
  id: number;
  name: string;
  color: string;
}

/** The first palette colour no collection uses; when all are used, the one at count modulo 6. */
export function nextCollectionColor(collections: readonly { color: string }[]): string {
  const used = new Set(collections.map((c) => String(c.color).toUpperCase()));
  return COLLECTION_PALETTE.find((color) => !used.has(color)) ?? COLLECTION_PALETTE[collections.length % COLLECTION_PALETTE.length];
}

export type PickerEntry =
  | { kind: 'assign'; collection: CollectionLike }
  | { kind: 'create'; name: string }
  | { kind: 'remove'; collection: CollectionLike };

/** Assign to another collection, create one by the typed name, or remove from the clip's own. */
export function pickerEntries(collections: readonly CollectionLike[], own: number | null, filter: string): PickerEntry[] {
  const wanted = filter.trim();
  const lower = wanted.toLowerCase();
  const entries: PickerEntry[] = collections
    .filter((c) => c.id !== own && c.name.toLowerCase().includes(lower))
    .map((collection) => ({ kind: 'assign', collection }));
  if (wanted !== '' && !collections.some((c) => c.name.toLowerCase() === lower)) entries.push({ kind: 'create', name: wanted });
  const current = own === null ? undefined : collections.find((c) => c.id === own);
  if (current) entries.push({ kind: 'remove', collection: current });
  return entries;
}

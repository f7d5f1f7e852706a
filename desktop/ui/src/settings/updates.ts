// The update block's state and the reading of remote update texts. Release
// notes and the notice's reason come from the feed: they are shown as text.

export interface UpdateSummary {
  version: string;
  notes: string | null;
}

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'upToDate' }
  | { kind: 'available'; update: UpdateSummary }
  | { kind: 'downloading'; update: UpdateSummary | null; percent: number | null }
  | { kind: 'failed' }
  | { kind: 'notConfigured' };

/**
 * What `check_update` fails with in a build that has no update server and
 * key: such a build cannot update itself, so no download is offered.
 */
export const NOT_CONFIGURED = 'this build does not update itself';

export function isSummary(value: unknown): value is UpdateSummary {
  const v = value as UpdateSummary | null;
  return typeof v === 'object' && v !== null && typeof v.version === 'string' && (v.notes === null || v.notes === undefined || typeof v.notes === 'string');
}

/** The notes as items: "- " or "* " starts one, an empty line ends it, other lines join it. */
export function releaseNotes(notes: string | null | undefined): string[] {
  const items: string[] = [];
  let current: string | null = null;
  const end = () => {
    if (current !== null && current !== '') items.push(current.replaceAll('`', '').replaceAll('**', ''));
    current = null;
  };
  for (const raw of (notes ?? '').split('\n')) {
    const line = raw.trim();
    if (line.startsWith('- ') || line.startsWith('* ')) {
      end();
      current = line.slice(2).trim();
    } else if (line === '') end();
    else current = current === null || current === '' ? line : `${current} ${line}`;
  }
  end();
  return items;
}

/**
 * The percent of a "kelo://update-progress" payload [downloaded, total|null]:
 * null when the total is unknown, undefined for a payload of another shape.
 */
export function progressPercent(payload: unknown): number | null | undefined {
  if (!Array.isArray(payload) || payload.length !== 2) return undefined;
  const [done, total] = payload as unknown[];
  if (typeof done !== 'number' || !Number.isFinite(done)) return undefined;
  if (total === null) return null;
  if (typeof total !== 'number' || !Number.isFinite(total)) return undefined;
  if (total === 0) return null;
  return Math.max(0, Math.min(100, Math.floor((done / total) * 100)));
}

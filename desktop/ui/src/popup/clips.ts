// Clips and other records as the popup receives them, read defensively: an
// answer that lacks a member or carries an unknown value must never break the
// page, so every record is rebuilt here with safe defaults.
import { t } from '../keys';
import { byteSize } from '../options';

export const KINDS = ['text', 'link', 'email', 'color', 'json', 'secret', 'image', 'files'] as const;
export type Kind = (typeof KINDS)[number];

export const SECRET_KINDS = [
  'concealed', 'stripe_key', 'aws_access_key', 'github_token', 'open_ai_key', 'anthropic_key',
  'slack_token', 'jwt', 'private_key', 'credit_card', 'iban',
] as const;

export interface Picture {
  width: number;
  height: number;
  bytes: number;
  key: string;
}

export interface Clip {
  id: number;
  title: string;
  preview: string;
  /** A known kind; anything else reads as text. */
  kind: Kind;
  /** The secret kind as sent; any text marks a secret, known or not. */
  secret: string | null;
  source_app: string | null;
  source_bundle: string | null;
  created_at: number;
  used_at: number;
  pinned: boolean;
  collection: number | null;
  expires_at: number | null;
  burn_after_paste: boolean;
  chars: number;
  lines: number;
  image: Picture | null;
  files: string[];
  formatted: boolean;
  /** The answer carries only the start of `preview`; `clip_view` has all of it. */
  preview_cut: boolean;
}

export interface Collection {
  id: number;
  name: string;
  color: string;
  position: number;
}

type Raw = Record<string, unknown>;

const isObject = (value: unknown): value is Raw => typeof value === 'object' && value !== null && !Array.isArray(value);
const num = (value: unknown, fallback = 0): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const optNum = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const str = (value: unknown): string => (typeof value === 'string' ? value : '');
const optStr = (value: unknown): string | null => (typeof value === 'string' ? value : null);

function readPicture(value: unknown): Picture | null {
  if (!isObject(value)) return null;
  return { width: num(value.width), height: num(value.height), bytes: num(value.bytes), key: str(value.key) };
}

export function readClip(value: unknown): Clip | null {
  if (!isObject(value) || typeof value.id !== 'number' || !Number.isFinite(value.id)) return null;
  const kind = KINDS.find((k) => k === value.kind) ?? 'text';
  return {
    id: value.id,
    title: str(value.title),
    preview: str(value.preview),
    kind,
    secret: optStr(value.secret),
    source_app: optStr(value.source_app),
    source_bundle: optStr(value.source_bundle),
    created_at: num(value.created_at),
    used_at: num(value.used_at),
    pinned: value.pinned === true,
    collection: optNum(value.collection),
    expires_at: optNum(value.expires_at),
    burn_after_paste: value.burn_after_paste === true,
    chars: num(value.chars),
    lines: num(value.lines),
    image: readPicture(value.image),
    files: Array.isArray(value.files) ? value.files.filter((f): f is string => typeof f === 'string') : [],
    formatted: value.formatted === true,
    preview_cut: value.preview_cut === true,
  };
}

/** A `search` answer as clips; anything but an array is an empty list. Repeated ids keep their first row. */
export function readClips(value: unknown): Clip[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<number>();
  const clips: Clip[] = [];
  for (const item of value) {
    const clip = readClip(item);
    if (!clip || seen.has(clip.id)) continue;
    seen.add(clip.id);
    clips.push(clip);
  }
  return clips;
}

export function readCollections(value: unknown): Collection[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item) =>
    isObject(item) && typeof item.id === 'number'
      ? [{ id: item.id, name: str(item.name), color: str(item.color), position: num(item.position) }]
      : [],
  );
}

/** The most clips one search answers; a full answer may stand for more. */
export const RESULT_CAP = 300;

/** The number a tab shows for its results: "300+" for a full answer, which is not the history's size. */
export function resultCount(count: number): string {
  return count >= RESULT_CAP ? `${RESULT_CAP}+` : String(count);
}

export const isSecret = (clip: Clip): boolean => clip.secret !== null;
export const hasPicture = (clip: Clip | undefined): boolean => !!clip && clip.image !== null;
export const hasFiles = (clip: Clip): boolean => clip.files.length > 0;
/** Pictures and file lists: not text, so not editable or combinable. */
export const isObjectClip = (clip: Clip): boolean => clip.image !== null || clip.files.length > 0;

/** The label of a secret kind; null for a kind this page does not know (no badge then). */
export function secretLabel(secret: string | null): string | null {
  return secret !== null && (SECRET_KINDS as readonly string[]).includes(secret) ? t(`secret.${secret}`) : null;
}

export function clipTitle(clip: Clip): string {
  if (clip.image) return `${t('kind.image')} · ${clip.image.width} × ${clip.image.height}`;
  if (clip.files.length > 0) return `${t('files.label', { count: clip.files.length })}: ${clip.title}`;
  return clip.title;
}

export const MONO_KINDS: ReadonlySet<Kind> = new Set(['json', 'color', 'secret', 'link']);

export function sizeLine(clip: Clip): string {
  if (clip.image) return `${clip.image.width} × ${clip.image.height} · ${byteSize(clip.image.bytes)}`;
  if (clip.files.length > 0) return t('files.count', { count: clip.files.length });
  if (clip.secret !== null) return '–';
  const chars = t('size.characters', { count: clip.chars });
  return clip.lines > 1 ? `${chars} · ${t('size.lines', { count: clip.lines })}` : chars;
}

export type Glyph = 'pin' | 'lock' | 'key' | 'link' | 'code' | 'mail' | 'doc' | 'thumb' | 'swatch' | 'text';

/** The row icon: the first rule that holds. Unknown kinds read as text. */
export function rowGlyph(clip: Clip): Glyph {
  if (clip.pinned) return 'pin';
  if (clip.secret === 'concealed') return 'lock';
  if (clip.secret !== null) return 'key';
  if (clip.kind === 'link') return 'link';
  if (clip.kind === 'json') return 'code';
  if (clip.kind === 'email') return 'mail';
  if (clip.files.length > 0) return 'doc';
  if (clip.image) return 'thumb';
  if (clip.kind === 'color') return 'swatch';
  return 'text';
}

function samePicture(a: Picture | null, b: Picture | null): boolean {
  if (a === null || b === null) return a === b;
  return a.width === b.width && a.height === b.height && a.bytes === b.bytes && a.key === b.key;
}

export function sameClip(a: Clip, b: Clip): boolean {
  for (const key of Object.keys(a) as Array<keyof Clip>) {
    if (key === 'image' || key === 'files') continue;
    if (a[key] !== b[key]) return false;
  }
  return samePicture(a.image, b.image) && a.files.length === b.files.length && a.files.every((f, i) => f === b.files[i]);
}

/** The new answer, with the earlier record kept for every clip that did not change, so its row is not drawn again. */
export function keepUnchanged(previous: readonly Clip[], next: Clip[]): Clip[] {
  const before = new Map(previous.map((clip) => [clip.id, clip] as const));
  return next.map((clip) => {
    const old = before.get(clip.id);
    return old && sameClip(old, clip) ? old : clip;
  });
}

// Small line drawings of the popup, drawn inline (glyphs.css gives their
// stroke). A row patched in place for a new answer paints its new glyph in
// the same frame as its text: a CSS mask image painted a frame later.
import './glyphs.css';

const PATHS = {
  pin: 'M6 2h4l-.5 4 2.5 2.5H4L6.5 6zM8 8.5V14',
  lock: 'M4.5 7.5h7v6h-7zM6 7.5V5.5a2 2 0 0 1 4 0v2',
  key: 'M6 10a3 3 0 1 1 2.1-5.1L14 11v2h-2v-1.5h-1.5V10',
  link: 'M7 9.5 9.5 7M6 8 4.5 9.5a2 2 0 0 0 2.8 2.8L9 10.8M10 8l1.5-1.5a2 2 0 0 0-2.8-2.8L7 5.2',
  code: 'M6 4 2.5 8 6 12M10 4l3.5 4-3.5 4',
  mail: 'M2.5 4.5h11v7h-11zM2.5 4.5 8 9l5.5-4.5',
  doc: 'M4 2h5l3 3v9H4zM9 2v3h3',
  text: 'M3 4h10M3 7h10M3 10h7M3 13h5',
  search: 'M7 12A5 5 0 1 0 7 2a5 5 0 0 0 0 10zM10.5 10.5 14 14',
  clock: 'M8 14A6 6 0 1 0 8 2a6 6 0 0 0 0 12zM8 4.5V8l2.5 1.5',
  plus: 'M8 3v10M3 8h10',
} as const;

export type GlyphName = keyof typeof PATHS;

export function Icon({ name, size = 16, class: className }: { name: GlyphName; size?: number; class?: string }) {
  return (
    <svg class={className ? `glyph ${className}` : 'glyph'} width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d={PATHS[name]} />
    </svg>
  );
}

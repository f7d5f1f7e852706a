// Small line drawings of the popup, drawn as CSS masks (glyphs.css).
import './glyphs.css';

export type GlyphName = 'pin' | 'lock' | 'key' | 'link' | 'code' | 'mail' | 'doc' | 'text' | 'search' | 'clock' | 'plus';

export function Icon({ name, size = 16, class: className }: { name: GlyphName; size?: number; class?: string }) {
  return (
    <span
      class={className ? `glyph glyph-${name} ${className}` : `glyph glyph-${name}`}
      aria-hidden="true"
      style={{ width: `${size}px`, height: `${size}px` }}
    />
  );
}

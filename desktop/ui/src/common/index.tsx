// Shared parts of the popup and the settings page.
import { useState } from 'preact/hooks';
import { currentLanguage } from '../keys';
import { appIconUrl, OTHER_DEVICE } from '../options';
import './common.css';

// Ids whose icon failed once are not asked for again during this page's life.
const failedIcons = new Set<string>();

function DeviceGlyph({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" class="app-icon device">
      <rect x="4" y="1.5" width="8" height="13" rx="1.8" />
      <path d="M7 12.5 H9" />
    </svg>
  );
}

/** An application's icon; its initial letter (or nothing) when the icon can't be had. */
export function AppIcon({ appId, size = 16, letter }: { appId: string | null | undefined; size?: number; letter?: string }) {
  const [, setFailures] = useState(0);
  if (appId === OTHER_DEVICE) return <DeviceGlyph size={size} />;
  if (appId && !failedIcons.has(appId)) {
    return (
      <img
        class="app-icon"
        src={appIconUrl(appId)}
        width={size}
        height={size}
        alt=""
        draggable={false}
        onError={() => {
          failedIcons.add(appId);
          setFailures((n) => n + 1);
        }}
      />
    );
  }
  const [first] = letter ? [...letter] : [];
  if (!first) return null;
  return (
    <span class="app-icon letter" style={{ width: `${size}px`, height: `${size}px`, fontSize: `${Math.round(size * 0.62)}px` }}>
      {first.toLocaleUpperCase(currentLanguage())}
    </span>
  );
}

export * from './marks';
export { fitTabs, type TabWidths } from './tabs';
export { COLLECTION_PALETTE, nextCollectionColor, pickerEntries, type CollectionLike, type PickerEntry } from './palette';
export { separatorName, combinedChars } from './separators';
export { hotkeyDisplay } from './hotkey';

/** A collection's colour dot; the colour goes in only as a background colour. */
export function ColorDot({ color, size = 8 }: { color: string; size?: number }) {
  return <span class="color-dot" aria-hidden="true" style={{ backgroundColor: color, width: `${size}px`, height: `${size}px` }} />;
}

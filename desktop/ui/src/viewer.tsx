import { useState } from 'preact/hooks';
import {
  invoke, keyLabel, platform, startPage, t, useCommandThenEvent, type PlatformName, type ViewerPicture,
} from './keys';
import { byteSize, clipPictureUrl } from './options';
import './viewer.css';

function ignore(): void {}

function CloseGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      <path d="M3 3 L11 11 M11 3 L3 11" />
    </svg>
  );
}

// The system's own picture program has a different name on each desktop.
const OPEN_KEYS: Record<PlatformName, string> = {
  windows: 'viewer.openWindows',
  macos: 'viewer.openMac',
  linux: 'viewer.openLinux',
};

export function ViewerPage() {
  const [picture, setPicture] = useState<ViewerPicture | null>(null);

  useCommandThenEvent<ViewerPicture | null>('viewer_picture', 'kelo://viewer', setPicture);

  const { name, squareCorners } = platform();
  const dimensions = picture ? `${picture.width} × ${picture.height}` : '';
  return (
    <div class={squareCorners ? 'viewer windows' : 'viewer'}>
      <header>
        <button
          type="button"
          class="close"
          aria-label={t('viewer.close')}
          title={t('viewer.close')}
          onClick={() => void invoke('hide_viewer').catch(ignore)}
        >
          <CloseGlyph />
        </button>
        <div class="title">
          <span class="name">{t('kind.image')}</span>
          {picture && <span class="size">{`${dimensions} · ${byteSize(picture.bytes)}`}</span>}
        </div>
        {picture && (
          <button type="button" class="open" onClick={() => void invoke('open_image', { id: picture.id }).catch(ignore)}>
            {t(OPEN_KEYS[name])}
            <kbd class="keycap">{keyLabel('⌘O')}</kbd>
          </button>
        )}
      </header>
      <div class="stage">
        {picture && (
          <img
            src={clipPictureUrl(picture.id, picture.key)}
            alt={`${t('kind.image')} ${dimensions}`}
            draggable={false}
          />
        )}
      </div>
    </div>
  );
}

void startPage(() => <ViewerPage />);

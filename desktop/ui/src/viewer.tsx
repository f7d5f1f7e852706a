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
  // Why the last "open" failed, until another picture comes or an open succeeds.
  const [failure, setFailure] = useState<string | null>(null);

  useCommandThenEvent<ViewerPicture | null>('viewer_picture', 'kelo://viewer', (next) => {
    setFailure(null);
    setPicture(next);
  });
  const open = (id: number) =>
    invoke('open_image', { id }).then(
      () => setFailure(null),
      (error: unknown) => setFailure(typeof error === 'string' && error ? `${t('viewer.openFailed')} (${error})` : t('viewer.openFailed')),
    );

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
          <button type="button" class="open" title={t(OPEN_KEYS[name])} onClick={() => void open(picture.id)}>
            <span class="label">{t(OPEN_KEYS[name])}</span>
            <kbd class="keycap">{keyLabel('⌘O')}</kbd>
          </button>
        )}
      </header>
      {failure ? (
        <p class="error" role="alert">
          {failure}
        </p>
      ) : null}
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

// The one place that knows which desktop the pages run on. The native side
// injects `window.__KELO_HOST__ = { platform: "linux" | "windows" | "macos" }`
// as a user script before any page script runs; the user-agent test is only
// the fallback for a host that injects nothing.

export type PlatformName = 'linux' | 'windows' | 'macos';

export interface Platform {
  name: PlatformName;
  /** Key captions in the Ctrl/Alt/Shift form instead of the ⌘⌥⇧ glyphs. */
  pcKeys: boolean;
  /** Root cards drawn with square corners (the native window rounds them). */
  squareCorners: boolean;
  /** Picture schemes reached as http://NAME.localhost/ instead of NAME://localhost/. */
  localhostSchemes: boolean;
  /**
   * Copies can be marked as temporary or generated automatically. X11 owners
   * carry no such mark (only the password managers' one, read as concealed).
   */
  temporaryMarks: boolean;
}

export function platformFor(name: PlatformName): Platform {
  return {
    name,
    pcKeys: name !== 'macos',
    squareCorners: name === 'windows',
    localhostSchemes: name === 'windows',
    temporaryMarks: name !== 'linux',
  };
}

function detect(): PlatformName {
  const injected = (globalThis as { __KELO_HOST__?: { platform?: unknown } }).__KELO_HOST__?.platform;
  if (injected === 'linux' || injected === 'windows' || injected === 'macos') return injected;
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (agent.includes('Windows')) return 'windows';
  if (agent.includes('Mac OS X')) return 'macos';
  return 'linux';
}

/**
 * Whether the host's windows show no transparency (an X11 desktop without a
 * compositor). Read at each call: the host changes it while the page runs and
 * then sends the window event `kelo-host`.
 */
export function opaqueWindows(): boolean {
  return (globalThis as { __KELO_HOST__?: { opaque?: unknown } }).__KELO_HOST__?.opaque === true;
}

let current: Platform | undefined;

export function platform(): Platform {
  current ??= platformFor(detect());
  return current;
}

/** Fixes the platform, for code that runs the pages' modules outside a web view (tests). */
export function setPlatform(name: PlatformName): void {
  current = platformFor(name);
}

import { render, type ComponentChild } from 'preact';
import { invoke, listen } from './bridge';
import { resolveLanguage } from './i18n';
import { opaqueWindows } from './platform';
import type { AppearanceEnv, Config } from './types';

function allowsContextMenu(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

/** The web view's own menu only where text is edited. */
export function installContextMenuRule(doc: Document = document): void {
  doc.addEventListener('contextmenu', (event) => {
    if (!allowsContextMenu(event.target)) event.preventDefault();
  });
}

let lastEnv: AppearanceEnv = { glass: false, reduce_transparency: false };

/**
 * Windows that show no transparency get opaque surfaces, as with reduced
 * transparency, and the class `opaque`: square root cards filling the window.
 */
export function applyAppearance(env: AppearanceEnv, root: HTMLElement = document.documentElement): void {
  lastEnv = env;
  const opaque = opaqueWindows();
  root.dataset.material = env.glass ? 'glass' : 'vibrancy';
  root.dataset.transparency = env.reduce_transparency || opaque ? 'reduced' : 'normal';
  root.classList.toggle('opaque', opaque);
}

export interface StartOptions {
  /** Awaited before a language change reloads the page (the settings page's pending saves). */
  beforeReload?: () => Promise<void>;
}

/**
 * What every page does before it draws: language, context-menu rule,
 * appearance attributes, reload on a language change, then mount.
 * A failing start command stops here and the page stays empty.
 */
export async function startPage(root: () => ComponentChild, options: StartOptions = {}): Promise<void> {
  let config: Config;
  let env: AppearanceEnv;
  try {
    config = await invoke<Config>('get_config');
    document.documentElement.lang = resolveLanguage(config.language, navigator.languages ?? []);
    installContextMenuRule();
    env = await invoke<AppearanceEnv>('appearance_env');
  } catch (error) {
    console.error(`kelo: the page did not start: ${typeof error === 'string' ? error : JSON.stringify(error)}`);
    return;
  }
  applyAppearance(env);
  window.addEventListener('kelo-host', () => applyAppearance(lastEnv));
  listen<Config>('kelo://config', (next) => {
    if (typeof next?.language !== 'string' || next.language === config.language) return;
    const wait = options.beforeReload?.() ?? Promise.resolve();
    void wait.then(() => location.reload());
  });
  const element = document.getElementById('app');
  if (!element) throw new Error('missing #app element');
  render(root(), element);
}

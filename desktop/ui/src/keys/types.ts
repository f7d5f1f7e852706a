// Records the native side sends to the pages.

export interface Config {
  hotkey: string;
  skip_hotkey: string | null;
  skip_hotkey_on: boolean;
  theme: 'system' | 'light' | 'dark';
  paste_on_enter: boolean;
  language: string;
  check_updates: boolean;
  fast_append: boolean;
  show_tray: boolean;
  strip_formatting: boolean;
  warn_paste: boolean;
  warn_paste_keys: boolean;
  send_usage_weekly: boolean;
  capture: Record<string, unknown>;
}

export interface AppearanceEnv {
  glass: boolean;
  reduce_transparency: boolean;
}

export type RiskCategory =
  | 'wipe' | 'protections' | 'download' | 'system_tool' | 'network'
  | 'disguised' | 'tracks' | 'lure' | 'lines' | 'long';

/** The answer of `paste` / `paste_many` when the paste is held back. */
export interface PasteWarning {
  app: string | null;
  run_dialog: boolean;
  command: boolean;
  reason: RiskCategory | null;
  hidden: boolean;
}

/** The typed paste the guard holds back. */
/** The keys the guard held back: "Press … again" names them. */
export type PasteChord = 'ctrl_v' | 'ctrl_shift_v' | 'shift_insert';

export interface GuardView extends PasteWarning {
  address_bar: boolean;
  /** The held text's first non-blank lines, and how many more follow. */
  lines: string[];
  more: number;
  precise: boolean;
  /** Missing from older hosts: Ctrl+V. */
  chord?: PasteChord;
  /** The target's defaults paste nothing with these keys: pressed again, they go on as they are. */
  nothing_by_default?: boolean;
  /** What the held keys paste, which "Don't Paste" clears; missing from older hosts: the clipboard. */
  pastes?: 'clipboard' | 'selection' | 'both';
}

export interface ViewerPicture {
  id: number;
  width: number;
  height: number;
  bytes: number;
  key: string;
}

// The shared runtime of every page: bridge, language tables, start routine.
import './shared.css';
import './opaque.css';

export { invoke, listen, takeTypedKeys, installTransport, type Transport, type Json } from './bridge';
export { platform, opaqueWindows, type Platform, type PlatformName } from './platform';
export {
  t, keyLabel, currentLanguage, systemLanguage, resolveLanguage, isTranslated, languageList, languageName, controlWord,
  type Params,
} from './i18n';
export { LANGUAGE_CODES, type LanguageCode } from './tables';
export { startPage, applyAppearance } from './start';
export { useCommandThenEvent } from './hooks';
export { EXPIRY_CHOICES, type ExpiryArg, type ExpiryChoice } from './expiry';
export type * from './types';
export {
  keyAction, commandHeld, shortcutLetter, shortcutDigit, isOverviewKey, isModifierKey, EnterTracker,
  type Action, type KeyPress, type KeyContext,
} from './keymap';

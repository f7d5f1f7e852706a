/** The expiry choices of the popup, in menu order. */
export type ExpiryArg = { kind: 'after'; secs: number } | { kind: 'after_paste' } | { kind: 'never' };

export interface ExpiryChoice {
  key: string;
  label: string;
  expiry: ExpiryArg;
}

export const EXPIRY_CHOICES: readonly ExpiryChoice[] = [
  { key: '1', label: 'expiry.30s', expiry: { kind: 'after', secs: 30 } },
  { key: '2', label: 'expiry.1m', expiry: { kind: 'after', secs: 60 } },
  { key: '3', label: 'expiry.5m', expiry: { kind: 'after', secs: 300 } },
  { key: '4', label: 'expiry.1h', expiry: { kind: 'after', secs: 3600 } },
  { key: '5', label: 'expiry.1d', expiry: { kind: 'after', secs: 86400 } },
  { key: 'b', label: 'expiry.afterPaste', expiry: { kind: 'after_paste' } },
  { key: 'n', label: 'expiry.never', expiry: { kind: 'never' } },
];

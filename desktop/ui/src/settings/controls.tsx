// The rows every settings tab is built from.
import type { ComponentChildren } from 'preact';
import { t } from '../keys';

/** A box of rows, under a heading when it has a title. */
export function Section({ title, id, children }: { title?: string; id?: string; children: ComponentChildren }) {
  return (
    <section class="group" id={id}>
      {title ? <h2>{title}</h2> : null}
      <div class="box">{children}</div>
    </section>
  );
}

/** The label column (label and hint), then the controls; `nested` indents a row that belongs to the one above. */
export function Row({ label, hint, children, nested }: { label: string; hint?: ComponentChildren; children?: ComponentChildren; nested?: boolean }) {
  return (
    <div class={nested ? 'row nested' : 'row'}>
      <div class="text">
        <div class="label">{label}</div>
        {hint ? <div class="hint">{hint}</div> : null}
      </div>
      <div class="control">{children}</div>
    </div>
  );
}

export function Switch({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <input
      type="checkbox"
      role="switch"
      class="switch"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={(event) => onChange((event.currentTarget as HTMLInputElement).checked)}
    />
  );
}

export function SwitchRow({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Row label={label} hint={hint}>
      <Switch label={label} checked={checked} onChange={onChange} />
    </Row>
  );
}

/** Buttons of which one is chosen, as a radio group. */
export function Segmented<T extends string>({ label, value, choices, onChange }: { label: string; value: T; choices: ReadonlyArray<[T, string]>; onChange: (value: T) => void }) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label}>
      {choices.map(([choice, text]) => (
        <button type="button" role="radio" aria-checked={value === choice} onClick={() => onChange(choice)}>
          {text}
        </button>
      ))}
    </div>
  );
}

/** "label …", which turns into the danger button `confirm` and "Cancel". */
/** `busy`: while the confirmed action runs, this text on a disabled button. */
export function ConfirmButton({ label, confirm, confirming, setConfirming, onConfirm, busy }: { label: string; confirm: string; confirming: boolean; setConfirming(on: boolean): void; onConfirm(): void; busy?: string }) {
  if (busy) {
    return (
      <button type="button" disabled aria-busy="true">
        {busy}
      </button>
    );
  }
  if (!confirming) {
    return (
      <button type="button" onClick={() => setConfirming(true)}>
        {`${label} …`}
      </button>
    );
  }
  return (
    <>
      <button type="button" class="danger" onClick={onConfirm}>
        {confirm}
      </button>
      <button type="button" onClick={() => setConfirming(false)}>
        {t('general.cancel')}
      </button>
    </>
  );
}

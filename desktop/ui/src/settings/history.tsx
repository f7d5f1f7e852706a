// The History tab: storage, copying and appending, combining, clearing.
import { useState } from 'preact/hooks';
import { customText, separatorFrom, separatorMode, SEPARATOR_MODES, CUSTOM_SEPARATOR_MAX, type SeparatorMode } from '../common/separators';
import { invoke, platform, t } from '../keys';
import { MAX_SIZE, optionEntries, RETENTION, type OptionEntry } from '../options';
import type { TabProps } from './context';
import { ConfirmButton, Row, Section, Switch, SwitchRow } from './controls';
import { failureText } from './store';

type Permissions = { paste: boolean; keys: boolean };

export function NumberSelect({ label, entries, value, onChange }: { label: string; entries: OptionEntry[]; value: unknown; onChange: (value: number) => void }) {
  return (
    <select aria-label={label} value={String(value)} onChange={(event) => onChange(Number((event.currentTarget as HTMLSelectElement).value))}>
      {entries.map((entry) => (
        <option value={String(entry.value)}>{entry.label}</option>
      ))}
    </select>
  );
}

interface Choice {
  mode: SeparatorMode;
  custom: string;
}

function SeparatorRow({ label, hint, choice, onChange }: { label: string; hint: string; choice: Choice; onChange: (choice: Choice, save: boolean) => void }) {
  return (
    <>
      <Row label={label} hint={hint}>
        <select aria-label={label} value={choice.mode} onChange={(e) => onChange({ ...choice, mode: (e.currentTarget as HTMLSelectElement).value as SeparatorMode }, true)}>
          {SEPARATOR_MODES.map((mode) => (
            <option value={mode}>{t(`separator.${mode}`)}</option>
          ))}
        </select>
      </Row>
      {choice.mode === 'custom' ? (
        <Row label={t('history.customSeparator')} hint={t('history.customSeparatorHint')}>
          <input
            type="text"
            aria-label={`${label}: ${t('history.customSeparator')}`}
            maxLength={CUSTOM_SEPARATOR_MAX}
            autocomplete="off"
            spellcheck={false}
            value={choice.custom}
            onInput={(e) => onChange({ ...choice, custom: (e.currentTarget as HTMLInputElement).value }, false)}
            onChange={(e) => onChange({ ...choice, custom: (e.currentTarget as HTMLInputElement).value }, true)}
          />
        </Row>
      ) : null}
    </>
  );
}

export interface HistoryProps extends TabProps {
  permissions: Permissions;
  setPermissions(permissions: Permissions): void;
}

export function HistoryTab({ config, change, permissions, setPermissions }: HistoryProps) {
  const capture = config.capture as Record<string, any>;
  const [choices, setChoices] = useState(() => ({
    merge: { mode: separatorMode(String(capture.merge_separator ?? '')), custom: customText(String(capture.merge_separator ?? '')) },
    combine: { mode: separatorMode(String(capture.combine_separator ?? '\n')), custom: customText(String(capture.combine_separator ?? '\n')) },
  }));
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  // What the last clearing did: the clips deleted, or why it failed.
  const [cleared, setCleared] = useState<string | null>(null);
  const setCapture = (key: string, value: unknown) =>
    change((d) => {
      d.capture = { ...d.capture, [key]: value };
    });
  const setSeparator = (which: 'merge' | 'combine') => (choice: Choice, save: boolean) => {
    const next = { ...choices, [which]: choice };
    setChoices(next);
    if (!save) return;
    change((d) => {
      d.capture = {
        ...d.capture,
        merge_separator: separatorFrom(next.merge.mode, next.merge.custom),
        combine_separator: separatorFrom(next.combine.mode, next.combine.custom),
      };
    });
  };
  const setFastAppend = async (on: boolean) => {
    if (on && !permissions.keys) {
      try {
        setPermissions(await invoke<Permissions>('request_permission', { permission: 'keys' }));
      } catch {
        // The switch still takes the user's choice; the hint tells what is missing.
      }
    }
    change((d) => {
      d.fast_append = on;
    });
  };
  // A large history takes a few seconds: the button says it is working.
  const clear = () => {
    setConfirming(false);
    setClearing(true);
    invoke<number>('clear_history')
      .then(
        (count) => setCleared(t('history.cleared', { count })),
        (error: unknown) => setCleared(`${t('license.error.unknown')} (${failureText(error)})`),
      )
      .finally(() => setClearing(false));
  };
  return (
    <>
      <Section title={t('settings.storage')}>
        <Row label={t('history.keep')} hint={t('history.keepHint')}>
          <NumberSelect label={t('history.keep')} entries={optionEntries(RETENTION, capture.retention_days)} value={capture.retention_days} onChange={(v) => setCapture('retention_days', v)} />
        </Row>
        <Row label={t('history.maxSize')} hint={t('history.maxSizeHint')}>
          <NumberSelect label={t('history.maxSize')} entries={optionEntries(MAX_SIZE, capture.max_chars)} value={capture.max_chars} onChange={(v) => setCapture('max_chars', v)} />
        </Row>
        <SwitchRow label={t('history.recordImages')} hint={t('history.recordImagesHint')} checked={!!capture.record_images} onChange={(on) => setCapture('record_images', on)} />
        {platform().temporaryMarks ? (
          <SwitchRow
            label={t('history.ignoreTransient')}
            hint={t('history.ignoreTransientHint')}
            checked={!!capture.ignore_transient && !!capture.ignore_auto_generated}
            onChange={(on) =>
              change((d) => {
                d.capture = { ...d.capture, ignore_transient: on, ignore_auto_generated: on };
              })
            }
          />
        ) : null}
      </Section>
      <Section title={t('settings.copying')}>
        <SwitchRow
          label={t('history.replaceExtended')}
          hint={t('history.replaceExtendedHint', { seconds: capture.replace_window_secs ?? 30 })}
          checked={!!capture.replace_extended}
          onChange={(on) => setCapture('replace_extended', on)}
        />
        <Row
          label={t('history.fastAppend')}
          hint={
            <>
              {t('history.fastAppendHint')}
              {permissions.keys ? null : <> {t('history.fastAppendPermission')}</>}
            </>
          }
        >
          <Switch label={t('history.fastAppend')} checked={config.fast_append && permissions.keys} onChange={(on) => void setFastAppend(on)} />
        </Row>
        <SeparatorRow label={t('history.separator')} hint={t('history.separatorHint')} choice={choices.merge} onChange={setSeparator('merge')} />
      </Section>
      <Section title={t('settings.combining')}>
        <SeparatorRow label={t('history.combineSeparator')} hint={t('history.combineSeparatorHint')} choice={choices.combine} onChange={setSeparator('combine')} />
        <Row label={t('history.clear')} hint={cleared ?? t('history.clearHint')}>
          <ConfirmButton
            label={t('history.clear')}
            confirm={t('history.clearConfirm')}
            confirming={confirming}
            setConfirming={setConfirming}
            onConfirm={clear}
            busy={clearing ? t('history.clearing') : undefined}
          />
        </Row>
      </Section>
    </>
  );
}

// The General tab: shortcuts with their recorder, behaviour switches,
// appearance, language, updates and support.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { hotkeyDisplay } from '../common/hotkey';
import { HeldModifiers, recordKey } from '../common/recorder';
import { invoke, isTranslated, keyLabel, languageList, languageName, systemLanguage, t, type Config } from '../keys';
import { SUPPORT_EMAIL } from '../options';
import type { TabProps } from './context';
import { Row, Section, Segmented, Switch, SwitchRow } from './controls';
import { failureText } from './store';
import { NOT_CONFIGURED, releaseNotes, type UpdateState } from './updates';

type ShortcutRow = 'hotkey' | 'skip_hotkey';

export interface Notice {
  stage: 'none' | 'required' | 'recommended' | string;
  version?: string;
  reason?: string | null;
}

/** What this start did with the history (the program's `history_start`). */
export interface HistoryStart {
  /** Why the history lives in memory only: a kind the program names, or null while it is saved. */
  memoryReason: string | null;
  /** The folder this start kept an unreadable history in, if it did. */
  setAside: string | null;
  /** The program's data folder, where the history and its key live. */
  dataFolder: string;
}

export function readHistoryStart(answer: unknown): HistoryStart {
  const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const text = (value: unknown) => (typeof value === 'string' ? value : null);
  return { memoryReason: text(record.memory_reason), setAside: text(record.set_aside), dataFolder: text(record.data_folder) ?? '' };
}

// Each reason the program gives says why and what would fix it.
const NOT_SAVED: Record<string, string> = {
  no_keyring: 'general.notSaved.noKeyring',
  no_default_keyring: 'general.notSaved.noDefaultKeyring',
  keyring_locked: 'general.notSaved.keyringLocked',
  key_not_opened: 'general.notSaved.keyNotOpened',
  files_failed: 'general.notSaved.filesFailed',
  waiting_for_keyring: 'general.notSaved.waitingForKeyring',
};

export interface GeneralProps extends TabProps {
  version: string;
  autostart: boolean;
  setAutostart(on: boolean): void;
  historyStart: HistoryStart;
  update: UpdateState;
  setUpdate(state: UpdateState): void;
  notice: Notice;
}

/** A button whose label reads "Copied" for 2 seconds after its command succeeded. */
function CopyButton({ label, command, link }: { label: string; command: string; link?: boolean }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      type="button"
      class={link ? 'link' : undefined}
      onClick={() =>
        void invoke(command).then(
          () => {
            setCopied(true);
            clearTimeout(timer.current);
            timer.current = window.setTimeout(() => setCopied(false), 2000);
          },
          () => {},
        )
      }
    >
      {copied ? t('preview.copied') : label}
    </button>
  );
}

function Shortcuts({ store, config, defaults }: TabProps) {
  const [recording, setRecording] = useState<ShortcutRow | null>(null);
  const [pending, setPending] = useState('');
  const [errors, setErrors] = useState<Partial<Record<ShortcutRow, string>>>({});
  const held = useRef(new HeldModifiers());
  const skipOn = config.skip_hotkey_on ?? true;

  const apply = async (row: ShortcutRow, accelerator: string, on?: boolean) => {
    try {
      if (row === 'hotkey') {
        await invoke('set_hotkey', { hotkey: accelerator });
        store.adopt((d) => {
          d.hotkey = accelerator;
        });
      } else {
        const state = on ?? skipOn;
        store.adopt((d) => {
          d.skip_hotkey_on = state;
        });
        await invoke('set_skip_hotkey', { hotkey: accelerator, on: state });
        store.adopt((d) => {
          d.skip_hotkey = accelerator;
        });
      }
    } catch (error) {
      setErrors((e) => ({ ...e, [row]: t('general.hotkeyTaken', { error: failureText(error) }) }));
      void invoke('resume_hotkey').catch(() => {});
    }
  };

  const cancel = () => {
    setRecording(null);
    held.current.clear();
    void invoke('resume_hotkey').catch(() => {});
  };

  // Attached before the page paints "Press keys", so no early key slips past.
  useLayoutEffect(() => {
    if (!recording) return;
    const down = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      held.current.down(event.code);
      const result = recordKey(event, held.current.of(event));
      if (result.kind === 'pending') setPending(result.display);
      else if (result.kind === 'cancel') cancel();
      else if (result.kind === 'error') setErrors((e) => ({ ...e, [recording]: t(result.key) }));
      else {
        setRecording(null);
        held.current.clear();
        void apply(recording, result.accelerator);
      }
    };
    const up = (event: KeyboardEvent) => {
      held.current.up(event.code);
    };
    const blur = () => cancel();
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', blur);
    };
  }, [recording]);

  const start = (row: ShortcutRow) => {
    setErrors((e) => ({ ...e, [row]: undefined }));
    setRecording(row);
    setPending('');
    held.current.clear();
    void invoke('suspend_hotkey').catch(() => {});
  };

  const shortcutRow = (row: ShortcutRow, label: string, hint: string) => {
    const value = (row === 'hotkey' ? config.hotkey : config.skip_hotkey) ?? '';
    const fallback = defaults ? (row === 'hotkey' ? defaults.hotkey : defaults.skip_hotkey) : null;
    const off = row === 'skip_hotkey' && !skipOn;
    const active = recording === row;
    return (
      <div class={`shortcut ${row}`}>
        <Row label={label} hint={hint}>
          <kbd class={off ? 'cap off' : 'cap'}>{active ? pending || t('general.pressKeys') : hotkeyDisplay(value)}</kbd>
          {active ? (
            <button type="button" onClick={cancel}>
              {t('general.cancel')}
            </button>
          ) : (
            <button type="button" class="record" disabled={off} onClick={() => start(row)}>
              {t('general.record')}
            </button>
          )}
          {fallback && fallback !== value ? (
            <button type="button" class="default" disabled={off} onClick={() => void apply(row, fallback)}>
              {t('general.default')}
            </button>
          ) : null}
          {row === 'skip_hotkey' ? (
            <Switch label={label} checked={skipOn} onChange={(on) => void apply(row, value, on)} />
          ) : null}
        </Row>
        {errors[row] ? (
          <p class="error" role="alert">
            {errors[row]}
          </p>
        ) : null}
      </div>
    );
  };

  return (
    <>
      {shortcutRow('hotkey', t('general.hotkey'), t('general.hotkeyHint'))}
      {shortcutRow('skip_hotkey', t('general.skipHotkey'), t('general.skipHotkeyHint'))}
    </>
  );
}

function Notes({ notes }: { notes: string | null }) {
  const [all, setAll] = useState(false);
  const items = releaseNotes(notes);
  if (items.length === 0) return null;
  return (
    <div class="notes">
      <ul>
        {(all ? items : items.slice(0, 3)).map((item) => (
          <li>{item}</li>
        ))}
      </ul>
      {items.length > 3 ? (
        <button type="button" class="link" onClick={() => setAll(!all)}>
          {all ? t('updates.fewerNotes') : t('updates.allNotes', { count: items.length })}
        </button>
      ) : null}
    </div>
  );
}

function Updates({ update, setUpdate, notice }: Pick<GeneralProps, 'update' | 'setUpdate' | 'notice'>) {
  const check = () => {
    setUpdate({ kind: 'checking' });
    invoke<{ version: string; notes: string | null } | null>('check_update').then(
      (found) => setUpdate(found ? { kind: 'available', update: found } : { kind: 'upToDate' }),
      (error) => setUpdate({ kind: error === NOT_CONFIGURED ? 'notConfigured' : 'failed' }),
    );
  };
  // A cancelled installation fails too: the cancel's own answer says what follows.
  const cancelling = useRef(false);
  const install = (summary: { version: string; notes: string | null }) => {
    cancelling.current = false;
    setUpdate({ kind: 'downloading', update: summary, percent: null });
    invoke('install_update').catch(() => {
      if (!cancelling.current) setUpdate({ kind: 'failed' });
    });
  };
  // Answered once the installation has stopped.
  const cancel = (summary: { version: string; notes: string | null } | null) => {
    cancelling.current = true;
    invoke('cancel_update').then(
      () => setUpdate(summary ? { kind: 'available', update: summary } : { kind: 'idle' }),
      () => {},
    );
  };
  let status = null;
  if (update.kind === 'checking') status = <p>{t('updates.checking')}</p>;
  else if (update.kind === 'upToDate') status = <p>{t('updates.upToDate')}</p>;
  else if (update.kind === 'available') {
    status = (
      <>
        <p>{t('updates.available', { version: update.update.version })}</p>
        <Notes notes={update.update.notes} />
      </>
    );
  } else if (update.kind === 'downloading') {
    status = <p>{update.percent === null ? t('updates.installing') : t('updates.downloading', { percent: update.percent })}</p>;
  } else if (update.kind === 'notConfigured') {
    status = <p>{t('updates.notConfigured')}</p>;
  } else if (update.kind === 'failed') {
    status = (
      <p>
        {t('updates.failed')} <CopyButton label={t('updates.copyDetails')} command="copy_diagnostics" link />
      </p>
    );
  }
  const busy = update.kind === 'checking' || update.kind === 'downloading';
  return (
    <div class="update-block">
      {notice.stage === 'required' || notice.stage === 'recommended' ? (
        <div class={notice.stage === 'required' ? 'notice warning' : 'notice info'}>
          <strong>{t(notice.stage === 'required' ? 'notice.requiredTitle' : 'notice.recommendedTitle')}</strong>
          <p>
            {t(notice.stage === 'required' ? 'notice.required' : 'notice.recommended', { version: notice.version ?? '' })}
            <br />
            {typeof notice.reason === 'string' ? notice.reason : ''}
          </p>
        </div>
      ) : null}
      <div class="status" aria-live="polite">
        {status}
      </div>
      <div class="buttons">
        {update.kind === 'available' ? (
          <button type="button" class="primary" onClick={() => install(update.update)}>
            {t('updates.install')}
          </button>
        ) : null}
        {update.kind === 'downloading' ? (
          <button type="button" onClick={() => cancel(update.update)}>
            {t('general.cancel')}
          </button>
        ) : null}
        {update.kind === 'failed' ? (
          <button type="button" onClick={() => void invoke('open_download').catch(() => {})}>
            {t('updates.download')}
          </button>
        ) : null}
        <button type="button" class="check" disabled={busy} onClick={check}>
          {t('updates.check')}
        </button>
      </div>
    </div>
  );
}

export function GeneralTab(props: GeneralProps) {
  const { config, change } = props;
  const set = <K extends keyof Config>(key: K) => (value: Config[K]) =>
    change((d) => {
      d[key] = value;
    });
  const { memoryReason, setAside, dataFolder } = props.historyStart;
  return (
    <>
      {memoryReason === null ? null : (
        <p class="warning" role="alert">
          {Object.hasOwn(NOT_SAVED, memoryReason) ? t(NOT_SAVED[memoryReason], { folder: dataFolder }) : t('history.notSaved')}
        </p>
      )}
      {setAside === null ? null : (
        <p class="warning" role="alert">
          {t('general.historySetAside', { folder: setAside })}
        </p>
      )}
      <Section title={t('settings.controls')}>
        <Shortcuts {...props} />
        <Row label={t('general.autostart')}>
          <Switch label={t('general.autostart')} checked={props.autostart} onChange={props.setAutostart} />
        </Row>
        <SwitchRow label={t('general.pasteOnEnter')} hint={t('general.pasteOnEnterHint')} checked={config.paste_on_enter} onChange={set('paste_on_enter')} />
        <SwitchRow
          label={t('general.stripFormatting')}
          hint={t('general.stripFormattingHint', { key: keyLabel('⇧↩') })}
          checked={config.strip_formatting}
          onChange={set('strip_formatting')}
        />
      </Section>
      <Section title={t('settings.display')}>
        <SwitchRow label={t('general.trayWindows')} hint={t('general.trayHint')} checked={config.show_tray} onChange={set('show_tray')} />
        <Row label={t('general.appearance')} hint={t('general.appearanceHint')}>
          <Segmented
            label={t('general.appearance')}
            value={config.theme}
            choices={(['system', 'light', 'dark'] as const).map((theme) => [theme, t(`theme.${theme}`)])}
            onChange={set('theme')}
          />
        </Row>
        <Row label={t('general.language')} hint={isTranslated() ? t('general.machineTranslated', { email: SUPPORT_EMAIL }) : undefined}>
          <select
            aria-label={t('general.language')}
            value={config.language}
            onChange={(event) => set('language')((event.currentTarget as HTMLSelectElement).value)}
          >
            <option value="system">{t('general.languageSystem', { language: languageName(systemLanguage()) })}</option>
            {languageList().map((code) => (
              <option value={code}>{languageName(code)}</option>
            ))}
          </select>
        </Row>
      </Section>
      <Section title={t('updates.title')} id="updates">
        <SwitchRow label={t('updates.auto')} hint={t('updates.version', { version: props.version })} checked={config.check_updates} onChange={set('check_updates')} />
        <Updates update={props.update} setUpdate={props.setUpdate} notice={props.notice} />
      </Section>
      <Section title={t('support.title')}>
        <Row label={t('support.diagnostics')} hint={t('support.diagnosticsHint', { email: SUPPORT_EMAIL })}>
          <button type="button" onClick={() => void invoke('open_log_folder').catch(() => {})}>
            {t('support.openLog')}
          </button>
          <CopyButton label={t('support.copy')} command="copy_diagnostics" />
        </Row>
      </Section>
    </>
  );
}

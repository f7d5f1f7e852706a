// The Privacy tab: ignored apps, password managers, secret detection, the
// paste warning with its sources, and erasing local data.
import { useState } from 'preact/hooks';
import { AppIcon } from '../common';
import { invoke, keyLabel, platform, t } from '../keys';
import { CONCEALED_TTL, optionEntries, SECRET_TTL } from '../options';
import type { TabProps } from './context';
import { ConfirmButton, Row, Section, Switch, SwitchRow } from './controls';
import { NumberSelect } from './history';
import { failureText } from './store';

export interface AppDescription {
  bundle: string;
  name: string;
}

export interface PasteSource {
  id: string;
  name: string;
  kind: 'browser' | 'mail' | 'chat' | 'document' | null;
}

export interface PrivacyProps extends TabProps {
  names: Record<string, string>;
  addNames(apps: AppDescription[]): void;
  sources: PasteSource[];
  reloadSources(): void;
}

const KINDS = ['browser', 'mail', 'chat', 'document'] as const;

/** "+ Add app": the running apps not yet listed, in a drop-down; `pick` gets the chosen one. */
function AppPicker({ exclude, addNames, pick }: { exclude: (app: AppDescription) => boolean; addNames(apps: AppDescription[]): void; pick(app: AppDescription): void }) {
  const [apps, setApps] = useState<AppDescription[] | null>(null);
  const open = () =>
    void invoke<AppDescription[]>('running_apps').then((running) => {
      addNames(running);
      setApps(running);
    }, () => {});
  if (apps === null) {
    return (
      <button type="button" class="add-app" onClick={open}>
        {t('privacy.addApp')}
      </button>
    );
  }
  const offered = apps.filter((app) => !exclude(app));
  return (
    <span class="picker">
      <select
        aria-label={t('privacy.pickApp')}
        onChange={(e) => {
          const chosen = offered.find((app) => app.bundle === (e.currentTarget as HTMLSelectElement).value);
          if (!chosen) return;
          setApps(null);
          pick(chosen);
        }}
      >
        <option value="">{t('privacy.pickApp')}</option>
        {offered.map((app) => (
          <option value={app.bundle}>{app.name}</option>
        ))}
      </select>
      <button type="button" onClick={() => setApps(null)}>
        {t('general.cancel')}
      </button>
    </span>
  );
}

function AppEntry({ id, name, onRemove }: { id: string; name: string; onRemove(): void }) {
  return (
    <li>
      <AppIcon appId={id} size={18} letter={name} />
      <span class="name">{name}</span>
      <button type="button" class="remove" aria-label={t('privacy.remove', { app: name })} title={t('privacy.remove', { app: name })} onClick={onRemove}>
        ×
      </button>
    </li>
  );
}

function Sources({ config, change, sources, addNames, reloadSources }: PrivacyProps) {
  const [open, setOpen] = useState(false);
  const choices = () => {
    const current = (config.capture.paste_sources ?? {}) as { added?: unknown; removed?: unknown };
    const list = (v: unknown) => (Array.isArray(v) ? v.filter((e): e is string => typeof e === 'string') : []);
    return { added: list(current.added), removed: list(current.removed) };
  };
  const save = (next: { added: string[]; removed: string[] }) => {
    change((d) => {
      d.capture = { ...d.capture, paste_sources: next };
    });
    reloadSources();
  };
  const remove = (source: PasteSource) => {
    const { added, removed } = choices();
    if (source.kind === null) save({ added: added.filter((id) => id !== source.id), removed });
    else save({ added, removed: removed.includes(source.id) ? removed : [...removed, source.id] });
  };
  const add = (app: AppDescription) => {
    const id = app.bundle.toLowerCase();
    const { added, removed } = choices();
    if (removed.includes(id)) save({ added, removed: removed.filter((r) => r !== id) });
    else save({ added: added.includes(id) ? added : [...added, id], removed });
  };
  const first = sources.slice(0, 3).map((s) => s.name).join(', ');
  const summary = sources.length > 3 ? t('privacy.sourcesMore', { names: first, count: sources.length - 3 }) : first;
  const heading = (
    <Row
      nested
      label={t('privacy.sources')}
      hint={
        <>
          {t('privacy.sourcesHint')}
          {open || summary === '' ? null : <div class="summary">{summary}</div>}
        </>
      }
    >
      <button type="button" class="link sources-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        {t(open ? 'privacy.sourcesHide' : 'privacy.sourcesShow')}
      </button>
    </Row>
  );
  if (!open) return heading;
  const groups = [...KINDS, null].map((kind) => ({ kind, entries: sources.filter((s) => (s.kind ?? null) === kind) })).filter((g) => g.entries.length > 0);
  return (
    <>
      {heading}
      <div class="sources-list">
        {groups.map((group) => (
          <>
            <h3>{t(`privacy.sourceKind.${group.kind ?? 'added'}`)}</h3>
            <ul class="apps">
              {group.entries.map((source) => (
                <AppEntry id={source.id} name={source.name} onRemove={() => remove(source)} />
              ))}
            </ul>
          </>
        ))}
        <div class="buttons">
          <AppPicker exclude={(app) => sources.some((s) => s.id === app.bundle)} addNames={addNames} pick={add} />
          <button type="button" onClick={() => save({ added: [], removed: [] })}>
            {t('privacy.restore')}
          </button>
        </div>
      </div>
    </>
  );
}

/** One of the radio choices: its label over its hint. */
function Choice({ label, hint, checked, onChoose }: { label: string; hint: string; checked: boolean; onChoose(): void }) {
  return (
    <label class="choice">
      <input type="radio" name="concealed" checked={checked} onChange={onChoose} />
      <span class="text">
        <span class="label">{label}</span> <span class="hint">{hint}</span>
      </span>
    </label>
  );
}

function Erase() {
  const [confirming, setConfirming] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const erase = () => {
    setConfirming(false);
    invoke('erase_local_data').then(
      () => setResult(t('privacy.erased')),
      (error) => setResult(`${t('license.error.unknown')} (${failureText(error)})`),
    );
  };
  return (
    <Row label={t('privacy.erase')} hint={confirming ? t('privacy.eraseConfirm') : (result ?? undefined)}>
      <ConfirmButton label={t('privacy.erase')} confirm={t('privacy.eraseNow')} confirming={confirming} setConfirming={setConfirming} onConfirm={erase} />
    </Row>
  );
}

export function PrivacyTab(props: PrivacyProps) {
  const { config, change, defaults, names, addNames } = props;
  const capture = config.capture as Record<string, any>;
  const ignored: string[] = Array.isArray(capture.ignored_apps) ? capture.ignored_apps : [];
  const setCapture = (key: string, value: unknown) =>
    change((d) => {
      d.capture = { ...d.capture, [key]: value };
    });
  const briefly = !!capture.keep_concealed_briefly;
  const warnHint = platform().name === 'windows' ? t('privacy.warnPasteHint') : t('privacy.warnPasteHintLinux');
  const pasteKey = keyLabel('⌘V');
  return (
    <>
      <Section>
        <Row label={t('privacy.ignoredApps')} hint={t('privacy.ignoredAppsHint')} />
        {ignored.length > 0 ? (
          <ul class="apps">
            {ignored.map((id) => (
              <AppEntry id={id} name={names[id] ?? id} onRemove={() => setCapture('ignored_apps', ignored.filter((other) => other !== id))} />
            ))}
          </ul>
        ) : null}
        <div class="buttons">
          <AppPicker
            exclude={(app) => ignored.includes(app.bundle)}
            addNames={addNames}
            pick={(app) =>
              change((d) => {
                const list: string[] = Array.isArray(d.capture.ignored_apps) ? (d.capture.ignored_apps as string[]) : [];
                if (!list.includes(app.bundle)) d.capture = { ...d.capture, ignored_apps: [...list, app.bundle] };
              })
            }
          />
          <button type="button" disabled={!defaults} onClick={() => setCapture('ignored_apps', [...((defaults?.capture.ignored_apps as string[]) ?? [])])}>
            {t('privacy.restore')}
          </button>
        </div>
      </Section>
      <Section>
        <Row label={t('privacy.passwords')} hint={t('privacy.passwordsHint')} />
        <div role="radiogroup" aria-label={t('privacy.passwords')}>
          <Choice label={t('privacy.briefly')} hint={t('privacy.brieflyHint')} checked={briefly} onChoose={() => setCapture('keep_concealed_briefly', true)} />
          {briefly ? (
            <Row nested label={t('privacy.pasteableFor')}>
              <NumberSelect label={t('privacy.pasteableFor')} entries={optionEntries(CONCEALED_TTL, capture.concealed_ttl_secs)} value={capture.concealed_ttl_secs} onChange={(v) => setCapture('concealed_ttl_secs', v)} />
            </Row>
          ) : null}
          <Choice label={t('privacy.ignore')} hint={t('privacy.ignoreHint')} checked={!briefly} onChoose={() => setCapture('keep_concealed_briefly', false)} />
        </div>
      </Section>
      <Section>
        <SwitchRow label={t('privacy.detect')} hint={t('privacy.detectHint')} checked={!!capture.detect_secrets} onChange={(on) => setCapture('detect_secrets', on)} />
        {capture.detect_secrets ? (
          <Row nested label={t('privacy.maskFor')}>
            <NumberSelect label={t('privacy.maskFor')} entries={optionEntries(SECRET_TTL, capture.secret_ttl_secs)} value={capture.secret_ttl_secs} onChange={(v) => setCapture('secret_ttl_secs', v)} />
            <span class="note-inline">{t('privacy.clearsClipboard')}</span>
          </Row>
        ) : null}
      </Section>
      <Section>
        <SwitchRow label={t('privacy.warnPaste')} hint={warnHint} checked={config.warn_paste} onChange={(on) => change((d) => void (d.warn_paste = on))} />
        {config.warn_paste ? (
          <>
            <Row nested label={t('privacy.warnPasteKeys', { key: pasteKey })} hint={t('privacy.warnPasteKeysHint', { key: pasteKey })}>
              <Switch label={t('privacy.warnPasteKeys', { key: pasteKey })} checked={config.warn_paste_keys} onChange={(on) => change((d) => void (d.warn_paste_keys = on))} />
            </Row>
            <Sources {...props} />
          </>
        ) : null}
      </Section>
      <Section>
        <Erase />
      </Section>
    </>
  );
}

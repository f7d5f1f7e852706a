// The settings page. For now: the shell with its sidebar of tabs; the tabs'
// controls come with the full settings page.
import { useEffect, useState } from 'preact/hooks';
import { invoke, listen, startPage, t } from './keys';
import './settings.css';

const TABS = ['general', 'history', 'collections', 'privacy', 'statistics'] as const;
type Tab = (typeof TABS)[number];

function tabFrom(value: unknown): Tab | undefined {
  if (value === 'update') return 'general';
  return TABS.find((tab) => tab === value);
}

export function SettingsPage() {
  const [tab, setTab] = useState<Tab>(tabFrom(location.hash.slice(1)) ?? 'general');

  useEffect(
    () =>
      listen<string>('kelo://settings-tab', (payload) => {
        const next = tabFrom(payload);
        if (next) setTab(next);
      }),
    [],
  );

  return (
    <div class="settings">
      <nav class="sidebar" aria-label={t('settings.sections')}>
        {TABS.map((id) => (
          <button type="button" class={id === tab ? 'tab current' : 'tab'} aria-current={id === tab} onClick={() => setTab(id)}>
            {t(`tab.${id}`)}
          </button>
        ))}
        <button type="button" class="quit" onClick={() => void invoke('quit').catch(() => {})}>
          {t('tray.quit')}
        </button>
      </nav>
      <section class="content">
        <h1>{t(`tab.${tab}`)}</h1>
      </section>
    </div>
  );
}

void startPage(() => <SettingsPage />);

// The settings page: a sidebar of tabs, a scrolling content area and the
// loading, events and saving every tab shares.
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { invoke, listen, startPage, t, type Config } from './keys';
import type { Collection } from './settings/context';
import { CollectionsTab } from './settings/collections';
import { GeneralTab, readHistoryStart, type HistoryStart, type Notice } from './settings/general';
import { HistoryTab } from './settings/history';
import { PrivacyTab, type AppDescription, type PasteSource } from './settings/privacy';
import { StatisticsTab } from './settings/statistics';
import { ConfigStore, failureText } from './settings/store';
import { isSummary, progressPercent, type UpdateState } from './settings/updates';
import './settings.css';

const TABS = ['general', 'history', 'collections', 'privacy', 'statistics'] as const;
type Tab = (typeof TABS)[number];

// Stroked 24×24 outlines, one per tab.
const ICONS: Record<Tab | 'quit', string> = {
  general: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1',
  history: 'M12 3a9 9 0 1 0 9 9M12 7v5l3 3M21 3v5h-5',
  collections: 'M3 7h7l2 2h9v10H3zM3 7V5h6l2 2',
  privacy: 'M12 3 4 6v6c0 5 3.5 8 8 9c4.5-1 8-4 8-9V6z',
  statistics: 'M4 20V10M10 20V4M16 20v-7M22 20H2',
  quit: 'M12 3v8M6.3 6.3a8 8 0 1 0 11.4 0',
};

function Icon({ path }: { path: string }) {
  return (
    <svg class="icon" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
      <path d={path} />
    </svg>
  );
}

/** The tab a hash or event names; "update" is the General tab at its updates block. */
function tabFrom(value: unknown): { tab: Tab; updates: boolean } | undefined {
  if (value === 'update') return { tab: 'general', updates: true };
  const tab = TABS.find((id) => id === value);
  return tab ? { tab, updates: false } : undefined;
}

interface Loaded {
  store: ConfigStore;
  defaults: Config | null;
  name: string;
  version: string;
  autostart: boolean;
  historyStart: HistoryStart;
  permissions: { paste: boolean; keys: boolean };
  collections: Collection[];
  sources: PasteSource[];
  names: Record<string, string>;
}

const ignoredOf = (config: Config | null | undefined): string[] =>
  Array.isArray(config?.capture?.ignored_apps) ? (config.capture.ignored_apps as unknown[]).filter((id): id is string => typeof id === 'string') : [];

function namesOf(apps: unknown): Record<string, string> {
  const names: Record<string, string> = {};
  if (!Array.isArray(apps)) return names;
  for (const app of apps as AppDescription[]) if (typeof app?.bundle === 'string' && typeof app.name === 'string') names[app.bundle] = app.name;
  return names;
}

let activeStore: ConfigStore | null = null;

async function load(): Promise<Loaded & { update: UpdateState; notice: Notice }> {
  const name = await invoke<string>('app_name');
  const version = await invoke<string>('app_version');
  void invoke('set_title', { title: `${name} – ${t('settings.title')}` }).catch(() => {});
  const status = await invoke<{ update: unknown; installing: boolean }>('update_status');
  let update: UpdateState = { kind: 'idle' };
  if (status && isSummary(status.update)) {
    update = status.installing ? { kind: 'downloading', update: status.update, percent: null } : { kind: 'available', update: status.update };
  }
  const notice = await invoke<Notice>('update_notice');
  const config = await invoke<Config>('get_config');
  const store = new ConfigStore(config, (next) => invoke('set_config', { config: next }));
  const defaults = await invoke<Config>('default_config');
  const autostart = await invoke<boolean>('get_autostart');
  const historyStart = readHistoryStart(await invoke<unknown>('history_start'));
  const permissions = await invoke<{ paste: boolean; keys: boolean }>('permissions');
  const collections = await invoke<Collection[]>('list_collections');
  const sources = await invoke<PasteSource[]>('paste_sources');
  const names = namesOf(await invoke('describe_apps', { bundles: [...ignoredOf(config), ...ignoredOf(defaults)] }));
  return { store, defaults, name, version, autostart, historyStart, permissions, collections, sources, names, update, notice };
}

export function SettingsPage() {
  const initial = tabFrom(location.hash.slice(1)) ?? { tab: 'general' as Tab, updates: false };
  const [tab, setTab] = useState<Tab>(initial.tab);
  const [scrollToUpdates, setScrollToUpdates] = useState(initial.updates);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdateState>({ kind: 'idle' });
  const [notice, setNotice] = useState<Notice>({ stage: 'none' });
  const [, redraw] = useReducer((n: number, _: unknown) => n + 1, 0);

  const patch = (part: Partial<Loaded>) => setLoaded((current) => (current ? { ...current, ...part } : current));
  const addNames = (apps: unknown) =>
    setLoaded((current) => (current ? { ...current, names: { ...current.names, ...namesOf(apps) } } : current));
  const reloadCollections = () => invoke<Collection[]>('list_collections').then((collections) => patch({ collections }), () => {});
  // Read after the queued saves, so the list shows the choices just made.
  const reloadSources = () =>
    void (activeStore?.whenSaved() ?? Promise.resolve())
      .then(() => invoke<PasteSource[]>('paste_sources'))
      .then((sources) => patch({ sources }), () => {});

  useEffect(() => {
    let store: ConfigStore | null = null;
    const ends: Array<() => void> = [];
    load().then(
      (result) => {
        store = activeStore = result.store;
        ends.push(result.store.subscribe(() => redraw(undefined)));
        setUpdate(result.update);
        setNotice(result.notice);
        setLoaded(result);
      },
      (error) => setLoadError(failureText(error)),
    );
    const readPermissions = () =>
      void invoke<{ paste: boolean; keys: boolean }>('permissions').then((permissions) => patch({ permissions }), () => {});
    window.addEventListener('focus', readPermissions);
    ends.push(
      () => window.removeEventListener('focus', readPermissions),
      listen<string>('kelo://settings-tab', (payload) => {
        const next = tabFrom(payload);
        if (!next) return;
        setTab(next.tab);
        if (next.updates) setScrollToUpdates(true);
      }),
      // The history may move onto the disk once the keyring's dialog is answered.
      listen('kelo://changed', () => {
        void reloadCollections();
        void invoke<unknown>('history_start').then((answer) => patch({ historyStart: readHistoryStart(answer) }), () => {});
      }),
      listen<Config>('kelo://config', (payload) => {
        store?.echo(payload);
        void invoke<Config>('default_config').then((defaults) => patch({ defaults }), () => {});
        const ignored = ignoredOf(payload);
        if (ignored.length > 0) void invoke('describe_apps', { bundles: ignored }).then(addNames, () => {});
      }),
      listen<Notice>('kelo://update-notice', (payload) => {
        if (payload && typeof payload === 'object') setNotice(payload);
      }),
      listen('kelo://update', (payload) => {
        if (!isSummary(payload)) return;
        setUpdate((current) => (current.kind === 'downloading' ? current : { kind: 'available', update: payload }));
      }),
      listen('kelo://update-progress', (payload) => {
        const percent = progressPercent(payload);
        if (percent === undefined) return;
        setUpdate((current) => (current.kind === 'downloading' ? { ...current, percent } : current));
      }),
    );
    return () => ends.forEach((end) => end());
  }, []);

  // Each tab opens at its top.
  const content = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [tab]);

  useEffect(() => {
    if (!scrollToUpdates || !loaded || tab !== 'general') return;
    document.getElementById('updates')?.scrollIntoView({ block: 'start' });
    setScrollToUpdates(false);
  }, [scrollToUpdates, loaded, tab]);

  const store = loaded?.store;
  const change = (mutate: (draft: Config) => void) => store?.change(mutate);
  const setAutostart = (enabled: boolean) => {
    void invoke('set_autostart', { enabled })
      .catch(() => {})
      .then(() => invoke<boolean>('get_autostart'))
      .then((autostart) => patch({ autostart }), () => {});
  };

  let body = null;
  if (loadError !== null) {
    body = (
      <p class="card error" role="alert">
        {`${t('license.error.unknown')} (${loadError})`}
      </p>
    );
  } else if (loaded && store) {
    const common = { store, config: store.config, defaults: loaded.defaults, change };
    if (tab === 'general') {
      body = (
        <GeneralTab
          {...common}
          version={loaded.version}
          autostart={loaded.autostart}
          setAutostart={setAutostart}
          historyStart={loaded.historyStart}
          update={update}
          setUpdate={setUpdate}
          notice={notice}
        />
      );
    } else if (tab === 'history') {
      body = <HistoryTab {...common} permissions={loaded.permissions} setPermissions={(permissions) => patch({ permissions })} />;
    } else if (tab === 'collections') {
      body = <CollectionsTab collections={loaded.collections} reload={reloadCollections} />;
    } else if (tab === 'privacy') {
      body = <PrivacyTab {...common} names={loaded.names} addNames={addNames} sources={loaded.sources} reloadSources={reloadSources} />;
    } else {
      body = <StatisticsTab {...common} />;
    }
  }

  return (
    <div class="settings">
      <div class="drag-strip" onMouseDown={(event) => event.button === 0 && void invoke('start_dragging').catch(() => {})} />
      <nav class="sidebar" aria-label={t('settings.sections')}>
        {TABS.map((id) => (
          <button type="button" class={id === tab ? 'tab current' : 'tab'} aria-current={id === tab} onClick={() => setTab(id)}>
            <Icon path={ICONS[id]} />
            {t(`tab.${id}`)}
          </button>
        ))}
        <button type="button" class="quit" onClick={() => void invoke('quit').catch(() => {})}>
          <Icon path={ICONS.quit} />
          {t('tray.quit')}
        </button>
        {loaded ? <div class="product">{`${loaded.name} ${loaded.version}`}</div> : null}
      </nav>
      <main class="content" ref={content}>
        {store?.failure != null ? (
          <p class="alert" role="alert">
            {`${t('license.error.unknown')} (${store.failure})`}
          </p>
        ) : null}
        <h1>{t(tab === 'privacy' ? 'privacy.title' : `tab.${tab}`)}</h1>
        {body}
      </main>
    </div>
  );
}

void startPage(() => <SettingsPage />, { beforeReload: () => activeStore?.whenSaved() ?? Promise.resolve() });

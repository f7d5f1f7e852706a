// The popup page. For now: the panel, the search field and the newest clips
// with their source; keys, actions and overlays come with the full popup.
import { useEffect, useState } from 'preact/hooks';
import { AppIcon } from './common';
import { invoke, listen, platform, startPage, t } from './keys';
import { sourceLabel } from './options';
import { splitHidden } from './paste';
import './main.css';

interface ClipRow {
  id: number;
  title: string;
  preview: string;
  source_app: string | null;
  source_bundle: string | null;
}

function Preview({ clip }: { clip: ClipRow }) {
  return (
    <div class="preview">
      <pre class="content">
        {splitHidden(clip.preview).map((segment) =>
          'hidden' in segment ? (
            <span class="chip" title={t('preview.hidden', { code: segment.hidden })}>
              {segment.hidden}
            </span>
          ) : (
            segment.text
          ),
        )}
      </pre>
      <div class="facts" title={t('preview.source')}>
        <AppIcon appId={clip.source_bundle} size={16} />
        <span>{sourceLabel(clip)}</span>
      </div>
    </div>
  );
}

export function PopupPage() {
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<ClipRow[]>([]);

  const search = (text: string) =>
    invoke<ClipRow[]>('search', { query: text, scope: { kind: 'all' } }).then(setResults, () => {});

  useEffect(() => {
    void search('');
    return listen('kelo://shown', () => {
      setQuery('');
      void search('');
    });
  }, []);

  const cursor = results[0];
  return (
    <main class={platform().squareCorners ? 'panel windows' : 'panel'}>
      <header>
        <input
          type="text"
          class="search"
          value={query}
          placeholder={t('search.placeholder')}
          aria-label={t('search.label')}
          autocomplete="off"
          spellcheck={false}
          onInput={(event) => {
            const text = event.currentTarget.value;
            setQuery(text);
            void search(text);
          }}
        />
      </header>
      <div class="body">
        <div class="list" role="listbox" aria-label={t('list.label')}>
          {results.length === 0 && (
            <p class="empty">{query ? t('list.nothingFound', { query }) : t('list.empty')}</p>
          )}
          {results.map((clip) => (
            <div class="row" role="option" key={clip.id}>
              <span class="title">{clip.title}</span>
              <AppIcon appId={clip.source_bundle} size={20} />
            </div>
          ))}
        </div>
        {cursor && <Preview clip={cursor} />}
      </div>
    </main>
  );
}

void startPage(() => <PopupPage />);

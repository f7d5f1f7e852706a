// The Collections tab: add, rename, recolour and delete collections.
import { useRef, useState } from 'preact/hooks';
import { nextCollectionColor } from '../common/palette';
import { invoke, t } from '../keys';
import type { Collection } from './context';
import { failureText } from './store';

const NAME_MAX = 40;

/** The error line of a failed collection command: the name rule only for the name refusal. */
export function collectionError(error: unknown): string {
  const text = failureText(error);
  return text === 'invalid collection name' ? t('collections.invalidName') : `${t('license.error.unknown')} (${text})`;
}

/**
 * A collection's colour: a round swatch button that opens the system's colour
 * chooser of a hidden colour field (WebKitGTK's colour field itself never
 * takes the keyboard focus); answers "#" and six lower-case digits.
 */
function ColorField({ label, color, onPick }: { label: string; color: string; onPick(color: string): void }) {
  const field = useRef<HTMLInputElement>(null);
  const value = /^#[0-9a-f]{6}$/i.test(color) ? color.toLowerCase() : '#000000';
  return (
    <span class="color-field">
      <button type="button" class="swatch" aria-label={label} title={label} style={{ backgroundColor: value }} onClick={() => field.current?.click()} />
      <input
        ref={field}
        type="color"
        tabIndex={-1}
        aria-label={label}
        value={value}
        onChange={(e) => onPick((e.currentTarget as HTMLInputElement).value.toLowerCase())}
      />
    </span>
  );
}

export function CollectionsTab({ collections, reload }: { collections: Collection[]; reload(): Promise<void> }) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<number | null>(null);
  const list = useRef<HTMLUListElement>(null);

  const run = async (command: string, args: Record<string, unknown>): Promise<boolean> => {
    setError(null);
    let ok = true;
    try {
      await invoke(command, args);
    } catch (e) {
      setError(collectionError(e));
      ok = false;
    }
    await reload();
    return ok;
  };
  const add = async () => {
    if (await run('create_collection', { name, color: nextCollectionColor(collections) })) {
      setName('');
      requestAnimationFrame(() => list.current?.lastElementChild?.scrollIntoView({ block: 'nearest' }));
    }
  };

  return (
    <>
      <p class="collections-intro">{t('collections.hint')}</p>
      <div class="box">
        <div class="add-row">
          <input
            type="text"
            class="new-name"
            maxLength={NAME_MAX}
            placeholder={t('collections.newName')}
            aria-label={t('collections.newName')}
            value={name}
            onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void add();
            }}
          />
          <button type="button" class="add primary" disabled={name.trim() === ''} onClick={() => void add()}>
            {t('collections.add')}
          </button>
        </div>
        {error ? (
          <p class="error" role="alert">
            {error}
          </p>
        ) : null}
        {collections.length === 0 ? <p class="empty">{t('collections.none')}</p> : null}
        {collections.length > 0 ? (
          <ul class="collections" ref={list}>
            {collections.map((c) => (
              <li key={c.id}>
                <div class="row">
                  <ColorField
                    label={t('collections.color')}
                    color={c.color}
                    onPick={(color) => void run('recolor_collection', { id: c.id, color })}
                  />
                  <input
                    type="text"
                    aria-label={t('collections.name')}
                    maxLength={NAME_MAX}
                    value={c.name}
                    onChange={(e) => void run('rename_collection', { id: c.id, name: (e.currentTarget as HTMLInputElement).value })}
                  />
                  {confirm === c.id ? (
                    <>
                      <button type="button" class="danger" onClick={() => void run('delete_collection', { id: c.id }).then(() => setConfirm(null))}>
                        {t('collections.delete')}
                      </button>
                      <button type="button" onClick={() => setConfirm(null)}>
                        {t('general.cancel')}
                      </button>
                    </>
                  ) : (
                    <button type="button" onClick={() => setConfirm(c.id)}>
                      {t('collections.delete')}
                    </button>
                  )}
                </div>
                {confirm === c.id ? <p class="confirm">{t('collections.deleteConfirm', { name: c.name })}</p> : null}
              </li>
            ))}
          </ul>
        ) : null}
      </div>
    </>
  );
}

// What the popup draws from its state. Rows are keyed by clip id and memoised;
// only the parts that show times listen to the clock.
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import type { ComponentChild, ComponentChildren, JSX } from 'preact';
import { EXPIRY_CHOICES, invoke, keyLabel, platform, t } from '../keys';
import { AppIcon, ColorDot, combinedChars, fitTabs, hotkeyDisplay, separatorName } from '../common';
import { clipPictureUrl, clipThumbnailUrl, countdown, fileName, relativeTime, sourceLabel, OTHER_DEVICE } from '../options';
import { splitHidden, warningSentence } from '../paste';
import { clipTitle, MONO_KINDS, resultCount, rowGlyph, secretLabel, sizeLine, KINDS, type Clip, type Collection } from './clips';
import { useNow } from './clock';
import { Icon } from './glyphs';
import { fitFooter } from './footer-fit';
import { oppositeLabel } from './palette-entries';
import type { Popup } from './state';

/**
 * The overview key as PC keyboards show it. The key is taken by position
 * (Ctrl+Shift and the key of 7) as well as by the character "/", and only the
 * position works on every layout, so the popup names that one everywhere.
 */
const OVERVIEW_KEY = '⌃⇧7';

function Cap({ caption, mono }: { caption: string; mono?: boolean }) {
  return <kbd class={mono ? 'keycap mono' : 'keycap'}>{mono ? caption : keyLabel(caption)}</kbd>;
}

function usePopup(popup: Popup): void {
  const [, redraw] = useReducer((n: number, _: undefined) => n + 1, 0);
  useEffect(() => popup.subscribe(() => redraw(undefined)), [popup]);
}

/** Calls the newest `measure` whenever the element changes size. */
function useResized(element: { current: HTMLElement | null }, measure: () => void): void {
  const latest = useRef(measure);
  latest.current = measure;
  useEffect(() => {
    const target = element.current;
    if (!target || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => latest.current());
    observer.observe(target);
    return () => observer.disconnect();
  }, []);
}

// ---- list

function RowIcon({ clip }: { clip: Clip }) {
  const glyph = rowGlyph(clip);
  if (glyph === 'thumb' && clip.image) {
    return <img class="thumb" src={clipThumbnailUrl(clip.id, clip.image.key)} width={20} height={20} alt="" draggable={false} />;
  }
  if (glyph === 'swatch') return <span class="swatch" style={{ backgroundColor: clip.title }} />;
  if (glyph === 'thumb') return <Icon name="text" class="row-icon" />;
  return <Icon name={glyph} class={glyph === 'pin' ? 'row-icon amber' : 'row-icon'} />;
}

function Countdown({ until }: { until: number }) {
  const now = useNow();
  return <>{countdown(until, now)}</>;
}

interface RowProps {
  popup: Popup;
  clip: Clip;
  index: number;
  /** How many results the list holds (only some are drawn). */
  count: number;
  selected: boolean;
  ring: boolean;
  mark: number;
  hint: string;
  dot: string | null;
}

const Row = memo(function Row({ popup, clip, index, count, selected, ring, mark, hint, dot }: RowProps) {
  const secret = secretLabel(clip.secret);
  return (
    <div
      class={`row${selected ? ' selected' : ''}${ring ? ' ring' : ''}`}
      role="option"
      aria-selected={selected}
      aria-posinset={index + 1}
      aria-setsize={count}
      data-index={index}
      style={{ top: `${index * ROW_HEIGHT}px` }}
      onClick={(event) => popup.clickRow(index, event)}
      onDblClick={() => popup.doubleClickRow(index)}
    >
      <RowIcon clip={clip} />
      <span class={MONO_KINDS.has(clip.kind) ? 'title mono' : 'title'}>{clipTitle(clip)}</span>
      {secret !== null && <span class="badge">{secret}</span>}
      {clip.burn_after_paste && <span class="badge">1×</span>}
      {clip.expires_at !== null && (
        <span class="badge expiry">
          <Icon name="clock" size={11} />
          <Countdown until={clip.expires_at} />
        </span>
      )}
      {dot !== null && <ColorDot color={dot} />}
      <AppIcon appId={clip.source_bundle} size={20} />
      {mark > 0 ? <span class="mark-chip">{mark}</span> : hint !== '' && <Cap caption={hint} />}
    </div>
  );
});

/** Rows are this high (main.css); the list places them by it. */
export const ROW_HEIGHT = 36;
/** Rows drawn beyond each edge of the list's view, so a short scroll shows no gap. */
const OVERSCAN = 6;

/** The rows in view of a list scrolled to `top` (from the first row) and `height` high, with the overscan. */
export function rowWindow(count: number, top: number, height: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
  return { first, last: Math.max(first, last) };
}

/**
 * Only the rows in view (and a few beyond) are drawn; each is placed at its
 * index, so the list scrolls over all results. Rows are keyed by their
 * place: a new answer patches the drawn rows in place instead of replacing
 * them, and a typed letter costs a screenful of rows, not the whole answer.
 */
function ClipList({ popup }: { popup: Popup }) {
  const s = popup.s;
  const list = useRef<HTMLDivElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  // What the list shows: its scroll position from the first row and its height.
  const [view, setView] = useState({ top: 0, height: 0 });
  const shown = useRef(view);
  shown.current = view;
  const marked = popup.markedIds();
  const multi = marked.length > 0;
  const allTab = popup.scope().kind === 'all';
  const colors = new Map(s.collections.map((c) => [c.id, c.color] as const));
  // Where the first row starts inside the list's scrolled content. From the boxes on the screen:
  // the list contains its layout, so it is the rows' offset parent in some engines, not in others.
  const rowsTop = () => {
    if (!rows.current || !list.current) return 0;
    return rows.current.getBoundingClientRect().top - list.current.getBoundingClientRect().top + list.current.scrollTop;
  };
  const measure = () => {
    const box = list.current;
    if (!box) return;
    const top = box.scrollTop - rowsTop();
    const { current } = shown;
    if (top !== current.top || box.clientHeight !== current.height) setView({ top, height: box.clientHeight });
  };
  // Scrolls only the list, and only when the cursor row is outside it (nearest edge).
  useLayoutEffect(() => {
    const box = list.current;
    if (!box || !rows.current || s.results.length === 0) return measure();
    const top = rowsTop() + s.cursor * ROW_HEIGHT;
    const bottom = top + ROW_HEIGHT;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = bottom - box.clientHeight;
    measure();
  }, [s.cursor, s.results]);
  useResized(list, measure);
  // Before the first measure, a list as high as the window.
  const { first, last } = rowWindow(s.results.length, Math.max(0, view.top), view.height || 560);
  const drawn: JSX.Element[] = [];
  for (let index = first; index < last; index++) {
    const clip = s.results[index];
    const mark = multi ? marked.indexOf(clip.id) + 1 : 0;
    const cursor = index === s.cursor;
    const hint = multi ? '' : cursor ? '↩' : index < 9 ? `⌘${index + 1}` : '';
    drawn.push(
      <Row
        key={index}
        popup={popup}
        clip={clip}
        index={index}
        count={s.results.length}
        selected={multi ? mark > 0 : cursor}
        ring={multi && cursor && mark === 0}
        mark={mark}
        hint={hint}
        dot={allTab && clip.collection !== null ? colors.get(clip.collection) ?? null : null}
      />,
    );
  }
  return (
    <div class="list" role="listbox" aria-label={t('list.label')} ref={list} onScroll={measure}>
      {s.answered !== '' && s.results.length > 0 && <div class="section">{t('list.results')}</div>}
      {s.results.length === 0 && s.listed !== null && <p class="empty">{s.answered ? t('list.nothingFound', { query: s.answered }) : t('list.empty')}</p>}
      <div class="rows" ref={rows} style={{ height: `${s.results.length * ROW_HEIGHT}px` }}>
        {drawn}
      </div>
    </div>
  );
}

// ---- preview

function HiddenAware({ text }: { text: string }) {
  return (
    <>
      {splitHidden(text).map((segment) =>
        'hidden' in segment ? (
          <span class="chip" title={t('preview.hidden', { code: segment.hidden })}>
            {segment.hidden}
          </span>
        ) : (
          segment.text
        ),
      )}
    </>
  );
}

function Fact({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <span class="fact" title={label}>
      <span class="hidden-caption">{label}</span>
      {children}
    </span>
  );
}

function Facts({ clip, collection }: { clip: Clip; collection: Collection | undefined }) {
  const now = useNow();
  const kind = KINDS.includes(clip.kind) ? t(`kind.${clip.kind}`) : t('kind.text');
  return (
    <div class="facts">
      <Fact label={t('preview.source')}>
        <AppIcon appId={clip.source_bundle} size={16} />
        <span>{sourceLabel(clip)}</span>
      </Fact>
      <Fact label={t('preview.copied')}>{relativeTime(clip.used_at, now)}</Fact>
      <Fact label={t('preview.type')}>{clip.pinned ? `${kind} · ${t('preview.pinned')}` : kind}</Fact>
      <Fact label={t('preview.size')}>{sizeLine(clip)}</Fact>
      {collection && (
        <Fact label={t('preview.collection')}>
          <ColorDot color={collection.color} />
          {collection.name}
        </Fact>
      )}
      {clip.expires_at !== null && (
        <Fact label={t('preview.expires')}>
          <Icon name="clock" size={12} />
          {t('preview.expiresIn', { time: countdown(clip.expires_at, now) })}
        </Fact>
      )}
    </div>
  );
}

function SecretNotice({ clip }: { clip: Clip }) {
  if (clip.secret === null) return null;
  if (clip.secret === 'concealed') {
    const app = clip.source_bundle !== OTHER_DEVICE ? clip.source_app : null;
    return (
      <div class="notice">
        <strong>{app ? t('notice.passwordFrom', { app }) : t('notice.password')}</strong>
        <p>{t('notice.passwordText')}</p>
      </div>
    );
  }
  const kind = secretLabel(clip.secret);
  return (
    <div class="notice">
      {kind !== null && <strong>{t('notice.detected', { kind })}</strong>}
      <p>{t('notice.detectedText')}</p>
    </div>
  );
}

function Editor({ popup }: { popup: Popup }) {
  const editor = popup.s.editor!;
  return (
    <textarea
      class="editor"
      aria-label={t('editor.label')}
      spellcheck={false}
      value={editor.text}
      onInput={(event) => popup.editText(event.currentTarget.value)}
    />
  );
}

function ClipPreview({ popup, clip }: { popup: Popup; clip: Clip }) {
  const s = popup.s;
  let content;
  if (s.editor && s.editor.id === clip.id) content = <Editor popup={popup} />;
  else if (clip.files.length > 0) {
    content = (
      <ul class="files">
        {clip.files.map((path, i) => (
          <li class={s.missing[i] ? 'missing' : undefined}>
            <span class="name">{fileName(path)}</span>
            <span class="path">{s.missing[i] ? t('preview.missing') : path}</span>
          </li>
        ))}
      </ul>
    );
  } else if (clip.image) {
    content = (
      <div class="picture" onClick={() => popup.run({ name: 'toggleViewer' }, false)}>
        <img src={clipPictureUrl(clip.id, clip.image.key)} alt={clipTitle(clip)} draggable={false} />
      </div>
    );
  } else {
    content = (
      <pre class="content">
        <HiddenAware text={clip.preview} />
      </pre>
    );
  }
  return (
    <div class="preview">
      {content}
      <SecretNotice clip={clip} />
      <Facts clip={clip} collection={s.collections.find((c) => c.id === clip.collection)} />
    </div>
  );
}

function CombinedPreview({ popup }: { popup: Popup }) {
  const clips = popup.marked().map((clip) => popup.withPreview(clip));
  const separator = popup.s.separator;
  const name = separatorName(separator);
  return (
    <div class="preview">
      <div class="combined">
        {clips.map((clip, i) => (
          <>
            {i > 0 && <div class="divider">{name}</div>}
            <div class="part">
              <span class="mark-chip">{i + 1}</span>
              <pre class="content">
                <HiddenAware text={clip.preview} />
              </pre>
            </div>
          </>
        ))}
      </div>
      <div class="facts">
        <span class="fact">{t('list.count', { count: clips.length })}</span>
        <span class="fact" title={t('history.combineSeparator')}>
          {t('multi.separator', { name })}
        </span>
        <span class="fact">{t('size.characters', { count: combinedChars(clips.map((c) => c.chars), separator) })}</span>
      </div>
    </div>
  );
}

function Guide({ popup }: { popup: Popup }) {
  const s = popup.s;
  const pc = popup.pcKeys;
  const line = (caption: string, label: string, raw = false) => (
    <li>
      {raw ? <kbd class="keycap">{caption}</kbd> : <Cap caption={caption} />}
      <span>{label}</span>
    </li>
  );
  return (
    <div class="preview guide">
      <ul>
        {line('⌘C', t('guide.copy'))}
        {s.hotkey !== '' && line(hotkeyDisplay(s.hotkey), t('guide.open'), true)}
        {line('↩', t(s.pasteOnEnter ? 'footer.paste' : 'footer.copy'))}
        {line('⌘E', t('footer.edit'))}
        {line('⌘P', t('footer.pin'))}
        {line('⌘T', t('footer.expiry'))}
        {line('⌘K', t('footer.actions'))}
        {pc ? line(OVERVIEW_KEY, t('footer.overview')) : <li><span>{t('footer.hold')}</span></li>}
      </ul>
    </div>
  );
}

function PreviewPane({ popup }: { popup: Popup }) {
  const clip = popup.cursorClip();
  if (popup.multi()) return <CombinedPreview popup={popup} />;
  if (clip) return <ClipPreview popup={popup} clip={popup.withPreview(clip)} />;
  if (popup.s.answered === '') return <Guide popup={popup} />;
  return <div class="preview" />;
}

// ---- header, completion, tabs

const CHIPS = [
  ['a:', 'hint.app', 'filters.app'], ['u:', 'hint.link', 'filters.links'], ['s:', 'hint.secret', 'filters.secrets'],
  ['i:', 'hint.image', 'filters.images'], ['f:', 'hint.file', 'filters.files'], ['p:', 'hint.pinned', 'filters.pinned'],
  ['#', 'hint.collection', 'filters.collection'],
] as const;

function Header({ popup }: { popup: Popup }) {
  const s = popup.s;
  return (
    <header>
      <Icon name="search" size={18} class="search-glyph" />
      <input
        type="text"
        class="search"
        ref={(element) => void (popup.searchField = element)}
        value={s.query}
        placeholder={t('search.placeholder')}
        aria-label={t('search.label')}
        autocomplete="off"
        spellcheck={false}
        onInput={(event) => popup.setQuery(event.currentTarget.value)}
      />
      {s.query === '' && (
        <div class="chips">
          {CHIPS.map(([token, label, tip]) => (
            <button
              type="button"
              class="chip-button"
              title={t(tip)}
              onClick={() => {
                popup.setQuery(token);
                popup.focus();
              }}
            >
              <Cap caption={token} mono />
              {t(label)}
            </button>
          ))}
        </div>
      )}
    </header>
  );
}

function CompletionList({ popup }: { popup: Popup }) {
  const { entries } = popup.completion();
  if (entries.length === 0) return null;
  const selected = Math.min(popup.s.completionSel, entries.length - 1);
  return (
    <ul class="completion" role="listbox" aria-label={t('complete.label')}>
      {entries.map((entry, i) => (
        <li role="option" aria-selected={i === selected} class={i === selected ? 'selected' : undefined} onClick={() => popup.applyCompletion(i)}>
          {entry.color !== undefined ? <ColorDot color={entry.color} /> : <AppIcon appId={entry.app} size={14} />}
          <span class="label">{entry.color !== undefined ? entry.label : sourceLabel({ source_app: entry.label, source_bundle: entry.app })}</span>
          {i === selected && <Cap caption="⇥" />}
        </li>
      ))}
    </ul>
  );
}

function TabsBar({ popup }: { popup: Popup }) {
  const s = popup.s;
  const bar = useRef<HTMLDivElement>(null);
  const menuPlace = useRef({ top: 40, right: 12 });
  const active = popup.tabIndex();
  // No count before the tab's own answer: at a large history the first search takes a moment.
  const count = popup.listedHere() ? s.results.length : null;
  const showHint = s.collections.length + 2 > 1;
  const hidden = new Set(s.hiddenTabs);

  const measure = () => {
    const element = bar.current;
    if (!element) return;
    const style = getComputedStyle(element);
    const content = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const width = (selector: string) => Array.from(element.querySelectorAll<HTMLElement>(selector), (e) => e.getBoundingClientRect().width);
    const shown = fitTabs({
      content,
      fixed: width('.tab.fixed'),
      hint: showHint ? width('.tabs-hint')[0] ?? 0 : null,
      more: width('.more-button')[0] ?? 0,
      collections: width('.tab.collection'),
      active: popup.tabIndex() >= 2 ? popup.tabIndex() - 2 : null,
    });
    const next = s.collections.map((_, i) => i).filter((i) => !shown.includes(i));
    const current = popup.s.hiddenTabs;
    if (next.length !== current.length || next.some((v, i) => v !== current[i])) popup.set({ hiddenTabs: next });
  };
  useLayoutEffect(measure, [s.collections, active, count]);
  useResized(bar, measure);

  const tab = (index: number, label: ComponentChild, className: string, title?: string) => (
    <button
      type="button"
      class={`tab ${className}${index === active ? ' current' : ''}`}
      aria-current={index === active}
      title={title}
      onClick={() => popup.selectTab(index)}
    >
      {label}
      {index === active && count !== null && <span class="count">{resultCount(count)}</span>}
    </button>
  );
  return (
    <div class="tabs" role="navigation" aria-label={t('tabs.label')} ref={bar}>
      {tab(0, t('tabs.all'), 'fixed')}
      {tab(1, t('tabs.pinned'), 'fixed')}
      {s.collections.map((c, i) =>
        tab(
          i + 2,
          <>
            <ColorDot color={c.color} />
            <span class="name">{c.name}</span>
          </>,
          hidden.has(i) ? 'collection overflowed' : 'collection',
          c.name,
        ),
      )}
      <button
        type="button"
        class={hidden.size === 0 ? 'more-button overflowed' : 'more-button'}
        title={t('tabs.more')}
        aria-expanded={s.more !== null}
        onClick={(event) => {
          const button = event.currentTarget;
          const place = { top: button.offsetTop + button.offsetHeight + 6, right: button.offsetParent ? (button.offsetParent as HTMLElement).clientWidth - button.offsetLeft - button.offsetWidth : 0 };
          popup.set({ more: s.more ? null : { filter: '', sel: 0 } });
          menuPlace.current = place;
          if (!s.more) popup.focus('filter');
        }}
      >
        +{hidden.size}
      </button>
      {showHint && (
        <span class="tabs-hint">
          <Cap caption="⇥" />
          {t('tabs.hint')}
        </span>
      )}
      {s.more && <MoreMenu popup={popup} place={menuPlace.current} />}
    </div>
  );
}

// ---- overlays

function FilterField({ value, placeholder, onInput }: { value: string; placeholder: string; onInput: (text: string) => void }) {
  return (
    <input
      type="text"
      class="filter"
      value={value}
      placeholder={placeholder}
      aria-label={placeholder}
      autocomplete="off"
      spellcheck={false}
      onInput={(event) => onInput(event.currentTarget.value)}
    />
  );
}

function MoreMenu({ popup, place }: { popup: Popup; place: { top: number; right: number } }) {
  const more = popup.s.more!;
  const rows = popup.moreRows();
  const menu = useRef<HTMLDivElement>(null);
  // A press anywhere outside the menu (and its button) closes it.
  useEffect(() => {
    const outside = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (menu.current?.contains(target) || target?.closest('.more-button')) return;
      popup.set({ more: null });
    };
    addEventListener('pointerdown', outside, true);
    return () => removeEventListener('pointerdown', outside, true);
  }, [popup]);
  return (
    <div class="menu more-menu overlay" role="menu" ref={menu} style={{ top: `${place.top}px`, right: `${place.right}px` }}>
      <FilterField value={more.filter} placeholder={t('tabs.moreFilter')} onInput={(filter) => popup.set({ more: { filter, sel: 0 } })} />
      {rows.length === 0 && <p class="empty">{t('tabs.moreEmpty')}</p>}
      {rows.map((c, i) => (
        <button type="button" role="menuitem" class={i === more.sel ? 'item selected' : 'item'} onClick={() => popup.chooseMore(i)}>
          <ColorDot color={c.color} />
          <span>{c.name}</span>
        </button>
      ))}
      <hr />
      <button type="button" role="menuitem" class={more.sel === rows.length ? 'item selected' : 'item'} onClick={() => popup.chooseMore(rows.length)}>
        {t('actions.manageCollections')}
      </button>
    </div>
  );
}

function Palette({ popup }: { popup: Popup }) {
  const palette = popup.s.palette!;
  const entries = popup.palette();
  return (
    <div class="scrim" onClick={(event) => event.target === event.currentTarget && popup.set({ palette: null })}>
      <div class="palette overlay" role="dialog" aria-label={t('actions.title')}>
        <FilterField
          value={palette.filter}
          placeholder={t('actions.search')}
          onInput={(filter) => {
            popup.set({ palette: { filter, sel: 0 } });
            const first = popup.palette().findIndex((e) => !e.disabled);
            popup.set({ palette: { filter, sel: Math.max(0, first) } });
          }}
        />
        {entries.length === 0 && <p class="empty">{t('actions.empty')}</p>}
        <div class="entries" role="listbox">
          {entries.map((entry, i) => (
            <>
              {i > 0 && entries[i - 1].group !== entry.group && <hr />}
              <button
                type="button"
                role="option"
                aria-selected={i === palette.sel}
                aria-disabled={entry.disabled !== undefined}
                class={`item${i === palette.sel ? ' selected' : ''}${entry.danger ? ' danger' : ''}${entry.disabled ? ' disabled' : ''}`}
                title={entry.disabled}
                data-id={entry.id}
                onClick={() => !entry.disabled && popup.choosePaletteEntry(entry)}
              >
                <span>{entry.label}</span>
                {entry.caption !== '' && <Cap caption={entry.caption} />}
              </button>
            </>
          ))}
        </div>
      </div>
    </div>
  );
}

function ExpiryMenu({ popup }: { popup: Popup }) {
  const sel = popup.s.expiry!.sel;
  return (
    <div class="menu expiry-menu overlay" role="menu" aria-label={t('expiry.title')}>
      <div class="menu-title">{t('expiry.title')}</div>
      {EXPIRY_CHOICES.map((choice, i) => (
        <>
          {i === 5 && <hr />}
          <button type="button" role="menuitem" class={i === sel ? 'item selected' : 'item'} onClick={() => popup.chooseExpiry(i)}>
            <span>{t(choice.label)}</span>
            <kbd class="keycap">{choice.key.toUpperCase()}</kbd>
          </button>
        </>
      ))}
    </div>
  );
}

function Picker({ popup }: { popup: Popup }) {
  const picker = popup.s.picker!;
  const entries = popup.pickerEntries();
  return (
    <div class="menu picker overlay" role="dialog" aria-label={t('picker.title')}>
      <div class="menu-title">
        {t('picker.title')}
        <Cap caption="⌘S" />
      </div>
      <FilterField value={picker.filter} placeholder={t('picker.filter')} onInput={(filter) => popup.set({ picker: { filter, sel: 0 } })} />
      {entries.length === 0 && <p class="empty">{t('picker.empty')}</p>}
      {entries.map((entry, i) => (
        <button type="button" class={i === picker.sel ? 'item selected' : 'item'} data-kind={entry.kind} onClick={() => void popup.choosePickerEntry(entry)}>
          {entry.kind === 'create' ? (
            <span>+ {t('picker.create', { name: entry.name })}</span>
          ) : entry.kind === 'remove' ? (
            <span>{t('picker.remove', { name: entry.collection.name })}</span>
          ) : (
            <>
              <ColorDot color={entry.collection.color} />
              <span>{entry.collection.name}</span>
            </>
          )}
        </button>
      ))}
      <hr />
      <button type="button" class="item" onClick={() => void popup.run({ name: 'manageCollections' }, false)}>
        {t('actions.manageCollections')}
      </button>
    </div>
  );
}

const OVERVIEW: Array<[string, Array<[string, string, boolean?]>]> = [
  ['shortcuts.selection', [['↑ ↓', 'shortcuts.move'], ['⌘1–9', 'shortcuts.pasteNth'], ['⇧␣', 'footer.mark'], ['⇧↓', 'actions.select'], ['⇥', 'shortcuts.nextView'], ['esc', 'shortcuts.close']]],
  ['shortcuts.editing', [['↩', 'footer.paste'], ['⌘C', 'footer.copy'], ['⌘Y', 'actions.viewImage'], ['⌘E', 'footer.edit'], ['⌘M', 'actions.merge'], ['⌘⌫', 'footer.delete', true]]],
  ['shortcuts.organizing', [['⌘P', 'footer.pin'], ['⌘S', 'picker.title'], ['⌘T', 'expiry.title']]],
  ['shortcuts.app', [['⌘K', 'actions.title'], ['⌘,', 'footer.settings'], ['⌘', 'shortcuts.hold'], ['⌘/', 'shortcuts.toggle']]],
];
const FILTER_EXAMPLES = [
  ['a:chrome', 'filters.app'], ['u:', 'filters.links'], ['s:', 'filters.secrets'], ['i:', 'filters.images'],
  ['f:', 'filters.files'], ['p:', 'filters.pinned'], ['#name', 'filters.collection'],
] as const;

function Overview() {
  return (
    <div class="overview">
      <div class="groups">
        {OVERVIEW.map(([title, rows]) => (
          <section>
            <h3>{t(title)}</h3>
            {rows.map(([caption, label, danger]) => (
              <div class={danger ? 'line danger' : 'line'}>
                <Cap caption={caption === '⌘/' && platform().pcKeys ? OVERVIEW_KEY : caption} />
                <span>{t(label)}</span>
              </div>
            ))}
          </section>
        ))}
        <section>
          <h3>{t('filters.title')}</h3>
          {FILTER_EXAMPLES.map(([example, label]) => (
            <div class="line">
              <Cap caption={example} mono />
              <span>{t(label)}</span>
            </div>
          ))}
        </section>
      </div>
      <p class="footnote">{t('shortcuts.footnote')}</p>
    </div>
  );
}

// ---- banners, footer, required screen

function Banners({ popup }: { popup: Popup }) {
  const s = popup.s;
  const settings = (tab: string) => () => void invoke('open_settings', { tab }).catch(() => {});
  const recommended = s.notice.stage === 'recommended';
  return (
    <div class="banners">
      {s.pending && (
        <div class="banner" role="alert">
          {warningSentence(s.pending.warning, keyLabel('↩'))}
        </div>
      )}
      {recommended && (
        <div class="banner">
          <span>{t('notice.recommended', { version: s.notice.version }) + (s.notice.reason ? ` ${s.notice.reason}` : '')}</span>
          <button type="button" class="pill" onClick={() => popup.snoozeNotice()}>{t('notice.later')}</button>
          <button type="button" class="pill" onClick={settings('update')}>{t('notice.update')}</button>
        </div>
      )}
      {s.usagePrompt && !recommended && (
        <div class="banner">
          <span>{t('usage.ask')}</span>
          <button type="button" class="pill" onClick={() => popup.answerUsage(false)}>{t('usage.askNo')}</button>
          <button type="button" class="pill" onClick={() => popup.answerUsage(true)}>{t('usage.askYes')}</button>
        </div>
      )}
      {!s.historySaved && (
        <div class="banner">
          <span>{t(s.waitingForKeyring ? 'history.waitingForKeyring' : 'history.notSaved')}</span>
          <button type="button" class="pill" onClick={settings('general')}>{t('history.notSavedDetails')}</button>
        </div>
      )}
      {s.notPasted?.reason === 'elevated' && (
        <div class="banner" role="alert">
          {s.notPasted.app !== null ? t('notPasted.elevated', { app: s.notPasted.app }) : t('notPasted.elevatedUnnamed')}
        </div>
      )}
      {!s.pastePermission && (
        <div class="banner" role={s.notPasted ? 'alert' : undefined}>
          <span>{t(s.notPasted ? 'access.notPasted' : 'access.text')}</span>
          <button type="button" class="pill" onClick={() => void invoke('request_accessibility').catch(() => {})}>{t('access.button')}</button>
        </div>
      )}
    </div>
  );
}

/** A footer hint; `drop` ranks it among the hints hidden when the footer is too narrow (1 goes first). */
function Hint({ caption, label, drop }: { caption: string; label: string; drop?: number }) {
  return (
    <span class="hint" data-drop={drop}>
      <Cap caption={caption} />
      {label}
    </span>
  );
}

function Footer({ popup }: { popup: Popup }) {
  const s = popup.s;
  const clip = popup.cursorClip();
  const marked = popup.markedIds().length;
  const pc = popup.pcKeys;
  const footer = useRef<HTMLElement>(null);
  const fitted = useRef({ text: '', width: 0 });
  const refit = (force: boolean) => {
    const element = footer.current;
    if (!element) return;
    const text = element.textContent ?? '';
    const width = element.clientWidth;
    if (!force && text === fitted.current.text && width === fitted.current.width) return;
    fitted.current = { text, width };
    fitFooter(element);
  };
  useLayoutEffect(() => refit(false));
  useEffect(() => {
    const element = footer.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => refit(false));
    observer.observe(element);
    // Fonts that arrive later change every width.
    void document.fonts?.ready.then(() => refit(true));
    return () => observer.disconnect();
  }, []);
  let left;
  if (s.editor) left = <><Hint caption="↩" label={t('editor.save')} /><Hint caption="⇧↩" label={t('editor.newline')} drop={1} /></>;
  else if (marked > 0) {
    left = (
      <>
        <span class="hint" data-drop={3}>{t('list.selected', { count: marked })}</span>
        <Hint caption="↩" label={t(s.pasteOnEnter ? 'footer.pasteAll' : 'footer.copyAll')} />
        {s.pasteOnEnter && <Hint caption="⌘C" label={t('footer.copyAll')} drop={1} />}
        <Hint caption="⌘M" label={t('footer.merge')} drop={2} />
      </>
    );
  } else {
    left = (
      <>
        <Hint caption="↩" label={t(s.pasteOnEnter ? 'footer.paste' : 'footer.copy')} />
        {clip?.formatted && <Hint caption="⇧↩" label={oppositeLabel(s.stripFormatting, s.pasteOnEnter)} drop={4} />}
        {s.pasteOnEnter && <Hint caption="⌘C" label={t('footer.copy')} drop={3} />}
        <Hint caption="⇧␣" label={t('footer.mark')} drop={2} />
        <Hint caption="⇧↓" label={t('footer.several')} drop={1} />
      </>
    );
  }
  let right;
  if (s.flash) right = <span class="flash" role="status">{s.flash}</span>;
  else if (s.editor) right = <Hint caption="esc" label={t('editor.cancel')} />;
  else if (marked > 0) right = <Hint caption="esc" label={t('footer.clearMarks')} />;
  else {
    right = (
      <>
        {s.update && (
          <button type="button" class="pill" data-drop={7} onClick={() => void invoke('open_settings', { tab: 'update' }).catch(() => {})}>
            {t('footer.update', { version: s.update.version })}
          </button>
        )}
        <button
          type="button"
          class="footer-button"
          aria-label={t('footer.shortcuts')}
          title={pc ? t('footer.shortcuts') : t('footer.hold')}
          onClick={() => popup.run({ name: 'toggleOverview' }, false)}
        >
          <span data-drop={5}>{t('footer.shortcuts')}</span>
          <Cap caption={pc ? OVERVIEW_KEY : '⌘'} />
        </button>
        <button
          type="button"
          class="footer-button"
          aria-label={t('footer.actions')}
          title={t('footer.actions')}
          onClick={() => popup.run({ name: 'openActions' }, false)}
        >
          <span data-drop={6}>{t('footer.actions')}</span>
          <Cap caption="⌘K" />
        </button>
      </>
    );
  }
  return (
    <footer ref={footer}>
      <div class="left">{left}</div>
      <div class="right">{right}</div>
    </footer>
  );
}

function RequiredScreen({ popup }: { popup: Popup }) {
  const notice = popup.s.notice;
  return (
    <div class="required">
      <h1>{t('notice.requiredTitle')}</h1>
      <p>{t('notice.required', { version: notice.version })}</p>
      {notice.reason && <p>{notice.reason}</p>}
      <button type="button" class="primary" onClick={() => void invoke('open_settings', { tab: 'update' }).catch(() => {})}>
        {t('notice.update')}
      </button>
      <button type="button" class="quiet" onClick={() => void invoke('quit').catch(() => {})}>
        {t('tray.quit')}
      </button>
    </div>
  );
}

// ---- the page

/** Clicking rows and buttons leaves the focus where it is, so typing goes on into the search field. */
function keepFocus(event: MouseEvent): void {
  if (event.target instanceof Element && event.target.closest('button, .row')) event.preventDefault();
}

export function PopupView({ popup }: { popup: Popup }) {
  usePopup(popup);
  const root = useRef<HTMLElement>(null);
  useEffect(() => popup.mount(), [popup]);
  useEffect(() => {
    const down = (event: KeyboardEvent) => popup.onKeyDown(event);
    const up = (event: KeyboardEvent) => popup.onKeyUp(event);
    const blur = () => popup.onBlur();
    addEventListener('keydown', down);
    addEventListener('keyup', up);
    addEventListener('blur', blur);
    return () => {
      removeEventListener('keydown', down);
      removeEventListener('keyup', up);
      removeEventListener('blur', blur);
    };
  }, [popup]);
  useEffect(() => {
    const where = popup.takeFocus();
    if (where === 'search') popup.searchField?.focus();
    else if (where === 'editor') root.current?.querySelector<HTMLTextAreaElement>('textarea.editor')?.focus();
    else if (where === 'filter') root.current?.querySelector<HTMLInputElement>('.overlay input.filter')?.focus();
  });
  const s = popup.s;
  const className = platform().squareCorners ? 'panel windows' : 'panel';
  if (s.notice.stage === 'required') {
    return (
      <main class={className} ref={root}>
        <RequiredScreen popup={popup} />
      </main>
    );
  }
  const overview = s.heldOverview || s.toggledOverview;
  return (
    <main class={className} ref={root} onMouseDown={keepFocus}>
      <Header popup={popup} />
      <CompletionList popup={popup} />
      <TabsBar popup={popup} />
      <Banners popup={popup} />
      {overview ? (
        <Overview />
      ) : (
        <div class="body">
          <ClipList popup={popup} />
          <PreviewPane popup={popup} />
        </div>
      )}
      <Footer popup={popup} />
      {s.palette && <Palette popup={popup} />}
      {s.expiry && <ExpiryMenu popup={popup} />}
      {s.picker && <Picker popup={popup} />}
    </main>
  );
}


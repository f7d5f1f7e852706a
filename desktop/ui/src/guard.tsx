import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, keyLabel, platform, startPage, t, useCommandThenEvent, type GuardView } from './keys';
import { chordCaption, splitHidden, warningSentence } from './paste';
import './guard.css';

function ignore(): void {}

const CLEARS = {
  clipboard: 'guard.removes',
  selection: 'guard.removesSelection',
  both: 'guard.removesBoth',
} as const;

/** The program's mark: a clipboard on the accent colour. */
function AppMark() {
  return (
    <svg class="mark" width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
      <rect x="0" y="0" width="20" height="20" rx="5" class="mark-tile" />
      <rect x="5.5" y="4.5" width="9" height="11.5" rx="1.8" class="mark-board" />
      <rect x="7.5" y="3.2" width="5" height="2.8" rx="1" class="mark-clip" />
    </svg>
  );
}

function Line({ text }: { text: string }) {
  return (
    <code class="line">
      {splitHidden(text).map((segment) =>
        'hidden' in segment ? <span class="chip">{segment.hidden}</span> : segment.text,
      )}
    </code>
  );
}

export function GuardPage() {
  const [view, setView] = useState<GuardView | null>(null);
  const [above, setAbove] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const placing = useRef(0);

  useCommandThenEvent<GuardView | null>('guard_view', 'kelo://guard', (next) => {
    setView(next);
    if (next) setAbove(false);
  });

  // Runs after the new view is on the page, so the card's height is final.
  useEffect(() => {
    if (!view) return;
    const seq = ++placing.current;
    const height = card.current?.scrollHeight ?? 0;
    invoke<boolean>('place_guard', { height }).then((answer) => {
      if (seq === placing.current) setAbove(answer === true);
    }, ignore);
  }, [view]);

  if (!view) return null;
  const classes = ['card'];
  if (platform().squareCorners) classes.push('windows');
  if (view.precise) classes.push(above ? 'pointed-down' : 'pointed');
  const answer = (paste: boolean) => () => void invoke('answer_guard', { paste }).catch(ignore);
  // The guard window never has the focus: the buttons answer only to the mouse.
  const keepFocus = (event: MouseEvent) => event.preventDefault();

  return (
    <div class={classes.join(' ')} ref={card}>
      <header>
        <AppMark />
        <strong>{t('guard.title')}</strong>
      </header>
      {view.lines.length > 0 && (
        <div class="lines">
          {view.lines.map((line, index) => (
            <Line key={index} text={line} />
          ))}
          {view.more > 0 && <span class="more">{t('guard.moreLines', { count: view.more })}</span>}
        </div>
      )}
      <p role="alert">{warningSentence(view, keyLabel(chordCaption(view.chord)))}</p>
      <p class="note">{t(CLEARS[view.pastes ?? 'clipboard'])}</p>
      <footer>
        <button type="button" class="primary" tabIndex={-1} onMouseDown={keepFocus} onClick={answer(false)}>
          {t('guard.keep')}
        </button>
        <button type="button" tabIndex={-1} onMouseDown={keepFocus} onClick={answer(true)}>
          {t('guard.paste')}
        </button>
      </footer>
    </div>
  );
}

void startPage(() => <GuardPage />);

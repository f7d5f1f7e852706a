// Keeps the footer's items side by side inside it: when they do not fit,
// the hints with the lowest priority go first (each element marked
// `data-drop`, lowest number first), then the words of the buttons and the
// update button. The flash text, last, shortens with an ellipsis.

function overflows(footer: HTMLElement): boolean {
  if (footer.scrollWidth > footer.clientWidth + 0.5) return true;
  for (const group of Array.from(footer.children) as HTMLElement[]) {
    if (group.scrollWidth > group.clientWidth + 0.5) return true;
  }
  return false;
}

/** Shows every droppable item again, then hides them in order until the footer's items fit. */
export function fitFooter(footer: HTMLElement): void {
  const droppable = Array.from(footer.querySelectorAll<HTMLElement>('[data-drop]')).sort(
    (a, b) => Number(a.dataset.drop) - Number(b.dataset.drop),
  );
  for (const item of droppable) item.style.display = '';
  for (const item of droppable) {
    if (!overflows(footer)) return;
    item.style.display = 'none';
  }
}

// Measurements the layout, focus and contrast tests take inside a page. Each
// function runs in the page (page.evaluate, or as text in WebKitGTK), so it
// uses nothing from outside its own body.

export interface Box {
  text: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface FooterReport {
  items: Box[];
  /** Items that overlap another, leave the panel or their group, or cut their own text. */
  faults: string[];
}

/** The popup footer's shown items and what is wrong with their boxes. */
export function footerReport(): FooterReport {
  const box = (element: Element, text = (element as HTMLElement).innerText.replace(/\s+/g, ' ').trim()): Box => {
    const r = element.getBoundingClientRect();
    return { text, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  const inside = (inner: Box, outer: Box) =>
    inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
  const panel = box(document.querySelector('.panel')!);
  const footer = document.querySelector('.panel > footer')!;
  const faults: string[] = [];
  const items: Box[] = [];
  for (const group of Array.from(footer.children)) {
    const groupBox = box(group);
    for (const item of Array.from(group.children)) {
      if (getComputedStyle(item).display === 'none') continue;
      const itemBox = box(item);
      if (!inside(itemBox, panel)) faults.push(`"${itemBox.text}" leaves the panel`);
      if (!inside(itemBox, groupBox)) faults.push(`"${itemBox.text}" is cut by its side of the footer`);
      // The flash text alone may end in an ellipsis; everything else shows whole.
      const cut = Array.from(item.querySelectorAll<HTMLElement>('*'))
        .concat(item as HTMLElement)
        .some((e) => getComputedStyle(e).display !== 'none' && e.scrollWidth > e.clientWidth + 1);
      if (cut && !item.classList.contains('flash')) faults.push(`"${itemBox.text}" cuts its own text`);
      items.push(itemBox);
    }
  }
  items.forEach((a, i) =>
    items.slice(i + 1).forEach((b) => {
      const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const vertical = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (overlap > 0.5 && vertical > 0.5) faults.push(`"${a.text}" and "${b.text}" overlap`);
    }),
  );
  return { items, faults };
}

/** Settings rows whose label column is narrower than `min` pixels, as "label: width". */
export function narrowLabels(min: number): string[] {
  return Array.from(document.querySelectorAll<HTMLElement>('.settings .row > .text'))
    .filter((text) => text.getClientRects().length > 0)
    .map((text) => [text.querySelector('.label')?.textContent ?? '', text.getBoundingClientRect().width] as const)
    .filter(([, width]) => width < min)
    .map(([label, width]) => `${label}: ${Math.round(width)}`);
}

export interface FocusRing {
  element: string;
  /** Whether it is in the settings page's sidebar. */
  sidebar: boolean;
  /** The outline's colour. */
  color: string;
  rect: { x: number; y: number; width: number; height: number };
  /** Why the focused element shows no ring by its style; null when it does. */
  fault: string | null;
}

/** The focused element, where it is, and whether its style draws a ring of 3 px or more. */
export function focusRing(): FocusRing | null {
  const element = document.activeElement as HTMLElement | null;
  if (!element || element === document.body) return null;
  const style = getComputedStyle(element);
  const r = element.getBoundingClientRect();
  const name = `${element.tagName.toLowerCase()}${element.className ? `.${String(element.className).replace(/ /g, '.')}` : ''} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 40)}"`;
  const alpha = (color: string) => {
    const parts = color.match(/[\d.]+/g)?.map(Number) ?? [];
    return color.startsWith('rgba') ? parts[3] : parts.length >= 3 ? 1 : 0;
  };
  let fault: string | null = null;
  if (!element.matches(':focus-visible')) fault = 'not :focus-visible';
  else if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 3) fault = `outline ${style.outlineStyle} ${style.outlineWidth}`;
  else if (alpha(style.outlineColor) < 0.9) fault = `outline colour ${style.outlineColor}`;
  return { element: name, sidebar: element.closest('.sidebar') !== null, color: style.outlineColor, rect: { x: r.x, y: r.y, width: r.width, height: r.height }, fault };
}

export interface LowContrast {
  text: string;
  ratio: number;
  color: string;
  background: string;
}

/**
 * Every text on the page whose contrast with what is behind it falls below
 * WCAG AA (4.5:1, large text 3:1), over both a black and a white desktop
 * behind the translucent window. Colours are the rendered ones: each layer's
 * colour with its alpha and its elements' opacity, composited in order.
 */
export function lowContrast(): LowContrast[] {
  type Rgba = [number, number, number, number];
  const parse = (color: string): Rgba => {
    const n = color.match(/[\d.]+/g)?.map(Number) ?? [0, 0, 0, 0];
    return [n[0], n[1], n[2], color.startsWith('rgba') ? n[3] : n.length >= 3 ? 1 : 0];
  };
  const over = (top: Rgba, bottom: number[]): number[] => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3]));
  const luminance = (rgb: number[]) =>
    rgb
      .map((c) => c / 255)
      .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a: number[], b: number[]) => {
    const [x, y] = [luminance(a), luminance(b)];
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  };
  const opacityOf = (element: Element | null) => {
    let product = 1;
    for (let e = element; e; e = e.parentElement) product *= Number(getComputedStyle(e).opacity);
    return product;
  };
  const shown = (element: HTMLElement) => {
    const r = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return r.width > 1 && r.height > 1 && style.visibility === 'visible' && opacityOf(element) > 0;
  };
  const out: LowContrast[] = [];
  const check = (element: HTMLElement, text: string, color: string) => {
    if (element.closest(':disabled, [aria-disabled="true"], option')) return;
    const layers: Element[] = [];
    for (let e: Element | null = element; e; e = e.parentElement) layers.unshift(e);
    const style = getComputedStyle(element);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    let worst = Infinity;
    let worstPair = ['', ''];
    for (const backdrop of [[0, 0, 0], [255, 255, 255]]) {
      let background = backdrop;
      for (const layer of layers) {
        const fill = parse(getComputedStyle(layer).backgroundColor);
        fill[3] *= opacityOf(layer);
        if (fill[3] > 0) background = over(fill, background);
      }
      const fg = parse(color);
      fg[3] *= opacityOf(element);
      const foreground = over(fg, background);
      const r = ratio(foreground, background);
      if (r < worst) {
        worst = r;
        worstPair = [foreground, background].map((c) => `rgb(${c.map(Math.round).join(', ')})`);
      }
    }
    if (worst < (large ? 3 : 4.5)) out.push({ text: text.slice(0, 60), ratio: Math.round(worst * 100) / 100, color: worstPair[0], background: worstPair[1] });
  };
  for (const element of Array.from(document.body.querySelectorAll<HTMLElement>('*'))) {
    if (!shown(element)) continue;
    const own = Array.from(element.childNodes)
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent ?? '')
      .join('')
      .trim();
    if (own !== '') check(element, own, getComputedStyle(element).color);
    if (element instanceof HTMLSelectElement) check(element, element.selectedOptions[0]?.text ?? '', getComputedStyle(element).color);
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
      const typed = element instanceof HTMLTextAreaElement || ['text', 'search', ''].includes(element.type);
      if (!typed) continue;
      if (element.value !== '') check(element, element.value, getComputedStyle(element).color);
      else if (element.placeholder) check(element, `placeholder: ${element.placeholder}`, getComputedStyle(element, '::placeholder').color);
    }
  }
  return out;
}

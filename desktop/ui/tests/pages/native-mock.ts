// A native side for the pages that answers like the program's command table:
// state from a JSON fixture, arguments read by the program's rules, errors in
// the program's words, "kelo://changed" where the program sends it. A command
// the calling window may not use, or a bad argument, is refused and recorded
// as a problem, which fails the test. Answers can be held back and released in
// any order, and `idle()` tells when the page has nothing left to wait for.
//
// `nativeMock` runs inside the page (installed with addInitScript), so it must
// not use anything from outside its own body.
import type { Page } from 'playwright-core';

export type WindowLabel = 'popup' | 'settings' | 'guard' | 'viewer';

export interface FixtureClip {
  id: number;
  title?: string;
  preview?: string;
  /** The full text (`clip_text`); the preview when absent. */
  text?: string;
  kind?: string;
  secret?: string | null;
  source_app?: string | null;
  source_bundle?: string | null;
  created_at?: number;
  used_at?: number;
  pinned?: boolean;
  collection?: number | null;
  expires_at?: number | null;
  burn_after_paste?: boolean;
  chars?: number;
  lines?: number;
  image?: { width: number; height: number; bytes: number; key: string } | null;
  files?: string[];
  formatted?: boolean;
  /** Answered by `paste` and `paste_many` until they are called with `confirmed` true. */
  warning?: Record<string, unknown>;
  /** Indices of files that no longer exist. */
  missing?: number[];
  /** The picture or every file is gone: copying and pasting fail. */
  gone?: boolean;
  /** Anything else is sent to the page as it is (for bad-input tests). */
  [member: string]: unknown;
}

export interface Fixture {
  platform?: 'linux' | 'windows' | 'macos';
  window?: WindowLabel;
  clips?: FixtureClip[];
  collections?: Array<{ id: number; name: string; color: string; position?: number }>;
  config?: Record<string, unknown>;
  appearance?: { glass: boolean; reduce_transparency: boolean };
  permissions?: { paste: boolean; keys: boolean };
  history_saved?: boolean;
  /** What `history_start` answers (default: the history is saved, nothing set aside). */
  history_start?: { memory_reason?: string | null; set_aside?: string | null; data_folder?: string };
  notice?: Record<string, unknown>;
  update?: { version: string; notes: string | null } | null;
  /** A fixed answer of `usage_prompt`; without it the mock asks when the program would. */
  usage_prompt?: boolean;
  /** The stored usage counters and markers (hours as `usage_stats` answers them). */
  usage?: { hours?: Array<Record<string, unknown>>; sent_at?: number | null; asked_at?: number | null };
  /** Whether the program holds a web-service token (default true). */
  token?: boolean;
  /**
   * The web service behind `send_usage` and `delete_sent_usage`: reachable by
   * default, refusing a second report within the hour with "too_often";
   * "offline", or a fixed error code it answers every request with.
   */
  service?: 'offline' | { code: string };
  /** What `install_update` receives: progress parts of a download of `total` bytes (null: unknown), then its end. */
  download?: { total: number | null; parts: number[]; fail?: string };
  /** The accelerator `set_hotkey` and `set_skip_hotkey` refuse as taken. */
  taken_hotkey?: string;
  autostart?: boolean;
  /** What `check_update` finds (null: nothing newer). */
  check?: { version: string; notes: string | null } | null;
  /** Apps `running_apps` answers. */
  running?: Array<{ bundle: string; name: string }>;
  /** The built-in paste sources (kind set), before the user's choices. */
  sources?: Array<{ id: string; name: string; kind: string | null }>;
  /** Commands that fail with this error: a text, or any other value as it is (for bad-input tests). */
  fail?: Record<string, unknown>;
  /** Fixed answers for commands the mock does not model (guard and viewer pages). */
  answers?: Record<string, unknown>;
  /** The clock of the native side, ms; Date.now() when absent. */
  now?: number;
  /** Adds this many synthetic text clips after the fixture's own (for benchmarks). */
  generate?: number;
  /** Commands whose answers wait from the page's start until released (see `hold`). */
  held?: string[];
}

/** Runs in the page before its scripts. */
export function nativeMock(fixture: Fixture): void {
  type Json = any;
  const w = window as any;
  const label: WindowLabel = fixture.window ?? 'popup';
  w.__KELO_HOST__ = { platform: fixture.platform ?? 'linux' };

  // ---- who may call what (the program's access table)
  const ALL = ['appearance_env', 'get_config'];
  const POPUP = [
    'answer_usage_prompt', 'clip_text', 'clip_view', 'copy', 'copy_many', 'delete', 'edit_clip', 'files_exist', 'hide',
    'offer_move', 'open_settings', 'paste', 'paste_many', 'request_accessibility', 'save_combined', 'search', 'set_collection',
    'set_expiry', 'set_notice_texts', 'set_tray_labels', 'show_viewer', 'snooze_update_notice', 'toggle_pin', 'usage_prompt',
  ];
  const POPUP_SETTINGS = ['create_collection', 'history_saved', 'history_start', 'list_collections', 'permissions', 'quit', 'update_notice', 'update_status'];
  const POPUP_VIEWER = ['hide_viewer', 'open_image'];
  const SETTINGS = [
    'check_update', 'clear_history', 'copy_diagnostics', 'default_config', 'delete_collection', 'delete_sent_usage',
    'describe_apps', 'get_autostart', 'install_update', 'cancel_update', 'open_download', 'open_log_folder', 'paste_sources',
    'recolor_collection', 'rename_collection', 'request_permission', 'resume_hotkey', 'running_apps', 'send_usage',
    'set_autostart', 'set_config', 'set_hotkey', 'set_skip_hotkey', 'suspend_hotkey', 'usage_preview', 'usage_stats',
    'erase_local_data', 'app_name', 'app_version', 'set_title', 'start_dragging',
  ];
  const allowed = new Set<string>(ALL);
  if (label === 'popup') [...POPUP, ...POPUP_SETTINGS, ...POPUP_VIEWER].forEach((c) => allowed.add(c));
  if (label === 'settings') [...POPUP_SETTINGS, ...SETTINGS].forEach((c) => allowed.add(c));
  if (label === 'viewer') [...POPUP_VIEWER, 'viewer_picture'].forEach((c) => allowed.add(c));
  if (label === 'guard') ['answer_guard', 'guard_view', 'place_guard'].forEach((c) => allowed.add(c));

  // ---- argument kinds
  class ArgError extends Error {}
  const isInt = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && Math.abs(v) <= 2 ** 63;
  const isObj = (v: unknown): v is Record<string, Json> => typeof v === 'object' && v !== null && !Array.isArray(v);
  type Kind = 'i64' | 'i64?' | 'bool' | 'bool?' | 'num' | 'text' | 'text?' | 'i64[]' | 'text[]' | 'scope?' | 'expiry' | 'labels' | 'texts' | 'config';
  const readArg = (args: Record<string, Json>, key: string, kind: Kind): Json => {
    const present = Object.hasOwn(args, key) && args[key] !== null;
    const v = args[key];
    const bad = (why: string): never => {
      throw new ArgError(`${why}`);
    };
    if (kind.endsWith('?') && !present) return undefined;
    if (!present) bad('missing');
    switch (kind) {
      case 'i64':
      case 'i64?':
        return isInt(v) ? v : bad('not an integer');
      case 'bool':
      case 'bool?':
        return typeof v === 'boolean' ? v : bad('not a boolean');
      case 'num':
        return typeof v === 'number' ? v : bad('not a number');
      case 'text':
      case 'text?':
        return typeof v === 'string' ? v : bad('not a string');
      case 'i64[]':
        return Array.isArray(v) && v.every(isInt) ? v : bad('not a list of integers');
      case 'text[]':
        return Array.isArray(v) && v.every((e) => typeof e === 'string') ? v : bad('not a list of strings');
      case 'scope?': {
        let kindName: unknown;
        let id: unknown = null;
        if (Array.isArray(v) && v.length === 2) [kindName, id] = v;
        else if (isObj(v)) {
          kindName = v.kind;
          id = Object.hasOwn(v, 'id') ? v.id : null;
        } else bad('not a scope');
        if (kindName === 'all' || kindName === 'pinned') return id === null ? { kind: kindName } : bad('id with kind all or pinned');
        if (kindName === 'collection') return isInt(id) ? { kind: kindName, id } : bad('collection without an integer id');
        return bad('unknown scope kind');
      }
      case 'expiry': {
        if (!isObj(v)) return bad('not an expiry');
        if (v.kind === 'after') return isInt(v.secs) && v.secs >= 0 ? { kind: 'after', secs: v.secs } : bad('after without secs');
        if (v.kind === 'after_paste' || v.kind === 'never') return { kind: v.kind };
        return bad('unknown expiry kind');
      }
      case 'labels':
      case 'texts': {
        const members = kind === 'labels'
          ? ['open', 'pause', 'skip_next', 'clear_recent', 'settings', 'quit', 'update']
          : ['title', 'disk_image', 'elsewhere', 'move_button', 'keep_button', 'failed_title', 'failed', 'ok_button'];
        if (!isObj(v) || !members.every((m) => typeof v[m] === 'string')) bad(`needs the text members ${members.join(', ')}`);
        return v;
      }
      case 'config':
        return isObj(v) ? v : bad('not a config');
    }
  };
  const SPECS: Record<string, Array<[string, Kind]>> = {
    search: [['query', 'text'], ['scope', 'scope?']],
    copy: [['id', 'i64'], ['opposite', 'bool?']],
    copy_many: [['ids', 'i64[]']],
    paste: [['id', 'i64'], ['confirmed', 'bool?'], ['opposite', 'bool?']],
    paste_many: [['ids', 'i64[]'], ['confirmed', 'bool?']],
    files_exist: [['id', 'i64']],
    save_combined: [['ids', 'i64[]']],
    clip_text: [['id', 'i64']],
    clip_view: [['id', 'i64']],
    edit_clip: [['id', 'i64'], ['original', 'text'], ['text', 'text']],
    delete: [['id', 'i64']],
    toggle_pin: [['id', 'i64']],
    set_expiry: [['id', 'i64'], ['expiry', 'expiry']],
    create_collection: [['name', 'text'], ['color', 'text']],
    rename_collection: [['id', 'i64'], ['name', 'text']],
    recolor_collection: [['id', 'i64'], ['color', 'text']],
    delete_collection: [['id', 'i64']],
    set_collection: [['id', 'i64'], ['collection', 'i64?']],
    open_image: [['id', 'i64']],
    show_viewer: [['id', 'i64']],
    place_guard: [['height', 'num']],
    answer_guard: [['paste', 'bool']],
    open_settings: [['tab', 'text?']],
    set_tray_labels: [['labels', 'labels']],
    set_notice_texts: [['texts', 'config']],
    offer_move: [['texts', 'texts']],
    answer_usage_prompt: [['share', 'bool']],
    set_config: [['config', 'config']],
    set_hotkey: [['hotkey', 'text']],
    set_skip_hotkey: [['hotkey', 'text'], ['on', 'bool']],
    set_autostart: [['enabled', 'bool']],
    set_title: [['title', 'text']],
    describe_apps: [['bundles', 'text[]']],
    request_permission: [['permission', 'text']],
  };

  // ---- state
  const now = () => fixture.now ?? Date.now();
  const clips: Array<Record<string, Json>> = (fixture.clips ?? []).map((c) => ({ ...c }));
  if (fixture.generate) {
    const words = ['alpha', 'beta', 'gamma', 'delta', 'curl', 'docker', 'kubectl', 'git', 'select', 'from', 'where', 'https', 'example', 'report', 'invoice', 'meeting'];
    const apps: Array<[string, string]> = [['Terminal', 'terminal'], ['Firefox', 'firefox'], ['Code', 'code'], ['Mail', 'thunderbird']];
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    const base = now();
    for (let i = 0; i < fixture.generate; i++) {
      const text = Array.from({ length: 4 + (next() % 6) }, () => words[next() % words.length]).join(' ') + ` ${i}`;
      const [app, bundle] = apps[i % apps.length];
      clips.push({
        id: 1_000_000 + i, title: text, preview: text, chars: text.length, lines: 1, source_app: app, source_bundle: bundle,
        created_at: base - i * 1000, used_at: base - i * 1000, expires_at: i % 7 === 0 ? base + 3_600_000 + i : null,
      });
    }
  }
  const collections = (fixture.collections ?? []).map((c, i) => ({ id: c.id, name: c.name, color: c.color, position: c.position ?? i }));
  const config = { ...JSON.parse(JSON.stringify(fixtureDefaults())), ...(fixture.config ?? {}) };
  let notice: Json = fixture.notice ?? { stage: 'none' };
  const state = {
    hidden: false, viewer: null as number | null, settingsTab: undefined as string | undefined, quit: false,
    title: '', autostart: fixture.autostart ?? false, suspended: false, dragging: 0,
    /** The found update a later `install_update` installs; the program restarts when it succeeds. */
    pendingUpdate: (fixture.update ?? null) as { version: string; notes: string | null } | null,
    installing: false, restarted: false,
  };
  const usage = {
    hours: (fixture.usage?.hours ?? []).map((hour) => ({ ...hour })),
    sent_at: fixture.usage?.sent_at ?? null,
    asked_at: fixture.usage?.asked_at ?? null,
    /** When the mock service last accepted a report (it accepts one an hour). */
    accepted: null as number | null,
  };
  function fixtureDefaults() {
    return {
      hotkey: 'Control+Shift+KeyV', skip_hotkey: 'Control+Shift+Alt+KeyV', skip_hotkey_on: true, theme: 'system',
      paste_on_enter: true, language: 'system', check_updates: true, fast_append: false, show_tray: true,
      strip_formatting: false, warn_paste: true, warn_paste_keys: true, send_usage_weekly: false,
      capture: { combine_separator: '\n', max_chars: 256000 },
    };
  }

  const VIEW_KEYS = [
    'id', 'title', 'preview', 'kind', 'secret', 'source_app', 'source_bundle', 'created_at', 'used_at', 'pinned',
    'collection', 'expires_at', 'burn_after_paste', 'chars', 'lines', 'image', 'files', 'formatted',
  ];
  const MOCK_ONLY = new Set(['text', 'warning', 'missing', 'gone']);
  const DEFAULTS: Record<string, Json> = {
    title: '', preview: '', kind: 'text', secret: null, source_app: null, source_bundle: null, created_at: 0, used_at: 0,
    pinned: false, collection: null, expires_at: null, burn_after_paste: false, chars: 0, lines: 1, image: null, files: [],
    formatted: false,
  };
  // Members the fixture leaves out get their defaults; members it sets (even odd ones) go through as they are.
  const view = (clip: Record<string, Json>) => {
    const out: Record<string, Json> = {};
    for (const key of VIEW_KEYS) out[key] = Object.hasOwn(clip, key) ? clip[key] : DEFAULTS[key];
    for (const key of Object.keys(clip)) if (!VIEW_KEYS.includes(key) && !MOCK_ONLY.has(key)) out[key] = clip[key];
    return out;
  };
  // The program's search answer: whole previews on the first rows, later ones cut and marked.
  const FULL_PREVIEW_ROWS = 30;
  const SHORT_PREVIEW_CHARS = 120;
  const answerRow = (clip: Record<string, Json>, index: number) => {
    const row = view(clip);
    const chars = typeof row.preview === 'string' ? [...row.preview] : [];
    if (index < FULL_PREVIEW_ROWS || chars.length <= SHORT_PREVIEW_CHARS) return row;
    return { ...row, preview: `${chars.slice(0, SHORT_PREVIEW_CHARS).join('')}\u2026`, preview_cut: true };
  };
  const textOf = (clip: Record<string, Json>): string => clip.text ?? clip.preview ?? '';
  const find = (id: number) => {
    const clip = clips.find((c) => c.id === id);
    if (!clip) throw `clip ${id} not found`;
    return clip;
  };
  const isObject = (clip: Record<string, Json>) => !!clip.image || (clip.files ?? []).length > 0;
  const combine = (ids: number[]): string => {
    if (ids.length === 0 || ids.length > 1000) throw 'the text is empty or too long';
    const taken = [...new Set(ids)].map(find);
    if (taken.some((c) => c.secret)) throw 'secrets cannot be edited or merged';
    if (taken.some(isObject)) throw 'images cannot be edited or merged';
    return taken.map(textOf).join(config.capture?.combine_separator ?? '\n');
  };
  const use = (clip: Record<string, Json>) => {
    if (clip.gone) throw clip.image ? 'the picture is missing' : 'the files are gone';
    const at = clips.indexOf(clip);
    clips.splice(at, 1);
    if (!clip.burn_after_paste) {
      clip.used_at = now();
      clips.unshift(clip);
    }
  };
  const emitted: Array<{ event: string; payload: Json }> = [];
  const emit = (event: string, payload: Json) => {
    emitted.push({ event, payload });
    activity++;
    deliver({ kind: 'event', event, payload });
  };
  const changed = () => setTimeout(() => emit('kelo://changed', null), 0);
  const countLines = (text: string) => text.split('\n').length;
  const hide = () => {
    state.hidden = true;
    state.viewer = null;
  };

  const checkName = (name: string, ignore: number | null): string => {
    const trimmed = name.trim();
    const length = [...trimmed].length;
    const taken = collections.some((c) => c.id !== ignore && c.name.toLowerCase() === trimmed.toLowerCase());
    if (length < 1 || length > 40 || taken) throw 'invalid collection name';
    return trimmed;
  };
  const checkColor = (color: string): string => {
    const trimmed = color.trim();
    if (!/^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(trimmed)) throw 'invalid color';
    return trimmed;
  };
  const lowered = new WeakMap<object, string>();
  const haystack = (clip: Record<string, Json>): string => {
    let text = lowered.get(clip);
    if (text === undefined) {
      text = `${clip.title ?? ''}\n${clip.preview ?? ''}`.toLowerCase();
      lowered.set(clip, text);
    }
    return text;
  };
  // ---- usage: the program's daily sums and the web service's answers
  const HOUR = 3_600_000;
  const DAY = 86_400_000;
  const COUNTERS = ['copied', 'used', 'pasted', 'older', 'other_app', 'kept', 'merged'];
  /** Reports hold the UTC days after 2026-10-30 up to the day after today. */
  const FIRST_REPORTED_DAY = Date.UTC(2026, 9, 31) / DAY;
  const usageDays = () => {
    const last = Math.floor(now() / DAY) + 1;
    const days = new Map<number, Record<string, number>>();
    for (const row of usage.hours) {
      if (!isInt(row.hour)) continue;
      const day = Math.floor((row.hour as number) / 24);
      if (day < FIRST_REPORTED_DAY || day > last) continue;
      const sum = days.get(day) ?? Object.fromEntries(COUNTERS.map((c) => [c, 0]));
      for (const c of COUNTERS) sum[c] = Math.min(4_294_967_295, sum[c] + (Number(row[c]) || 0));
      days.set(day, sum);
    }
    return [...days.keys()].sort((a, b) => a - b).map((day) => ({ day: new Date(day * DAY).toISOString().slice(0, 10), ...days.get(day) }));
  };
  /** A web-service failure: the command rejects with {"code": …}. */
  class ApiError {
    constructor(readonly code: string) {}
  }
  const callService = (report: boolean) => {
    if (fixture.service === 'offline') throw new ApiError('network');
    if (isObj(fixture.service)) throw new ApiError(fixture.service.code);
    if (report && usage.accepted !== null && now() - usage.accepted < HOUR) throw new ApiError('too_often');
  };
  /** What a command answers that never answers (the program restarts). */
  const NO_ANSWER = {};

  const COMMANDS: Record<string, (a: Record<string, Json>) => Json> = {
    get_config: () => config,
    appearance_env: () => fixture.appearance ?? { glass: false, reduce_transparency: false },
    search: ({ query, scope }) => {
      const q = String(query).toLowerCase();
      const s = scope ?? { kind: 'all' };
      return clips
        .filter((c) => (s.kind === 'pinned' ? c.pinned : s.kind === 'collection' ? c.collection === s.id : true))
        .filter((c) => q === '' || haystack(c).includes(q))
        .slice(0, 300)
        .map(answerRow);
    },
    clip_view: ({ id }) => view(find(id)),
    list_collections: () => [...collections].sort((a, b) => a.position - b.position || a.id - b.id),
    copy: ({ id }) => {
      use(find(id));
      hide();
      return null;
    },
    copy_many: ({ ids }) => {
      combine(ids);
      [...new Set(ids as number[])].map(find).forEach(use);
      hide();
      return null;
    },
    paste: ({ id, confirmed }) => {
      const clip = find(id);
      if (clip.warning && !confirmed && config.warn_paste) return clip.warning;
      use(clip);
      hide();
      return null;
    },
    paste_many: ({ ids, confirmed }) => {
      const warned = (ids as number[]).map((i) => clips.find((c) => c.id === i)).find((c) => c?.warning);
      if (warned && !confirmed && config.warn_paste) return warned.warning;
      combine(ids);
      [...new Set(ids as number[])].map(find).forEach(use);
      hide();
      return null;
    },
    files_exist: ({ id }) => {
      const clip = clips.find((c) => c.id === id);
      return (clip?.files ?? []).map((_: string, i: number) => !(clip!.missing ?? []).includes(i));
    },
    save_combined: ({ ids }) => {
      const text = combine(ids);
      const existing = clips.find((c) => !c.secret && !isObject(c) && textOf(c) === text);
      if (existing) return existing.id;
      const id = Math.max(0, ...clips.map((c) => c.id)) + 1;
      clips.unshift({ id, title: text.split('\n')[0], preview: text, text, chars: [...text].length, lines: countLines(text), used_at: now(), created_at: now(), source_app: 'Kelo' });
      return id;
    },
    clip_text: ({ id }) => {
      const clip = find(id);
      if (clip.secret) throw 'secrets cannot be edited or merged';
      if (isObject(clip)) throw 'images cannot be edited or merged';
      return textOf(clip);
    },
    edit_clip: ({ id, original, text }) => {
      const clip = find(id);
      if (clip.secret) throw 'secrets cannot be edited or merged';
      if (isObject(clip)) throw 'images cannot be edited or merged';
      if (textOf(clip) !== original) throw 'the clip changed while it was being edited';
      if (text.trim() === '' || [...text].length > (config.capture?.max_chars ?? 256000)) throw 'the text is empty or too long';
      Object.assign(clip, { text, preview: text, title: text.split('\n')[0], chars: [...text].length, lines: countLines(text) });
      lowered.delete(clip);
      return id;
    },
    delete: ({ id }) => {
      clips.splice(clips.indexOf(find(id)), 1);
      return null;
    },
    toggle_pin: ({ id }) => {
      const clip = find(id);
      if (clip.secret) return false;
      clip.pinned = !clip.pinned;
      if (clip.pinned) Object.assign(clip, { expires_at: null, burn_after_paste: false });
      return clip.pinned;
    },
    set_expiry: ({ id, expiry }) => {
      const clip = find(id);
      if (expiry.kind === 'after') Object.assign(clip, { expires_at: now() + expiry.secs * 1000, pinned: false, collection: null });
      else if (expiry.kind === 'after_paste') Object.assign(clip, { pinned: false, burn_after_paste: true, collection: null });
      else if (!clip.secret) Object.assign(clip, { expires_at: null, burn_after_paste: false });
      return null;
    },
    create_collection: ({ name, color }) => {
      const trimmed = checkName(name, null);
      const colour = checkColor(color);
      const id = Math.max(0, ...collections.map((c) => c.id)) + 1;
      collections.push({ id, name: trimmed, color: colour, position: Math.max(-1, ...collections.map((c) => c.position)) + 1 });
      changed();
      return id;
    },
    rename_collection: ({ id, name }) => {
      const found = collections.find((c) => c.id === id);
      if (!found) throw `collection ${id} not found`;
      found.name = checkName(name, id);
      changed();
      return null;
    },
    recolor_collection: ({ id, color }) => {
      const found = collections.find((c) => c.id === id);
      if (!found) throw `collection ${id} not found`;
      found.color = checkColor(color);
      changed();
      return null;
    },
    delete_collection: ({ id }) => {
      const at = collections.findIndex((c) => c.id === id);
      if (at < 0) throw `collection ${id} not found`;
      collections.splice(at, 1);
      for (const clip of clips) if (clip.collection === id) clip.collection = null;
      changed();
      return null;
    },
    // Nothing held back and no picture chosen, unless `answers` says otherwise.
    guard_view: () => null,
    place_guard: () => false,
    answer_guard: () => null,
    viewer_picture: () => null,
    // The program's default hotkey on Linux is no terminal's paste key.
    default_config: () => ({ ...fixtureDefaults(), hotkey: (fixture.platform ?? 'linux') === 'linux' ? 'Control+Alt+KeyV' : 'Control+Shift+KeyV' }),
    // The hotkeys change only through set_hotkey and set_skip_hotkey.
    set_config: ({ config: next }) => {
      const kept = { hotkey: config.hotkey, skip_hotkey: config.skip_hotkey, skip_hotkey_on: config.skip_hotkey_on };
      for (const key of Object.keys(config)) delete config[key];
      Object.assign(config, next, kept);
      setTimeout(() => emit('kelo://config', config), 0);
      return null;
    },
    set_collection: ({ id, collection }) => {
      const clip = find(id);
      if (collection !== undefined && !collections.some((c) => c.id === collection)) throw `collection ${collection} not found`;
      if (clip.secret) throw 'secrets cannot be saved to a collection';
      clip.collection = collection ?? null;
      if (collection !== undefined) Object.assign(clip, { expires_at: null, burn_after_paste: false });
      changed();
      return null;
    },
    show_viewer: ({ id }) => {
      const clip = find(id);
      if (!clip.image) throw `clip ${id} not found`;
      state.viewer = id;
      return null;
    },
    hide_viewer: () => {
      state.viewer = null;
      return null;
    },
    open_image: ({ id }) => {
      if (!find(id).image) throw `clip ${id} not found`;
      hide();
      return null;
    },
    hide: () => {
      hide();
      return null;
    },
    open_settings: ({ tab }) => {
      state.settingsTab = tab ?? 'general';
      return null;
    },
    quit: () => {
      state.quit = true;
      return null;
    },
    set_hotkey: ({ hotkey }) => {
      if (hotkey === fixture.taken_hotkey) throw `the hotkey ${hotkey} is taken`;
      config.hotkey = hotkey;
      state.suspended = false;
      return null;
    },
    set_skip_hotkey: ({ hotkey, on }) => {
      if (on && hotkey === fixture.taken_hotkey) throw `the hotkey ${hotkey} is taken`;
      Object.assign(config, { skip_hotkey: hotkey, skip_hotkey_on: on });
      state.suspended = false;
      return null;
    },
    suspend_hotkey: () => {
      state.suspended = true;
      return null;
    },
    resume_hotkey: () => {
      state.suspended = false;
      return null;
    },
    get_autostart: () => state.autostart,
    set_autostart: ({ enabled }) => {
      state.autostart = enabled;
      return null;
    },
    running_apps: () => fixture.running ?? [],
    describe_apps: ({ bundles }) =>
      (bundles as string[]).map((bundle) => ({
        bundle,
        name: (fixture.running ?? []).find((app) => app.bundle === bundle)?.name ?? bundle.replace(/\.exe$/, ''),
      })),
    paste_sources: () => {
      const choices = config.capture?.paste_sources ?? { added: [], removed: [] };
      const builtIn = (fixture.sources ?? []).filter((s) => !(choices.removed ?? []).includes(s.id));
      const added = (choices.added ?? []).map((id: string) => ({ id, name: id.replace(/\.exe$/, ''), kind: null }));
      return [...builtIn, ...added];
    },
    request_permission: () => fixture.permissions ?? { paste: true, keys: true },
    clear_history: () => {
      const before = clips.length;
      for (let i = clips.length - 1; i >= 0; i--) if (!clips[i].pinned) clips.splice(i, 1);
      changed();
      return before - clips.length;
    },
    erase_local_data: () => {
      clips.splice(0);
      collections.splice(0);
      changed();
      return null;
    },
    app_name: () => 'Kelo',
    app_version: () => '1.3.2',
    set_title: ({ title }) => {
      state.title = title;
      return null;
    },
    start_dragging: () => {
      state.dragging++;
      return null;
    },
    check_update: () => {
      if (state.installing) throw 'an update is being installed';
      state.pendingUpdate = fixture.check ?? null;
      return state.pendingUpdate;
    },
    // Progress events for each part, then a failure, or no answer at all: the program restarts.
    install_update: () => {
      if (state.installing) throw 'an update is already being installed';
      if (!state.pendingUpdate) throw 'no update available';
      state.installing = true;
      const download = fixture.download ?? { total: null, parts: [] };
      let received = 0;
      for (const part of download.parts) {
        received += part;
        const payload = [received, download.total];
        setTimeout(() => emit('kelo://update-progress', payload), 0);
      }
      if (download.fail !== undefined) {
        state.installing = false;
        throw download.fail;
      }
      state.restarted = true;
      return NO_ANSWER;
    },
    // The installation stops; its own call never answers here.
    cancel_update: () => {
      state.installing = false;
      state.restarted = false;
      return null;
    },
    open_download: () => null,
    copy_diagnostics: () => null,
    open_log_folder: () => null,
    set_tray_labels: () => null,
    set_notice_texts: () => null,
    offer_move: () => null,
    permissions: () => fixture.permissions ?? { paste: true, keys: true },
    request_accessibility: () => {
      hide();
      return true;
    },
    history_saved: () => fixture.history_saved ?? true,
    history_start: () => ({
      memory_reason: fixture.history_start?.memory_reason ?? null,
      set_aside: fixture.history_start?.set_aside ?? null,
      data_folder: fixture.history_start?.data_folder ?? '/home/ann/.local/share/app.kelo.Kelo',
    }),
    update_notice: () => notice,
    snooze_update_notice: () => {
      notice = { stage: 'none' };
      return notice;
    },
    update_status: () => ({ update: state.pendingUpdate, installing: state.installing }),
    usage_prompt: () => {
      if (fixture.usage_prompt !== undefined) return fixture.usage_prompt;
      if (fixture.token === false || usage.asked_at !== null || config.send_usage_weekly || usage.hours.length === 0) return false;
      const first = Math.min(...usage.hours.map((h) => Number(h.hour)));
      return now() - first * HOUR >= 14 * DAY;
    },
    answer_usage_prompt: ({ share }) => {
      usage.asked_at = now();
      if (share) {
        config.send_usage_weekly = true;
        const copy = JSON.parse(JSON.stringify(config));
        setTimeout(() => emit('kelo://config', copy), 0);
      }
      return null;
    },
    usage_stats: () => ({ hours: usage.hours, sent_at: usage.sent_at }),
    usage_preview: () => usageDays(),
    send_usage: () => {
      callService(true);
      const days = usageDays().length;
      usage.accepted = usage.sent_at = now();
      return days;
    },
    delete_sent_usage: () => {
      callService(false);
      usage.sent_at = null;
      return usage.accepted === null ? 0 : usageDays().length;
    },
  };

  // ---- the bridge
  const calls: Array<{ command: string; args: Json }> = [];
  const listens: string[] = [];
  const violations: string[] = [];
  const problems: string[] = [];
  /** What computing each answer cost the page's thread, so benchmarks can leave the mock out. */
  const costs: Array<{ command: string; ms: number }> = [];
  const held = new Set<string>(fixture.held ?? []);
  const waiting = new Map<string, Array<() => void>>();
  let pending = 0;
  let activity = 0;
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`), true);
  const deliver = (message: Json) => w.__kelo_receive(JSON.stringify(message));

  const answer = (command: string, args: Record<string, Json>): { ok: true; value: Json } | { ok: false; error: Json } => {
    if (!allowed.has(command)) {
      problems.push(`${label} may not call ${command}`);
      return { ok: false, error: `${command} not allowed on window ${label}` };
    }
    for (const [key, kind] of SPECS[command] ?? []) {
      try {
        readArg(args, key, kind);
      } catch (error) {
        if (!(error instanceof ArgError)) throw error;
        problems.push(`bad argument ${key} of ${command}: ${error.message} (${JSON.stringify(args)})`);
        return { ok: false, error: `invalid args \`${key}\` for command \`${command}\`: ${error.message}` };
      }
    }
    if (fixture.fail && Object.hasOwn(fixture.fail, command)) return { ok: false, error: fixture.fail[command] };
    if (fixture.answers && Object.hasOwn(fixture.answers, command)) return { ok: true, value: fixture.answers[command] };
    const run = COMMANDS[command];
    if (!run) {
      problems.push(`the mock does not answer ${command}`);
      return { ok: false, error: `no answer for ${command}` };
    }
    const read: Record<string, Json> = {};
    for (const [key, kind] of SPECS[command] ?? []) read[key] = readArg(args, key, kind);
    try {
      return { ok: true, value: run(read) ?? null };
    } catch (error) {
      if (typeof error === 'string') return { ok: false, error };
      if (error instanceof ApiError) return { ok: false, error: { code: error.code } };
      throw error;
    }
  };

  w.webkit = {
    messageHandlers: {
      kelo: {
        postMessage(text: string) {
          const message = JSON.parse(text);
          activity++;
          if (message.kind === 'listen') listens.push(message.event);
          if (message.kind !== 'invoke') return;
          const command: string = message.command;
          const args = isObj(message.args) ? message.args : {};
          calls.push({ command, args });
          // The answer is computed now, in call order, and delivered later.
          const started = performance.now();
          const reply = answer(command, args);
          costs.push({ command, ms: performance.now() - started });
          if (reply.ok && reply.value === NO_ANSWER) return;
          const send = () => {
            pending--;
            activity++;
            deliver({ kind: 'reply', id: message.id, ...reply });
            w.__mock.afterReply?.(command);
          };
          pending++;
          if (held.has(command)) {
            pending--;
            const queue = waiting.get(command) ?? [];
            queue.push(() => {
              pending++;
              send();
            });
            waiting.set(command, queue);
          } else setTimeout(send, 0);
        },
      },
    },
  };

  const frame = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  w.__mock = {
    calls,
    listens,
    violations,
    problems,
    costs,
    emitted,
    state,
    usage,
    clips,
    collections,
    config,
    /** Fixed answers and failures; tests may change them at any time. */
    answers: (fixture.answers ??= {}),
    fail: (fixture.fail ??= {}),
    emit,
    /** The program shows the popup: it is visible again and the page hears "kelo://shown". */
    show: () => {
      state.hidden = false;
      emit('kelo://shown', null);
    },
    /** Answers of `command` wait from now on until released. */
    hold: (command: string) => held.add(command),
    /** Sends the held answers of `command` with these indices (in call order, from 0), in this order. */
    release: (command: string, order?: number[]) => {
      const queue = waiting.get(command) ?? [];
      const picks = order ?? queue.map((_, i) => i);
      for (const i of picks) {
        const send = queue[i];
        if (!send) throw new Error(`no held answer ${i} of ${command}`);
        queue[i] = () => {
          throw new Error(`answer ${i} of ${command} released twice`);
        };
        send();
      }
    },
    heldCount: (command: string) => (waiting.get(command) ?? []).length,
    unhold: (command: string) => held.delete(command),
    /** Resolves once no answer is on its way and a frame has been drawn since the last activity. */
    idle: async () => {
      for (;;) {
        const seen = activity;
        await frame();
        await frame();
        if (pending === 0 && seen === activity) return;
      }
    },
  };
}

/** Installs the mock on a page before it loads. */
export async function installNativeMock(page: Page, fixture: Fixture): Promise<void> {
  await page.addInitScript(nativeMock, fixture);
}

/** Waits until the page has no answer coming and has drawn what it got. */
export async function idle(page: Page): Promise<void> {
  await page.evaluate(() => (window as any).__mock.idle());
}

export async function mockProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as any).__mock?.problems ?? []);
}

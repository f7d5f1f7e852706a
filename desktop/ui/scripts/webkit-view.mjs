// A handle on WebKitGTK, the engine the program shows its pages in, for the
// page tests and the screenshots: scripts/webkit-driver.py under a private
// Xvfb display and a private session bus that starts no service, one JSON
// command per line.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';

const UI_ROOT = resolve(import.meta.dirname, '..');
const SCRIPTS = resolve(UI_ROOT, '..', '..', 'scripts');
const PYTHON = '/usr/bin/python3';

/** Why WebKitGTK cannot be driven here, or null when it can. */
export function webkitMissing() {
  for (const tool of ['/usr/bin/Xvfb', '/usr/bin/xdotool', '/usr/bin/dbus-run-session', PYTHON]) if (!existsSync(tool)) return `${tool} is missing`;
  const probe = spawnSync(PYTHON, ['-c', "import gi; gi.require_version('WebKit2', '4.1'); from gi.repository import WebKit2"]);
  return probe.status === 0 ? null : 'python3-gi or gir1.2-webkit2-4.1 is missing';
}

export class WebKitView {
  /** @param {import('node:child_process').ChildProcessWithoutNullStreams} child */
  constructor(child) {
    this.child = child;
    /** @type {Array<(line: string) => void>} */
    this.answers = [];
    createInterface({ input: child.stdout }).on('line', (line) => this.answers.shift()?.(line));
    child.once('exit', () => this.answers.splice(0).forEach((answer) => answer('{"ok":false,"error":"the driver ended"}')));
  }

  static start() {
    const child = spawn(resolve(SCRIPTS, 'with-bare-bus'), [resolve(SCRIPTS, 'with-xvfb'), PYTHON, resolve(UI_ROOT, 'scripts', 'webkit-driver.py')], {
      stdio: 'pipe',
    });
    child.stderr.on('data', (data) => process.stderr.write(data));
    return new WebKitView(child);
  }

  /** @returns {Promise<any>} */
  send(command) {
    return new Promise((done, fail) => {
      this.answers.push((line) => {
        const answer = JSON.parse(line);
        if (answer.ok) done(answer);
        else fail(new Error(`webkit: ${answer.error}`));
      });
      this.child.stdin.write(`${JSON.stringify(command)}\n`);
    });
  }

  /**
   * Loads `url` in a fresh window.
   * @param {string} url
   * @param {{ script?: string, dark?: boolean, width?: number, height?: number, backdrop?: string,
   *           files?: Record<string, string>, cpu_paint?: boolean }} options  script: run before the
   *   page's own; dark: the GTK dark-theme preference the page reads as its colour scheme; backdrop:
   *   "#rrggbb" behind the page's transparent parts; files: what clipimage: and appicon: addresses
   *   answer, by address without its query; cpu_paint: the view paints on the CPU without
   *   compositing, as the program's views do without a GPU and a compositor
   */
  async open(url, options = {}) {
    await this.send({ open: url, ...options });
  }

  /** Runs `body` as an async function in the page; answers its JSON value. */
  async eval(body) {
    return (await this.send({ eval: body })).value;
  }

  /** Presses keys (xdotool names such as "Tab", "shift+Down") into the view. */
  async keys(...names) {
    await this.send({ keys: names });
  }

  async size(width, height) {
    await this.send({ size: [width, height] });
  }

  /** The window's pixels in the rectangle, 3 bytes (RGB) each, row after row. */
  async pixels(x, y, width, height) {
    return Buffer.from((await this.send({ pixels: [x, y, width, height] })).rgb, 'base64');
  }

  /**
   * Presses the keys one at a time, each once the view has drawn nothing for
   * `quiet` ms; per key what the view redrew and the web processes' processor time.
   * @returns {Promise<Array<{ key: string | null, draws: number, rects: number[][], area: number, cpu_ms: number, ms: number }>>}
   */
  async painted(keys, quiet = 200) {
    return (await this.send({ painted: keys, quiet })).keys;
  }

  /** What the view redrew in `ms` milliseconds without a key, and the web processes' processor time. */
  async idle(ms) {
    return (await this.send({ idle: ms })).keys[0];
  }

  async shot(path) {
    await this.send({ shot: path });
  }

  async close() {
    this.child.stdin.end();
    if (this.child.exitCode === null) await new Promise((done) => this.child.once('exit', done));
  }
}

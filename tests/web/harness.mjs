// What the web player's tests share: the built render tool, the demo's audio and
// data made with it in a temporary folder, a private HTTP server for the page
// and the player (ES modules do not load from file: URLs), and Debian's
// headless Chromium driven through puppeteer-core.

import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

const run = promisify(execFile);

export const webFolder = fileURLToPath(new URL('../../web/', import.meta.url));
export const renderTool = process.env.TOLVARING_RENDER;
const chromium = process.env.TOLVARING_CHROMIUM || '/usr/bin/chromium';

if (!renderTool)
  throw new Error('TOLVARING_RENDER must name the built tolvaring-render');

// The data and the pictures are rendered with blocks of 10 ms at 48 kHz, so that
// moments on whole blocks fall where the window has taken exactly the ticks the
// whole blocks show.
export const sampleRate = 48000;
export const blockSize = 480;

export async function render(args, options = {}) {
  return run(renderTool, [...args, '--block-size', String(blockSize)], { maxBuffer: 1 << 28, ...options });
}

/** A temporary folder with the demo's audio (as WAV) and its data in both forms. */
export async function makeDemo() {
  const folder = await mkdtemp(path.join(tmpdir(), 'tolvaring-web-'));
  const file = (name) => path.join(folder, name);
  // The demo's audio comes out of the tool in a lossless video's FLAC track.
  await run(renderTool, ['-o', file('demo.mkv'), '--size', '350x100', '--fps', '1', '--video-quality', 'lossless']);
  await run('ffmpeg', ['-loglevel', 'error', '-i', file('demo.mkv'), '-vn', '-c:a', 'pcm_s16le', file('demo.wav')]);
  await rm(file('demo.mkv'));
  await render([file('demo.wav'), '-o', file('demo.json')]);
  await render([file('demo.wav'), '-o', file('demo.dat')]);
  return { folder, file };
}

const types = { '.js': 'text/javascript', '.html': 'text/html', '.json': 'application/json', '.wav': 'audio/wav', '.png': 'image/png', '.svg': 'image/svg+xml' };

/** Serves /web/ from the player's folder and /files/ from the given folder, on a free port of the loopback. */
export async function startServer(folder) {
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const [root, prefix] = url.pathname.startsWith('/web/') ? [webFolder, '/web/'] : [folder, '/files/'];
    const relative = decodeURIComponent(url.pathname.slice(prefix.length));
    const target = path.join(root, relative);
    if (!url.pathname.startsWith(prefix) || !target.startsWith(root)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(target);
      response.writeHead(200, { 'content-type': types[path.extname(target)] ?? 'application/octet-stream', 'accept-ranges': 'bytes' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

export async function launchChromium() {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu', '--mute-audio',
      '--force-color-profile=srgb'],
  });
}

/** A page with the player loaded, and every uncaught error or rejection on it collected. */
export async function openPage(browser, origin, folder, body = '') {
  await writeFile(path.join(folder, 'page.html'), `<!doctype html>
<html><head><meta charset="utf-8"><style>body { margin: 0; background: #888; }</style>
<script type="module">
  import * as player from '/web/tolvaring-meter.js';
  window.player = player;
  window.pageErrors = [];
  window.addEventListener('error', (event) => window.pageErrors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => window.pageErrors.push(String(event.reason)));
</script></head><body>${body}</body></html>`);
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${origin}/files/page.html`);
  await page.waitForFunction(() => window.player !== undefined, { timeout: 30000 });
  return { page, errors };
}

// The player's graph in Chromium against the render tool's picture of the same
// moment, size, scale, mode and theme (--graph-only): the same pixels, or
// within one level per channel.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { rm } from 'node:fs/promises';
import { blockSize, launchChromium, makeDemo, openPage, render, sampleRate, startServer } from './harness.mjs';

let demo, server, browser, page, errors;

before(async () => {
  demo = await makeDemo();
  server = await startServer(demo.folder);
  browser = await launchChromium();
  ({ page, errors } = await openPage(browser, server.origin, demo.folder));
});

after(async () => {
  await browser?.close();
  server?.server.close();
  if (demo)
    await rm(demo.folder, { recursive: true, force: true });
});

// Moments on whole blocks (see harness.mjs), a quarter frame in so that the
// frame each side reads is the block's end. The demo is 13 s: 1300 blocks.
const cases = [
  { blocks: 0, size: '350x100', scale: 1, mode: 0, theme: 'dark', data: 'json' },
  { blocks: 50, size: '1280x200', scale: 1, mode: 0, theme: 'dark', data: 'json' },
  { blocks: 300, size: '350x100', scale: 2, mode: 1, theme: 'dark', data: 'dat' },
  { blocks: 500, size: '700x150', scale: 2, mode: 1, theme: 'light', data: 'json' },
  { blocks: 777, size: '2199x333', scale: 1, mode: 2, theme: 'light', data: 'dat' },
  { blocks: 960, size: '4096x800', scale: 2, mode: 0, theme: 'light', data: 'dat' },
  { blocks: 1250, size: '4096x800', scale: 1, mode: 2, theme: 'dark', data: 'json' },
  { blocks: 1300, size: '1920x401', scale: 2, mode: 2, theme: 'dark', data: 'json' },
];

for (const c of cases) {
  test(`graph at ${c.blocks} blocks, ${c.size} at scale ${c.scale}, mode ${c.mode}, ${c.theme}, from .${c.data}`, async () => {
    const seconds = (c.blocks * blockSize + 0.25) / sampleRate;
    const [width, height] = c.size.split('x').map(Number);
    const picture = `case-${c.blocks}.png`;
    await render([demo.file('demo.wav'), '--graph-only', '--at', seconds.toPrecision(12), '--size', c.size,
      '--scale', String(c.scale), '--mode', String(c.mode), '--theme', c.theme, '-o', demo.file(picture)]);

    await page.setViewport({ width: Math.max(width, 400), height: height + 20, deviceScaleFactor: c.scale });
    const result = await page.evaluate(async ({ c, seconds, width, height, picture }) => {
      document.body.replaceChildren();
      const meter = document.createElement('tolvaring-meter');
      meter.style.width = `${width - 150}px`;
      meter.style.height = `${height}px`;
      meter.setAttribute('mode', String(c.mode));
      meter.setAttribute('theme', c.theme);
      meter.setAttribute('time', String(seconds));
      const loaded = new Promise((resolve, reject) => {
        meter.addEventListener('load', resolve);
        meter.addEventListener('meter-error', (event) => reject(new Error(event.detail)));
      });
      meter.setAttribute('src', `/files/demo.${c.data}`);
      document.body.append(meter);
      await loaded;

      const canvas = meter.shadowRoot.querySelector('canvas');
      const drawn = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const bitmap = await createImageBitmap(await (await fetch(`/files/${picture}`)).blob(),
        { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const expected = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      expected.drawImage(bitmap, 0, 0);
      const wanted = expected.getImageData(0, 0, bitmap.width, bitmap.height).data;

      const sizes = { drawn: [canvas.width, canvas.height], wanted: [bitmap.width, bitmap.height] };
      if (canvas.width !== bitmap.width || canvas.height !== bitmap.height)
        return { sizes };

      let largest = 0, numDiffering = 0, first = null;
      for (let i = 0; i < wanted.length; ++i) {
        const difference = Math.abs(drawn[i] - wanted[i]);
        if (difference > 0) {
          numDiffering += 1;
          if (first === null)
            first = { x: (i >> 2) % canvas.width, y: Math.floor((i >> 2) / canvas.width), drawn: drawn[i], wanted: wanted[i] };
        }
        largest = Math.max(largest, difference);
      }
      return { sizes, largest, numDiffering, first, newestTick: meter.newestTick, length: meter.data.length,
        ticks: player.ticksAt(meter.data, seconds) };
    }, { c, seconds, width, height, picture });

    assert.deepEqual(result.sizes.drawn, [(width - 150) * c.scale, height * c.scale]);
    assert.deepEqual(result.sizes.drawn, result.sizes.wanted);
    // The newest column is the tick the window took last before the moment.
    assert.equal(result.newestTick, Math.min(result.length, Math.floor((c.blocks * blockSize / sampleRate) / 0.011 + 1e-9)));
    console.log(`largest ${result.largest}, ${result.numDiffering} channel values differ`);
    assert.ok(result.largest <= 1, `a channel differs by ${result.largest}, first ${JSON.stringify(result.first)}`);
    assert.deepEqual(errors, []);
    await rm(demo.file(picture));
  });
}

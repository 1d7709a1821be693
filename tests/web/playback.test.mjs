// The player following real audio in Chromium: the newest column within one
// frame of the audio's currentTime while it plays, a still equal to the
// playing picture once paused, a click seeking to its column, and a change of
// mode, a seek or a resize redrawn at once.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { rm } from 'node:fs/promises';
import { launchChromium, makeDemo, openPage, startServer } from './harness.mjs';

let demo, server, browser, page, errors;

before(async () => {
  demo = await makeDemo();
  server = await startServer(demo.folder);
  browser = await launchChromium();
  ({ page, errors } = await openPage(browser, server.origin, demo.folder, `
    <audio id="song" src="/files/demo.wav" preload="auto"></audio>
    <tolvaring-meter id="playing" src="/files/demo.json" audio="song" panels style="width: 1280px; height: 200px"></tolvaring-meter>
    <tolvaring-meter id="still" src="/files/demo.json" style="width: 1280px; height: 200px"></tolvaring-meter>`));
  await page.waitForFunction(() => document.querySelector('#playing').data !== null
    && document.querySelector('#still').data !== null && document.querySelector('#song').readyState >= 3, { timeout: 30000 });
});

after(async () => {
  await browser?.close();
  server?.server.close();
  if (demo)
    await rm(demo.folder, { recursive: true, force: true });
});

/** The pixels of the graph alone (without the panels), as one string to compare. */
const graphPixels = (selector, left, width) => page.evaluate((selector, left, width) => {
  const canvas = document.querySelector(selector).shadowRoot.querySelector('canvas');
  const scale = canvas.width / document.querySelector(selector).clientWidth;
  const pixels = canvas.getContext('2d').getImageData(left * scale, 0, width * scale, canvas.height).data;
  let text = '';
  for (let i = 0; i < pixels.length; i += 997)
    text += pixels[i].toString(16);
  return `${pixels.length}:${text}:${pixels.reduce((sum, value, i) => (sum + value * (i % 251 + 1)) % 1000000007, 0)}`;
}, selector, left, width);

test('while playing, the newest column is within one frame of currentTime, and the paused still is the same picture', async () => {
  const samples = await page.evaluate(async () => {
    const audio = document.querySelector('#song');
    const meter = document.querySelector('#playing');
    audio.currentTime = 2;
    await audio.play();
    const samples = [];
    let previous = performance.now();
    await new Promise((resolve) => {
      // Requested after the player's own frame callback, so each sample sees
      // what that frame drew.
      const sample = (now) => {
        const frameSeconds = (now - previous) / 1000;
        previous = now;
        const time = audio.currentTime;
        samples.push({ time, frameSeconds, newest: meter.newestTick,
          low: player.ticksAt(meter.data, time - Math.max(frameSeconds, 1 / 60)), high: player.ticksAt(meter.data, time) });
        if (time < 3.5 && samples.length < 2000)
          requestAnimationFrame(sample);
        else
          resolve();
      };
      requestAnimationFrame(sample);
    });
    audio.pause();
    return samples;
  });

  const played = samples.filter((s) => s.time > 2.05);
  assert.ok(played.length >= 20, `only ${played.length} frames while playing`);
  for (const s of played)
    assert.ok(s.newest >= s.low && s.newest <= s.high, `at ${s.time} s the newest column is tick ${s.newest}, not within ${s.low} to ${s.high}`);
  // It scrolled: the newest column moved on through the second and a half.
  assert.ok(played.at(-1).newest - played[0].newest >= 100, `scrolled only ${played.at(-1).newest - played[0].newest} ticks`);

  // Paused: the picture drawn column by column while playing is the still of that moment.
  const time = await page.evaluate(() => document.querySelector('#song').currentTime);
  await page.evaluate((time) => document.querySelector('#still').setAttribute('time', String(time)), time);
  await page.waitForFunction(() => document.querySelector('#playing').newestTick === document.querySelector('#still').newestTick);
  // The still has no panels: its newest 1130 columns are the playing graph's.
  assert.equal(await graphPixels('#playing', 100, 1130), await graphPixels('#still', 150, 1130));
  assert.deepEqual(errors, []);
});

test('a click on a column seeks to its moment; seek, mode and resize redraw at once', async () => {
  const result = await page.evaluate(async () => {
    const audio = document.querySelector('#song');
    const meter = document.querySelector('#playing');
    audio.pause();
    audio.currentTime = 6;
    await new Promise((resolve) => audio.addEventListener('seeked', resolve, { once: true }));
    const before = meter.newestTick;

    // 300 columns left of the newest (x = 100 + 1129 - 300).
    const bounds = meter.getBoundingClientRect();
    const seeked = new Promise((resolve) => audio.addEventListener('seeked', resolve, { once: true }));
    meter.shadowRoot.querySelector('canvas').dispatchEvent(new MouseEvent('click',
      { clientX: bounds.left + 100 + 1129 - 300 + 0.5, clientY: bounds.top + 100, bubbles: true }));
    await seeked;
    const afterClick = meter.newestTick;

    const draws = meter.drawCount;
    meter.setAttribute('mode', '2');
    const drawnAtOnceForMode = meter.drawCount === draws + 1;

    // A resize is seen by the next rendering of the page, before it paints.
    meter.style.width = '900px';
    const drawsBeforeResize = meter.drawCount;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const canvas = meter.shadowRoot.querySelector('canvas');
    return { before, afterClick, drawnAtOnceForMode, canvasWidth: canvas.width, scale: window.devicePixelRatio,
      drawsForResize: meter.drawCount - drawsBeforeResize };
  });

  assert.equal(result.afterClick, result.before - 300);
  assert.ok(result.drawnAtOnceForMode);
  assert.equal(result.canvasWidth, 900 * Math.round(result.scale));
  assert.equal(result.drawsForResize, 1);
  assert.deepEqual(errors, []);
});

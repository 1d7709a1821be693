// The web player in Debian's headless Chromium, each cost beside a floor
// measured in the same page in the same run:
//
//   first paint   from setting src to the first graph drawn, for an hour of
//                 data as .json and as .dat; the floor: fetching the same file
//                 and reading it (JSON.parse, or the bytes as floats), the
//                 least any player pays before it can draw;
//   frame time    the player's work per animation frame while the demo song
//                 plays, at 1280x200 and 4096x800 (scales 1 and 2); the
//                 floor: copying a canvas of that size onto the player's once
//                 per frame, the least a canvas player pays to show a frame.
//
//   node benchmarks/web-player.bench.mjs [--brief]
//
// with TOLVARING_RENDER naming the built tolvaring-render, and npm ci run in
// tests/web. --brief (as ctest runs it) takes five minutes of data and fewer
// frames, to keep the suite short; the README's figures come from a full run.

import { execFile } from 'node:child_process';
import { rm } from 'node:fs/promises';
import { stat } from 'node:fs/promises';
import { promisify } from 'node:util';
import { launchChromium, makeDemo, openPage, renderTool, startServer } from '../tests/web/harness.mjs';

const run = promisify(execFile);
const brief = process.argv.includes('--brief');
const dataSeconds = brief ? 300 : 3600;
const framesToMeasure = brief ? 60 : 600;

const demo = await makeDemo();
const server = await startServer(demo.folder);
const browser = await launchChromium();

try {
  // The data of a song as long as dataSeconds: tones and noise, made by ffmpeg
  // and piped through the tool.
  for (const form of ['json', 'dat']) {
    const source = `sine=f=110:d=${dataSeconds},volume=0.5[a];sine=f=3000:d=${dataSeconds},volume=0.2[b];anoisesrc=d=${dataSeconds}:a=0.1[c];[a][b][c]amix=inputs=3`;
    await run('bash', ['-c', `ffmpeg -loglevel error -f lavfi -i "${source}" -ac 2 -ar 48000 -c:a pcm_s16le -f wav - | "${renderTool}" - --format ${form} -o "${demo.file(`long.${form}`)}"`],
      { maxBuffer: 1 << 20 });
  }

  const { page } = await openPage(browser, server.origin, demo.folder);
  await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: 1 });

  console.log(`first paint, ${dataSeconds / 60} minutes of data:`);
  for (const form of ['json', 'dat']) {
    const bytes = (await stat(demo.file(`long.${form}`))).size;
    const result = await page.evaluate(async (form, repeats) => {
      const times = { paint: [], read: [] };
      for (let i = 0; i < repeats; ++i) {
        let start = performance.now();
        const buffer = await (await fetch(`/files/long.${form}?${i}`)).arrayBuffer();
        const read = form === 'json' ? JSON.parse(new TextDecoder().decode(buffer)).data.length : new Float32Array(buffer, 32).length;
        times.read.push(performance.now() - start + read * 0);

        document.body.replaceChildren();
        const meter = document.createElement('tolvaring-meter');
        meter.style.width = '1280px';
        meter.setAttribute('time', '1800');
        const drawn = new Promise((resolve) => meter.addEventListener('load', resolve, { once: true }));
        start = performance.now();
        meter.setAttribute('src', `/files/long.${form}?paint${i}`);
        document.body.append(meter);
        await drawn;
        times.paint.push(performance.now() - start);
      }
      const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
      return { paint: median(times.paint), read: median(times.read) };
    }, form, brief ? 1 : 5);
    console.log(`  .${form} (${(bytes / 1e6).toFixed(2)} MB): first paint ${result.paint.toFixed(1)} ms, `
      + `fetching and reading alone ${result.read.toFixed(1)} ms, ratio ${(result.paint / result.read).toFixed(2)}`);
  }

  console.log(`frame time while playing (mean and 99th percentile over ${framesToMeasure} frames):`);
  for (const [width, height, scale] of [[1280, 200, 1], [4096, 800, 1], [1280, 200, 2], [4096, 800, 2]]) {
    await page.setViewport({ width: Math.min(width, 4096), height: height + 20, deviceScaleFactor: scale });
    const result = await page.evaluate(async (width, height, framesToMeasure) => {
      document.body.replaceChildren();
      const audio = Object.assign(document.createElement('audio'), { src: '/files/demo.wav', preload: 'auto', loop: true });
      const meter = document.createElement('tolvaring-meter');
      meter.style.width = `${width}px`;
      meter.style.height = `${height}px`;
      meter.setAttribute('panels', '');
      document.body.append(audio, meter);
      const loaded = new Promise((resolve) => meter.addEventListener('load', resolve, { once: true }));
      meter.setAttribute('src', '/files/long.dat');
      meter.audio = audio;
      await loaded;

      // The player's own work in each frame, timed around its drawing.
      const drawTimes = [], intervals = [];
      const drawNow = meter.drawNow.bind(meter);
      meter.drawNow = () => {
        const start = performance.now();
        drawNow();
        drawTimes.push(performance.now() - start);
      };
      await audio.play();
      await new Promise((resolve) => {
        let previous = 0;
        const frame = (now) => {
          if (previous > 0)
            intervals.push(now - previous);
          previous = now;
          if (drawTimes.length < framesToMeasure)
            requestAnimationFrame(frame);
          else
            resolve();
        };
        requestAnimationFrame(frame);
      });
      audio.pause();
      meter.drawNow = drawNow;

      // The floor: a whole canvas of the same size copied onto the player's, once a frame.
      const canvas = meter.shadowRoot.querySelector('canvas');
      const source = new OffscreenCanvas(canvas.width, canvas.height);
      source.getContext('2d').fillRect(0, 0, 10, 10);
      const context = canvas.getContext('2d');
      const copyTimes = [], copyIntervals = [];
      await new Promise((resolve) => {
        let previous = 0;
        const frame = (now) => {
          if (previous > 0)
            copyIntervals.push(now - previous);
          previous = now;
          const start = performance.now();
          context.drawImage(source, 0, 0);
          copyTimes.push(performance.now() - start);
          if (copyTimes.length < framesToMeasure)
            requestAnimationFrame(frame);
          else
            resolve();
        };
        requestAnimationFrame(frame);
      });

      // Means rather than medians: the page's clock counts in steps of 0.1 ms,
      // which a mean over many frames sees through.
      const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
      const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;
      const late = (values) => values.filter((t) => t > 1000 / 60 * 1.5).length;
      return { draw: mean(drawTimes), draw99: quantile(drawTimes, 0.99), copy: mean(copyTimes),
        interval: quantile(intervals, 0.5), late: late(intervals), frames: intervals.length,
        copyLate: late(copyIntervals), copyFrames: copyIntervals.length };
    }, width, height, framesToMeasure);
    console.log(`  ${width}x${height} at scale ${scale}: player ${result.draw.toFixed(3)} ms a frame (99%: ${result.draw99.toFixed(1)} ms), `
      + `copying a canvas ${result.copy.toFixed(3)} ms, ratio ${(result.draw / result.copy).toFixed(2)}; `
      + `frames every ${result.interval.toFixed(1)} ms, late by half a frame: ${result.late} of ${result.frames} playing, `
      + `${result.copyLate} of ${result.copyFrames} copying`);
  }
} finally {
  await browser.close();
  server.server.close();
  await rm(demo.folder, { recursive: true, force: true });
}

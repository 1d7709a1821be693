// Pictures the example page (web/index.html, with web/make-example.sh's demo
// song and data in web/example/) in Debian's headless Chromium, the song
// paused at a given moment, for docs/web-player.png:
//
//   TOLVARING_RENDER=path/to/tolvaring-render node scripts/web-player-picture.mjs OUTPUT.png [SECONDS]
//
// It takes the private server and the browser of the web player's tests, and
// puppeteer-core from tests/web/node_modules (scripts/test.sh's set-up).

import { launchChromium, startServer } from '../tests/web/harness.mjs';

const [output, seconds = '9.5'] = process.argv.slice(2);
if (!output)
  throw new Error('usage: node scripts/web-player-picture.mjs OUTPUT.png [SECONDS]');

const { server, origin } = await startServer('/nonexistent/');
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 470, deviceScaleFactor: 1 });
  await page.goto(`${origin}/web/index.html`);
  await page.waitForFunction(() => document.querySelector('#meter').dataset.state === 'drawn', { timeout: 30000 });

  // Seek the paused song and wait until the player has drawn that moment.
  await page.evaluate(async (moment) => {
    const audio = document.querySelector('#song');
    const meter = document.querySelector('#meter');
    if (audio.readyState < 1)
      await new Promise((resolve) => audio.addEventListener('loadedmetadata', resolve, { once: true }));
    const seeked = new Promise((resolve) => audio.addEventListener('seeked', resolve, { once: true }));
    audio.currentTime = moment;
    await seeked;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    if (meter.dataset.state !== 'drawn')
      throw new Error(`the player is ${meter.dataset.state}, not drawn`);
  }, Number(seconds));

  await page.screenshot({ path: output });
} finally {
  await browser.close();
  server.close();
}

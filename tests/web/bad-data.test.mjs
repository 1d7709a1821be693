// Data a player can be given by mistake or by malice: each shows its message in
// the element, nothing is thrown uncaught, and the page goes on answering.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { readFile, rm, writeFile } from 'node:fs/promises';
import { launchChromium, makeDemo, openPage, startServer } from './harness.mjs';

let demo, server, browser, page, errors;

before(async () => {
  demo = await makeDemo();
  const json = await readFile(demo.file('demo.json'), 'utf8');
  const binary = await readFile(demo.file('demo.dat'));
  const withField = (field, value) => json.replace(new RegExp(`"${field}": [^,\\n]+`), `"${field}": ${value}`);
  const binaryWith = (offset, write) => {
    const copy = Buffer.from(binary);
    write(copy, offset);
    return copy;
  };

  const files = {
    'truncated.json': json.slice(0, json.length / 2),
    'truncated.dat': binary.subarray(0, binary.length - 7),
    'header-only.dat': binary.subarray(0, 20),
    'version.json': withField('version', 2),
    'version.dat': binaryWith(4, (b, at) => b.writeUInt32LE(2, at)),
    'huge-length.json': withField('length', 1e12),
    'huge-length.dat': binaryWith(24, (b, at) => b.writeUInt32LE(0xffffffff, at)),
    'unsafe-length.json': withField('length', 1e20),
    'negative-length.json': withField('length', -4),
    'fractional-length.json': withField('length', 2.5),
    'nan-rate.json': withField('sample_rate', '"NaN"'),
    'nan-value.dat': binaryWith(32 + 16 * 100 + 4, (b, at) => b.writeFloatLE(Number.NaN, at)),
    'negative-value.json': json.replace(/\n {4}[^,\n]+,/, '\n    -0.5,'),
    'not-meter.json': JSON.stringify({ version: 2, channels: 2, sample_rate: 44100, samples_per_pixel: 512, bits: 8, length: 1, data: [0, 0, 0, 0] }),
    'image.json': await readFile(new URL('../../resources/logo.svg', import.meta.url)),
  };
  for (const [name, content] of Object.entries(files))
    await writeFile(demo.file(name), content);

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

const cases = [
  ['missing.json', 'missing (HTTP 404)'],
  ['truncated.json', 'not complete JSON'],
  ['truncated.dat', 'cut short or padded'],
  ['header-only.dat', 'inside their 32-byte header'],
  ['version.json', 'version 2; this player reads version 1'],
  ['version.dat', 'version 2; this player reads version 1'],
  ['huge-length.json', 'the data claim 1000000000000 entries, more than a day of audio'],
  ['unsafe-length.json', 'the number of entries 100000000000000000000 is not a count'],
  ['huge-length.dat', 'more than a day of audio'],
  ['negative-length.json', 'the number of entries -4 is not a count'],
  ['fractional-length.json', 'the number of entries 2.5 is not a count'],
  ['nan-rate.json', 'the sample rate NaN is not a rate of audio'],
  ['nan-value.dat', 'entry 100 holds NaN, which is no meter reading'],
  ['negative-value.json', 'entry 0 holds -0.5, which is no meter reading'],
  ['not-meter.json', 'their format is not "tolvaring-meter"'],
  ['image.json', 'not complete JSON'],
];

test('bad data show their message in the element, throw nothing and leave the page answering', async () => {
  for (const [name, message] of cases) {
    const shown = await page.evaluate(async (name) => {
      document.body.replaceChildren();
      const meter = document.createElement('tolvaring-meter');
      meter.style.width = '600px';
      // Drawn instead of refused shows as no message by the deadline.
      const failed = new Promise((resolve) => {
        meter.addEventListener('meter-error', resolve, { once: true });
        setTimeout(resolve, 10000);
      });
      meter.setAttribute('src', `/files/${name}`);
      document.body.append(meter);
      await failed;
      // Still answering: a frame is rendered after it.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const text = meter.shadowRoot.querySelector('.message');
      return { text: text.textContent, visible: text.getBoundingClientRect().height > 0, state: meter.dataset.state };
    }, name);
    assert.ok(shown.text.includes(message), `${name}: "${shown.text}" does not say "${message}"`);
    assert.ok(shown.visible, `${name}: the message is not shown`);
    assert.equal(shown.state, 'error', name);
  }

  // Data set directly, not fetched: the same words, nothing thrown.
  const direct = await page.evaluate(() => {
    const meter = document.querySelector('tolvaring-meter');
    meter.data = '{"format": "tolvaring-meter", "version": 1, "sample_rate": 48000, "tick_seconds": 0.011, "frames": 10, "length": 3, "data": [1, 2]}';
    return meter.shadowRoot.querySelector('.message').textContent;
  });
  assert.ok(direct.includes('the data hold 2 values where 3 entries need 12'), direct);

  assert.deepEqual(errors, []);
  assert.deepEqual(await page.evaluate(() => window.pageErrors), []);
});

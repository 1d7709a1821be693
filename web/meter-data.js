// Reading the meter's data that `tolvaring-render --format json|dat` writes:
// parsed once, checked once, into typed values that the drawing trusts.

export const FORMAT_VERSION = 1;

// Entries beyond a day of ticks are no audio anyone serves; refusing them keeps
// a hostile length from taking the page's memory.
export const MOST_ENTRIES = Math.ceil((24 * 3600) / 0.011);

const VALUES_PER_ENTRY = 4;
const MOST_VALUE = 4;
const BINARY_MAGIC = 'TLVM';
const BINARY_HEADER_SIZE = 32;

/** Why data cannot be drawn, in words for the page. */
export class MeterDataError extends Error {
  constructor(message) {
    super(message);
    this.name = 'MeterDataError';
  }
}

function fail(message) {
  throw new MeterDataError(message);
}

function checkHeader({ version, sampleRate, tickSeconds, frames, length }) {
  if (version !== FORMAT_VERSION)
    fail(`the data are of version ${String(version)}; this player reads version ${FORMAT_VERSION}`);
  if (!(Number.isFinite(sampleRate) && sampleRate > 0 && sampleRate <= 10_000_000))
    fail(`the sample rate ${String(sampleRate)} is not a rate of audio`);
  if (!(Number.isFinite(tickSeconds) && tickSeconds > 0 && tickSeconds <= 1))
    fail(`the tick period ${String(tickSeconds)} is not a period of the meter`);
  if (!(Number.isSafeInteger(frames) && frames >= 0))
    fail(`the length in frames ${String(frames)} is not a count`);
  if (!(Number.isSafeInteger(length) && length >= 0))
    fail(`the number of entries ${String(length)} is not a count`);
  if (length > MOST_ENTRIES)
    fail(`the data claim ${length} entries, more than a day of audio`);
}

/** Copies the values, refusing any that could not be a meter reading. */
function toValues(source, length) {
  const values = new Float32Array(length * VALUES_PER_ENTRY);
  for (let i = 0; i < values.length; ++i) {
    const value = source[i];
    // Negative sizes and NaN have no column. The meter's values are 0 to 1;
    // a little above is drawn clipped, as the window would, but no more, so
    // that every edge stays within the integers the drawing works in.
    if (typeof value !== 'number' || !(value >= 0 && value <= MOST_VALUE))
      fail(`entry ${Math.floor(i / VALUES_PER_ENTRY)} holds ${String(value)}, which is no meter reading`);
    values[i] = value;
  }
  return values;
}

function parseJson(text) {
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    fail(`the data are not complete JSON (${error.message})`);
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed))
    fail('the data are not the meter\'s data: no object of fields');
  if (parsed.format !== 'tolvaring-meter')
    fail('the data are not the meter\'s data: their format is not "tolvaring-meter"');

  const header = {
    version: parsed.version,
    sampleRate: parsed.sample_rate,
    tickSeconds: parsed.tick_seconds,
    frames: parsed.frames,
    length: parsed.length,
  };
  checkHeader(header);

  if (!Array.isArray(parsed.data) || parsed.data.length !== header.length * VALUES_PER_ENTRY)
    fail(`the data hold ${Array.isArray(parsed.data) ? parsed.data.length : 'no'} values where ${header.length} entries need ${header.length * VALUES_PER_ENTRY}`);

  return { ...header, values: toValues(parsed.data, header.length) };
}

function parseBinary(buffer) {
  if (buffer.byteLength < BINARY_HEADER_SIZE)
    fail(`the binary data end after ${buffer.byteLength} bytes, inside their ${BINARY_HEADER_SIZE}-byte header`);

  const view = new DataView(buffer);
  const header = {
    version: view.getUint32(4, true),
    sampleRate: view.getUint32(8, true),
    tickSeconds: view.getUint32(12, true) / 1e6,
    frames: Number(view.getBigUint64(16, true)),
    length: view.getUint32(24, true),
  };
  checkHeader(header);

  if (view.getUint32(28, true) !== VALUES_PER_ENTRY)
    fail(`the binary data hold ${view.getUint32(28, true)} values an entry where the meter has ${VALUES_PER_ENTRY}`);

  const expected = BINARY_HEADER_SIZE + header.length * VALUES_PER_ENTRY * 4;
  if (buffer.byteLength !== expected)
    fail(`the binary data are ${buffer.byteLength} bytes where ${header.length} entries take ${expected}: cut short or padded`);

  const floats = new Float32Array(header.length * VALUES_PER_ENTRY);
  for (let i = 0; i < floats.length; ++i)
    floats[i] = view.getFloat32(BINARY_HEADER_SIZE + 4 * i, true);

  return { ...header, values: toValues(floats, header.length) };
}

function startsWithMagic(bytes) {
  return bytes.length >= 4 && String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]) === BINARY_MAGIC;
}

/**
 * The meter's data from the JSON text, the binary form's bytes (an ArrayBuffer),
 * or an already parsed JSON object. Throws MeterDataError saying what is wrong.
 *
 * Returns { version, sampleRate, tickSeconds, frames, length, values }, values a
 * Float32Array of peak, low, mid, high for each entry.
 */
export function parseMeterData(input) {
  if (input instanceof ArrayBuffer) {
    const bytes = new Uint8Array(input);
    if (startsWithMagic(bytes))
      return parseBinary(input);
    return parseJson(new TextDecoder().decode(bytes));
  }
  if (typeof input === 'string')
    return parseJson(input);
  if (input !== null && typeof input === 'object')
    return parseJson(JSON.stringify(input));
  return fail('no data were given');
}

/** Fetches and parses the data at the URL, either form. */
export async function loadMeterData(url, { signal } = {}) {
  let response;
  try {
    response = await fetch(url, { signal });
  } catch (error) {
    if (error.name === 'AbortError')
      throw error;
    fail(`the data at ${url} cannot be fetched (${error.message})`);
  }
  if (!response.ok)
    fail(`the data at ${url} are missing (HTTP ${response.status})`);
  return parseMeterData(await response.arrayBuffer());
}

/**
 * How many ticks the window has taken at a moment of the audio: the ticks up to
 * the last whole sample frame before it, computed in the same doubles as the
 * render tool so that the two agree at every moment.
 */
export function ticksAt(data, seconds) {
  if (!(seconds > 0))
    return 0;
  const frame = Math.floor(seconds * data.sampleRate);
  const reached = frame / data.sampleRate;
  let ticks = Math.max(0, Math.floor(reached / data.tickSeconds) - 1);
  while ((ticks + 1) * data.tickSeconds <= reached)
    ++ticks;
  while (ticks > 0 && ticks * data.tickSeconds > reached)
    --ticks;
  return Math.min(ticks, data.length);
}

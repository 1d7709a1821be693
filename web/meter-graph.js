// The meter's scrolling graph, drawn as Tolvaring's window draws it: one column
// one pixel wide per tick, the newest at the right, its height the peak level
// times the graph's height, centred, and in colour modes 0 and 1 the low,
// middle and high shares stacked from the bottom up.
//
// The window paints with JUCE's software renderer, whose rectangle fills cover
// the pixels at a column's ends partly, in 256ths, and blend them in integer
// steps. Canvas 2D anti-aliases differently from one browser to the next, so
// the columns are rasterised here with the window's own arithmetic (32-bit
// float geometry, the same rounding and blends) into pixels that are put on
// the canvas as they are: the page shows the very pixels the window does.

// The editor keeps this many snapshots; a graph wider than that repeats them.
export const HISTORY_SIZE = 2048;

export const LEFT_PANEL_WIDTH = 100;
export const CONTROL_STRIP_WIDTH = 50;

const f = Math.fround;

// Columns below this peak are left empty rather than drawn as a sliver.
const MINIMUM_DRAWN_PEAK = f(0.0001);

// 0xRRGGBB, as the window's palette has them (all opaque).
const THEMES = {
  dark: { background: 0x12082a, level: 0xffffff, panel: 0x1a1030, panelEdge: 0x0a0820, themeOutline: 'rgba(96,96,96,0.85)' },
  light: { background: 0xffffff, level: 0x111111, panel: 0xffffff, panelEdge: 0xcccccc, themeOutline: 'rgba(196,196,196,0.85)' },
};

const BAND_COLOURS = [
  [0xffd600, 0xff8c00, 0xc0392b],
  [0x00ff88, 0x0088ff, 0xff00aa],
];

export const NUM_MODES = 3;

/** A colour as ImageData's pixels hold it on a little-endian machine: ABGR. */
function toPixel(rgb) {
  return (0xff000000 | ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff)) >>> 0;
}

function cssColour(rgb) {
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

/** JUCE's roundToInt: to the nearest integer, halves to the even one. */
function roundToInt(value) {
  const floor = Math.floor(value);
  const fraction = value - floor;
  if (fraction > 0.5)
    return floor + 1;
  if (fraction < 0.5)
    return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

/** Blends an opaque colour covering alpha / 256 of a pixel over it, as the renderer does. */
function blend(destination, colour, coverage, isLine) {
  // A single pixel scales the colour by its coverage; a line of them (columns
  // wider than a pixel, at a scale of 2 or more) first adds one to it.
  const multiplier = isLine ? coverage + 1 : coverage;
  const alpha = (multiplier * 255) >> 8;
  if (alpha >= 255)
    return colour;
  const remaining = 256 - alpha;
  const channel = (shift) => {
    const value = ((multiplier * ((colour >>> shift) & 0xff)) >> 8) + (((((destination >>> shift) & 0xff) * remaining) >> 8));
    return Math.min(255, value) << shift;
  };
  return (0xff000000 | channel(16) | channel(8) | channel(0)) >>> 0;
}

/**
 * Rasterises columns of one look (height, scale, mode, theme) into a column of
 * pixels, top to bottom.
 */
class ColumnPainter {
  constructor(height, scale, mode, dark) {
    this.height = height;
    this.scale = scale;
    this.rows = height * scale;
    this.mode = mode;
    this.theme = dark ? THEMES.dark : THEMES.light;
    this.background = toPixel(this.theme.background);
    this.level = toPixel(this.theme.level);
    this.bands = mode < 2 ? BAND_COLOURS[mode].map(toPixel) : null;
    this.column = new Uint32Array(this.rows);
  }

  /** The column for the entry at this index of the values, or the empty column for -1. */
  paint(values, entry) {
    const column = this.column;
    column.fill(this.background);
    if (entry < 0)
      return column;

    const peak = values[entry * 4];
    if (peak < MINIMUM_DRAWN_PEAK)
      return column;

    const height = this.height;
    const columnHeight = f(peak * height);
    const top = f(f(height - columnHeight) * 0.5);

    if (this.bands === null) {
      this.fill(top, columnHeight, this.level);
      return column;
    }

    const lowHeight = f(columnHeight * values[entry * 4 + 1]);
    const midHeight = f(columnHeight * values[entry * 4 + 2]);
    const highHeight = f(columnHeight * values[entry * 4 + 3]);
    const lowTop = f(f(columnHeight + top) - lowHeight);

    // Low sits on the column's foot, middle on low, and high hangs from the top.
    this.fill(lowTop, lowHeight, this.bands[0]);
    this.fill(f(lowTop - midHeight), midHeight, this.bands[1]);
    this.fill(top, highHeight, this.bands[2]);
    return column;
  }

  /** A rectangle one column wide from y, h high, in the graph's own pixels. */
  fill(y, h, colour) {
    let edgeTop, edgeBottom;
    if (this.scale === 1) {
      edgeTop = y;
      edgeBottom = f(y + h);
    } else {
      // Through the scale as the renderer transforms a rectangle: its corners
      // scaled, then back to a position and a size.
      const scaledTop = f(this.scale * y);
      const scaledBottom = f(this.scale * f(y + h));
      edgeTop = scaledTop;
      edgeBottom = f(scaledTop + f(scaledBottom - scaledTop));
    }

    const top = roundToInt(f(256 * edgeTop));
    const bottom = roundToInt(f(256 * edgeBottom));
    let topCoverage, bottomCoverage = 0, totalTop, fullTop, fullBottom, totalBottom;

    if ((top >> 8) === (bottom >> 8)) {
      topCoverage = bottom - top;
      totalTop = top >> 8;
      fullTop = fullBottom = totalBottom = totalTop + 1;
    } else {
      if ((top & 255) === 0) {
        topCoverage = 0;
        fullTop = totalTop = top >> 8;
      } else {
        topCoverage = 255 - (top & 255);
        totalTop = top >> 8;
        fullTop = totalTop + 1;
      }
      bottomCoverage = bottom & 255;
      fullBottom = bottom >> 8;
      totalBottom = fullBottom + (bottomCoverage !== 0 ? 1 : 0);
    }

    const rows = this.rows;
    if (!(totalBottom > 0 && totalTop < rows))
      return;

    const column = this.column;
    const isLine = this.scale > 1;
    if (topCoverage !== 0 && totalTop >= 0)
      column[totalTop] = blend(column[totalTop], colour, topCoverage, isLine);
    const start = Math.max(0, fullTop), end = Math.min(fullBottom, rows);
    if (end > start)
      column.fill(colour, start, end);
    if (bottomCoverage !== 0 && fullBottom < rows)
      column[fullBottom] = blend(column[fullBottom], colour, bottomCoverage, isLine);
  }
}

/**
 * The graph of one canvas: keeps a picture with one column per history slot, so
 * that a new tick draws one column and moving on a frame copies the picture in
 * at most a few runs, as the window does.
 */
export class MeterGraph {
  constructor() {
    this.picture = null;
    this.look = null;
    this.newestTick = 0;
  }

  /**
   * Draws the graph for the window showing `ticks` entries of the data, into the
   * context at column `left`, `width` columns wide and `height` high, all in
   * the window's pixels; the context's canvas is `scale` times as large.
   */
  draw(context, data, { left, width, height, scale, mode, dark, ticks }) {
    const numColumns = width;
    if (numColumns < 1 || height < 1)
      return;

    const slots = Math.min(numColumns, HISTORY_SIZE);
    const lookKey = `${slots}/${height}/${scale}/${mode}/${dark}`;
    if (this.look !== lookKey || this.data !== data) {
      this.picture = this.makePicture(slots, height, scale);
      this.painter = new ColumnPainter(height, scale, mode, dark);
      this.look = lookKey;
      this.data = data;
      this.redrawSlots(ticks - slots, ticks, true);
    } else if (ticks < this.newestTick || ticks - this.newestTick >= slots) {
      this.redrawSlots(ticks - slots, ticks, true);
    } else if (ticks > this.newestTick) {
      this.redrawSlots(this.newestTick, ticks, false);
    }
    this.newestTick = ticks;

    // Column i shows slot (ticks - numColumns + i) of the ring: runs of
    // consecutive slots, each ending at the ring's end or the graph's.
    const { canvas } = this.picture;
    context.imageSmoothingEnabled = false;
    for (let column = 0; column < numColumns;) {
      const slot = (((ticks - numColumns + column) % slots) + slots) % slots;
      const run = Math.min(slots - slot, numColumns - column);
      context.drawImage(canvas, slot * scale, 0, run * scale, height * scale,
        (left + column) * scale, 0, run * scale, height * scale);
      column += run;
    }
  }

  makePicture(slots, height, scale) {
    const canvas = typeof OffscreenCanvas === 'function'
      ? new OffscreenCanvas(slots * scale, height * scale)
      : Object.assign(document.createElement('canvas'), { width: slots * scale, height: height * scale });
    const context = canvas.getContext('2d', { alpha: false });
    // One column's pixels, put for each new tick: putting a small image costs
    // what it holds, where a dirty part of a picture-sized one can cost the whole.
    const column = context.createImageData(scale, height * scale);
    return { canvas, context, column, columnPixels: new Uint32Array(column.data.buffer), slots, scale };
  }

  /** Redraws the slots of ticks first to end - 1; with `all`, every slot, empty where no tick is yet. */
  redrawSlots(first, end, all) {
    const { slots, scale, context } = this.picture;
    const values = this.data.values;

    if (!all) {
      const { column: image, columnPixels } = this.picture;
      for (let tick = first; tick < end; ++tick) {
        const column = this.painter.paint(values, tick);
        for (let row = 0, at = 0; row < column.length; ++row, at += scale)
          columnPixels.fill(column[row], at, at + scale);
        context.putImageData(image, (tick % slots) * scale, 0);
      }
      return;
    }

    // Every slot: built in one image, put once.
    const image = context.createImageData(slots * scale, this.painter.rows);
    const pixels = new Uint32Array(image.data.buffer);
    const stride = slots * scale;
    for (let tick = first; tick < end; ++tick) {
      const slot = ((tick % slots) + slots) % slots;
      const column = this.painter.paint(values, tick >= 0 ? tick : -1);
      for (let row = 0, at = slot * scale; row < column.length; ++row, at += stride)
        pixels.fill(column[row], at, at + scale);
    }
    context.putImageData(image, 0, 0);
  }

  /** The tick whose column is at this column of the graph, or -1 for an empty one. */
  tickAtColumn(column, width) {
    const slots = Math.min(width, HISTORY_SIZE);
    const age = (width - 1 - column) % slots;
    const tick = this.newestTick - 1 - age;
    return tick >= 0 ? tick : -1;
  }
}

//==============================================================================
// The panels either side of the graph, drawn with the canvas's own shapes: the
// window's logo panel and control strip, for a page that shows the whole meter.

/** The centres of the controls on the strip, as the window places them. */
export function controlCentres(height) {
  const c0 = Math.trunc(height / 8);
  const step = Math.trunc((Math.trunc((height * 45) / 100) - c0) / 2);
  return {
    modes: [c0, c0 + step, c0 + 2 * step],
    theme: Math.trunc((height * 65) / 100),
    info: height - 18,
  };
}

export function drawPanels(context, { width, height, scale, mode, dark, logo }) {
  const theme = dark ? THEMES.dark : THEMES.light;
  context.save();
  context.scale(scale, scale);
  context.fillStyle = cssColour(theme.panel);
  context.fillRect(0, 0, LEFT_PANEL_WIDTH, height);
  context.fillRect(width - CONTROL_STRIP_WIDTH, 0, CONTROL_STRIP_WIDTH, height);
  context.fillStyle = cssColour(theme.panelEdge);
  context.fillRect(LEFT_PANEL_WIDTH - 1, 0, 1, height);
  context.fillRect(width - CONTROL_STRIP_WIDTH, 0, 1, height);

  // The logo fits a square box in the panel's middle, its proportions kept.
  const size = Math.min(Math.trunc((height * 70) / 100), 80);
  if (logo && size > 0 && logo.naturalWidth > 0 && logo.naturalHeight > 0) {
    const fit = size / Math.max(logo.naturalWidth, logo.naturalHeight);
    const w = logo.naturalWidth * fit, h = logo.naturalHeight * fit;
    context.drawImage(logo, (LEFT_PANEL_WIDTH - w) / 2, (height - h) / 2, w, h);
  }

  const centres = controlCentres(height);
  const x = width - 25;
  const modeColours = ['255,214,0', '0,255,136', '255,255,255'];
  centres.modes.forEach((y, k) => {
    context.beginPath();
    context.arc(x, y, 7, 0, 2 * Math.PI);
    context.fillStyle = `rgba(${modeColours[k]},${k === mode ? 1 : 0x47 / 255})`;
    context.fill();
    if (k === mode) {
      context.beginPath();
      context.arc(x, y, 6, 0, 2 * Math.PI);
      context.strokeStyle = 'rgba(255,255,255,0.7)';
      context.lineWidth = 1.5;
      context.stroke();
    }
  });

  context.fillStyle = 'rgba(255,255,255,0.267)';
  context.fillRect(width - 42, Math.trunc((height * 52) / 100), 34, 1);

  context.beginPath();
  context.arc(x, centres.theme, 9, 0, Math.PI);
  context.fillStyle = '#111111';
  context.fill();
  context.beginPath();
  context.arc(x, centres.theme, 9, Math.PI, 2 * Math.PI);
  context.fillStyle = '#ffffff';
  context.fill();
  context.beginPath();
  context.arc(x, centres.theme, 8.5, 0, 2 * Math.PI);
  context.strokeStyle = theme.themeOutline;
  context.lineWidth = 1.5;
  context.stroke();

  context.beginPath();
  context.arc(x, centres.info, 9, 0, 2 * Math.PI);
  context.strokeStyle = '#aaaaaa';
  context.lineWidth = 1.2;
  context.stroke();
  context.fillStyle = '#aaaaaa';
  context.font = 'bold 11px sans-serif';
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  context.fillText('i', x, centres.info);
  context.restore();
}

/** The control a click at (x, y) of the window hits, as the window tests them. */
export function controlAt(x, y, width, height) {
  const centres = controlCentres(height);
  const dx = width - x - 25;
  const hits = (cy) => Math.trunc(Math.hypot(dx, cy - y)) <= 12;
  for (let k = 0; k < centres.modes.length; ++k)
    if (hits(centres.modes[k]))
      return { mode: k };
  if (hits(centres.theme))
    return { theme: true };
  return null;
}

// <tolvaring-meter>: Tolvaring's meter on a web page. Given the meter's data
// (written by `tolvaring-render --format json|dat`) and an <audio> element, it
// draws the window's graph at the audio's current time, scrolling as it plays.
//
//   <audio id="song" src="song.ogg" controls></audio>
//   <tolvaring-meter src="song.json" audio="song" mode="0" theme="dark"></tolvaring-meter>
//
// Attributes: src (the data's URL), audio (the id of the <audio> element),
// mode (0 warm bands, 1 cool bands, 2 level alone), theme (dark or light),
// panels (present: the logo panel and control strip either side, as in the
// window), logo (the URL of a picture for the left panel, such as the
// repository's resources/logo.svg), time (seconds: with no audio element, the
// moment to show).
// The element is as wide and high as the page makes it (200 pixels high
// unless styled); a click on a column seeks the audio to that column's time.

import { loadMeterData, parseMeterData, ticksAt, MeterDataError } from './meter-data.js';
import { MeterGraph, LEFT_PANEL_WIDTH, CONTROL_STRIP_WIDTH, NUM_MODES, drawPanels, controlAt } from './meter-graph.js';

export { parseMeterData, loadMeterData, ticksAt, MeterDataError };

const template = `
<style>
  :host { display: block; position: relative; height: 200px; overflow: hidden; }
  canvas { display: block; position: absolute; left: 0; top: 0; }
  .message { display: none; box-sizing: border-box; height: 100%; margin: 0; padding: 1em;
             font: 14px/1.4 sans-serif; color: #aaa; background: #12082a; overflow: auto; }
  :host([data-state="error"]) .message { display: block; }
  :host([data-state="error"]) canvas { display: none; }
</style>
<canvas part="canvas"></canvas>
<p class="message" role="alert" part="message"></p>`;

export class TolvaringMeter extends HTMLElement {
  static get observedAttributes() {
    return ['src', 'audio', 'mode', 'theme', 'panels', 'time', 'logo'];
  }

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = template;
    this.canvas = root.querySelector('canvas');
    this.messageElement = root.querySelector('.message');
    this.context = this.canvas.getContext('2d', { alpha: false });
    this.graph = new MeterGraph();
    this.meterData = null;
    this.audioElement = null;
    this.loading = null;
    this.frameRequest = 0;
    this.drawCount = 0;
    this.newestTick = 0;
    this.errorMessage = '';

    this.onAudioEvent = () => this.redrawAndFollow();
    this.onFrame = () => {
      this.frameRequest = 0;
      this.redrawAndFollow();
    };
    this.resizeObserver = new ResizeObserver(() => this.draw());
    this.canvas.addEventListener('click', (event) => this.onClick(event));
  }

  connectedCallback() {
    this.resizeObserver.observe(this);
    this.attachAudio();
    this.draw();
  }

  disconnectedCallback() {
    this.resizeObserver.disconnect();
    this.detachAudio();
    this.loading?.abort();
  }

  attributeChangedCallback(name, oldValue, newValue) {
    if (oldValue === newValue)
      return;
    if (name === 'src')
      this.load(newValue);
    else if (name === 'logo')
      this.loadLogo(newValue);
    else if (name === 'audio')
      this.attachAudio();
    else
      this.draw();
  }

  //==============================================================================
  /** The parsed data, or null. Setting it takes the JSON text, the binary form's bytes or a parsed object. */
  get data() {
    return this.meterData;
  }

  set data(input) {
    this.loading?.abort();
    try {
      this.meterData = input === null ? null : parseMeterData(input);
      this.errorMessage = '';
    } catch (error) {
      this.showError(error);
      return;
    }
    this.draw();
  }

  get mode() {
    const mode = Number.parseInt(this.getAttribute('mode') ?? '0', 10);
    return mode >= 0 && mode < NUM_MODES ? mode : 0;
  }

  set mode(value) {
    this.setAttribute('mode', String(value));
  }

  get theme() {
    return this.getAttribute('theme') === 'light' ? 'light' : 'dark';
  }

  set theme(value) {
    this.setAttribute('theme', value);
  }

  /** The audio element followed: set directly, or by id through the audio attribute. */
  get audio() {
    return this.audioElement;
  }

  set audio(element) {
    this.detachAudio();
    this.explicitAudio = element;
    this.attachAudio();
  }

  /** The moment shown: the audio's current time, or the time attribute without audio. */
  get currentTime() {
    if (this.audioElement)
      return this.audioElement.currentTime;
    const time = Number.parseFloat(this.getAttribute('time') ?? '');
    return Number.isFinite(time) ? time : (this.meterData ? this.meterData.frames / this.meterData.sampleRate : 0);
  }

  //==============================================================================
  async load(url) {
    this.loading?.abort();
    if (!url)
      return;
    const loading = new AbortController();
    this.loading = loading;
    this.dataset.state = 'loading';
    try {
      const data = await loadMeterData(url, { signal: loading.signal });
      if (this.loading !== loading)
        return;
      this.meterData = data;
      this.errorMessage = '';
      this.draw();
      this.dispatchEvent(new Event('load'));
    } catch (error) {
      if (error.name !== 'AbortError' && this.loading === loading)
        this.showError(error);
    }
  }

  /** The picture for the left panel; one that cannot be loaded is simply not drawn, as in the window. */
  loadLogo(url) {
    this.logo = null;
    if (!url) {
      this.draw();
      return;
    }
    const image = new Image();
    image.addEventListener('load', () => {
      if (this.getAttribute('logo') === url) {
        this.logo = image;
        this.draw();
      }
    });
    image.src = url;
  }

  showError(error) {
    this.meterData = null;
    this.errorMessage = error instanceof MeterDataError ? error.message : `the meter cannot be drawn: ${error.message}`;
    this.messageElement.textContent = `Tolvaring: ${this.errorMessage}`;
    this.dataset.state = 'error';
    this.dispatchEvent(new CustomEvent('meter-error', { detail: this.errorMessage }));
  }

  attachAudio() {
    const id = this.getAttribute('audio');
    const element = this.explicitAudio ?? (id && this.isConnected ? this.getRootNode().getElementById?.(id) : null) ?? null;
    if (element === this.audioElement)
      return;
    this.detachAudio();
    this.audioElement = element;
    if (element) {
      for (const type of ['play', 'playing', 'pause', 'seeking', 'seeked', 'timeupdate', 'loadedmetadata', 'ended'])
        element.addEventListener(type, this.onAudioEvent);
    }
    this.draw();
  }

  detachAudio() {
    if (!this.audioElement)
      return;
    for (const type of ['play', 'playing', 'pause', 'seeking', 'seeked', 'timeupdate', 'loadedmetadata', 'ended'])
      this.audioElement.removeEventListener(type, this.onAudioEvent);
    this.audioElement = null;
  }

  redrawAndFollow() {
    this.draw();
    const audio = this.audioElement;
    if (audio && !audio.paused && !audio.ended && this.frameRequest === 0)
      this.frameRequest = requestAnimationFrame(this.onFrame);
  }

  //==============================================================================
  /** Draws the graph for the current moment, at once. */
  draw() {
    if (!this.isConnected || !this.meterData)
      return;
    try {
      this.drawNow();
    } catch (error) {
      this.showError(error);
    }
  }

  drawNow() {
    const data = this.meterData;
    const width = Math.max(0, Math.round(this.clientWidth));
    const height = Math.max(0, Math.round(this.clientHeight));
    // The graph's columns are whole physical pixels at whole scales; between
    // them the nearest whole scale is drawn and the browser scales the rest.
    const scale = Math.max(1, Math.min(4, Math.round(window.devicePixelRatio || 1)));

    if (this.canvas.width !== width * scale || this.canvas.height !== height * scale) {
      this.canvas.width = width * scale;
      this.canvas.height = height * scale;
    }
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;

    const panels = this.hasAttribute('panels');
    const left = panels ? LEFT_PANEL_WIDTH : 0;
    const graphWidth = panels ? width - LEFT_PANEL_WIDTH - CONTROL_STRIP_WIDTH : width;
    const ticks = ticksAt(data, this.currentTime);
    const look = { left, width: graphWidth, height, scale, mode: this.mode, dark: this.theme === 'dark', ticks };

    if (panels)
      drawPanels(this.context, { width, height, scale, mode: look.mode, dark: look.dark, logo: this.logo });
    this.graph.draw(this.context, data, look);

    this.newestTick = ticks;
    this.drawCount += 1;
    this.dataset.state = 'drawn';
  }

  onClick(event) {
    const data = this.meterData;
    if (!data)
      return;
    const bounds = this.canvas.getBoundingClientRect();
    const x = Math.floor(event.clientX - bounds.left), y = Math.floor(event.clientY - bounds.top);
    const width = Math.round(this.clientWidth), height = Math.round(this.clientHeight);
    const panels = this.hasAttribute('panels');

    if (panels && x >= width - CONTROL_STRIP_WIDTH) {
      const control = controlAt(x, y, width, height);
      if (control?.mode !== undefined)
        this.mode = control.mode;
      else if (control?.theme)
        this.theme = this.theme === 'dark' ? 'light' : 'dark';
      return;
    }

    const left = panels ? LEFT_PANEL_WIDTH : 0;
    const graphWidth = panels ? width - LEFT_PANEL_WIDTH - CONTROL_STRIP_WIDTH : width;
    const column = x - left;
    if (column < 0 || column >= graphWidth)
      return;

    // The column's snapshot was taken at the end of its tick: seeking there
    // makes it the newest.
    const tick = this.graph.tickAtColumn(column, graphWidth);
    if (tick < 0)
      return;
    let seconds = (tick + 1) * data.tickSeconds;
    // The moment's frame is whole: past a rounding down, the next frame's moment.
    for (let step = 0; step < 4 && ticksAt(data, seconds) < tick + 1; ++step)
      seconds += 1 / data.sampleRate;
    if (this.audioElement)
      this.audioElement.currentTime = seconds;
    else
      this.setAttribute('time', String(seconds));
    this.dispatchEvent(new CustomEvent('meter-seek', { detail: seconds }));
  }
}

if (!customElements.get('tolvaring-meter'))
  customElements.define('tolvaring-meter', TolvaringMeter);

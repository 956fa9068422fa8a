// view: a segment's waveform drawn large, over a part of it that zooms
// down to single samples, with a time ruler in seconds and samples, the
// playhead and the part selected to play.
//
//   const view = makeWaveView(canvas, sampleRate)
//   view.show(samples)        Uint8Array: the sound, shown whole
//   view.zoom(factor, at)     the part shown factor times narrower (wider
//                             under 1), about the sample at (else its middle)
//   view.pan(by)              the part moved by samples (clamped)
//   view.fit()                the whole sound again
//   view.sampleAt(x)          the sample under a CSS pixel from the left
//   view.playhead = n         a sample, or null; view.selection = [a, b] or null
//   view.part                 {start, span}: the samples shown (set: shown so,
//                             as far as the sound goes)
//   view.draw()

const kLeast = 16;  // samples shown, at the closest
const kRulerHeight = 22;  // CSS pixels, under the waveform

// The step between the ruler's ticks, in samples: 1, 2 or 5 times a power
// of ten, about every 90 pixels.
function tickStep(span, width) {
  const rough = (span * 90) / Math.max(1, width);
  const power = 10 ** Math.floor(Math.log10(Math.max(1, rough)));
  return [1, 2, 5, 10].map((k) => k * power).find((step) => step >= rough) || power * 10;
}

export function makeWaveView(canvas, sampleRate) {
  let samples = new Uint8Array(0);
  let shown = 0;  // which sound, counted by show()
  let start = 0;
  let span = 1;
  // The wave, its selection and its ruler as last drawn, and what they
  // were drawn for: a playhead that moves draws over them, not them anew.
  const layer = document.createElement("canvas");
  let layerFor = "";
  const view = {
    playhead: null,
    selection: null,
    get part() {
      return {start, span};
    },
    set part(part) {
      span = Math.max(1, Math.min(Math.max(kLeast, part.span), samples.length));
      start = part.start;
      clamp();
      view.draw();
    },
    show(sound) {
      samples = sound;
      shown += 1;
      view.fit();
    },
    fit() {
      start = 0;
      span = Math.max(1, samples.length);
      view.draw();
    },
    zoom(factor, at = start + span / 2) {
      const wanted = Math.min(Math.max(1, samples.length), Math.max(kLeast, span / factor));
      const share = span ? (at - start) / span : 0.5;
      span = wanted;
      start = at - share * span;
      clamp();
      view.draw();
    },
    pan(by) {
      start += by;
      clamp();
      view.draw();
    },
    sampleAt(x) {
      const width = canvas.clientWidth || 1;
      return Math.max(0, Math.min(samples.length, Math.round(start + (x / width) * span)));
    },
    draw,
  };

  function clamp() {
    start = Math.max(0, Math.min(start, samples.length - span));
  }

  function draw() {
    const ratio = Math.max(1, Math.min(4, window.devicePixelRatio || 1));
    const width = Math.round((canvas.clientWidth || 600) * ratio);
    const height = Math.round((canvas.clientHeight || 180) * ratio);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const color = getComputedStyle(canvas).color;
    const wave = height - kRulerHeight * ratio;
    const xOf = (n) => ((n - start) / span) * width;
    const key = [shown, start, span, width, height, color, view.selection].join();
    if (key !== layerFor) {
      drawLayer({width, height, ratio, color, wave, xOf});
      layerFor = key;
    }
    const context = canvas.getContext("2d");
    context.clearRect(0, 0, width, height);
    context.drawImage(layer, 0, 0);
    if (view.playhead !== null && view.playhead >= start && view.playhead <= start + span) {
      context.fillStyle = "#e5534b";
      context.fillRect(Math.round(xOf(view.playhead)), 0, Math.max(2, ratio * 2), wave);
    }
  }

  function drawLayer({width, height, ratio, color, wave, xOf}) {
    layer.width = width;
    layer.height = height;
    const context = layer.getContext("2d");
    const middle = wave / 2;
    const yOf = (value) => middle - ((value - 128) / 128) * middle;
    if (view.selection) {
      const [a, b] = view.selection;
      context.fillStyle = "rgba(128, 128, 128, 0.3)";
      context.fillRect(xOf(a), 0, Math.max(1, xOf(b) - xOf(a)), wave);
    }
    context.fillStyle = context.strokeStyle = color;
    const perColumn = span / width;
    if (perColumn > 1) {
      // Each column from the lowest to the highest sample it holds, and the
      // last one before it, so that the line runs on from column to column
      // where a column holds a sample or two.
      for (let x = 0; x < width; ++x) {
        const from = Math.floor(start + x * perColumn);
        const to = Math.min(samples.length, Math.max(from + 1, Math.floor(start + (x + 1) * perColumn)));
        let low = 255;
        let high = 0;
        for (let k = Math.max(0, from - 1); k < to; ++k) {
          if (samples[k] < low) low = samples[k];
          if (samples[k] > high) high = samples[k];
        }
        if (from >= to) continue;
        const top = Math.floor(yOf(high));
        context.fillRect(x, top, 1, Math.max(ratio, Math.ceil(yOf(low)) - top));
      }
    } else {
      // Close enough to see each sample: a line through them, a dot each.
      context.lineWidth = ratio;
      context.beginPath();
      const first = Math.max(0, Math.floor(start));
      const last = Math.min(samples.length - 1, Math.ceil(start + span));
      for (let k = first; k <= last; ++k) {
        const x = xOf(k + 0.5);
        if (k === first) context.moveTo(x, yOf(samples[k]));
        else context.lineTo(x, yOf(samples[k]));
      }
      context.stroke();
      const dot = Math.max(2, 2 * ratio);
      for (let k = first; k <= last; ++k) {
        context.fillRect(xOf(k + 0.5) - dot / 2, yOf(samples[k]) - dot / 2, dot, dot);
      }
    }
    // The ruler: ticks in samples, each labelled in seconds and samples.
    context.fillStyle = color;
    context.font = `${11 * ratio}px system-ui, sans-serif`;
    context.textBaseline = "top";
    const step = tickStep(span, width / ratio);
    for (let n = Math.ceil(start / step) * step; n <= start + span; n += step) {
      const x = Math.round(xOf(n));
      context.fillRect(x, wave, ratio, 5 * ratio);
      context.fillText(`${(n / sampleRate).toFixed(step < sampleRate / 1000 ? 4 : 3)} s · ${n}`,
                       x + 3 * ratio, wave + 6 * ratio);
    }
  }

  return view;
}

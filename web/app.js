// The page: a view over pcmtools. It opens the bank the user picks or drops,
// lists its segments, draws each waveform as its row comes into view, plays
// a segment and saves files.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const kPictureWidth = 240;
  const kPictureHeight = 40;

  let bank = null;
  let busy = false;
  let audio = null;    // the AudioContext, made on the first play
  let playing = null;  // {source, button}

  function say(text) {
    $("message").textContent = text;
  }

  function showProgress(label, done, total) {
    $("progress-row").hidden = false;
    $("progress-label").textContent = label;
    $("progress").value = total > 0 ? done / total : 1;
  }

  function hideProgress() {
    $("progress-row").hidden = true;
  }

  function setBusy(state) {
    busy = state;
    for (const button of document.querySelectorAll("#bank .actions button")) {
      button.disabled = state;
    }
  }

  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function seconds(samples) {
    return (samples / pcmtools.sampleRate).toFixed(3);
  }

  async function open(file) {
    if (busy) return;
    stop();
    bank = null;
    $("bank").hidden = true;
    say("");
    if (file.size === 0) {
      say(`${file.name} is empty: there are no sounds in it.`);
      return;
    }
    setBusy(true);
    try {
      const opened = await pcmtools.openBank(file, {
        onProgress: (done, total) => showProgress(`Reading ${file.name}`, done, total),
      });
      hideProgress();
      show(opened);
    } catch (error) {
      hideProgress();
      say(error.message);
    } finally {
      setBusy(false);
    }
  }

  function show(opened) {
    bank = opened;
    const listed = bank.segments.length - bank.files.length;
    if (bank.segments.length === 0) {
      $("summary").textContent = `${bank.name}: no segments`;
      say(`${bank.name} holds no end marker, so it has no segments and no numbered files.` +
          " The whole stream can still be saved as Vorlaken_PCM.wav.");
    } else {
      const count = (n, what) => `${n} ${what}${n === 1 ? "" : "s"}`;
      $("summary").textContent =
        `${bank.name}: ${count(bank.segments.length, "segment")}, ${count(bank.files.length, "file")}` +
        (listed ? ` (${count(listed, "listed segment")} not written)` : "");
    }
    const folders = typeof window.showDirectoryPicker === "function";
    $("save-all").textContent = folders ? "Save all files into a folder…" : "Save all files as one zip";
    $("save-all").hidden = bank.files.length === 0;
    $("save-zip").hidden = !folders || bank.files.length === 0;
    fillRows();
    $("bank").hidden = false;
  }

  // Rows are made at once; their pictures only as they scroll into view.
  const pictures = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      pictures.unobserve(entry.target);
      draw(entry.target);
    }
  }, {rootMargin: "200px"});

  function fillRows() {
    pictures.disconnect();
    const body = $("segments").tBodies[0];
    body.replaceChildren();
    const rows = document.createDocumentFragment();
    for (const segment of bank.segments) {
      const row = document.createElement("tr");
      const label = segment.name || `segment ${segment.segment} (skipped)`;
      const cell = (text, className) => {
        const td = document.createElement("td");
        td.textContent = text;
        if (className) td.className = className;
        row.append(td);
        return td;
      };
      cell(segment.name || "skipped", segment.name ? "name" : "name skipped");
      cell(String(segment.segment), "number").dataset.label = "Segment";
      cell(String(segment.samples), "number").dataset.label = "Samples";
      cell(seconds(segment.samples), "number").dataset.label = "Seconds";
      const canvas = document.createElement("canvas");
      canvas.width = kPictureWidth;
      canvas.height = kPictureHeight;
      canvas.setAttribute("role", "img");
      canvas.setAttribute("aria-label", `Waveform of ${label}`);
      canvas.dataset.segment = String(segment.segment);
      cell("", "picture").append(canvas);
      const controls = cell("", "controls");
      const play = document.createElement("button");
      play.type = "button";
      play.textContent = "Play";
      play.setAttribute("aria-label", `Play ${label}`);
      play.addEventListener("click", () => toggle(segment, play, label));
      controls.append(play);
      if (segment.name) {
        const save = document.createElement("button");
        save.type = "button";
        save.textContent = "Save";
        save.setAttribute("aria-label", `Save ${segment.name}`);
        save.addEventListener("click", () => saveOne(segment.name));
        controls.append(save);
      }
      rows.append(row);
      pictures.observe(canvas);
    }
    body.append(rows);
  }

  async function draw(canvas) {
    const shown = bank;
    let low, high;
    try {
      ({low, high} = await shown.envelope(Number(canvas.dataset.segment), canvas.width));
    } catch (error) {
      if (shown === bank) say(error.message);
      return;
    }
    if (shown !== bank) return;
    const context = canvas.getContext("2d");
    const middle = canvas.height / 2;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = getComputedStyle(canvas).color;
    for (let x = 0; x < canvas.width; ++x) {
      // Silence is a line one pixel high.
      const top = Math.floor(middle - high[x] * middle);
      const bottom = Math.max(top + 1, Math.ceil(middle - low[x] * middle));
      context.fillRect(x, top, 1, bottom - top);
    }
    canvas.dataset.drawn = "1";
  }

  function stop() {
    if (!playing) return;
    const {source, button, label} = playing;
    playing = null;
    source.onended = null;
    source.stop();
    button.textContent = "Play";
    button.setAttribute("aria-label", `Play ${label}`);
  }

  async function toggle(segment, button, label) {
    const again = playing && playing.button === button;
    stop();
    if (again) return;
    try {
      audio = audio || new AudioContext();
      const wav = await bank.segmentWav(segment.segment);
      const sound = await audio.decodeAudioData(wav.buffer);
      const source = audio.createBufferSource();
      source.buffer = sound;
      source.connect(audio.destination);
      source.onended = () => stop();
      playing = {source, button, label};
      button.textContent = "Stop";
      button.setAttribute("aria-label", `Stop ${label}`);
      source.start();
    } catch (error) {
      say(error.message);
    }
  }

  async function task(label, work) {
    if (busy) return;
    setBusy(true);
    say("");
    try {
      await work((done, total) => showProgress(label, done, total));
    } catch (error) {
      if (error.name !== "AbortError") say(error.message);
    } finally {
      hideProgress();
      setBusy(false);
    }
  }

  async function saveOne(name) {
    try {
      download(new Blob([await bank.extract(name)], {type: "audio/wav"}), name);
    } catch (error) {
      say(error.message);
    }
  }

  function saveZip() {
    return task("Saving the files into a zip", async (onProgress) => {
      download(await bank.zip({onProgress}), bank.name.replace(/\.[^.]*$/, "") + ".zip");
    });
  }

  function saveAll() {
    if (typeof window.showDirectoryPicker !== "function") return saveZip();
    return task("Saving the files", async (onProgress) => {
      bank.check();  // before asking for a folder
      const folder = await window.showDirectoryPicker({mode: "readwrite"});
      await bank.saveToFolder(folder, {onProgress});
      say(`Saved ${bank.files.length} files into ${folder.name}.`);
    });
  }

  function saveConvert() {
    return task("Saving Vorlaken_PCM.wav", async () => {
      download(await bank.convert(), "Vorlaken_PCM.wav");
    });
  }

  $("pick").addEventListener("change", (event) => {
    const [file] = event.target.files;
    if (file) open(file);
  });
  $("save-all").addEventListener("click", saveAll);
  $("save-zip").addEventListener("click", saveZip);
  $("save-convert").addEventListener("click", saveConvert);

  // Dropping anywhere on the page opens the file; the browser would
  // otherwise open it itself.
  for (const name of ["dragenter", "dragover"]) {
    document.addEventListener(name, (event) => {
      event.preventDefault();
      $("drop").classList.add("over");
    });
  }
  document.addEventListener("dragleave", () => $("drop").classList.remove("over"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    $("drop").classList.remove("over");
    const [file] = event.dataTransfer.files;
    if (file) open(file);
  });
})();

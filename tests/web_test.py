#!/usr/bin/env python3
"""Browser tests of pcmtools.html from file://, the same checks in each
browser engine (Chromium, Firefox, WebKit; see tools/browser.py).

Every bank is also run through the real pcmextract, pcmconvert and pcmbank;
what the page lists, extracts, converts, zips, downloads and writes back
must be their console's names and their files, byte for byte. Skipped,
saying why, where the page is not built or the engine cannot be driven.

    web_test.py --bin DIR --page build/web/pcmtools.html --engine chromium|firefox|webkit
                [--screenshot PNG] [TestClass ...]
"""

import argparse
import base64
import hashlib
import io
import json
import os
import pathlib
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import bank_test  # noqa: E402
import browser  # noqa: E402
import e2e_test as e2e  # noqa: E402
from support import programs  # noqa: E402
from support.wavfiles import wav_file  # noqa: E402
import makebank  # noqa: E402
from e2e_test import CONVERT_OUTPUT, bank  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE = None
SCREENSHOT = None
UPDATE_PICTURE = False
ENGINE = "chromium"

# What the tests' page scripts share: their arguments, a SHA-256 in hex and
# the bank picked.
PRELUDE = """
const args = Array.from(arguments);
const hex = async (bytes) => Array.from(new Uint8Array(
    await crypto.subtle.digest("SHA-256", bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
const picked = () => window.picked || document.getElementById("pick").files[0];
const base64 = async (blob) => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = "";
  for (let at = 0; at < bytes.length; at += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  }
  return btoa(text);
};
"""

# Where an engine's driver cannot choose the downloads folder (WebKit's), the
# page's downloads are kept in the page instead: the link it clicks names
# the file and leads to its Blob.
CAPTURE = """
if (!window.captured) {
  window.captured = {};
  const blobs = new Map();
  const made = URL.createObjectURL;
  URL.createObjectURL = (blob) => { const url = made(blob); blobs.set(url, blob); return url; };
  HTMLAnchorElement.prototype.click = function () {
    if (this.download && blobs.has(this.href)) window.captured[this.download] = blobs.get(this.href);
  };
}
return null;
"""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def announced(console):
    return [line[len("Writing to "):] for line in console.splitlines()
            if line.startswith("Writing to ")]


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if PAGE is None or not PAGE.exists():
            raise unittest.SkipTest(f"the page is not built ({PAGE}): cmake --workflow --preset web")
        why = browser.missing(ENGINE)
        if why:
            raise unittest.SkipTest(why)
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="pcmtools-web-"))
        cls.downloads = cls.scratch / "downloads"
        cls.downloads.mkdir()
        cls.page = browser.start(ENGINE, downloads=cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.page.quit()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def setUp(self):
        self.load()
        # Work a test before kept in the browser is not offered to this one.
        # A deletion the page before still blocks (its connection not yet
        # closed) is waited for: else that work, kept for the same bank,
        # could be offered in the middle of this test.
        self.js("""
            await new Promise((resolve) => {
              const request = indexedDB.deleteDatabase("pcmtools");
              request.onsuccess = request.onerror = resolve;
            });
            return null;""")
        for entry in self.downloads.iterdir():
            entry.unlink()

    def load(self, fragment=""):
        if fragment:
            self.page.get("about:blank")  # else only the fragment changes
        self.page.get(PAGE.as_uri() + fragment)
        self.page.script(browser.KEEP_PICKED)
        if self.page.engine == "webkit":
            self.page.script(CAPTURE)

    def tearDown(self):
        # The page loads nothing and sends nothing: no resource was fetched,
        # and nothing was refused or failed on the way.
        self.assertEqual(self.page.script(
            "return performance.getEntriesByType('resource').map((e) => e.name);"), [])
        self.assertEqual(self.page.errors(), [])

    def js(self, body, *args):
        return self.page.run(PRELUDE + body, *args)

    def script(self, body, *args):
        return self.page.script(body, *args)

    def wait(self, condition, what, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.page.script(condition)
            if value:
                return value
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}")

    def pick(self, data, name="SNDBANK1.DAT"):
        """Picks a bank through the page's file button; returns its path."""
        path = self.scratch / name
        if data is not None:
            path.write_bytes(data)
        self.page.set_files("#pick", path)
        self.wait("return !document.getElementById('bank').hidden"
                  " || document.getElementById('message').textContent", "the bank to open")
        return path

    def message(self):
        return self.script("return document.getElementById('message').textContent;")

    def replace_summary(self):
        """What Replace from files… shows: its counts, refusals and the rest."""
        return self.script("""
            const lines = (id) => Array.from(document.querySelectorAll(`#${id} li`))
              .map((item) => item.textContent);
            return document.getElementById("replace-summary").hidden ? null :
              [document.getElementById("replace-counts").textContent, lines("replace-refused"),
               lines("replace-done")];""")

    def details_label(self):
        return self.script("return document.getElementById('replace-details-label').textContent;")

    def replace_row(self, n, samples, name="edit.wav"):
        path = self.scratch / name
        path.write_bytes(sound_wav(samples))
        self.page.set_files(f"#replace-{n}", path)
        self.wait(f"return document.querySelector(\"tr[aria-rowindex='{n + 1}'] .replaced\")",
                  "the row to be replaced")

    def pace_reads(self, milliseconds):
        """Every read of a Blob from now on waits first, so that the work
        that reads lasts."""
        self.script("""
            const read = Blob.prototype.arrayBuffer;
            const wait = arguments[0];
            Blob.prototype.arrayBuffer = async function () {
              await new Promise((resolve) => setTimeout(resolve, wait));
              return read.call(this);
            };
            return null;""", milliseconds)

    def pcmbank(self, data, replacements):
        """The new bank pcmbank replace writes over data for {segment: samples}."""
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            for segment, samples in replacements.items():
                (folder / f"{segment}.wav").write_bytes(sound_wav(samples))
            status, _, err = run_bank(["replace"] + [f"{plainly(s)}={s}.wav" for s in replacements],
                                      folder)
            self.assertEqual((status, err), (0, ""))
            return (folder / "SNDBANK1.NEW").read_bytes()

    def displayed(self, id):
        return self.script("const e = document.getElementById(arguments[0]);"
                           " return !!e && e.getClientRects().length > 0;", id)

    def click(self, css):
        # Clear of the bar at the window's foot, as a user scrolls a control
        # to where they can reach it.
        self.script("const e = document.querySelector(arguments[0]);"
                    " if (!e.closest('#status-bar')) e.scrollIntoView({block: 'center'});"
                    " return null;", css)
        self.page.click(css)

    def require_sound(self):
        """Skips where this browser cannot play sound at all (no sound
        output it may use here), which the page then says."""
        if not self.plays_sound():
            self.skipTest(f"{self.page.engine} plays no sound here: its AudioContext does not start")

    def plays_sound(self):
        return self.js("""
            const context = new AudioContext();
            await Promise.race([context.resume(), new Promise((r) => setTimeout(r, 2000))]);
            const state = context.state;
            await context.close();
            return state === "running";""")

    def page_names(self):
        """The names in the list's rows, from top to bottom: rows exist only
        around the part in view, so the page is scrolled through."""
        return self.js("""
            const names = new Map();
            const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
            for (let y = 0; ; y += innerHeight / 2) {
              scrollTo(0, y);
              await frame();
              await frame();
              for (const row of document.querySelectorAll("#segments tbody tr[aria-rowindex]")) {
                names.set(Number(row.getAttribute("aria-rowindex")), row.querySelector("td.name").firstChild.textContent);
              }
              if (y + innerHeight >= document.documentElement.scrollHeight) break;
            }
            scrollTo(0, 0);
            const rows = [...names.keys()].sort((a, b) => a - b);
            if (rows.some((row, k) => row !== k + 2)) throw new Error("rows missing: " + rows);
            return rows.map((row) => names.get(row));
        """)

    def downloaded(self, name, timeout=60):
        """The bytes of the file the page saved as name."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.page.engine == "webkit":
                if self.script("return !!(window.captured && window.captured[arguments[0]]);", name):
                    return base64.b64decode(self.js("""
                        const blob = window.captured[args[0]];
                        delete window.captured[args[0]];
                        return await base64(blob);""", name))
            else:
                path = self.downloads / name
                busy = list(self.downloads.glob("*.crdownload")) + list(self.downloads.glob("*.part"))
                if path.exists() and not busy:
                    data = path.read_bytes()
                    path.unlink()
                    return data
            time.sleep(0.05)
        self.fail(f"{name} was not downloaded")

    def nothing_downloaded(self):
        if self.page.engine == "webkit":
            return self.script("return Object.keys(window.captured || {}).length === 0;")
        return list(self.downloads.iterdir()) == []


# A leading run, the skipped segment 5, empty segments, a segment spanning the
# page's 8 MiB read slices, and one cut off by the end of input.
EDGE_BANK = bank([b"\x01\x02", b"", b"\x80\xfe\x00", b"\x7f", b"\x11", b"\x22\x33", b"",
                  bytes(range(0x80, 0xFF)) * 70000, b"\x44" * 3],
                 leading=b"\x44\x55", gap=lambda i: bytes(((0xFF, 0x00, 0x80)[i % 3],)) * 12,
                 end_marker=False)


class Outputs(PageTest):
    def check_bank(self, data, zipped=False):
        extract = e2e.run("pcmextract", data)
        convert = e2e.run("pcmconvert", data)
        self.assertEqual((extract.status, convert.status), (0, 0))
        names = announced(extract.console)
        self.pick(data)
        # The page's own list, from its file button.
        self.assertEqual([n for n in self.page_names() if n != "skipped"], names)
        page = self.js("""
            const bank = await pcmtools.openBank(picked());
            const hashes = {};
            for (const name of bank.files) hashes[name] = await hex(await bank.extract(name));
            const zip = args[0] ? await base64(await bank.zip()) : null;
            return {segments: bank.segments, files: bank.files, hashes,
                    convert: await hex(await (await bank.convert()).arrayBuffer()),
                    zip};
        """, zipped)
        self.assertEqual(page["files"], names)
        self.assertEqual([s["name"] for s in page["segments"] if s["name"]], names)
        self.assertEqual({n: page["hashes"][n] for n in names},
                         {n: sha256(extract.files[n]) for n in names})
        self.assertEqual(page["convert"], sha256(convert.files[CONVERT_OUTPUT]))
        # Segment lengths as the files tell them, and the skipped segments.
        lengths = [s["samples"] for s in page["segments"] if s["name"]]
        self.assertEqual(lengths, [len(extract.files[n]) - 45 for n in names])
        skipped = [s["segment"] for s in page["segments"] if not s["name"]]
        self.assertEqual(skipped, [s for s in range(1, len(page["segments"]) + 1) if s in e2e.SKIPPED])
        if zipped:
            with zipfile.ZipFile(io.BytesIO(base64.b64decode(page["zip"]))) as archive:
                self.assertEqual(archive.namelist(), names)
                for info in archive.infolist():
                    self.assertEqual(info.compress_type, zipfile.ZIP_STORED, info.filename)
                    self.assertEqual(archive.read(info), extract.files[info.filename])

    def test_the_demo_bank_gives_the_programs_files(self):
        self.check_bank(makebank.demo_bank(), zipped=True)

    def test_edge_cases_give_the_programs_files(self):
        self.check_bank(EDGE_BANK)

    def test_the_buttons_download_the_programs_files(self):
        data = makebank.demo_bank(40)
        extract = e2e.run("pcmextract", data)
        convert = e2e.run("pcmconvert", data)
        self.pick(data)
        self.click("button[aria-label='Save Vorlaken0003.wav']")
        self.assertEqual(self.downloaded("Vorlaken0003.wav"), extract.files["Vorlaken0003.wav"])
        # Said on screen too, not only to a screen reader.
        self.assertEqual(self.message(), f"Saved Vorlaken0003.wav ({len(extract.files['Vorlaken0003.wav']):,}"
                         " bytes) where the browser keeps downloads.")
        # Where the browser can, the zip and the whole stream stream into the
        # file they are saved as; the picker needs a person, so the page is
        # handed a file of the same interface. Elsewhere they are downloaded.
        self.script("""
            window.saved = {};
            window.showSaveFilePicker = async ({suggestedName}) => ({
              name: suggestedName,
              async createWritable() {
                const parts = [];
                return new WritableStream({write(chunk) { parts.push(chunk); },
                                           close() { window.saved[suggestedName] = new Blob(parts); }});
              },
            });
        """)
        # Without a folder picker, saving all files is the zip.
        zip_button = "#save-zip" if self.displayed("save-zip") else "#save-all"
        streamed = {}
        for button, name in ((zip_button, "SNDBANK1.zip"), ("#save-convert", CONVERT_OUTPUT)):
            self.click(button)
            self.wait(f"return Boolean(window.saved[{name!r}])", f"{name} to be saved")
            streamed[name] = base64.b64decode(self.js(f"return await base64(window.saved[{name!r}]);"))
        self.script("delete window.showSaveFilePicker; window.showSaveFilePicker = undefined;")
        self.click("#save-convert")
        for wav in (streamed[CONVERT_OUTPUT], self.downloaded(CONVERT_OUTPUT)):
            self.assertEqual(wav, convert.files[CONVERT_OUTPUT])
        self.click(zip_button)
        for zipped in (streamed["SNDBANK1.zip"], self.downloaded("SNDBANK1.zip")):
            with zipfile.ZipFile(io.BytesIO(zipped)) as archive:
                self.assertEqual({n: archive.read(n) for n in archive.namelist()}, extract.files)

    def test_the_whole_stream_shows_its_progress_as_it_is_made(self):
        path = self.scratch / "SNDBANK1.DAT"
        makebank.write_random_bank(path, 30 * 1000 * 1000, seed=3)
        self.pick(None)
        made = self.js("""
            const seen = [];
            const bank = await pcmtools.openBank(picked());
            const wav = await bank.convert({onProgress: (done, total) => seen.push([done, total])});
            return {seen, size: wav.size};""")
        seen, size = made["seen"], made["size"]
        self.assertEqual(seen[0], [0, size])
        self.assertEqual(seen[-1], [size, size])
        self.assertGreaterEqual(len(seen), 4, "the bar moved while the stream was made")
        self.assertEqual([done for done, _ in seen], sorted(done for done, _ in seen))

    def test_saving_into_a_folder_writes_every_file(self):
        data = makebank.demo_bank(40)
        extract = e2e.run("pcmextract", data)
        self.pick(data)
        # The folder picker needs a person: the page is handed a folder of
        # the same interface that keeps what is written in memory.
        self.script("""
            window.savedFiles = {};
            window.showDirectoryPicker = async () => ({
              name: "chosen",
              async getFileHandle(name, {create}) {
                if (!create) throw new Error("not created");
                return {async createWritable() {
                  const parts = [];
                  return {async write(bytes) { parts.push(bytes); },
                          async close() { window.savedFiles[name] = new Blob(parts); }};
                }};
              },
            });
        """)
        self.click("#save-all")
        self.wait("return document.getElementById('message').textContent", "the files to be saved")
        self.assertEqual(self.message(), f"Saved {len(extract.files)} files into chosen.")
        written = self.js("""
            const hashes = {};
            for (const [name, blob] of Object.entries(window.savedFiles)) {
              hashes[name] = await hex(await blob.arrayBuffer());
            }
            return hashes;
        """)
        self.assertEqual(written, {n: sha256(c) for n, c in extract.files.items()})


class Sound(PageTest):
    # A loud tone, then silence.
    DATA = bank([makebank.tone(440, 4000, level=120), b"\x80" * 4000, makebank.tone(880, 123)])

    def test_the_files_decode_to_their_sample_counts(self):
        if self.page.engine == "webkit":
            self.skipTest("WebKitGTK reads WAV files with GStreamer, which finds no sample in a"
                          " file with a byte after its data chunk, as pcmextract's files have;"
                          " the page plays from the samples instead")
        self.pick(self.DATA)
        lengths = self.js("""
            const bank = await pcmtools.openBank(picked());
            const lengths = [];
            for (const s of bank.segments) {
              const context = new OfflineAudioContext(1, 1, pcmtools.sampleRate);
              const sound = await context.decodeAudioData((await bank.segmentWav(s.segment)).buffer);
              lengths.push([s.samples, sound.length, sound.sampleRate]);
            }
            return lengths;
        """)
        self.assertEqual(lengths, [[4000, 4000, 16000], [4000, 4000, 16000], [123, 123, 16000]])

    # Records every buffer made and every sound started or stopped, in the
    # page's own AudioContext.
    SPY = """
        window.made = [];
        window.started = 0;
        window.stopped = 0;
        const createBuffer = AudioContext.prototype.createBuffer;
        AudioContext.prototype.createBuffer = function (...args) {
          window.made.push(args);
          return createBuffer.apply(this, args);
        };
        const start = AudioBufferSourceNode.prototype.start;
        AudioBufferSourceNode.prototype.start = function (...args) {
          window.started += 1;
          this.addEventListener("ended", () => { window.stopped += 1; });
          return start.apply(this, args);
        };
        // The bank reads the page has asked for and not yet acted on: each
        // counts until a task after it settled, when what it resolved
        // (a sound to start, or a click that has been overtaken) has run.
        window.reading = 0;
        const arrayBuffer = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = function (...args) {
          window.reading += 1;
          return arrayBuffer.apply(this, args).finally(
            () => setTimeout(() => { window.reading -= 1; }, 0));
        };
    """

    def test_play_comes_from_the_samples_and_a_short_segment_ends(self):
        self.require_sound()
        self.pick(self.DATA)
        self.script(self.SPY)
        self.click("button[aria-label='Play Vorlaken0003.wav']")
        self.wait("return window.stopped === 1 && document.querySelector("
                  "\"button[aria-label='Play Vorlaken0003.wav']\")", "the short segment to end")
        self.assertEqual(self.script("return window.made"), [[1, 123, 16000]])

    def test_clicks_in_a_row_leave_one_sound_playing(self):
        self.require_sound()
        self.pick(bank([b"\x90" * 160000, b"\x10" * 100, b"\x20" * 160000]))
        self.script(self.SPY)
        self.page.double_click("button[aria-label='Play Vorlaken0001.wav']")
        self.wait("return document.querySelector(\"button[aria-label='Stop Vorlaken0001.wav']\")"
                  " && window.reading === 0", "the double-clicked segment to play")
        self.assertEqual(self.script("return window.started - window.stopped"), 1)
        # A long segment, then at once another: the last click wins.
        self.click("button[aria-label='Stop Vorlaken0001.wav']")
        self.script(
            "document.querySelector(\"button[aria-label='Play Vorlaken0003.wav']\").click();"
            "document.querySelector(\"button[aria-label='Play Vorlaken0002.wav']\").click();")
        self.wait("return window.stopped >= 2 && window.reading === 0 && document.querySelector("
                  "\"button[aria-label='Play Vorlaken0002.wav']\")", "the short segment to end")
        self.assertEqual(self.script("return [window.started, window.stopped]"),
                         [2, 2], "a sound nobody asked for played")
        self.assertIsNotNone(self.script(
            "return document.querySelector(\"button[aria-label='Play Vorlaken0003.wav']\")"))

    def column_heights(self, segment):
        """For each column of a segment's drawn waveform: the rows painted."""
        self.wait("const c = document.querySelector(\"canvas[data-segment='%d']\");"
                  " c.scrollIntoView(); return c.dataset.drawn;" % segment, "the waveform")
        return self.script("""
            const canvas = document.querySelector("canvas[data-segment='" + arguments[0] + "']");
            const {data, width, height} = canvas.getContext("2d").getImageData(
                0, 0, canvas.width, canvas.height);
            const columns = [];
            for (let x = 0; x < width; ++x) {
              const rows = [];
              for (let y = 0; y < height; ++y) if (data[(y * width + x) * 4 + 3] > 0) rows.push(y);
              columns.push(rows);
            }
            return columns;
        """, segment)

    def test_a_loud_waveform_is_drawn_and_silence_is_a_flat_line(self):
        self.pick(self.DATA)
        loud = self.column_heights(1)
        self.assertGreater(max(len(rows) for rows in loud), 30, "the tone is not drawn")
        self.assertGreater(min(len(rows) for rows in loud), 1, "part of the tone is flat")
        silent = self.column_heights(2)
        self.assertEqual({tuple(rows) for rows in silent}, {(20,)}, "silence is not a flat line")


class Find(PageTest):
    # Lengths to tell apart; pcmextract skips segments 5 and 7.
    DATA = bank([b"\x81" * 100, b"\x82" * 4000, b"\x83" * 16000, b"\x84" * 24000, b"\x85" * 50,
                 b"\x86" * 8000, b"\x87" * 300])

    def shown(self):
        """The segments of the list's rows, from top to bottom."""
        return self.script("return Array.from(document.querySelectorAll('#segments tbody tr[data-index]'))"
                           ".map((row) => Number(row.dataset.index) + 1);")

    def find(self, text):
        self.script("const field = document.getElementById('find'); field.value = arguments[0];"
                    " field.dispatchEvent(new Event('input')); return null;", text)
        self.js("await new Promise((resolve) => requestAnimationFrame(resolve)); return null;")
        return self.shown()

    def selected(self):
        return self.script("const row = document.querySelector('#segments tr.selected');"
                           " return row && Number(row.dataset.index) + 1;")

    def test_the_search_shows_what_each_kind_of_term_asks_for(self):
        self.pick(self.DATA)
        # A skipped row says why it has no file, in the core's words too.
        self.assertEqual(self.script(
            "const why = document.querySelector(\"tr[data-index='4'] td.name .figures\");"
            " return [why.textContent, why.title];"),
            ["pcmextract writes no file for it",
             "pcmextract skips segment 5 and writes no file for it; the files nearest it are"
             " Vorlaken0004.wav, segment 4's, and Vorlaken0005.wav, segment 6's."])
        self.replace_row(2, [60] * 4000)
        # Segment 3 refuses a sound longer than it.
        longer = self.scratch / "longer.wav"
        longer.write_bytes(sound_wav([60] * 16001))
        self.page.set_files("#replace-3", longer)
        self.wait("return document.getElementById('message').textContent.includes('nothing was replaced')",
                  "the refusal")
        cases = [
            ("", [1, 2, 3, 4, 5, 6, 7]),
            ("3", [3]),
            ("2-4", [2, 3, 4]),
            ("4..2", [2, 3, 4]),
            (">1s", [4]),
            (">=1s", [3, 4]),
            ("<500 ms", [1, 2, 5, 7]),
            (">=8000 samples", [3, 4, 6]),
            ("skipped", [5, 7]),
            ("replaced", [2]),
            ("refused", [3]),
            ("laken0005", [6]),
            ("VORLAKEN000 <200 samples", [1]),
            ("0.5", [6]),
            ("nothing like it", []),
        ]
        for text, segments in cases:
            with self.subTest(text=text):
                self.assertEqual(self.find(text), segments)
                count = self.script("return document.getElementById('find-count').textContent;")
                self.assertEqual(count, "" if len(segments) == 7 else f"{len(segments)} of 7 segments shown")
        # Typed by keys, as the user does; a key the list takes (L loops)
        # is the field's while it is typed in.
        self.find("")
        self.script("document.getElementById('find').focus(); return null;")
        self.page.keys(*"laken000", "Space", *"<1s")
        # The list is filtered at the next frame.
        self.wait("return document.getElementById('find-count').textContent === '3 of 7 segments shown'",
                  "the typed search")
        self.assertEqual(self.shown(), [1, 2, 6])
        self.assertFalse(self.script("return document.getElementById('loop').checked;"))

    def test_a_column_head_sorts_by_it_backwards_and_back(self):
        self.pick(self.DATA)
        samples = "#segments th[data-sort='samples']"
        sort = lambda: self.script("return document.querySelector(arguments[0]).getAttribute('aria-sort');",
                                   samples)
        self.click(samples + " button")
        self.assertEqual((self.shown(), sort()), ([5, 1, 7, 2, 6, 3, 4], "ascending"))
        self.click(samples + " button")
        self.assertEqual((self.shown(), sort()), ([4, 3, 6, 2, 7, 1, 5], "descending"))
        # With the search: the rows it finds, in that order.
        self.assertEqual(self.find("<500 ms"), [2, 7, 1, 5])
        self.click(samples + " button")
        self.assertEqual((self.shown(), sort()), ([1, 2, 5, 7], "none"))
        # By name: the skipped segments, which have none, last.
        self.find("")
        self.click("#segments th[data-sort='name'] button")
        self.assertEqual(self.shown(), [1, 2, 3, 4, 6, 5, 7])

    def test_the_keys_choose_a_row_and_act_on_it(self):
        self.pick(self.DATA)
        self.assertEqual(self.selected(), 1)
        # Tab reaches the selected row's controls alone.
        tabbable = ("return Array.from(document.querySelectorAll('#segments tbody button, #segments tbody input'))"
                    ".filter((e) => e.tabIndex >= 0).map((e) => Number(e.closest('tr').dataset.index) + 1);")
        self.assertEqual(set(self.script(tabbable)), {1})
        self.page.keys("ArrowDown", "ArrowDown")
        self.assertEqual(self.selected(), 3)
        self.assertEqual(set(self.script(tabbable)), {3})
        self.page.keys("End")
        self.assertEqual(self.selected(), 7)
        self.page.keys("ArrowDown", "Home", "ArrowUp")
        self.assertEqual(self.selected(), 1)
        # From a focused row, the focus goes with the selection.
        self.script("document.querySelector(\"button[aria-label='Play Vorlaken0001.wav']\").focus(); return null;")
        self.page.keys("ArrowDown")
        self.assertEqual(self.script("return document.activeElement.getAttribute('aria-label');"),
                         "Play Vorlaken0002.wav")
        # A row the search hides is not selected: the first it shows is.
        self.assertEqual(self.find("3-4"), [3, 4])
        self.assertEqual(self.selected(), 3)
        self.find("")
        self.script("document.activeElement.blur(); return null;")
        # L loops, R replaces the selected row's sound, ? lists the keys.
        self.page.keys("l")
        self.assertTrue(self.script("return document.getElementById('loop').checked;"))
        self.script("window.opened = []; HTMLInputElement.prototype.click = function () {"
                    " window.opened.push(this.id); }; return null;")
        self.page.keys("r")
        self.assertEqual(self.script("return window.opened;"), ["replace-3"])
        self.page.keys("?")
        self.assertTrue(self.script("return document.getElementById('keys').open;"))
        self.page.keys("ArrowDown", "Escape")
        self.assertFalse(self.script("return document.getElementById('keys').open;"))
        self.assertEqual(self.selected(), 3)
        # Going to a segment selects it.
        self.script("const field = document.getElementById('jump'); field.value = '6';"
                    " field.form.requestSubmit(); return null;")
        self.assertEqual(self.selected(), 6)

    def test_space_plays_the_selected_row_at_the_volume_set(self):
        self.require_sound()
        self.pick(self.DATA)
        self.script(Sound.SPY + """
            const createGain = AudioContext.prototype.createGain;
            window.gains = [];
            AudioContext.prototype.createGain = function () {
              const node = createGain.call(this);
              window.gains.push(node);
              return node;
            };
            const volume = document.getElementById("volume");
            volume.value = "50";
            volume.dispatchEvent(new Event("input"));
            return null;""")
        self.page.keys("ArrowDown", "Space")
        self.wait("return window.stopped === 1", "segment 2 to end")
        self.assertEqual(self.script("return window.made;"), [[1, 4000, 16000]])
        self.assertEqual(self.script("return window.gains.map((node) => node.gain.value);"), [0.25])
        # The volume holds for the next sound, and for the next visit.
        self.script("const volume = document.getElementById('volume'); volume.value = '100';"
                    " volume.dispatchEvent(new Event('input')); return null;")
        self.page.keys("ArrowUp", "Space")
        self.wait("return window.stopped === 2", "segment 1 to end")
        self.assertEqual(self.script("return window.gains.map((node) => node.gain.value);"), [1])
        self.load()
        self.assertEqual(self.script("return document.getElementById('volume').value;"), "100")


class View(PageTest):
    # Segment 2 a second long, to be heard a while.
    DATA = bank([b"\x81" * 100, b"\x82" * 16000, b"\x83" * 300])
    # Every sound started: its offset, duration, and a sample of it, which
    # tells the bank's own sound from a replacement.
    SPY = """
        window.starts = [];
        const start = AudioBufferSourceNode.prototype.start;
        AudioBufferSourceNode.prototype.start = function (...args) {
          window.starts.push([args[1] || 0, args[2] === undefined ? null : args[2],
                              Math.round(this.buffer.getChannelData(0)[10] * 128) + 128]);
          return start.apply(this, args);
        };
        return null;"""

    def at(self):
        return self.script("return document.getElementById('view-at').textContent;")

    def pointer(self, *steps, kind="mouse"):
        """Pointer events on the replacement's wave: (type, share of its
        width[, pointer id])."""
        self.script("""
            const canvas = document.getElementById("view-wave");
            const box = canvas.getBoundingClientRect();
            for (const [type, share, id] of arguments[0]) {
              canvas.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: id || 1, button: 0,
                buttons: 1, pointerType: arguments[1], isPrimary: (id || 1) === 1,
                clientX: box.left + share * box.width, clientY: box.top + box.height / 2}));
            }
            return null;""", [list(step) for step in steps], kind)

    def open_view(self):
        """Segment 2 selected and up close, once its sound is read."""
        self.page.keys("ArrowDown", "Enter")
        self.wait("return !document.getElementById('view').hidden", "the view")
        self.assertTrue(self.displayed("view"))

    def part(self):
        """The samples the view shows, from its line: (first, last)."""
        shown = re.match(r"samples ([\d,]+)–([\d,]+) of", self.at())
        return tuple(int(n.replace(",", "")) for n in shown.groups())

    def test_enter_shows_the_selected_sound_up_close_down_to_samples(self):
        self.pick(self.DATA)
        self.open_view()
        self.assertEqual(self.script("return document.getElementById('view-title').textContent;"),
                         "Vorlaken0002.wav, segment 2")
        self.assertEqual(self.at(), "samples 0–16,000 of 16,000 (0.000–1.000 s)")
        # Zoomed in as far as it goes: 16 samples, each its own dot.
        self.page.keys(*["+"] * 11, "=")
        self.assertEqual(self.at(), "samples 7,992–8,008 of 16,000 (0.499–0.500 s)")
        self.page.keys("ArrowRight")
        self.assertEqual(self.at(), "samples 7,996–8,012 of 16,000 (0.500–0.501 s)")
        self.page.keys("0")
        self.assertEqual(self.at(), "samples 0–16,000 of 16,000 (0.000–1.000 s)")
        # The view follows the selection, and Esc closes it.
        self.page.keys("ArrowDown")
        self.wait("return document.getElementById('view-title').textContent === 'Vorlaken0003.wav, segment 3'",
                  "the view of segment 3")
        self.page.keys("Escape")
        self.assertFalse(self.displayed("view"))

    def test_a_click_plays_from_there_and_a_drag_plays_the_part(self):
        self.require_sound()
        self.pick(self.DATA)
        self.open_view()
        self.script(self.SPY)
        self.pointer(("pointerdown", 0.5), ("pointerup", 0.5))
        self.wait("return window.starts.length === 1", "the sound to start")
        offset, duration, _ = self.script("return window.starts[0];")
        self.assertAlmostEqual(offset, 0.5, delta=0.01)
        self.assertIsNone(duration)
        # The playhead moves, and is said.
        self.wait("return document.getElementById('view-at').textContent.includes('playing at')",
                  "the playhead")
        self.pointer(("pointerdown", 0.25), ("pointermove", 0.5), ("pointerup", 0.5))
        self.wait("return window.starts.length === 2", "the part to start")
        offset, duration, _ = self.script("return window.starts[1];")
        self.assertAlmostEqual(offset, 0.25, delta=0.01)
        self.assertAlmostEqual(duration, 0.25, delta=0.01)

    def test_two_fingers_zoom_and_pan_and_play_nothing(self):
        self.pick(self.DATA)
        self.open_view()
        self.script(self.SPY)
        # Spread from 0.4-0.6 of the width to 0.3-0.7: twice as close about
        # the middle; then both moved a tenth right, taking the samples along.
        self.pointer(("pointerdown", 0.4, 1), ("pointerdown", 0.6, 2), ("pointermove", 0.3, 1),
                     ("pointermove", 0.7, 2), kind="touch")
        for got, wanted in zip(self.part(), (4000, 12000)):
            self.assertAlmostEqual(got, wanted, delta=40)
        self.pointer(("pointermove", 0.4, 1), ("pointermove", 0.8, 2), kind="touch")
        for got, wanted in zip(self.part(), (3200, 11200)):
            self.assertAlmostEqual(got, wanted, delta=40)
        # Pinched together: out to the whole sound, and no further.
        self.pointer(("pointermove", 0.59, 1), ("pointermove", 0.61, 2), kind="touch")
        self.assertEqual(self.part(), (0, 16000))
        # A finger lifted and another put down pinches on with the one left;
        # spread twice, past the closest: 16 samples.
        self.pointer(("pointerup", 0.61, 2), ("pointerdown", 0.595, 3), ("pointermove", 1.0, 3),
                     ("pointerup", 1.0, 3), ("pointerdown", 0.595, 5), ("pointermove", 1.0, 5),
                     kind="touch")
        first, last = self.part()
        self.assertEqual(last - first, 16)
        # The fingers lifted one by one, the last one moved a little first:
        # no sound starts, nothing is selected.
        self.pointer(("pointerup", 0.59, 1), ("pointermove", 0.9, 5), ("pointerup", 0.9, 5), kind="touch")
        self.js("await new Promise((resolve) => setTimeout(resolve, 200)); return null;")
        self.assertEqual(self.script("return window.starts;"), [])
        # One finger again is a tap that plays.
        if self.plays_sound():
            self.pointer(("pointerdown", 0.5, 4), ("pointerup", 0.5, 4), kind="touch")
            self.wait("return window.starts.length === 1", "the tap's sound")

    def test_b_switches_to_the_banks_own_sound_where_it_plays(self):
        self.require_sound()
        self.pick(self.DATA)
        self.replace_row(2, [60] * 16000)
        self.open_view()
        self.wait("return !document.getElementById('view-own').hidden", "both sounds in the view")
        self.script(self.SPY)
        self.page.keys("Space")
        self.wait("return window.starts.length === 1", "the replacement to start")
        self.js("await new Promise((resolve) => setTimeout(resolve, 300)); return null;")
        self.page.keys("b")
        self.wait("return window.starts.length === 2", "the bank's own to start")
        starts = self.script("return window.starts;")
        self.assertEqual([sample for _, _, sample in starts], [60, 0x82])
        # On from where the replacement was, not from the start.
        self.assertGreater(starts[1][0], 0.1)
        self.assertEqual(self.script("return document.getElementById('view-ab').getAttribute('aria-pressed');"),
                         "true")
        # The row plays the sound chosen too.
        self.page.keys("Space")
        self.click("button[aria-label='Play Vorlaken0002.wav']")
        self.wait("return window.starts.length === 3", "the row's sound")
        self.assertEqual(self.script("return window.starts[2][2];"), 0x82)


# What the page offers after refusing a sound longer than its segment.
WAY_ON = (" Tick “Cut longer sounds to fit” to put it in cut at the segment's length, or “Segments"
          " take their sounds' lengths” to put it in whole.")


def plainly(segment):
    """A segment as pcmbank's SEGMENT=FILE names it: a skipped one as
    skippedSEGMENT, so that it is plainly meant, as the page's Replace on
    its row is."""
    return f"skipped{segment}" if segment in e2e.SKIPPED else str(segment)


run_bank = programs.run_bank


def sound_wav(frames, rate=16000, channels=1, bits=8):
    """A WAV file of PCM frames (tuples of integer samples, or integers)."""
    return wav_file(frames, bits=bits, rate=rate, channels=channels)


class Replace(PageTest):
    """Putting sounds back through the page gives what pcmbank replace
    writes for the same samples."""

    DATA = bank([makebank.tone(440, 3000), b"\x80" * 2000, makebank.tone(330, 100), b"\x01" * 50,
                 b"\x90" * 1200, makebank.tone(660, 900)], leading=b"\x11" * 5)


    def test_sounds_cut_to_fit_give_what_pcmbank_replace_trim_writes(self):
        # Segment 3 (100 samples) by its row, 1 (3,000) and 6 (900) from
        # files, each longer.
        sounds = {3: [40 + k % 180 for k in range(250)], 1: [200] * 3500,
                  6: [70 + k % 90 for k in range(1000)]}
        names = {3: "row.wav", 1: e2e.extract_name(1), 6: e2e.extract_name(5)}
        paths = {}
        for segment, samples in sounds.items():
            paths[segment] = self.scratch / names[segment]
            paths[segment].write_bytes(sound_wav(samples))
        self.pick(self.DATA)
        self.click("#resize")
        self.click("#trim")
        self.assertFalse(self.script("return document.getElementById('resize').checked;"))
        self.page.set_files("#replace-3", paths[3])
        self.wait("return !!document.querySelector(\"tr[aria-rowindex='4'] .replaced\")", "row 3")
        self.assertIn("100 samples, 150 cut off its end (0.009 s) and its last 6 ms faded out, 0 brought"
                      " into range", self.script("return document.querySelector(\"tr[aria-rowindex='4']\")"
                                                 ".textContent;"))
        self.page.set_files("#replace-files", str(paths[1]), str(paths[6]))
        self.wait("return !document.getElementById('replace-summary').hidden", "the batch")
        self.click("#save-new")
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(self.DATA)
            for path in paths.values():
                shutil.copy(path, folder)
            status, out, err = run_bank(["replace", "--trim", "3=row.wav", names[1], names[6]], folder)
            self.assertEqual((status, err), (0, ""))
            self.assertIn("Replaced segment 6 (Vorlaken0005.wav) from Vorlaken0005.wav: 900 samples, 100"
                          " cut off its end (0.006 s) and its last 10 ms faded out", out)
            self.assertEqual(self.downloaded("SNDBANK1.DAT"), (folder / "SNDBANK1.NEW").read_bytes())
        self.assertIn("Replaced segment 6 (Vorlaken0005.wav) from Vorlaken0005.wav: 900 samples, 100 cut off"
                      " its end (0.006 s) and its last 10 ms faded out", self.replace_summary()[2][1])

    def test_resized_segments_give_what_pcmbank_replace_resize_writes(self):
        self.pick(self.DATA)
        # Longer, shorter, emptied, the last one grown (the bank ends with a
        # marker), each with samples to bring into range past the old length.
        replacements = {1: [150] * 3000 + [0, 255] * 500, 2: [128, 60] * 100, 3: [],
                        6: [40] * 900 + [255] * 50}
        page = self.js("""
            const bank = await pcmtools.openBank(picked());
            const done = [];
            for (const [segment, samples] of Object.entries(args[0])) {
              done.push(await bank.replace(Number(segment), new Uint8Array(samples),
                                           {resize: true}));
            }
            const made = await bank.newBank();
            const files = {};
            for (const name of bank.files) files[name] = await hex(await bank.extract(name));
            return {made: await base64(made), words: done.map((d) => bank.figuresOf(d)),
                    list: bank.list(), moved: bank.moved, files,
                    convert: await hex(await (await bank.convert()).arrayBuffer()),
                    zip: (await bank.zip()).size,
                    samples: Array.from(await bank.samples(6)).slice(895, 905),
                    row: bank.segment(2)};
        """, {str(k): v for k, v in replacements.items()})
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(self.DATA)
            for segment, samples in replacements.items():
                (folder / f"{segment}.wav").write_bytes(sound_wav(samples))
            status, out, err = run_bank(["replace", "--resize"] +
                                        [f"{plainly(s)}={s}.wav" for s in replacements], folder)
            self.assertEqual((status, err), (0, ""))
            made = (folder / "SNDBANK1.NEW").read_bytes()
            (folder / e2e.INPUT).write_bytes(made)
            status, listed, err = run_bank(["list"], folder)
            self.assertEqual((status, err), (0, ""))
        self.assertEqual(base64.b64decode(page["made"]), made)
        self.assertEqual(page["words"], [line.split(": ", 1)[1] for line in out.splitlines()
                                         if line.startswith("Replaced segment")])
        self.assertEqual(page["list"], listed)
        self.assertEqual(page["moved"], 2)
        self.assertEqual((page["row"]["samples"], page["row"]["resized"]), (200, True))
        extracted = e2e.run("pcmextract", made).files
        self.assertEqual(page["files"], {name: sha256(data) for name, data in extracted.items()})
        self.assertEqual(page["convert"], sha256(e2e.run("pcmconvert", made).files["Vorlaken_PCM.wav"]))
        self.assertGreater(page["zip"], sum(len(data) for data in extracted.values()))
        self.assertEqual(page["samples"], [40] * 5 + [254] * 5)

    def test_the_resize_box_applies_to_the_replacements_made_while_it_is_ticked(self):
        self.pick(self.DATA)
        longer = self.scratch / "Vorlaken0002.wav"
        longer.write_bytes(sound_wav([90] * 2500))
        self.page.set_files("#replace-files", str(longer))
        self.wait("return document.getElementById('message').textContent.includes('refused')",
                  "the refusal")
        self.assertEqual(self.message(), "1 file: 0 replaced, 0 changed nothing, 1 refused")
        self.assertIn("longer than segment 2", self.replace_summary()[1][0])
        self.click("#resize")
        self.page.set_files("#replace-files", str(longer))
        self.wait("return !!document.querySelector('.replaced')", "the replacement")
        self.assertEqual(self.replace_summary()[2], [
            "Replaced segment 2 (Vorlaken0002.wav) from Vorlaken0002.wav: 2,500 samples, 500"
            " samples longer, 0 brought"
            " into range"])
        self.assertTrue(self.script(
            "return document.getElementById('summary').textContent.endsWith("
            "'; the offsets of segment 3 and on will move');"))
        samples = self.script("return [...document.querySelectorAll('td')].filter((c) =>"
                              " c.dataset.label === 'Samples').map((c) => c.textContent);")
        self.assertEqual(samples[1], "2,500")
        self.click("#save-new")
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(self.DATA)
            shutil.copy(longer, folder)
            status, _, err = run_bank(["replace", "--resize", longer.name], folder)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(self.downloaded("SNDBANK1.DAT"), (folder / "SNDBANK1.NEW").read_bytes())

    def test_resized_as_pcmbank_resizes_within_a_frame_and_refuses_an_emptied_last_segment(self):
        # The last segment (6, file 5) ended by the file, not by a marker.
        data = bank([makebank.tone(440, 300), b"\x80" * 200, makebank.tone(330, 100), b"\x01" * 50,
                     b"\x90" * 120, makebank.tone(660, 90)], leading=b"\x11" * 5, end_marker=False)
        self.pick(data)
        # 35 frames at 11,025 Hz give 51 samples, less than a frame more than
        # segment 4's 50: it keeps its length, as pcmbank keeps it.
        near = self.scratch / "Vorlaken0004.wav"
        near.write_bytes(sound_wav([128 + k % 7 for k in range(35)], rate=11025))
        empty = self.scratch / "Vorlaken0005.wav"
        empty.write_bytes(sound_wav([]))
        self.click("#resize")
        self.page.set_files("#replace-files", str(near), str(empty))
        self.wait("return document.getElementById('message').textContent.includes('refused')",
                  "the refusal")
        counts, refused, done = self.replace_summary()
        self.assertEqual(self.message(), "2 files: 1 replaced, 0 changed nothing, 1 refused")
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            shutil.copy(empty, folder)
            status, _, err = run_bank(["replace", "--resize", "6=" + empty.name], folder)
            self.assertEqual(status, 1)
            words = err.split(": ", 2)[2].split("\n")[0]
            self.assertEqual(refused, [f"Refused: {empty.name}: {words}"])
            self.assertIn("segment 6 is the bank's last and ends with the file", refused[0])
            shutil.copy(near, folder)
            status, out, err = run_bank(["replace", "--resize", near.name], folder)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(done, [out.splitlines()[0]])
            self.assertIn("50 samples, as long as before", done[0])
            self.click("#save-new")
            self.assertEqual(self.downloaded("SNDBANK1.DAT"), (folder / "SNDBANK1.NEW").read_bytes())
        # Through the interface, the same refusal, in the same words.
        said = self.js("""
            const bank = await pcmtools.openBank(picked());
            try { await bank.replace(6, new Uint8Array(0), {resize: true}); return "replaced"; }
            catch (error) { return error.message; }""")
        self.assertIn("segment 6 is the bank's last and ends with the file", said)

    def test_the_new_bank_is_what_pcmbank_writes(self):
        self.pick(self.DATA)
        replacements = {1: [0, 255] + [200] * 1000 + list(range(256)), 5: [30] * 50, 6: [128] * 900}
        page = self.js("""
            const bank = await pcmtools.openBank(picked());
            const unchanged = await hex(await (await bank.newBank()).arrayBuffer());
            const done = [];
            for (const [segment, samples] of Object.entries(args[0])) {
              done.push(await bank.replace(Number(segment), new Uint8Array(samples)));
            }
            const made = await hex(await (await bank.newBank()).arrayBuffer());
            const replaced = bank.replaced;
            bank.revert(5);
            return {unchanged, made, done, replaced, after: bank.replaced,
                    reverted: await hex(await (await bank.newBank()).arrayBuffer())};
        """, {str(k): v for k, v in replacements.items()})
        self.assertEqual(page["unchanged"], sha256(self.DATA))
        made = self.pcmbank(self.DATA, replacements)
        self.assertEqual(page["made"], sha256(made))
        # Codes changed: those that differ between the two banks.
        changed = {n: sum(a != b for a, b in zip(codes, made[start:start + len(codes)]))
                   for n, start, codes in bank_test.segments(self.DATA)}
        self.assertEqual(page["done"], [
            {"segment": 1, "samples": 1258, "silence": 1742, "clamped": 4, "changed": changed[1]},
            {"segment": 5, "samples": 50, "silence": 1150, "clamped": 0, "changed": changed[5]},
            {"segment": 6, "samples": 900, "silence": 0, "clamped": 0, "changed": changed[6]}])
        self.assertEqual((page["replaced"], page["after"]), ([1, 5, 6], [1, 6]))
        del replacements[5]
        self.assertEqual(page["reverted"], sha256(self.pcmbank(self.DATA, replacements)))

    def test_a_new_bank_that_reads_back_wrong_is_not_offered(self):
        # The new bank's bytes read back with one code changed: in a
        # replaced segment (to a marker, or another sample) or outside one.
        self.pick(self.DATA)
        start = bank_test.segments(self.DATA)[0][1]
        for at, to in ((start + 10, 0xFF), (start + 10, 0x91), (start + 2000, 0x13), (2, 0x12)):
            with self.subTest(at=at, to=to):
                said = self.js("""
                    const read = Blob.prototype.arrayBuffer;
                    const slice = Blob.prototype.slice;
                    // Slices of the new bank (it has a type; the picked bank
                    // none) are read with the byte changed.
                    Blob.prototype.slice = function (start = 0, ...rest) {
                      const part = slice.call(this, start, ...rest);
                      if (this.type === "application/octet-stream") part.madeAt = start;
                      return part;
                    };
                    Blob.prototype.arrayBuffer = async function () {
                      const bytes = await read.call(this);
                      const at = args[0] - (this.madeAt ?? Infinity);
                      if (at >= 0 && at < bytes.byteLength) new Uint8Array(bytes)[at] = args[1];
                      return bytes;
                    };
                    try {
                      const bank = await pcmtools.openBank(picked());
                      await bank.replace(1, new Uint8Array(1500).fill(60));
                      await bank.newBank();
                      return "offered";
                    } catch (error) {
                      return error.message;
                    } finally {
                      Blob.prototype.arrayBuffer = read;
                      Blob.prototype.slice = slice;
                    }
                """, at, to)
                self.assertEqual(said, "The new bank read back is not the one written; it is not"
                                 " offered.")

    def test_a_sound_that_cannot_be_read_is_said_in_pcmbanks_words(self):
        # The sound's reads fail as a removed disk fails them, or give fewer
        # bytes than the file has, as a file cut short while it is read does.
        self.pick(self.DATA)
        for how, said in (
                ("error", "Vorlaken0001.wav: cannot read it (The disk went away); nothing was"
                          " replaced."),
                ("short", "Vorlaken0001.wav: it changed while the page read it; nothing was"
                          " replaced.")):
            with self.subTest(how):
                message = self.js("""
                    const read = Blob.prototype.arrayBuffer;
                    const slice = Blob.prototype.slice;
                    Blob.prototype.slice = function (...range) {
                      const part = slice.call(this, ...range);
                      part.ofSound = this.name === "Vorlaken0001.wav";
                      return part;
                    };
                    Blob.prototype.arrayBuffer = async function () {
                      const bytes = await read.call(this);
                      if (!this.ofSound) return bytes;
                      if (args[1] === "error") {
                        throw new DOMException("The disk went away", "NotReadableError");
                      }
                      return bytes.slice(0, bytes.byteLength - 1);
                    };
                    try {
                      const bank = await pcmtools.openBank(picked());
                      const file = new File([new Uint8Array(args[0])], "Vorlaken0001.wav");
                      await bank.replaceAudio(1, file);
                      return "read";
                    } catch (error) {
                      return pcmtools.isFailure(error) ? error.message : "unforeseen: " + error;
                    } finally {
                      Blob.prototype.arrayBuffer = read;
                      Blob.prototype.slice = slice;
                    }
                """, list(sound_wav([60] * 100)), how)
                self.assertEqual(message, said)

    def test_a_sound_of_another_rate_and_channels_replaces_a_row(self):
        # 0.05 s at 44.1 kHz, stereo, 16 bits: 800 samples at the bank's rate.
        path = self.scratch / "stereo.wav"
        path.write_bytes(sound_wav([(12000, 12000) if (k // 50) % 2 else (-12000, -12000)
                                    for k in range(2205)], rate=44100, channels=2, bits=16))
        self.pick(self.DATA)
        self.page.set_files("#replace-1", path)
        self.wait("return document.querySelector(\"tr[aria-rowindex='2'] .replaced\")",
                  "the row to be replaced")
        self.assertEqual(self.message(), "")
        self.wait("return document.querySelector(\"canvas[data-segment='1']\").dataset.drawn",
                  "the new sound to be drawn")
        samples = self.js("""
            const bank = await pcmtools.openBank(picked());
            const file = new File([new Uint8Array(args[0])], "stereo.wav");
            const done = await bank.replaceAudio(1, file);
            return {done, samples: Array.from(await bank.samples(1)),
                    made: await hex(await (await bank.newBank()).arrayBuffer())};
        """, list(path.read_bytes()))
        self.assertEqual(samples["done"]["samples"], 800)
        self.assertEqual(samples["samples"][800:], [128] * 2200)
        self.assertGreater(max(samples["samples"][:800]), 160)
        self.assertLess(min(samples["samples"][:800]), 96)
        self.click("#save-new")
        saved = self.downloaded("SNDBANK1.DAT")
        self.assertEqual(sha256(saved), samples["made"])
        self.assertEqual(saved, self.pcmbank(self.DATA, {1: samples["samples"][:800]}))

    def test_a_sound_longer_than_its_segment_changes_nothing(self):
        path = self.scratch / "long.wav"
        path.write_bytes(sound_wav([100] * 101))
        self.pick(self.DATA)
        self.page.set_files("#replace-3", path)
        self.wait("return document.getElementById('message').textContent", "the refusal")
        self.assertEqual(self.message(), "long.wav: 101 samples (0.006 s), longer than segment 3"
                         " with 100 (0.006 s); nothing was replaced." + WAY_ON)
        self.assertFalse(self.displayed("save-new"))
        self.assertIsNone(self.script(
            "return document.querySelector(\"tr[aria-rowindex='4'] .replaced\")"))

    def test_the_saved_list_is_what_pcmbank_lists(self):
        for data in (self.DATA, makebank.demo_bank()):
            with self.subTest(len(data)), tempfile.TemporaryDirectory() as scratch:
                self.load()
                self.pick(data)
                self.click("#save-list")
                saved = self.downloaded("SNDBANK1.csv")
                (pathlib.Path(scratch) / e2e.INPUT).write_bytes(data)
                status, listed, _ = run_bank(["list"], scratch)
                self.assertEqual(status, 0)
                self.assertEqual(saved.decode(), listed)


class Formats(PageTest):
    """A sound as any editor writes it gives the page the bank pcmbank
    writes, byte for byte: every depth, float, many channels, other rates,
    one file or many."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("sox"):
            raise unittest.SkipTest("needs sox")
        super().setUpClass()

    def replaced_bank(self, data, segment, path, dither=False):
        """The new bank the page makes with path in place of segment."""
        return base64.b64decode(self.js("""
            const bank = await pcmtools.openBank(picked());
            const file = new File([new Uint8Array(args[1])], args[2]);
            await bank.replaceAudio(args[0], file, {dither: args[3]});
            return await base64(await bank.newBank());
        """, segment, list(path.read_bytes()), path.name, dither))

    def pcmbank_new_bank(self, data, paths, arguments):
        # pcmbank's new bank, run with arguments in a folder of the bank
        # and the sounds at paths.
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            for path in paths:
                shutil.copy(path, folder / path.name)
            status, _, err = run_bank(arguments, folder)
            self.assertEqual((status, err), (0, ""))
            return (folder / "SNDBANK1.NEW").read_bytes()

    def pcmbank_file(self, data, path, arguments=()):
        return self.pcmbank_new_bank(data, [path], ["replace", *arguments, path.name])

    def pcmbank_folder(self, data, sounds):
        # pcmbank replace's new bank with every sound of the folder sounds.
        return self.pcmbank_new_bank(data, sounds.iterdir(), ["replace"])

    def pick_sounds(self, name, sounds):
        # Every sound of the folder sounds picked in a file input of its own.
        browser.pick_many(self.page, name, sorted(sounds.iterdir()))

    def test_a_file_of_many_small_chunks_is_read_in_a_few_large_pieces(self):
        # 20,000 empty chunks ahead of the data: the walk reads them from
        # the slice it holds, not with a read of the file each.
        data = Replace.DATA
        extracted = e2e.run("pcmextract", data).files["Vorlaken0001.wav"]
        size = int.from_bytes(extracted[40:44], "little")
        junk = b"JUNK\0\0\0\0" * 20000
        body = b"WAVE" + extracted[12:36] + junk + extracted[36:44 + size]
        path = self.scratch / "Vorlaken0001.wav"
        path.write_bytes(b"RIFF" + len(body).to_bytes(4, "little") + body)
        self.pick(data)
        reads, saved = self.js("""
            const bank = await pcmtools.openBank(picked());
            const file = new File([new Uint8Array(args[0])], "Vorlaken0001.wav");
            let reads = 0;
            const slice = Blob.prototype.slice;
            Blob.prototype.slice = function (...range) { reads += 1; return slice.apply(this, range); };
            try {
              await bank.replaceAudio(1, file);
            } finally {
              Blob.prototype.slice = slice;
            }
            return [reads, await base64(await bank.newBank())];
        """, list(path.read_bytes()))
        self.assertLessEqual(reads, 4)
        self.assertEqual(sha256(base64.b64decode(saved)), sha256(self.pcmbank_file(data, path)))

    def test_a_streamed_file_is_read_to_its_end_and_said(self):
        # As a stream's writer leaves it: the size unknown. The page makes
        # pcmbank's bank and says what it read.
        data = Replace.DATA
        extracted = e2e.run("pcmextract", data).files["Vorlaken0001.wav"]
        path = self.scratch / "Vorlaken0001.wav"
        size = int.from_bytes(extracted[40:44], "little")
        path.write_bytes(extracted[:40] + b"\xff\xff\xff\xff" + extracted[44:44 + size])
        self.pick(data)
        said = self.js("""
            const bank = await pcmtools.openBank(picked());
            const file = new File([new Uint8Array(args[0])], "Vorlaken0001.wav");
            const one = await bank.replaceAudio(1, file);
            const many = await bank.replaceFiles([file]);
            return [one.note, many.notes];
        """, list(path.read_bytes()))
        note = ("Vorlaken0001.wav: its data chunk claims 4,294,967,295 bytes (a stream's unknown"
                " size), and the file holds %s after its start: read to the file's end"
                % f"{size:,}")
        self.assertEqual(said, [note, [note]])
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            shutil.copy(path, folder / path.name)
            status, _, err = run_bank(["replace", path.name], folder)
            self.assertEqual((status, err), (0, "pcmbank: warning: " + note + "\n"))
            self.assertEqual(sha256(self.replaced_bank(data, 1, path)),
                             sha256((folder / "SNDBANK1.NEW").read_bytes()))

    def test_a_resaved_file_gives_back_the_identical_bank(self):
        data = Replace.DATA
        original = self.scratch / "original.wav"
        original.write_bytes(e2e.run("pcmextract", data).files["Vorlaken0001.wav"])
        self.pick(data)
        for way, options in bank_test.RESAVED.items():
            with self.subTest(way):
                path = self.scratch / "Vorlaken0001.wav"
                bank_test.sox(original, path, *options)
                self.assertEqual(sha256(self.replaced_bank(data, 1, path)), sha256(data))
                self.assertEqual(sha256(self.replaced_bank(data, 1, path, dither=True)),
                                 sha256(data), "dithered")

    def test_other_rates_give_pcmbanks_bank(self):
        data = bank_test.sweep_bank()
        original = self.scratch / "original.wav"
        original.write_bytes(e2e.run("pcmextract", data).files["Vorlaken0001.wav"])
        self.pick(data)
        for rate, channels, dither in ((44100, 2, False), (48000, 1, True), (11025, 1, False)):
            with self.subTest(rate=rate, channels=channels, dither=dither):
                path = self.scratch / "Vorlaken0001.wav"
                bank_test.sox(original, path, "-b", "16", "-r", str(rate), "-c", str(channels))
                page = self.replaced_bank(data, 1, path, dither)
                expected = self.pcmbank_file(data, path, ["--dither"] if dither else [])
                self.assertNotEqual(expected, data)
                self.assertEqual(sha256(page), sha256(expected))

    def test_the_plain_build_gives_the_simd_builds_bytes(self):
        # Every engine here runs WebAssembly SIMD, so the page takes that
        # build; #plain-module takes the plain one, which must give the same
        # new bank (resampled, dithered) and files.
        data = bank_test.sweep_bank()
        original = self.scratch / "original.wav"
        original.write_bytes(e2e.run("pcmextract", data).files["Vorlaken0001.wav"])
        path = self.scratch / "Vorlaken0001.wav"
        bank_test.sox(original, path, "-b", "16", "-r", "44100", "-c", "2")
        made = {}
        for fragment, kind in (("", "simd"), ("#plain-module", "plain")):
            self.load(fragment)
            self.assertEqual(self.script("return pcmtools.module;"), kind)
            # The same file both times: the zip holds its date.
            self.pick(data if kind == "simd" else None)
            made[kind] = [sha256(self.replaced_bank(data, 1, path, dither)) for dither in (False, True)]
            made[kind].append(self.js("""
                const bank = await pcmtools.openBank(picked());
                return [await hex(await (await bank.convert()).arrayBuffer()),
                        await hex(await (await bank.zip()).arrayBuffer())];"""))
        self.assertEqual(made["plain"], made["simd"])
        self.assertEqual(made["simd"][0], sha256(self.pcmbank_file(data, path)))

    def test_workers_read_what_the_page_itself_would(self):
        # A bank large enough that its passes are read by workers, and
        # sounds of another rate that workers resample: the whole stream,
        # the zip and the new bank are the programs' bytes with workers and
        # without, and where handing a worker a file is slow (as in
        # Chromium), so that the page reads the sounds and hands over their
        # bytes. WebKit's workers cannot read a picked file, so there the
        # page reads the bank. Written into a stream that says it copies
        # each chunk, the page uses its arrays again, and the bytes are the
        # same as where every chunk is a fresh array. The zip's samples and
        # CRCs are made by workers but for the replaced segments' (made
        # before the replacements and after), and where those workers fail
        # the page reads their slices again and makes them itself.
        random = self.scratch / "random.dat"
        makebank.write_random_bank(random, 48 * 1000 * 1000, seed=3)
        data = random.read_bytes()
        sounds = self.scratch / "sounds"
        sounds.mkdir()
        extracted = e2e.run("pcmextract", data).files
        names = sorted(extracted)
        step = max(1, len(names) // 20)
        for name in dict.fromkeys(names[::step][:20] + [names[-1]]):
            (self.scratch / name).write_bytes(extracted[name])
            bank_test.sox(self.scratch / name, sounds / name, "-b", "16", "-r", "44100")
        expected = [sha256(e2e.run("pcmconvert", data).files[CONVERT_OUTPUT]),
                    sha256(self.pcmbank_folder(data, sounds))]
        self.pick(data)
        self.pick_sounds("sounds", sounds)
        made = {}
        for workers in ("workers", "slow hand-over", "decoders fail", None):
            made[workers] = self.js("""
                const real = window.Worker;
                let workers = 0;
                let bytesHanded = 0;
                let decodes = 0;
                const slow = args[0] === "slow hand-over";
                window.Worker = args[0] ? class extends real {
                  constructor(...given) { super(...given); workers += 1; }
                  postMessage(message, ...rest) {
                    if (message && message.bytes) bytesHanded += 1;
                    if (message && message.file && slow) {
                      for (const end = performance.now() + 1; performance.now() < end;) {}
                    }
                    super.postMessage(message, ...rest);
                    if (message && message.cuts) {
                      decodes += 1;
                      if (args[0] === "decoders fail") {
                        this.terminate();
                        setTimeout(() => this.onerror(new ErrorEvent("error")));
                      }
                    }
                  }
                } : undefined;
                try {
                  const bank = await pcmtools.openBank(picked());
                  const convert = await hex(await (await bank.convert()).arrayBuffer());
                  const zip = await hex(await (await bank.zip()).arrayBuffer());
                  const streamed = async (to, writesCopy) => {
                    const parts = [];
                    const copy = (chunk) => { parts.push(writesCopy ? chunk.slice() : chunk); };
                    await to(new WritableStream({write: copy}), {writesCopy});
                    return await hex(await new Blob(parts).arrayBuffer());
                  };
                  const streams = [];
                  for (const writesCopy of [false, true]) {
                    streams.push(await streamed((s, o) => bank.convertTo(s, o), writesCopy),
                                 await streamed((s, o) => bank.zipTo(s, o), writesCopy));
                  }
                  const files = Array.from(document.getElementById("sounds").files);
                  const reading = workers;
                  const {replaced} = await bank.replaceFiles(files);
                  const resampling = workers - reading;
                  const made = await hex(await (await bank.newBank()).arrayBuffer());
                  const replacedZip = await hex(await (await bank.zip()).arrayBuffer());
                  return {bytes: [convert, made], zip, replacedZip, streams, replaced: replaced.length,
                          workers, resampling, bytesHanded, decodes};
                } finally {
                  window.Worker = real;
                }""", workers)
        for workers in made:
            self.assertEqual(made[workers]["bytes"], expected, workers)
            self.assertEqual(made[workers]["zip"], made["workers"]["zip"], workers)
            self.assertEqual(made[workers]["replacedZip"], made["workers"]["replacedZip"], workers)
            self.assertEqual(made[workers]["streams"], [expected[0], made["workers"]["zip"]] * 2)
            self.assertEqual(made[workers]["replaced"], len(list(sounds.iterdir())))
        self.assertEqual(made[None]["workers"], 0)
        # The sounds went to the workers as their bytes.
        self.assertGreater(made["slow hand-over"]["bytesHanded"], 0)
        self.assertGreater(made["slow hand-over"]["resampling"], 0)
        self.assertNotEqual(made["workers"]["replacedZip"], made["workers"]["zip"])
        # Workers decoded the zips' slices, and their failure was met.
        self.assertGreater(made["workers"]["decodes"], 4)
        self.assertGreater(made["decoders fail"]["decodes"], 0)
        if self.page.engine != "webkit":
            # Workers read the bank's passes and resampled the sounds.
            self.assertGreater(made["workers"]["workers"] - made["workers"]["resampling"], 0)
            self.assertGreater(made["workers"]["resampling"], 0)

    def test_files_in_any_order_and_a_replace_that_fails_midway(self):
        # The bank's codes are read while the sounds are made, in the bank's
        # order: files given in the bank's order or the reverse replace as
        # pcmbank does, one too long refused among them. A read of the bank
        # that fails once sounds are made, or a stop, leaves every segment
        # as it was, a replacement pending before among them.
        data = bank([bytes([0x90 + n % 40]) * (300 + 7 * n) for n in range(40)])
        extracted = e2e.run("pcmextract", data).files
        sounds = self.scratch / "in any order"
        sounds.mkdir()
        for k, name in enumerate(sorted(extracted)):
            count = len(bank_test.wav_samples(extracted[name])) + (1 if k == 20 else -k)
            (sounds / name).write_bytes(sound_wav([40 + k] * count))
        too_long = sorted(extracted)[20]
        expected = sha256(self.pcmbank_new_bank(
            data, [path for path in sounds.iterdir() if path.name != too_long], ["replace"]))
        self.pick(data)
        self.pick_sounds("ordered", sounds)
        made = self.js("""
            const files = Array.from(document.getElementById("ordered").files)
              .sort((a, b) => a.name < b.name ? -1 : 1);
            const made = {};
            for (const [how, list] of [["sorted", files], ["reversed", [...files].reverse()]]) {
              const bank = await pcmtools.openBank(picked());
              const {replaced, refused} = await bank.replaceFiles(list);
              made[how] = {replaced: replaced.map((done) => JSON.stringify(done)),
                           refused: refused.map(({name}) => name),
                           bank: await hex(await (await bank.newBank()).arrayBuffer())};
            }
            const read = Blob.prototype.arrayBuffer;
            for (const how of ["read fails", "stopped"]) {
              const bank = await pcmtools.openBank(picked());
              await bank.replaceFiles([files[5]]);
              const before = await hex(await (await bank.newBank()).arrayBuffer());
              let progress = 0;
              const stop = new AbortController();
              if (how === "read fails") {
                Blob.prototype.arrayBuffer = async function () {
                  while (progress < 5) await new Promise((resolve) => setTimeout(resolve, 5));
                  throw new Error("gone");
                };
              }
              let error = null;
              try {
                await bank.replaceFiles([...files].reverse(), {signal: stop.signal,
                  onProgress: (done) => {
                    progress = done;
                    if (how === "stopped" && done >= 3) stop.abort();
                  }});
              } catch (caught) {
                error = caught.name;
              } finally {
                Blob.prototype.arrayBuffer = read;
              }
              made[how] = {error, progress: Math.floor(progress),
                           same: before === await hex(await (await bank.newBank()).arrayBuffer())};
            }
            return made;""")
        self.assertEqual(made["sorted"]["bank"], expected)
        self.assertEqual(made["reversed"]["bank"], expected)
        self.assertEqual(made["sorted"]["refused"], [too_long])
        self.assertEqual(len(made["sorted"]["replaced"]), len(extracted) - 1)
        self.assertEqual(made["reversed"]["replaced"], made["sorted"]["replaced"][::-1])
        self.assertEqual(made["read fails"]["error"], "Error")
        self.assertGreaterEqual(made["read fails"]["progress"], 5)
        self.assertEqual(made["stopped"]["error"], "AbortError")
        for how in ("read fails", "stopped"):
            self.assertTrue(made[how]["same"], how)

    def test_sounds_too_large_to_read_whole_are_each_made_alone(self):
        # Sounds of more than 8 MiB, which a worker reads in slices: one
        # worker is asked for all three at once, and each must be made
        # whole before the next begins, as they share its module.
        tone = makebank.tone(440, 16000, level=90)
        data = bank([tone * 50, makebank.tone(550, 16000, level=80) * 50, tone[:8000] * 100])
        sounds = self.scratch / "large"
        sounds.mkdir()
        extracted = e2e.run("pcmextract", data).files
        for name in sorted(extracted):
            (self.scratch / name).write_bytes(extracted[name])
            subprocess.run(["sox", self.scratch / name, "-b", "16", "-r", "44100", "-c", "2",
                            sounds / name, "vol", "0.9"], check=True, capture_output=True)
            self.assertGreater((sounds / name).stat().st_size, 8 << 20)
        expected = sha256(self.pcmbank_folder(data, sounds))
        self.pick(data)
        self.pick_sounds("large", sounds)
        made = self.js("""
            const bank = await pcmtools.openBank(picked());
            const {replaced, refused} = await bank.replaceFiles(
              Array.from(document.getElementById("large").files));
            return {replaced: replaced.length, refused,
                    bank: await hex(await (await bank.newBank()).arrayBuffer())};""")
        self.assertEqual(made, {"replaced": 3, "refused": [], "bank": expected})

    def test_the_dither_box_dithers_what_the_row_puts_back(self):
        data = bank_test.sweep_bank()
        original = self.scratch / "original.wav"
        original.write_bytes(e2e.run("pcmextract", data).files["Vorlaken0001.wav"])
        path = self.scratch / "Vorlaken0001.wav"
        bank_test.sox(original, path, "-b", "16", "-r", "48000")
        self.pick(data)
        self.click("#dither")
        self.page.set_files("#replace-1", path)
        self.wait("return !!document.querySelector(\"tr[aria-rowindex='2'] .replaced\")",
                  "the row to be replaced")
        self.click("#save-new")
        saved = self.downloaded("SNDBANK1.DAT")
        self.assertEqual(sha256(saved), sha256(self.pcmbank_file(data, path, ["--dither"])))
        self.assertNotEqual(sha256(saved), sha256(self.pcmbank_file(data, path)))

    def test_a_lossless_sound_the_browser_decodes_is_mixed_and_stepped_as_pcmbank_does(self):
        # FLAC at the bank's rate, two channels that differ: the browser
        # decodes it, the core mixes and rounds it, as pcmbank does the same
        # sound as WAV.
        data = bank_test.sweep_bank()
        flac = self.scratch / "Vorlaken0001.flac"
        subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", str(flac), "synth", "0.5",
                        "sine", "440", "sine", "700", "vol", "0.7"], check=True)
        wav = self.scratch / "Vorlaken0001.wav"
        bank_test.sox(flac, wav)
        self.pick(data)
        page = self.replaced_bank(data, 1, flac)
        self.assertEqual(sha256(page), sha256(self.pcmbank_file(data, wav)))

    def test_each_refusal_is_pcmbanks_own_words(self):
        # The same files refused by pcmbank and by the page: the words after
        # each name are the same, but for the remedy each front end offers.
        data = bank([bytes([0x90]) * 100] * 4)
        files = {"Vorlaken0009.wav": sound_wav([1]), "door.wav": sound_wav([1]),
                 "Vorlaken0001.wav": sound_wav([100] * 101),
                 "Vorlaken0002.wav": b"RIFF\0\0\0\0WAVEfmt \x10\0\0\0" + bytes(16)}
        for name, contents in files.items():
            (self.scratch / name).write_bytes(contents)
        self.pick(data)
        self.page.set_files("#replace-files", *(self.scratch / name for name in files))
        self.wait("return document.getElementById('message').textContent", "the summary")
        page = {line.split(": ", 1)[0]: line.split(": ", 1)[1]
                for line in (item[len("Refused: "):] for item in self.replace_summary()[1])}
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            said = {}
            for name, contents in files.items():
                (folder / name).write_bytes(contents)
                _, _, err = run_bank(["replace", name], folder)
                said[name] = err.splitlines()[0].split(": ", 2)[2]
            (folder / "twice.wav").write_bytes(sound_wav([1]))
            _, _, err = run_bank(["replace", "Vorlaken0001.wav", "1=twice.wav"], folder)
            twice = err.splitlines()[0][len("pcmbank: "):]
        self.assertEqual(page["Vorlaken0009.wav"], said["Vorlaken0009.wav"])
        self.assertEqual(page["Vorlaken0002.wav"], said["Vorlaken0002.wav"] + "; nothing was replaced.")
        remedy = "not named as pcmextract names its files (Vorlaken0042.wav)"
        self.assertEqual(page["door.wav"], remedy + ", so it replaces no segment")
        self.assertEqual(said["door.wav"], remedy + "; name its segment as SEGMENT=FILE")
        self.assertTrue(said["Vorlaken0001.wav"].startswith(page["Vorlaken0001.wav"] + "; give"),
                        (page["Vorlaken0001.wav"], said["Vorlaken0001.wav"]))
        self.assertEqual(twice, "segment 1 is named twice, by Vorlaken0001.wav and by"
                         " 1=twice.wav; nothing written")
        self.assertEqual(self.js("""
            const bank = await pcmtools.openBank(picked());
            const file = (name) => new File([new Uint8Array(args[0])], name);
            const {refused} = await bank.replaceFiles([file("Vorlaken0003.wav"),
                                                       file("Vorlaken0003.wav")]);
            return refused.map(({reason}) => reason);""", list(sound_wav([1]))),
            ["segment 3 is named twice, by Vorlaken0003.wav and by Vorlaken0003.wav"])

    def test_many_files_at_once_as_pcmbank_takes_a_folder(self):
        # Thirty files of a bank's, edited as they come: two too long for
        # their segments, one not a sound, one as extracted; and two that
        # name no segment.
        data = bank([bytes([0x90 + n % 40]) * (100 + n) for n in range(60)])
        files = e2e.run("pcmextract", data).files
        names = sorted(files)[:30]
        lengths = {name: len(bank_test.wav_samples(files[name])) for name in names}
        chosen, put = {}, {}
        for k, name in enumerate(names):
            if k in (4, 17):
                chosen[name] = sound_wav([100] * (lengths[name] + 1))
            elif k == 9:
                chosen[name] = b"not a sound at all, but named as one"
            elif k == 23:
                chosen[name] = files[name]
            else:
                put[name] = [40 + k] * (lengths[name] - k)
                chosen[name] = sound_wav(put[name])
        chosen["Vorlaken9999.wav"] = sound_wav([1])
        chosen["door.wav"] = sound_wav([1])
        paths = []
        for name, bytes_ in chosen.items():
            (self.scratch / name).write_bytes(bytes_)
            paths.append(self.scratch / name)
        self.pick(data)
        self.page.set_files("#replace-files", *paths)
        self.wait("return document.getElementById('message').textContent", "the summary")
        last = sorted(files)[-1]
        written = [n for n in range(1, 61) if n not in e2e.SKIPPED]
        segment = {e2e.extract_name(k): n for k, n in enumerate(written, 1)}
        # The counts first; the refusals, in segment order, marked as such;
        # the rest, in segment order, folded away.
        done = {segment[name]: f"Replaced segment {segment[name]} ({name}) from {name}:"
                f" {len(put[name]):,} samples, {lengths[name] - len(put[name]):,} of silence"
                " after, 0 brought into range" for name in put}
        done[segment[names[23]]] = (f"{names[23]} matches segment {segment[names[23]]} and"
                                    " changed nothing")
        too_long = {segment[name]: f"{name}: {lengths[name] + 1} samples"
                    f" ({(lengths[name] + 1) / 16000:.3f} s), longer than segment {segment[name]}"
                    f" with {lengths[name]} ({lengths[name] / 16000:.3f} s)"
                    for name in (names[4], names[17])}
        too_long[segment[names[9]]] = (f"{names[9]}: not a WAV file (no RIFF/WAVE header), nor a"
                                       " sound this browser can read; nothing was replaced.")
        refused = [too_long[n] for n in sorted(too_long)]
        refused += [f"Vorlaken9999.wav: the bank has no such file; its last is {last}",
                    "door.wav: not named as pcmextract names its files (Vorlaken0042.wav), so it"
                    " replaces no segment"]
        counts = f"32 files: {len(put)} replaced, 1 changed nothing, 5 refused"
        self.assertEqual(self.message(), counts)
        self.assertEqual(self.replace_summary(), [
            counts, ["Refused: " + line for line in refused], [done[n] for n in sorted(done)]])
        self.assertFalse(self.script("return document.getElementById('replace-details').open;"))
        self.assertEqual(self.details_label(), "What each of the other 27 files did")
        self.click("#save-new")
        saved = self.downloaded("SNDBANK1.DAT")
        # pcmbank replace over the same folder, less the files it refuses.
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            for name in [*put, names[23]]:
                (folder / name).write_bytes(chosen[name])
            status, _, err = run_bank(["replace"], folder)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(sha256(saved), sha256((folder / "SNDBANK1.NEW").read_bytes()))


class KeepsWork(PageTest):
    """Nothing of the user's replacements is lost by a stray drop, pick or
    close, and nothing changes what a save is writing."""

    DATA = Replace.DATA

    def test_a_file_that_matches_its_segment_keeps_a_pending_replacement(self):
        # Row 6 replaced by hand, then Replace from files… with its file as
        # extracted and an edited file 1: row 6 keeps its replacement, and
        # the summary, the button and the saved bank say so.
        data = bank([bytes([0x90 + n]) * (100 + n) for n in range(12)])
        files = e2e.run("pcmextract", data).files
        self.pick(data)
        self.replace_row(6, [60] * 50)
        written = [n for n in range(1, 13) if n not in e2e.SKIPPED]
        name6 = e2e.extract_name(written.index(6) + 1)
        (self.scratch / name6).write_bytes(files[name6])
        (self.scratch / "Vorlaken0001.wav").write_bytes(sound_wav([70] * 40))
        self.page.set_files("#replace-files", self.scratch / name6,
                            self.scratch / "Vorlaken0001.wav")
        self.wait("return document.getElementById('message').textContent", "the summary")
        counts = ("2 files: 1 replaced, 1 matched, keeping a pending replacement, 0 changed"
                  " nothing, 0 refused")
        self.assertEqual(self.message(), counts)
        self.assertEqual(self.replace_summary(), [counts, [], [
            "Replaced segment 1 (Vorlaken0001.wav) from Vorlaken0001.wav: 40 samples, 60 of"
            " silence after,"
            " 0 brought into range",
            f"{name6} matches segment 6 of the bank; segment 6 keeps its replacement from"
            " edit.wav"]])
        self.assertEqual(self.details_label(), "What each file did")
        self.assertTrue(self.script(
            "return document.querySelector(\"tr[aria-rowindex='7'] .replaced\") !== null"))
        self.assertEqual(self.script("return document.getElementById('save-new').textContent"),
                         "Save the new bank (2 segments replaced)")
        # Said once, to the alert; the summary stays through other work
        # until it is dismissed.
        self.assertNotIn("2 files", self.script(
            "return document.getElementById('status').textContent"))
        summary = self.replace_summary()
        self.replace_row(3, [50] * 20, name="three.wav")
        self.assertEqual(self.replace_summary(), summary)
        self.click("#replace-dismiss")
        self.assertIsNone(self.replace_summary())
        # A different sound for it replaces it again.
        (self.scratch / name6).write_bytes(sound_wav([80] * 30))
        self.page.set_files("#replace-files", self.scratch / name6)
        self.wait("return document.getElementById('message').textContent.startsWith('1 file')",
                  "the summary")
        self.assertEqual(self.replace_summary()[2], [
            f"Replaced segment 6 ({name6}) again from {name6}: 30 samples, 75 of silence after,"
            " 0 brought"
            " into range (it was from edit.wav)"])
        self.click("#save-new")
        saved = self.downloaded("SNDBANK1.DAT")
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / e2e.INPUT).write_bytes(data)
            (folder / "six.wav").write_bytes(sound_wav([80] * 30))
            (folder / "one.wav").write_bytes(sound_wav([70] * 40))
            (folder / "three.wav").write_bytes(sound_wav([50] * 20))
            status, _, err = run_bank(["replace", "6=six.wav", "1=one.wav", "3=three.wav"], folder)
            self.assertEqual((status, err), (0, ""))
            self.assertEqual(sha256(saved), sha256((folder / "SNDBANK1.NEW").read_bytes()))

    def test_work_is_kept_across_a_reload_and_offered_back(self):
        looked = "return document.getElementById('restore-offer').dataset.looked === 'yes';"
        self.pick(self.DATA)
        self.replace_row(2, [60] * 500)
        note = self.wait("return document.getElementById('kept-note').textContent",
                         "the page to say where its work is kept")
        if not note.startswith("Your replacements are kept"):
            # This engine keeps nothing for a page opened from a file, and
            # says so; leaving then asks.
            self.assertEqual(note, "This browser keeps nothing for a page opened from a file, so"
                             " your replacements are kept only while this tab is open: save the"
                             " new bank before closing it.")
            self.assertTrue(self.leaving_is_stopped())
            self.script("window.confirm = () => true; return null;")
            self.pick(self.DATA)
            return
        self.assertEqual(note, "Your replacements are kept in this browser: reopen this bank"
                         " here to have them back, even after closing the tab.")
        # Reloaded, with nothing asked; the same bank offers its work back.
        self.assertFalse(self.leaving_is_stopped())
        self.load()
        self.pick(self.DATA)
        self.wait("return !document.getElementById('restore-offer').hidden", "the offer")
        self.assertRegex(self.script("return document.getElementById('restore-text').textContent"),
                         r"^1 replacement of SNDBANK1\.DAT is kept in this browser from .+\.$")
        # Until the user chooses, nothing changes a segment.
        self.assertTrue(self.script("return document.getElementById('replace-3').disabled;"))
        self.click("#restore")
        self.wait("return !!document.querySelector(\"tr[aria-rowindex='3'] .replaced\")",
                  "the work to be restored")
        self.assertEqual(self.message(), "Restored 1 replacement of SNDBANK1.DAT.")
        self.assertEqual(self.replaced(), [2])
        self.click("#save-new")
        saved = self.downloaded("SNDBANK1.DAT")
        self.assertEqual(sha256(saved), sha256(self.pcmbank(self.DATA, {2: [60] * 500})))
        # Saved, it is let go: the bank opened again offers nothing.
        self.wait("return document.getElementById('message').textContent.startsWith('Saved')",
                  "the save")
        self.load()
        self.pick(self.DATA)
        self.wait(looked, "the page to look for kept work")
        self.assertTrue(self.script("return document.getElementById('restore-offer').hidden;"))
        # Let go, kept work is offered no more.
        self.replace_row(2, [61] * 500)
        self.wait("return document.getElementById('kept-note').textContent", "the keeping")
        self.load()
        self.pick(self.DATA)
        self.wait("return !document.getElementById('restore-offer').hidden", "the offer")
        self.click("#let-go")
        self.wait("return document.getElementById('message').textContent", "the work let go")
        self.assertEqual(self.message(), "The replacements kept from before were let go.")
        self.load()
        self.pick(self.DATA)
        self.wait(looked, "the page to look for kept work")
        self.assertTrue(self.script("return document.getElementById('restore-offer').hidden;"))

    def saying(self, words):
        """Waits for the message to include words."""
        self.wait("return document.getElementById('message').textContent.includes(arguments[0]);"
                  .replace("arguments[0]", json.dumps(words)), f"the page to say {words!r}")

    def with_work_kept(self):
        """The bank picked and a row replaced, kept in the browser: the
        tab it is in."""
        self.pick(self.DATA)
        self.replace_row(2, [60] * 500)
        self.kept_or_skip()
        return self.page.tab()

    def bank_in_new_tab(self):
        """The same bank opened in a new tab, once it has looked for kept
        work: the tab."""
        tab = self.page.open_tab()
        self.load()
        self.pick(None)  # the same file: written again, other tabs could not read it
        self.wait("return document.getElementById('restore-offer').dataset.looked === 'yes';",
                  "the page to look for kept work")
        return tab

    def kept_or_skip(self):
        note = self.wait("return document.getElementById('kept-note').textContent",
                         "the page to say where its work is kept")
        if not note.startswith("Your replacements are kept"):
            self.script("window.confirm = () => true; return null;")
            self.skipTest("this engine keeps nothing for a page opened from a file")

    def test_kept_work_is_offered_back_only_for_the_bank_it_was_made_on(self):
        # Two banks of one name and size, the same in their first and last
        # MiB, their segments lying otherwise in the middle one.
        mib = 1 << 20
        first = bytearray(b"\x90" * (3 * mib))
        for at in range(1000, len(first) - 20, 150_000):
            first[at:at + 13] = b"\xff" + bytes(12)
        other = bytearray(first)
        for at in range(mib + 5000, 2 * mib - 20, 170_000):
            other[at:at + 13] = b"\xff" + bytes(12)
        self.assertEqual((other[:mib], other[-mib:]), (first[:mib], first[-mib:]))
        looked = "return document.getElementById('restore-offer').dataset.looked === 'yes';"
        self.pick(bytes(first))
        self.replace_row(11, [60] * 500)
        self.kept_or_skip()
        self.load()
        self.pick(bytes(other))
        self.wait(looked, "the page to look for kept work")
        self.assertTrue(self.script("return document.getElementById('restore-offer').hidden;"))
        self.assertEqual(self.message(), "Replacements kept in this browser for a bank of"
                         " SNDBANK1.DAT's size, with the same first and last MiB, are not offered:"
                         " its segments lie otherwise, so it is another bank (or this one"
                         " updated).")
        self.assertEqual(self.replaced(), [])
        # Its own bank still has it.
        self.load()
        self.pick(bytes(first))
        self.wait("return !document.getElementById('restore-offer').hidden", "the offer")
        self.click("#restore")
        self.wait("return !!document.querySelector(\"tr[aria-rowindex='12'] .replaced\")",
                  "the work to be restored")
        self.assertEqual(self.replaced(), [11])

    def test_undo_and_redo_step_through_the_work_and_the_bank_is_pcmbanks(self):
        self.pick(self.DATA)
        self.replace_row(2, [60] * 500)
        self.replace_row(3, [70] * 50, name="three.wav")
        batch = {1: [50] * 1000, 6: [80] * 300}
        paths = []
        for segment, samples in batch.items():
            path = self.scratch / e2e.extract_name(1 if segment == 1 else 5)
            path.write_bytes(sound_wav(samples))
            paths.append(str(path))
        self.page.set_files("#replace-files", *paths)
        self.wait("return !document.getElementById('replace-summary').hidden", "the batch")
        self.click("button[aria-label='Undo the replacement of Vorlaken0002.wav']")
        self.assertEqual(self.replaced(), [1, 3, 6])
        undo, redo = "Control+z", "Control+Shift+z"
        # Back step by step, the batch as one step; then forward again.
        for keys, replaced in ((undo, [1, 2, 3, 6]), (undo, [2, 3]), (undo, [2]), (redo, [2, 3]),
                               ("Control+y", [1, 2, 3, 6])):
            self.page.keys(keys)
            self.wait(f"return document.querySelectorAll('#segments .replaced').length === {len(replaced)}",
                      f"{keys} to give {replaced}")
            self.assertEqual(self.replaced(), replaced, keys)
        self.assertEqual(self.script("return document.getElementById('redo').getAttribute('aria-label');"),
                         "Redo: Put back segment 2's own sound")
        self.assertEqual(self.script("""return Array.from(document.querySelectorAll('#history-steps li'),
                                        (item) => item.textContent);"""),
                         ["Replace segment 2 from edit.wav", "Replace segment 3 from three.wav",
                          "Replace from 2 files", "Put back segment 2's own sound (undone)"])
        # Undo all is a step too, undone in one.
        self.click("#undo-all")
        self.assertEqual(self.replaced(), [])
        self.click("#undo")
        self.wait("return document.querySelectorAll('#segments .replaced').length === 4", "undo all undone")
        # A new change drops what was undone.
        self.assertFalse(self.script("return document.getElementById('redo').disabled;"))
        self.replace_row(4, [90] * 40, name="four.wav")
        self.assertTrue(self.script("return document.getElementById('redo').disabled;"))
        # In a text field the keys are the field's.
        self.click("#find")
        self.page.keys(undo)
        self.assertEqual(self.replaced(), [1, 2, 3, 4, 6])
        self.click("#save-new")
        self.assertEqual(self.downloaded("SNDBANK1.DAT"), self.pcmbank(self.DATA, {
            1: [50] * 1000, 2: [60] * 500, 3: [70] * 50, 4: [90] * 40, 6: [80] * 300}))

    # Every key the page puts in or deletes from its storage from now on,
    # told as the bank's record, a segment's, or the mark of a change.
    STORE_SPY = """
        window.stored = [];
        const kind = (key) => typeof key !== "string" ? "range" : key.endsWith("\\nchanged") ? "changed"
          : key.includes("\\nitem\\n") ? `item ${key.split("\\n").pop()}` : "bank";
        for (const deed of ["put", "delete"]) {
          const was = IDBObjectStore.prototype[deed];
          IDBObjectStore.prototype[deed] = function (...args) {
            window.stored.push(`${deed} ${kind(deed === "put" ? args[1] : args[0])}`);
            return was.apply(this, args);
          };
        }
        return null;"""

    def restored(self):
        """The bank opened again after a reload and its kept work restored:
        the rows replaced."""
        self.load()
        self.pick(None)
        self.wait("return !document.getElementById('restore-offer').hidden", "the offer")
        self.click("#restore")
        self.saying("Restored")
        return self.replaced()

    def test_a_step_keeps_the_segments_it_changed_and_no_other(self):
        self.with_work_kept()
        paths = []
        for file in (1, 3, 4):
            path = self.scratch / e2e.extract_name(file)
            path.write_bytes(sound_wav([50 + file] * 40))
            paths.append(str(path))
        self.page.set_files("#replace-files", *paths)
        self.wait("return !document.getElementById('replace-summary').hidden", "the batch")
        self.script(self.STORE_SPY)
        self.replace_row(6, [80] * 300)
        self.wait("return window.stored.includes('put changed')", "the keeping")
        # The one segment's record, the bank's small one, and the mark of the change.
        self.assertEqual(self.script("return window.stored;"), ["put item 6", "put bank", "put changed"])
        self.script("window.stored = []; return null;")
        self.page.keys("Control+z")
        self.wait("return window.stored.includes('put changed')", "the undo kept")
        self.assertEqual(self.script("return window.stored;"), ["delete item 6", "put bank", "put changed"])
        self.assertEqual(self.restored(), [1, 2, 3, 4])

    def test_work_an_earlier_page_kept_in_one_record_is_restored_and_kept_apart(self):
        self.with_work_kept()
        # The bank's record as an earlier page wrote it: its items in it.
        self.js("""
            const database = await new Promise((resolve, reject) => {
              const opening = indexedDB.open("pcmtools", 1);
              opening.onsuccess = () => resolve(opening.result);
              opening.onerror = () => reject(opening.error);
            });
            await new Promise((resolve, reject) => {
              const transaction = database.transaction("work", "readwrite");
              const work = transaction.objectStore("work");
              const keys = work.getAllKeys();
              keys.onsuccess = () => {
                const head = keys.result.find((key) => key.startsWith("bank\\n") &&
                  !key.includes("\\nitem\\n") && !key.endsWith("\\nchanged"));
                const range = IDBKeyRange.bound(`${head}\\nitem\\n`, `${head}\\nitem\\n\\uffff`);
                const items = work.getAll(range);
                items.onsuccess = () => {
                  if (items.result.length !== 1) throw new Error(`${items.result.length} items`);
                  work.put({name: "SNDBANK1.DAT", saved: Date.now(), items: items.result}, head);
                  work.delete(range);
                };
              };
              transaction.oncomplete = resolve;
              transaction.onerror = () => reject(transaction.error);
            });
            database.close();
            return null;""")
        self.assertEqual(self.restored(), [2])
        self.script(self.STORE_SPY)
        self.replace_row(3, [70] * 50, name="three.wav")
        self.wait("return window.stored.includes('put changed')", "the keeping")
        # Written apart now: the earlier item in a record of its own too.
        self.assertEqual(self.script("return window.stored;"),
                         ["put item 2", "put item 3", "put bank", "put changed"])
        self.assertEqual(self.restored(), [2, 3])

    def test_the_first_screen_lists_the_work_kept_and_lets_it_go(self):
        self.with_work_kept()
        self.load()
        self.wait("return !document.getElementById('kept-works').hidden", "the kept work listed")
        [line] = self.script("return Array.from(document.querySelectorAll('#kept-works-list li'),"
                             " (item) => item.textContent);")
        self.assertRegex(line, r"^1 replacement of SNDBANK1\.DAT, kept .+: open that bank to go on\. Let it go$")
        self.click("#kept-works-list button")
        self.saying("Let go: 1 replacement of SNDBANK1.DAT")
        self.wait("return document.getElementById('kept-works').hidden", "the list gone")
        # Nothing is offered for the bank now.
        self.pick(None)
        self.wait("return document.getElementById('restore-offer').dataset.looked === 'yes';",
                  "the page to look for kept work")
        self.assertTrue(self.script("return document.getElementById('restore-offer').hidden;"))
        self.assertEqual(self.replaced(), [])

    def test_a_step_another_tab_changed_since_is_said_and_not_undone(self):
        first = self.with_work_kept()
        second = self.bank_in_new_tab()
        try:
            self.replace_row(2, [65] * 400, name="other.wav")
            self.replace_row(3, [75] * 30, name="three.wav")
            self.page.switch_tab(first)
            self.saying("segment 3 was replaced from three.wav")
            self.assertEqual(self.replaced(), [2, 3])
            # This tab's one step was segment 2's, which the other changed.
            self.page.keys("Control+z")
            self.saying("Undone: ")
            self.assertEqual(self.message(), "Undone: Replace segment 2 from edit.wav, but for segment 2,"
                             " changed in another tab since: left as it is.")
            self.assertEqual(self.replaced(), [2, 3])
            # The other tab's own step undone there reaches this one.
            self.page.switch_tab(second)
            self.page.keys("Control+z")
            self.page.switch_tab(first)
            self.saying("segment 3 was put back")
            self.assertEqual(self.replaced(), [2])
        finally:
            self.page.switch_tab(first)
            self.page.close_tab(second)

    def test_tabs_on_one_bank_keep_one_work(self):
        first = self.with_work_kept()
        second = self.bank_in_new_tab()
        try:
            # The second tab joins the work the first holds: nothing to let go.
            self.assertTrue(self.script("return document.getElementById('restore-offer').hidden;"))
            self.assertEqual(self.message(), "SNDBANK1.DAT is open in another tab too: its 1"
                             " replacement is here as well, and a change in either tab shows in"
                             " both.")
            self.assertEqual(self.replaced(), [2])
            self.replace_row(3, [70] * 50, name="second.wav")
            self.wait("return document.getElementById('kept-note').textContent", "the keeping")
            self.page.switch_tab(first)
            self.saying("segment 3 was replaced from second.wav")
            self.assertEqual(self.replaced(), [2, 3])
            # The later of two replacements of one segment holds in both.
            self.replace_row(3, [80] * 50, name="later.wav")
            self.page.switch_tab(second)
            self.saying("segment 3 was replaced from later.wav")
            # An undo in one is an undo in both.
            self.click("tr[aria-rowindex='3'] button.changes")
            self.page.switch_tab(first)
            self.saying("segment 2 was put back")
            self.assertEqual(self.replaced(), [3])
            self.assertFalse(self.leaving_is_stopped())
            self.click("#save-new")
            self.assertEqual(self.downloaded("SNDBANK1.DAT"),
                             self.pcmbank(self.DATA, {3: [80] * 50}))
            # Saved in one, the other's same work is saved too: nothing to ask.
            self.page.switch_tab(second)
            self.saying("was saved in another tab")
            self.assertFalse(self.leaving_is_stopped())
            self.assertEqual(self.replaced(), [3])
        finally:
            self.page.switch_tab(first)
            self.page.close_tab(second)

    def test_a_tab_that_lets_the_work_go_leaves_another_tabs_work_kept(self):
        first = self.with_work_kept()
        tabs = [self.bank_in_new_tab()]
        try:
            self.assertEqual(self.replaced(), [2])
            # The second tab gives the work up as it opens another bank.
            self.script("window.confirm = () => true; return null;")
            self.pick(Sound.DATA, "other.dat")
            self.page.switch_tab(first)
            self.saying("this tab's are kept again")
            self.assertEqual(self.message(), "Another tab let the kept replacements of"
                             " SNDBANK1.DAT go; this tab's are kept again.")
            self.assertFalse(self.leaving_is_stopped())
            # A third tab finds the first's work.
            tabs.append(self.bank_in_new_tab())
            self.assertEqual(self.replaced(), [2])
        finally:
            self.page.switch_tab(first)
            for tab in tabs:
                self.page.close_tab(tab)

    def test_the_list_can_show_the_replaced_rows_only(self):
        self.pick(self.DATA)
        self.assertFalse(self.displayed("find-replaced"))
        self.replace_row(1, [60] * 100)
        self.replace_row(3, [70] * 50, name="three.wav")
        rows = "return document.querySelectorAll('#segments tr[aria-rowindex]').length;"
        every = self.script(rows)
        self.click("#find-replaced")
        self.wait(f"return document.querySelectorAll('#segments tr[aria-rowindex]').length === 2",
                  "the replaced rows alone")
        self.assertEqual(self.replaced(), [1, 3])
        # Going to a segment the search hides shows the whole list again.
        self.script("const field = document.getElementById('jump'); field.value = '2';"
                    " field.form.requestSubmit(); return null;")
        self.assertEqual(self.script("return document.getElementById('find').value;"), "")
        self.assertEqual(self.script(rows), every)
        self.script("window.confirm = () => true; return null;")
        self.pick(self.DATA)

    def test_a_folder_dropped_from_disk_puts_its_sounds_back(self):
        # A real drop, as from a file manager: Chromium's, through DevTools.
        if self.page.engine != "chromium":
            self.skipTest("a real drop from disk is made through Chromium's DevTools")
        folder = self.folder_of_sounds()
        self.pick(self.DATA)
        where = self.script("const box = document.getElementById('summary')"
                            ".getBoundingClientRect(); return [box.x + 10, box.y + 5];")
        data = {"items": [], "files": [str(folder)], "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.page.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                "type": kind, "x": where[0], "y": where[1], "data": data})
        self.wait("return document.getElementById('message').textContent", "the folder's summary")
        self.assertEqual(self.message(), "2 files: 2 replaced, 0 changed nothing, 0 refused")
        self.assertEqual(self.replaced(), [1, 2])
        self.script("window.confirm = () => true; return null;")
        self.pick(self.DATA)

    def folder_of_sounds(self):
        """A folder as a user edits one: two of pcmextract's files, a note,
        and a folder in it whose file is not the folder's own."""
        folder = self.scratch / "edited"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "inner").mkdir(parents=True)
        (folder / "Vorlaken0001.wav").write_bytes(sound_wav([60] * 700))
        (folder / "Vorlaken0002.wav").write_bytes(sound_wav([70] * 300))
        (folder / "notes.txt").write_bytes(b"what I changed")
        (folder / "inner" / "Vorlaken0003.wav").write_bytes(sound_wav([80] * 50))
        return folder

    def test_a_folder_picked_puts_its_own_sounds_back(self):
        folder = self.folder_of_sounds()
        # The engine's picker stood in for by a handle of the folder's files
        # (WebDriver cannot answer a picker), where the engine has one or not.
        self.script("""
            const entries = arguments[0].map(([name, kind, bytes]) => ({name, kind,
              getFile: async () => new File([new Uint8Array(bytes)], name)}));
            window.showDirectoryPicker = async () => ({name: "edited", kind: "directory",
              async *values() { yield* entries; }});
            return null;""", [[path.name, "directory" if path.is_dir() else "file",
                               [] if path.is_dir() else list(path.read_bytes())]
                              for path in sorted(folder.iterdir())])
        self.pick(self.DATA)
        self.click("#replace-folder")
        self.saying("2 files:")
        self.assertEqual(self.message(), "2 files: 2 replaced, 0 changed nothing, 0 refused")
        self.assertEqual(self.replaced(), [1, 2])
        # The folder input, where there is no picker, takes the same files.
        if self.page.engine != "chromium":
            return  # only Chromium's WebDriver hands a folder to the input as a browser does
        self.click("#undo-all")
        self.page.set_files("#replace-folder-input", folder)
        self.saying("2 files:")
        self.assertEqual(self.replaced(), [1, 2])

    def drop(self, target, files):
        """Drops files ({name: bytes}) on the element target selects."""
        self.script("""
            const dropped = new DataTransfer();
            for (const [name, bytes] of arguments[1]) {
              dropped.items.add(new File([new Uint8Array(bytes)], name));
            }
            document.querySelector(arguments[0]).dispatchEvent(new DragEvent("drop",
              {dataTransfer: dropped, bubbles: true, cancelable: true}));""",
                    target, [[name, list(data)] for name, data in files.items()])

    def test_drops_do_what_they_say_wherever_they_land(self):
        png = b"\x89PNG\r\n\x1a\n" + bytes(5) + b"\rIHDR" + b"\x90" * 40
        sounds = {"Vorlaken0002.wav": sound_wav([200] * 100),
                  "Vorlaken0003.wav": sound_wav([100] * 100)}
        # No bank open: sounds are not opened as one.
        self.drop("#drop", sounds)
        self.wait("return document.getElementById('message').textContent", "the refusal")
        self.assertEqual(self.message(), "2 sounds dropped, but no bank is open: open the bank"
                         " first (SNDBANK1.DAT), then drop the sounds to put them back.")
        self.assertTrue(self.script("return document.getElementById('bank').hidden;"))
        self.pick(self.DATA)
        self.replace_row(1, [60] * 1000)
        self.script("window.asked = []; window.confirm = (text) => { asked.push(text); return false; };"
                    " return null;")
        # Sounds and an image together: refused, naming the image; nothing asked.
        self.drop("#drop", {**sounds, "picture.png": png})
        self.wait("return document.getElementById('message').textContent.startsWith('picture')",
                  "the refusal")
        self.assertEqual(self.message(), "picture.png: not a sound, dropped with 2 other files."
                         " Drop a bank alone to open it, or sounds alone to put them back.")
        # Two files on one row: refused, naming them.
        self.drop("tr[aria-rowindex='5']", sounds)
        self.wait("return document.getElementById('message').textContent.includes('row 4')",
                  "the refusal")
        self.assertEqual(self.message(), "Vorlaken0002.wav, Vorlaken0003.wav: 2 files dropped on"
                         " row 4, which takes one sound. Replace from files… takes many.")
        self.assertEqual(self.replaced(), [1])
        self.assertEqual(self.script("return asked.length;"), 0)
        # A bank dropped on a row opens, asking first where work is pending.
        self.drop("tr[aria-rowindex='5']", {"other.dat": makebank.demo_bank(5)})
        self.wait("return asked.length === 1", "the page to ask")
        self.assertEqual(self.script("return asked[0];"), "1 replaced segment of SNDBANK1.DAT has"
                         " not been saved as a new bank. Open other.dat and lose it?")
        self.assertEqual(self.replaced(), [1])
        # One sound on a row replaces that row's segment.
        self.drop("tr[aria-rowindex='5']", {"any name.wav": sound_wav([90] * 10)})
        self.wait("return !!document.querySelector(\"tr[aria-rowindex='5'] .replaced\")",
                  "the row to be replaced")
        self.assertEqual(self.replaced(), [1, 4])
        # Let go, so that leaving the page asks nothing.
        self.script("window.confirm = () => true; return null;")
        self.pick(self.DATA)
        self.wait("return !document.querySelector('.replaced')", "the work to be let go")

    def replaced(self):
        return self.js("""
            return Array.from(document.querySelectorAll("#segments tr[aria-rowindex]"))
              .filter((row) => row.querySelector(".replaced"))
              .map((row) => Number(row.getAttribute("aria-rowindex")) - 1);""")

    def leaving_is_stopped(self):
        return self.script("""
            const event = new Event("beforeunload", {cancelable: true});
            dispatchEvent(event);
            return event.defaultPrevented;""")

    def test_replacements_are_kept_until_the_user_lets_them_go(self):
        first = self.pick(self.DATA, "first.dat")
        self.assertFalse(self.leaving_is_stopped())
        self.replace_row(1, [60] * 1000)
        # Its figures on screen, not only for a screen reader.
        self.assertEqual(self.script(
            "return document.querySelector(\"tr[aria-rowindex='2'] .figures\").textContent;"),
            "1,000 samples, 2,000 of silence after, 0 brought into range")
        # And the file it came from.
        self.assertEqual(self.script(
            "return document.querySelector(\"tr[aria-rowindex='2'] .replaced\").textContent;"),
            " replaced from edit.wav")
        # Leaving asks where the work is not kept in the browser.
        kept = self.wait("return document.getElementById('kept-note').textContent",
                         "the page to say where its work is kept")
        self.assertEqual(self.leaving_is_stopped(), not kept.startswith("Your replacements are kept"))
        # Another bank picked: the page asks, and "no" keeps the work.
        self.script("window.asked = []; window.confirm = (text) => { asked.push(text); return false; };"
                    " return null;")
        second = self.scratch / "second.dat"
        second.write_bytes(makebank.demo_bank(5))
        self.page.set_files("#pick", second)
        self.wait("return asked.length === 1", "the page to ask")
        self.assertEqual(self.script("return asked[0];"), "1 replaced segment of first.dat has not"
                         " been saved as a new bank. Open second.dat and lose it?")
        self.assertTrue(self.script(
            "return document.getElementById('summary').textContent.startsWith('first.dat');"))
        self.assertEqual(self.replaced(), [1])
        # A sound dropped outside any row replaces the segment it is named
        # for, as a drop on that row does; it is not opened as a bank.
        self.script("""
            const dropped = new DataTransfer();
            dropped.items.add(new File([new Uint8Array(arguments[0])], "Vorlaken0002.wav"));
            document.getElementById("drop").dispatchEvent(new DragEvent("drop",
              {dataTransfer: dropped, bubbles: true, cancelable: true}));""",
                    list(sound_wav([200] * 100)))
        self.wait("return !!document.querySelector(\"tr[aria-rowindex='3'] .replaced\")",
                  "the dropped sound to replace segment 2")
        self.assertEqual(self.replaced(), [1, 2])
        self.assertEqual(self.script("return asked.length;"), 1)
        # "Yes": the same bank picked again opens again, without the work.
        self.script("window.confirm = (text) => { asked.push(text); return true; }; return null;")
        self.page.set_files("#pick", first)
        self.wait("return asked.length === 2 && !document.querySelector('.replaced')"
                  " && !document.getElementById('bank').hidden", "the bank to open again")
        self.assertFalse(self.leaving_is_stopped())
        self.assertEqual(self.message(), "")

    def test_reading_a_sound_shows_its_progress_and_stops(self):
        self.pick(self.DATA)
        # The sound's reads paced, so that reading it lasts (it is read in
        # one slice or two: each wait long enough to look at it meanwhile).
        self.pace_reads(3000)
        path = self.scratch / "long.wav"
        path.write_bytes(sound_wav([60] * 1000))
        for stopped in (True, False):
            with self.subTest(stopped=stopped):
                self.page.set_files("#replace-1", path)
                self.wait("return !document.getElementById('progress-row').hidden",
                          "the read to show")
                self.assertEqual(self.script(
                    "return document.getElementById('progress-label').textContent;"),
                    "Reading long.wav")
                self.assertTrue(self.displayed("stop-work"))
                # Nothing else changes a segment meanwhile.
                self.assertEqual(self.script("return document.getElementById('replace-3').title;"),
                                 "Wait until the sound has been read, or stop it")
                # Nor do Dither and the lengths, which apply to reads to come.
                self.assertEqual(self.script("return [document.getElementById('dither').disabled,"
                                             " document.getElementById('resize').disabled];"),
                                 [True, True])
                if stopped:
                    self.click("#stop-work")
                    self.assertEqual(self.message(), "Reading long.wav was stopped.")
                    self.wait("return document.getElementById('progress-row').hidden",
                              "the read to end")
                    time.sleep(4)  # a read that went on would have replaced the row by now
                    self.assertEqual(self.replaced(), [])
                else:
                    self.wait("return document.getElementById('progress-row').hidden",
                              "the read to end")
                    self.wait("return !!document.querySelector('.replaced')", "the replacement")
                    self.assertEqual(self.replaced(), [1])
        self.click("tr[aria-rowindex='2'] button.changes")  # undone: no work left to ask about

    def test_a_save_keeps_what_would_change_it_from_changing(self):
        self.pick(self.DATA)
        self.replace_row(1, [60] * 1000)
        # The note on where the work is kept comes once the browser's storage
        # has answered, above the buttons, which it moves down a line: a
        # click aimed before it came would land beside Save.
        self.wait("return document.getElementById('kept-note').textContent !== ''", "the kept note")
        # The bank's reads paced, so that the save lasts past the frame that
        # shows its progress, however late a loaded machine draws it.
        self.pace_reads(3000)
        self.click("#save-new")
        self.wait("return !document.getElementById('progress-row').hidden", "the save to begin")
        state = self.script("""
            const undo = document.querySelector("tr[aria-rowindex='2'] button.changes");
            const pick = document.getElementById("replace-3");
            undo.click();
            return {undo: undo.disabled, pick: pick.disabled, title: pick.title,
                    files: document.getElementById("replace-files").disabled,
                    replaced: document.querySelectorAll(".replaced").length};""")
        self.assertTrue(self.displayed("stop-work"))
        self.assertEqual(self.script("return document.getElementById('progress-label').textContent;"),
                         "Saving the new bank")
        self.assertEqual(state, {"undo": True, "pick": True, "files": True, "replaced": 1,
                                 "title": "Wait until the save has ended, or stop it with Stop"})
        saved = self.downloaded("SNDBANK1.DAT")
        self.wait("return document.getElementById('message').textContent", "the save to end")
        self.assertEqual(self.message(), "Saved the new bank as SNDBANK1.DAT, with 1 segment"
                         " replaced and every other byte as it was.")
        self.assertEqual(saved, self.pcmbank(self.DATA, {1: [60] * 1000}))
        self.assertFalse(self.script("return document.getElementById('replace-3').disabled;"))
        self.assertFalse(self.leaving_is_stopped(), "a saved bank is no work to lose")

    def test_an_error_the_page_did_not_foresee_is_named_as_one(self):
        self.pick(self.DATA)
        self.replace_row(1, [60] * 1000)
        # The kept note moves the buttons down a line once it comes: a
        # click aimed before it would land beside Save.
        self.wait("return document.getElementById('kept-note').textContent !== ''", "the kept note")
        # The download of a save breaks as no caller expects.
        self.script("URL.createObjectURL = () => { throw new TypeError('no URL today'); };"
                    " return null;")
        self.click("#save-new")
        self.wait("return document.getElementById('message').textContent", "the failure")
        self.assertEqual(self.message(), "Saving the new bank failed: the page met an error it did"
                         " not foresee (TypeError: no URL today). Nothing was saved or changed"
                         " by it.")
        self.assertEqual(self.replaced(), [1])
        self.click("tr[aria-rowindex='2'] button.changes")  # undone: no work left to ask about

    def test_a_file_plainly_of_another_kind_opens_with_a_warning(self):
        png = b"\x89PNG\r\n\x1a\n" + bytes(5) + b"\rIHDR" + b"\x90" * 40 + b"\xff" + bytes(12)
        for name, data, kind in (("sound.wav", sound_wav([128] * 50), "a WAV file"),
                                 ("picture.png", png, "a PNG image")):
            with self.subTest(name):
                self.load()
                self.pick(data, name)
                self.wait("return document.getElementById('message').textContent", "the warning")
                self.assertTrue(self.message().startswith(
                    f"{name} looks like {kind}, which a sound bank is not (a bank has no header);"
                    " it is listed as a bank all the same."), self.message())
                self.assertTrue(self.displayed("bank"))


class Zip(PageTest):
    def test_a_bank_dated_out_of_the_zips_range_zips_with_its_nearest_date(self):
        data = bank(e2e.segments_of_one_sample(3))
        files = e2e.run("pcmextract", data).files
        path = self.scratch / "dated.dat"
        path.write_bytes(data)
        for when, stored in ((0, (1980, 1, 1, 0, 0, 0)), (157766400, (1980, 1, 1, 0, 0, 0)),
                             (4417977600, (2107, 12, 31, 23, 59, 58))):  # 1970, 1975, 2110
            with self.subTest(time.strftime("%Y", time.gmtime(when))):
                self.load()
                os.utime(path, (when, when))
                self.page.set_files("#pick", path)
                self.wait("return !document.getElementById('bank').hidden", "the bank to open")
                zipped = base64.b64decode(self.js("""
                    return await base64(await (await pcmtools.openBank(picked())).zip());"""))
                with zipfile.ZipFile(io.BytesIO(zipped)) as archive:
                    members = archive.infolist()
                    self.assertEqual([m.date_time for m in members], [stored] * 3)
                    # Stored files need version 1.0 of the format to be read.
                    self.assertEqual({m.extract_version for m in members}, {10})
                    self.assertEqual({n: archive.read(n) for n in archive.namelist()}, files)

    def test_a_zip_that_cannot_be_written_says_so(self):
        # The file picked to save into fails every write, as a full disk does.
        self.pick(bank(e2e.segments_of_one_sample(3)))
        self.script("""
            window.showSaveFilePicker = async () => ({createWritable: async () => new WritableStream({
              write() { throw new DOMException("There is no space left.", "QuotaExceededError"); }})});
            return null;""")
        self.click("#save-zip" if self.displayed("save-zip") else "#save-all")
        self.wait("return document.getElementById('message').textContent", "the save to end")
        self.assertEqual(self.message(), "Could not write to SNDBANK1.zip")
        self.assertTrue(self.nothing_downloaded())

    def test_long_files_hold_the_crcs_of_their_bytes(self):
        # Files of many blocks and of a few, of lengths that end between the
        # module's steps; the zip's reader checks each file's CRC-32.
        rng = random.Random(7)
        lengths = (5000, 70003, 1100001, 262144 - 45)
        data = bank([bytes(rng.randrange(0, 255) for _ in range(n)) for n in lengths])
        files = e2e.run("pcmextract", data).files
        self.pick(data)
        zipped = base64.b64decode(self.js(
            "return await base64(await (await pcmtools.openBank(picked())).zip());"))
        with zipfile.ZipFile(io.BytesIO(zipped)) as archive:
            self.assertEqual({n: archive.read(n) for n in archive.namelist()}, files)

    def test_a_file_the_browser_cannot_keep_is_said_and_not_downloaded(self):
        # A browser out of room for Blobs (Chromium past a few hundred MB)
        # still makes one of the right size, and every read of it fails.
        self.pick(bank(e2e.segments_of_one_sample(3)))
        self.script("""
            delete window.showSaveFilePicker;
            window.showSaveFilePicker = undefined;
            const slice = Blob.prototype.slice;
            Blob.prototype.slice = function (...args) {
              const part = slice.apply(this, args);
              if (this.type === "audio/wav" || this.type === "application/zip") {
                part.arrayBuffer = () => Promise.reject(new DOMException("gone", "NotReadableError"));
              }
              return part;
            };
            return null;""")
        zip_button = "#save-zip" if self.displayed("save-zip") else "#save-all"
        for button, name in ((zip_button, "SNDBANK1.zip"), ("#save-convert", CONVERT_OUTPUT)):
            with self.subTest(name):
                self.script("document.getElementById('message').textContent = ''; return null;")
                self.click(button)
                self.wait("return document.getElementById('message').textContent", "the save to end")
                self.assertEqual(self.message(),
                                 f"Could not write to {name}: the browser had no room to keep it")
        self.assertTrue(self.nothing_downloaded())

    def test_a_zip_of_more_files_than_its_end_record_counts(self):
        # 70,000 segments, one sample each but for the last: 69,957 files,
        # more than the end record's 16 bits hold.
        data = b"\xff" + bytes(12) + (b"\x90\xff" + bytes(12)) * 70000 + b"\x80" * 5
        self.pick(data)
        zipped = base64.b64decode(self.js("""
            return await base64(await (await pcmtools.openBank(picked())).zip());"""))
        # What pcmextract writes for it, without writing 69,957 files: every
        # file but the last is the one of a one-sample segment, the last that
        # of the five samples at the end; the names as pcmbank lists them.
        short = e2e.run("pcmextract", data[:13 + 14] + data[-5:]).files
        with tempfile.TemporaryDirectory() as folder:
            (pathlib.Path(folder) / e2e.INPUT).write_bytes(data)
            listed = subprocess.run([str(programs.BIN_DIR / "pcmbank"), "list"], cwd=folder,
                                    check=True, capture_output=True).stdout
        names = [row.split(b",")[1].decode() for row in listed.splitlines()[1:]]
        names = [name for name in names if name]
        files = dict.fromkeys(names[:-1], short["Vorlaken0001.wav"])
        files[names[-1]] = short["Vorlaken0002.wav"]
        with zipfile.ZipFile(io.BytesIO(zipped)) as archive:
            self.assertEqual(len(archive.infolist()), 69957)
            self.assertIsNone(archive.testzip())
            self.assertEqual({n: archive.read(n) for n in archive.namelist()}, files)
        # The count where readers look: the end record says "see Zip64",
        # whose record, found through its locator, holds the true count.
        end = zipped[-22:]
        self.assertEqual(struct.unpack_from("<IHHHH", end), (0x06054B50, 0, 0, 0xFFFF, 0xFFFF))
        signature, _, record, disks = struct.unpack_from("<IIQI", zipped, len(zipped) - 42)
        self.assertEqual((signature, disks), (0x07064B50, 1))
        signature, *_, here, total = struct.unpack_from("<IQHHIIQQ", zipped, record)
        self.assertEqual((signature, here, total), (0x06064B50, 69957, 69957))


class Interruptions(PageTest):
    def test_a_new_pick_stops_a_load_and_a_zip(self):
        large = self.scratch / "large.dat"
        makebank.write_random_bank(large, 300 * 1000 * 1000, seed=2)
        small = bank(e2e.segments_of_one_sample(6))
        try:
            self.page.set_files("#pick", large)
            self.wait("return !document.getElementById('progress-row').hidden", "the load to begin")
            self.pick(small, "small.dat")
            self.wait("return document.getElementById('summary').textContent.startsWith('small.dat')",
                      "the new bank to open")
            self.assertEqual(self.message(), "Opening large.dat was stopped.")
            # A zip of the large bank, stopped by a new pick.
            self.page.set_files("#pick", large)
            self.wait("return document.getElementById('summary').textContent.startsWith('large.dat')",
                      "the large bank to open", timeout=300)
            self.script("window.showSaveFilePicker = undefined; return null;")
            self.click("#save-zip" if self.displayed("save-zip") else "#save-all")
            self.wait("return !document.getElementById('progress-row').hidden", "the zip to begin")
            self.pick(small, "small.dat")
            self.wait("return document.getElementById('summary').textContent.startsWith('small.dat')",
                      "the new bank to open")
            self.assertEqual(self.message(), "Saving the files into a zip was stopped.")
            time.sleep(1)
            self.assertTrue(self.nothing_downloaded())
        finally:
            large.unlink()


class Scale(PageTest):
    """The list costs what the screen shows, measured in Chromium."""

    def check_scale(self, path):
        subprocess.run(["cat", str(path)], stdout=subprocess.DEVNULL, check=True)  # warm, as both are
        # What the bank costs the tab when it is opened and held, not listed.
        self.script("window.addEventListener('change', (e) => e.stopPropagation(), true);")
        self.page.set_files("#pick", path)
        self.js("window.held = await pcmtools.openBank(picked()); return null;")
        opened_tab = self.page.memory()
        self.load()
        before = self.script("gc(); return performance.memory.usedJSHeapSize;")
        self.page.set_files("#pick", path)
        self.wait("return !document.getElementById('bank').hidden"
                  " || document.getElementById('message').textContent", "the bank to list", 600)
        self.assertEqual(self.message(), "")
        self.js(browser.PAGE_PROBES + "window.afterScroll = await scrollToEnd(); return null;")
        listed_tab = self.page.memory()
        # Each heap is taken after a collection, so that only what is held
        # counts, not what the last task happened to leave.
        measured = self.js("""
            gc();
            const listedHeap = performance.memory.usedJSHeapSize;
            // What a second bank, opened alone and held, adds.
            window.second = await pcmtools.openBank(picked());
            gc();
            const openHeap = performance.memory.usedJSHeapSize - listedHeap;
            return {count: window.second.count, long: afterScroll, listedHeap, openHeap,
                    elements: document.getElementsByTagName("*").length,
                    last: Array.from(document.querySelectorAll("#segments tbody tr[aria-rowindex]"))
                          .pop().getAttribute("aria-rowindex")};
        """)
        listing_heap = measured["listedHeap"] - before
        print(f"\n{path.name}: {measured['count']} segments listed, {measured['elements']} elements,"
              f" longest task after listing {max(measured['long'], default=0):.0f} ms; JavaScript"
              f" heap of the listed page {listing_heap / 1e6:.1f} MB, of openBank alone"
              f" {measured['openHeap'] / 1e6:.1f} MB; the tab {listed_tab / 1e6:.0f} MB listed,"
              f" {opened_tab / 1e6:.0f} MB with the bank opened alone", file=sys.stderr)
        # Listing may add the rows in view and their waveforms, a few
        # megabytes whatever the bank's size, to what the bank's index costs.
        # The longest task is a timing, reported here and bounded only in
        # bench/web_bench.py, on a machine left to itself.
        self.assertLessEqual(listed_tab, 2 * opened_tab)
        self.assertLessEqual(listing_heap, 2 * measured["openHeap"] + 16e6)
        self.assertLess(measured["elements"], 3000)
        self.assertEqual(int(measured["last"]), measured["count"] + 1, "the last row was not reached")

    def setUp(self):
        if self.page.engine != "chromium":
            self.skipTest("the scale targets are measured in Chromium")
        super().setUp()

    def test_the_zip_button_gives_the_zip(self):
        path = self.scratch / "bank.dat"
        makebank.write_random_bank(path, 85 * 1000 * 1000, seed=1)
        try:
            self.page.set_files("#pick", path)
            self.wait("return !document.getElementById('bank').hidden", "the bank to open", 300)
            sizes = self.js(browser.PAGE_PROBES + """
                const bank = await pcmtools.openBank(picked());
                const zip = await bank.zip();
                return {button: await zipButton(), zip: zip.size};""")
            self.assertEqual(sizes["button"], sizes["zip"])
            self.wait("return document.getElementById('message').textContent", "the save to end")
        finally:
            path.unlink()

    def test_a_zip_past_4_gib(self):
        # A sparse bank of 4.4 GB: 40 files of 110 MB of one code (listed
        # segments empty), then a short one whose file starts past 4 GiB in
        # the zip. What the zip holds past its last large file is kept, and
        # read back where it lies.
        path = self.scratch / "huge.dat"
        size = 110 * 1000 * 1000
        short = b"\x90" * 100
        written = [n for n in range(1, 100) if n not in e2e.SKIPPED][:40]
        lengths = [size if n in written else 0 for n in range(1, written[-1] + 1)] + [len(short)]
        with open(path, "wb") as sparse:
            for length in lengths:
                sparse.write(b"\xff" + bytes(12))
                sparse.seek(length, os.SEEK_CUR)
            sparse.seek(-len(short), os.SEEK_CUR)
            sparse.write(short)
        try:
            # The page's own list of it would only cost time here.
            self.script("window.addEventListener('change', (e) => e.stopPropagation(), true);")
            self.page.set_files("#pick", path)
            kept = self.js("""
                const start = performance.now();
                const bank = await pcmtools.openBank(picked());
                const opened = performance.now();
                let length = 0;
                let tail = [];
                await bank.zipTo(new WritableStream({write(bytes) {
                  if (bytes.length > 1e6) tail = [];
                  else tail.push(bytes);
                  length += bytes.length;
                }}));
                const zipped = performance.now();
                const blob = new Blob(tail);
                return {length, start: length - blob.size, tail: await base64(blob),
                        open: opened - start, zip: zipped - opened};""")
            print(f"\nzip of 4.4 GB: openBank {kept['open'] / 1000:.1f} s, zipTo"
                  f" {kept['zip'] / 1000:.1f} s", file=sys.stderr)
        finally:
            path.unlink()
        with open(path, "wb") as sparse:
            sparse.seek(kept["start"])
            sparse.write(base64.b64decode(kept["tail"]))
            sparse.truncate(kept["length"])
        try:
            one = e2e.run("pcmextract", bank([short])).files["Vorlaken0001.wav"]
            with zipfile.ZipFile(path) as archive:
                members = archive.infolist()
                self.assertEqual([m.file_size for m in members],
                                 [len(one) - len(short) + size] * 40 + [len(one)])
                ends = [m.header_offset + 30 + len(m.filename) + m.file_size for m in members]
                self.assertEqual([m.header_offset for m in members], [0] + ends[:-1])
                self.assertGreater(members[-1].header_offset, 1 << 32)
                self.assertEqual(archive.read(members[-1]), one)
        finally:
            path.unlink()

    def test_a_bank_of_850_mb_lists(self):
        path = self.scratch / "large.dat"
        makebank.write_random_bank(path, 850 * 1000 * 1000, seed=1)
        try:
            self.check_scale(path)
        finally:
            path.unlink()

    def test_a_bank_of_millions_of_empty_segments_lists(self):
        path = self.scratch / "markers.dat"
        path.write_bytes((b"\xff" + bytes(12)) * (85 * 1000 * 1000 // 13))
        try:
            self.check_scale(path)
        finally:
            path.unlink()


class BadInput(PageTest):
    def test_an_empty_file(self):
        self.pick(b"")
        self.assertEqual(self.message(), "SNDBANK1.DAT is empty: there are no sounds in it.")
        self.assertFalse(self.displayed("bank"))

    def test_no_end_marker_leaves_only_the_whole_stream(self):
        data = b"\x01\x80\x7f" * 1000
        convert = e2e.run("pcmconvert", data)
        self.assertEqual(e2e.run("pcmextract", data).files, {})
        self.pick(data, "sounds.dat")
        self.assertIn("sounds.dat holds no end marker", self.message())
        self.assertFalse(self.displayed("segments"), "a table of no segments")
        self.assertEqual(self.page_names(), [])
        self.assertFalse(self.displayed("save-all"))
        self.script("window.showSaveFilePicker = undefined; return null;")
        self.click("#save-convert")
        self.assertEqual(self.downloaded(CONVERT_OUTPUT), convert.files[CONVERT_OUTPUT])

    def test_a_file_that_cannot_be_read(self):
        # A file that changes or shrinks while it is read, as a removed disk
        # or a file being rewritten does, can no longer be read whole.
        path = self.scratch / "changing.dat"
        path.write_bytes(bytes(200 * 1000 * 1000))
        self.page.set_files("#pick", path)
        with open(path, "r+b") as changing:
            changing.truncate(1000)
        os.utime(path, (1, 1))
        self.wait("return document.getElementById('message').textContent"
                  " || !document.getElementById('bank').hidden", "the read to end")
        self.assertEqual(self.message(), "Could not read changing.dat")
        self.assertFalse(self.displayed("bank"))


class Past4GiB(PageTest):
    """Sparse files of 4.3 GB of codes that decode to silence: a file that
    would pass the 4 GiB a WAV file can hold is never saved."""

    def check_refused(self, name, start, button, failure):
        path = self.scratch / name
        with open(path, "wb") as sparse:
            sparse.write(start)
            sparse.truncate(4300 * 1000 * 1000)
        try:
            self.pick(None, name)
            self.click("#" + button)
            self.wait("return document.getElementById('message').textContent"
                      ".startsWith('Could not')", "the failure")
            self.assertEqual(self.message(), failure)
            self.assertTrue(self.nothing_downloaded())
        finally:
            path.unlink()

    def test_the_whole_stream(self):
        # No marker: the whole stream is too large.
        self.check_refused("stream.dat", b"", "save-convert", "Could not write to Vorlaken_PCM.wav")

    def test_a_segment(self):
        # After one marker: file 1 is too large.
        self.check_refused("segment.dat", b"\xff" + bytes(12), "save-all",
                           "Could not write to Vorlaken0001.wav")


class Layout(PageTest):
    AXE = pathlib.Path(__file__).resolve().parent.parent / "web" / "node_modules" / "axe-core" / "axe.min.js"

    def scheme(self, name):
        """Shows the page in the colour scheme named, whatever the system's:
        the canvas of that scheme, and the page's rules for it alone."""
        return self.script("""
            const dark = arguments[0] === "dark";
            document.documentElement.style.colorScheme = arguments[0];
            // Each such rule with its condition, found once: setting its
            // media replaces the condition.
            window.schemeRules = window.schemeRules || Array.from(document.styleSheets)
              .flatMap((sheet) => Array.from(sheet.cssRules))
              .filter((rule) => rule.media && rule.conditionText.includes("prefers-color-scheme"))
              .map((rule) => [rule, rule.conditionText.includes("dark")]);
            for (const [rule, forDark] of window.schemeRules) {
              rule.media.mediaText = forDark === dark ? "all" : "not all";
            }
            return window.schemeRules.length;""", name)

    def violations(self):
        """What axe-core finds wrong in the page as it is shown: each rule
        broken, with the elements that break it."""
        if not self.AXE.exists():
            self.skipTest(f"axe-core is not installed ({self.AXE}): npm ci in web/ installs it")
        found = self.js(self.AXE.read_text() + """
            const result = await axe.run(document, {resultTypes: ["violations"]});
            return result.violations.map((v) => [v.id, v.nodes.map((node) => [node.target.join(" "), node.failureSummary])]);""")
        return found

    def test_nothing_breaks_an_accessibility_rule_in_either_colour_scheme(self):
        self.pick(bank([b"\x90" * 100, b"\x10" * 800, b"\x20" * 50]))
        self.replace_row(2, [60] * 800)
        # A refusal in the summary's colour, and the list filtered.
        longer = self.scratch / "Vorlaken0003.wav"
        longer.write_bytes(sound_wav([60] * 51))
        self.page.set_files("#replace-files", longer)
        self.wait("return !document.getElementById('replace-summary').hidden", "the summary")
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.assertEqual(self.scheme(scheme), 1)
                self.assertEqual(self.violations(), [])
        self.script("const field = document.getElementById('find'); field.value = 'laken';"
                    " field.dispatchEvent(new Event('input')); return null;")
        self.page.keys("?")
        self.assertEqual(self.violations(), [])
        # The view of a replaced segment, both sounds in it, in the dark.
        # With the focus given back to no control, which would take Enter
        # as its own (the file input that was handed the sounds, in WebKit).
        self.page.keys("Escape")
        self.script("document.activeElement.blur(); return null;")
        self.page.keys("ArrowDown", "Enter")
        self.wait("return !document.getElementById('view-own').hidden", "the view")
        self.scheme("dark")
        self.assertEqual(self.violations(), [])

    def test_keyboard_alone_reaches_every_control(self):
        # Long enough to be still playing when looked at.
        self.pick(bank([b"\x90" * 100, b"\x10" * 80000]))
        focused = []
        # As far as the first row's controls, and not past the page's end
        # into the browser's own.
        for _ in range(23):
            self.page.keys("Tab")
            focused.append(self.script(
                "const e = document.activeElement;"
                " return e.getAttribute('aria-label') || e.id || e.textContent;"))
        folder = "replace-folder" if self.page.engine == "chromium" else "Replace from a folder"
        for label in ("pick", "save-all", "save-convert", folder, "trim", "find", "volume", "loop", "keys-open",
                      "jump",
                      "Samples", "Play Vorlaken0001.wav", "Save Vorlaken0001.wav", "Replace Vorlaken0001.wav"):
            self.assertIn(label, focused)
        # The other rows are a key away, not a stop of Tab each.
        self.assertNotIn("Play Vorlaken0002.wav", focused)
        while self.script("return document.activeElement.getAttribute('aria-label')") \
                != "Play Vorlaken0001.wav":
            self.page.keys("Shift+Tab")
        self.page.keys("ArrowDown")
        # Enter on the focused play button plays (or prepares to, where the
        # browser has no sound output).
        self.assertEqual(self.script("return document.activeElement.getAttribute('aria-label')"),
                         "Play Vorlaken0002.wav")
        with self.subTest("Enter"):
            self.page.keys("Enter")
            self.wait("return document.querySelector(\"button[aria-label='Stop Vorlaken0002.wav'],"
                      " button[aria-label='Preparing Vorlaken0002.wav']\")", "the segment to play")

    def test_feedback_is_in_view_wherever_the_list_is_scrolled(self):
        # Row 150 in view: a Replace… there shows its reading and its
        # refusal where the user is, and the row stays in view.
        self.pick(bank([b"\x90" * 100] * 300))
        self.script("const field = document.getElementById('jump'); field.value = '150';"
                    " field.form.requestSubmit(); return null;")
        path = self.scratch / "long.wav"
        path.write_bytes(sound_wav([60] * 101))
        self.pace_reads(3000)
        self.page.set_files("#replace-150", path)
        in_view = """
            const box = document.getElementById(arguments[0]).getBoundingClientRect();
            return box.height > 0 && box.top >= 0 && box.bottom <= innerHeight;"""
        self.wait("return !document.getElementById('progress-row').hidden", "the read to show")
        self.assertTrue(self.script(in_view, "progress-row"))
        self.wait("return document.getElementById('message').textContent", "the refusal")
        self.assertEqual(self.message(), "long.wav: 101 samples (0.006 s), longer than segment 150"
                         " with 100 (0.006 s); nothing was replaced." + WAY_ON)
        self.assertTrue(self.script(in_view, "message"))
        self.assertTrue(self.script(in_view, "replace-150"))
        self.assertGreater(self.script("return scrollY;"), 2000)
        # Dismissed, the bar goes.
        self.click("#message-close")
        self.assertTrue(self.script("return document.getElementById('status-bar').hidden;"))

    def test_the_go_to_field_reaches_a_segment_by_number_or_file_name(self):
        # Far enough down that the rows are not made yet, skipped ones, and
        # files past 9,999, whose names have five digits.
        self.pick(bank([b"\x90"] * 10100))
        written = [n for n in range(1, 10101) if n not in e2e.SKIPPED]
        last = len(written)
        for wanted, focused, message in (
                ("250", f"Play Vorlaken{written.index(250) + 1:04d}.wav", ""),
                ("Vorlaken0200.wav", "Play Vorlaken0200.wav", ""),
                ("vorlaken0201", "Play Vorlaken0201.wav", ""),
                ("VORLAKEN10001.WAV", "Play Vorlaken10001.wav", ""),
                # A skipped segment's number may be meant as a file's: the
                # files nearest it are named, in pcmbank's words.
                ("136", "Play segment 136 (skipped)",
                 f"pcmextract skips segment 136 and writes no file for it; the files nearest it"
                 f" are Vorlaken{written.index(128) + 1:04d}.wav, segment 128's, and"
                 f" Vorlaken{written.index(137) + 1:04d}.wav, segment 137's."),
                (" 41 ", f"Play Vorlaken{written.index(41) + 1:04d}.wav", ""),
                ("Vorlaken042.wav", None, "There is no segment or file Vorlaken042.wav."),
                (f"Vorlaken{last + 1}.wav", None, f"There is no segment or file Vorlaken{last + 1}.wav."),
                ("10101", None, "There is no segment or file 10101."),
                ("0x10", None, "There is no segment or file 0x10."),
                ("1e2", None, "There is no segment or file 1e2."),
                ("", None, "Give a segment's number (42) or a file's name (Vorlaken0042.wav)"
                           " to go to.")):
            with self.subTest(wanted):
                self.script("document.activeElement.blur(); const field = document.getElementById('jump');"
                            " field.value = arguments[0]; field.form.requestSubmit(); return null;",
                            wanted)
                self.assertEqual(self.message(), message)
                if focused:
                    self.assertEqual(self.script(
                        "return document.activeElement.getAttribute('aria-label');"), focused)

    def test_a_file_dropped_anywhere_on_the_page_opens(self):
        data = bank(e2e.segments_of_one_sample(6))
        self.script("""
            const dropped = new DataTransfer();
            dropped.items.add(new File([new Uint8Array(arguments[0])], "dropped.bin"));
            document.body.dispatchEvent(new DragEvent("drop", {dataTransfer: dropped, bubbles: true,
                                                               cancelable: true}));
        """, list(data))
        self.wait("return !document.getElementById('bank').hidden", "the dropped bank to open")
        self.assertEqual(self.script("return document.getElementById('summary').textContent;"),
                         "dropped.bin: 6 segments, 5 files (1 skipped segment not written)")
        self.assertEqual(self.page_names(), announced(e2e.run("pcmextract", data).console)[:4]
                         + ["skipped", "Vorlaken0005.wav"])

    def test_rows_keep_their_places_and_waveforms_their_width(self):
        self.pick(Replace.DATA)
        where = """
            const row = document.querySelector("tr[aria-rowindex='3']");
            const play = row.querySelector("button").getBoundingClientRect();
            const canvas = row.querySelector("canvas");
            const heads = Array.from(document.querySelectorAll("#segments th.number"));
            const cells = Array.from(row.querySelectorAll("td.number"));
            return {play: play.left, picture: canvas.getBoundingClientRect().width,
                    aligned: heads.map((h, k) => Math.round(h.getBoundingClientRect().right
                                                 - cells[k].getBoundingClientRect().right))};"""
        before = self.script(where)
        self.assertEqual(before["aligned"], [0, 0, 0])
        self.replace_row(1, [60] * 1000)
        self.assertEqual(self.script(where), before, "a column moved when a row was replaced")
        self.click("tr[aria-rowindex='2'] button.changes")  # undone: no work left to ask about
        # After a resize, every waveform in view is drawn at its new width.
        self.page.resize(700, 900)
        try:
            self.wait("""
                const ratio = Math.max(1, Math.min(4, devicePixelRatio || 1));
                return Array.from(document.querySelectorAll("#segments canvas[data-drawn]"))
                  .every((c) => c.width === Math.round(c.clientWidth * ratio));""",
                      "the waveforms to be drawn anew")
        finally:
            self.page.resize(1200, 900)

    def test_a_phone_wide_window_needs_no_sideways_scrolling(self):
        self.page.resize(390, 844)
        try:
            self.pick(makebank.demo_bank(20))
            overflow = self.script(
                "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")
            self.assertLessEqual(overflow, 0)
            # The first row is in view once the bank is open.
            self.assertTrue(self.script("const box = document.querySelector('#segments tr[data-index]')"
                                        ".getBoundingClientRect(); return box.top >= 0 && box.bottom <= innerHeight;"))
        finally:
            self.page.resize(1200, 900)

    # What the picture shows, as text: every heading, control and column
    # head that is not hidden, and the first rows, in the page's order. The
    # committed picture carries it, so that a page that shows more, less or
    # other words than it no longer passes for it.
    SHOWN = """
        const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
        const words = (e) => (e.getAttribute("aria-label") || e.textContent).replace(/\\s+/g, " ").trim();
        // Of the list, its first rows alone: how many more are made depends
        // on the window.
        const early = (e) => {
          if (!e.closest("tbody")) return true;
          const row = e.closest("tr[aria-rowindex]");
          return row !== null && Number(row.getAttribute("aria-rowindex")) <= 4;
        };
        const parts = Array.from(document.querySelectorAll("h1, h2, button, label, summary, th, td"))
          .filter((e) => shown(e) && early(e) && !e.closest("#status-bar") && words(e))
          .filter((e) => e.tagName !== "TD" || !e.querySelector("button, label"));
        return parts.map((e) => `${e.tagName.toLowerCase()}: ${words(e)}`).join("\\n");"""

    def test_screenshot_of_the_demo_bank(self):
        self.page.resize(1100, 1000)
        self.pick(makebank.demo_bank(), "SNDBANK1.DAT")
        self.wait("return Array.from(document.querySelectorAll('#segments canvas'))"
                  ".filter((c) => c.getBoundingClientRect().top < innerHeight)"
                  ".every((c) => c.dataset.drawn)", "the waveforms in view")
        self.assertEqual(self.script("return document.getElementById('summary').textContent"),
                         "SNDBANK1.DAT: 300 segments, 257 files (43 skipped segments not written)")
        shown = self.script(self.SHOWN)
        self.assertIn("button: Save the list", shown)
        if SCREENSHOT:
            self.page.screenshot(SCREENSHOT)
            # A picture of the window as it is: a PNG of its size.
            picture = SCREENSHOT.read_bytes()
            self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
            width, height = struct.unpack(">II", picture[16:24])
            self.assertGreater(width, 500)
            self.assertGreater(height, 500)
            SCREENSHOT.write_bytes(with_text(picture, PICTURE_KEY, shown))
        # The committed picture is Chromium's.
        if ENGINE != "chromium":
            return
        if UPDATE_PICTURE:
            self.assertTrue(SCREENSHOT, "the picture is made with --screenshot")
            COMMITTED_PICTURE.write_bytes(SCREENSHOT.read_bytes())
        committed = text_of(COMMITTED_PICTURE.read_bytes(), PICTURE_KEY)
        self.assertEqual(committed, shown,
                         f"{COMMITTED_PICTURE.name} no longer shows the page as it is; make it again"
                         f" with: {PICTURE_COMMAND}")


# The page's picture in the source tree, what it shows carried in it, and
# the command that makes it again.
COMMITTED_PICTURE = ROOT / "web" / "pcmtools.png"
PICTURE_KEY = "pcmtools-shows"
PICTURE_COMMAND = "cmake --build --preset web --target picture"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def with_text(picture, key, text):
    """The PNG with text (UTF-8, an iTXt chunk) under key, after its header."""
    chunk = png_chunk(b"iTXt", key.encode("latin-1") + b"\0\0\0\0\0" + text.encode("utf-8"))
    end_of_header = 8 + 8 + 13 + 4
    return picture[:end_of_header] + chunk + picture[end_of_header:]


def text_of(picture, key):
    """The text under key in a PNG's iTXt chunks, or None."""
    at = 8
    while at + 8 <= len(picture):
        length, kind = struct.unpack(">I4s", picture[at:at + 8])
        data = picture[at + 8:at + 8 + length]
        if kind == b"iTXt" and data.startswith(key.encode("latin-1") + b"\0"):
            return data[len(key) + 5:].decode("utf-8")
        at += 12 + length
    return None


def main():
    global PAGE, SCREENSHOT, ENGINE, UPDATE_PICTURE
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--page", required=True, help="the built pcmtools.html")
    parser.add_argument("--screenshot", help="where to save a picture of the demo bank's page")
    parser.add_argument("--update-picture", action="store_true",
                        help="make that picture the one in the source tree, web/pcmtools.png")
    parser.add_argument("--engine", default="chromium", choices=browser.ENGINES)
    args, rest = parser.parse_known_args()
    ENGINE = args.engine
    PAGE = pathlib.Path(args.page).resolve()
    SCREENSHOT = pathlib.Path(args.screenshot).resolve() if args.screenshot else None
    UPDATE_PICTURE = args.update_picture
    programs.BIN_DIR = pathlib.Path(args.bin).resolve()
    programs.run_tests(rest)


if __name__ == "__main__":
    main()

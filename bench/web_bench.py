#!/usr/bin/env python3
"""Speed of the browser edition: openBank against reading the same file, and
the page's list, convert and zip button beside openBank and bank.zip().

Opens pcmtools.html from disk in headless Chromium, picks a generated bank
of random codes (85 MB by default) through the page's file button, and in
that one page load times `await file.arrayBuffer()` (the reference) and
`await pcmtools.openBank(file)`, alternately, round after round. Prints the
medians and their ratios. With --check it fails when the page lists the
bank in more than 1.5 times openBank's time and half a second, or when the
zip button takes more than 1.2 times bank.zip()'s time and 100 ms, or a task
takes more than 200 ms while the list scrolls to its end: what the page adds
to the core's work must stay small. With --bin (the built programs) it
also puts back every file pcmextract writes for the bank, each re-saved by
sox at 16 bits and made quieter, through `bank.replaceFiles(files)` and
`bank.newBank()` (after openBank), against `pcmbank replace` over the same
folder, alternately, --replace-runs rounds in a page load of each engine of
--engines; it prints both and their ratio, and whether the page's new bank
is pcmbank's, and --check fails where it is not or where the page takes
more than 3 times as long. Then, in each engine of --engines, it scrolls
the list of a bank of 10,000 and one of 28,000 segments by 60 and by 400 px
a frame and gives the median, 90th and longest frame; --check fails where
Chromium's or Firefox's median passes 20 ms or a task 50 ms (--scroll: these
rows alone). With --scale 850 (and --bin,
and sox) it instead gives the rows of an 850 MB bank in each engine of
--engines: open to listed against reading the file in 8 MiB slices; the new
bank with 2,000 re-saved files put back, the zip and the whole stream each
to a stream (one that, as a file's stream does, is done with each chunk once
its write settles) and as a Blob, each in a page load of its own with the
most tab memory it held (and what the tab held before it), the browser
writing the same bytes from memory, and the console's time; a Blob the
browser had no room to keep (its reads fail) is said, the floor's too;
--check then fails where open to listed passes 1.3 x the read, the new bank
100 MB of tab memory, the streamed zip 300 MB, or the zip or the whole
stream as a Blob 1.5 x the bytes written from memory. Run it with a Python
that sees Selenium (Debian's /usr/bin/python3 with python3-selenium).

    web_bench.py --page build/web/pcmtools.html [--dir FOLDER] [--runs N] [--megabytes 85] [--check]
                 [--bin build/release/bin] [--replace-runs N] [--engines chromium,firefox,webkit]
    web_bench.py --page build/web/pcmtools.html --scroll [--engines chromium,firefox] [--check]
    web_bench.py --page build/web/pcmtools.html --bin build/release/bin --scale 850
                 [--engines chromium,firefox,webkit] [--dir FOLDER] [--check]
"""

import argparse
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import bench  # noqa: E402
import browser  # noqa: E402
import makebank  # noqa: E402

ROUNDS = """
const runs = arguments[0];
const file = window.picked;
const times = {read: [], open: []};
let segments = 0;
for (let i = 0; i < runs; ++i) {
  let start = performance.now();
  const bytes = await file.arrayBuffer();
  times.read.push(performance.now() - start);
  if (bytes.byteLength !== file.size) throw new Error("short read");
  start = performance.now();
  const bank = await pcmtools.openBank(file);
  times.open.push(performance.now() - start);
  segments = bank.count;
}
return {times, segments};
"""


REPLACE_ROUND = """
const files = Array.from(document.getElementById(arguments[1]).files);
let start = performance.now();
const bank = await pcmtools.openBank(window.picked);
const opened = performance.now() - start;
start = performance.now();
const result = await bank.replaceFiles(files);
const replaced = performance.now() - start;
start = performance.now();
const made = await bank.newBank();
const saved = performance.now() - start;
let digest = null;
if (arguments[0]) {
  const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", await made.arrayBuffer()));
  digest = Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
}
return {opened, replaced, saved, digest, count: result.replaced.length,
        refused: result.refused.length};
"""


SCROLL_FRAMES = """
const step = arguments[0];
const long = [];
const observed = typeof PerformanceObserver === "function" &&
  (PerformanceObserver.supportedEntryTypes || []).includes("longtask");
const observer = observed ? new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) long.push(entry.duration);
}) : null;
if (observer) observer.observe({type: "longtask"});
scrollTo(0, document.getElementById("segments").getBoundingClientRect().top + scrollY);
await new Promise((resolve) => setTimeout(resolve, 500));
const frames = [];
let last = await new Promise((resolve) => requestAnimationFrame(resolve));
for (let k = 0; k < 200; ++k) {
  scrollBy(0, step);
  const now = await new Promise((resolve) => requestAnimationFrame(resolve));
  frames.push(now - last);
  last = now;
}
await new Promise((resolve) => setTimeout(resolve, 100));
if (observer) observer.disconnect();
frames.sort((a, b) => a - b);
return {median: frames[frames.length >> 1], p90: frames[Math.floor(frames.length * 0.9)],
        longestFrame: frames[frames.length - 1], observed, long: long.length,
        longest: Math.max(0, ...long)};
"""

SCROLL_BANKS = (10000, 28000)
FOUR_REFRESHES = 3.5 * 1000 / 60  # ms: past three refreshes at 60 Hz
SCROLL_STEPS = (60, 400)


def scroll_rows(engines, page_path, folder):
    """Frames while the list scrolls a bank of 10,000 and one of 28,000
    segments by 60 and by 400 px a frame, in each engine at 1400 x 900; in
    Chromium and Firefox a median frame past 20 ms or a task past 50 ms is a
    goal missed. Where the engine reports no long tasks (Firefox, WebKit), a
    task past 50 ms is told by the frame it holds up: frames fall on the
    screen's refreshes (16.7 ms at 60 Hz), and one that waited on such a
    task spans four of them or more, where one of three (50 ms) is two
    refreshes missed by shorter work. Returns the goals missed."""
    banks = {}
    for count in SCROLL_BANKS:
        banks[count] = folder / f"scroll{count}" / bench.INPUT
        banks[count].parent.mkdir(exist_ok=True)
        makebank.write_segments_bank(banks[count], count, seed=count)
    print(f"\nscrolling the list at 1400 x 900: frames of 200 scroll steps a bank;"
          " long: tasks past 50 ms, or where the engine reports none (Firefox, WebKit), frames"
          " of four refreshes or more")
    print(f"{'engine':<10} {'segments':>8} {'px/frame':>8} {'median':>8} {'p90':>7}"
          f" {'longest':>8} {'long':>5}")
    missed = []
    for engine in engines:
        page = browser.start(engine, width=1400, height=900)
        try:
            for count, bank in banks.items():
                page.get(page_path.as_uri())
                page.set_files("#pick", bank)
                while not page.script("return !document.getElementById('bank').hidden;"):
                    time.sleep(0.05)
                time.sleep(1)
                for step in SCROLL_STEPS:
                    got = page.run(SCROLL_FRAMES, step)
                    longest = got["longest"] if got["observed"] else got["longestFrame"]
                    bound = 50 if got["observed"] else FOUR_REFRESHES
                    long = got["long"] if got["observed"] else int(longest > bound)
                    print(f"{engine:<10} {count:>8,} {step:>8} {got['median']:>6.1f}ms"
                          f" {got['p90']:>5.0f}ms {longest:>6.0f}ms {long:>5}")
                    if engine == "webkit":
                        continue
                    if got["median"] > 20:
                        missed.append(f"{engine}: {count} segments at {step} px a frame:"
                                      f" median frame {got['median']:.1f} ms, past 20 ms")
                    if longest > bound:
                        missed.append(f"{engine}: {count} segments at {step} px a frame:"
                                      f" a {'task' if got['observed'] else 'frame'} of"
                                      f" {longest:.0f} ms, past 50 ms")
        finally:
            page.quit()
    return missed


def replace_row(args, page, folder, bank):
    """The page's replaceFiles and newBank over every file pcmextract wrote,
    each re-saved at 16 bits and made quieter, against pcmbank replace over
    the same folder, alternately, in each engine of --engines (a page load
    each); gives what --check fails on."""
    if not shutil.which("sox"):
        print("replaceFiles: skipped, needs sox")
        return []
    bin_dir = pathlib.Path(args.bin).resolve()
    work = folder / "replace"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    os.link(bank, work / bench.INPUT)
    bench.timed([str(bin_dir / "pcmextract")], work, fresh=False)
    edited = work / "edited"
    count = bench.resaved(work, edited, ["-b", "16"], ["vol", "0.9"])
    print(f"\nreplaceFiles: {count} files at 16 kHz, 16 bits, {args.replace_runs} alternating"
          " rounds in each engine")
    missed = []
    for engine in args.engines.split(","):
        if browser.missing(engine):
            print(f"{engine}: skipped, {browser.missing(engine)}")
            continue
        driver = browser.start(engine)
        try:
            driver.get(page.as_uri())
            driver.script(browser.KEEP_PICKED)
            driver.set_files("#pick", bank)
            while not driver.script("return !document.getElementById('bank').hidden;"):
                time.sleep(0.05)
            rounds, native = [], []
            for run in range(args.replace_runs):
                # Files picked anew each round, as a user picks them: Chromium
                # asks the browser a picked file's size the first time it is
                # asked.
                browser.pick_many(driver, f"bench-sounds-{run}",
                                  sorted(edited.glob("Vorlaken*.wav")))
                rounds.append(driver.run(REPLACE_ROUND, run == args.replace_runs - 1,
                                         f"bench-sounds-{run}"))
                (edited / "SNDBANK1.NEW").unlink(missing_ok=True)
                native.append(bench.timed([str(bin_dir / "pcmbank"), "replace"], edited,
                                          fresh=False))
        finally:
            driver.quit()
        written = hashlib.sha256((edited / "SNDBANK1.NEW").read_bytes()).hexdigest()
        parts = {name: median([r[name] for r in rounds]) for name in ("opened", "replaced", "saved")}
        total = median([r["opened"] + r["replaced"] + r["saved"] for r in rounds])
        pcmbank = median(native) * 1000
        print(f"{engine}: the page replaced {rounds[-1]['count']}, refused {rounds[-1]['refused']}")
        print(f"{'openBank':<28} {parts['opened']:>9.1f} ms")
        print(f"{'bank.replaceFiles(files)':<28} {parts['replaced']:>9.1f} ms")
        print(f"{'bank.newBank()':<28} {parts['saved']:>9.1f} ms")
        print(f"{'the page, all three':<28} {total:>9.1f} ms")
        print(f"{'pcmbank replace':<28} {pcmbank:>9.1f} ms")
        print(f"{'page / pcmbank replace':<40} {total / pcmbank:.2f}")
        if rounds[-1]["digest"] == written:
            print("the page's new bank is pcmbank's, byte for byte")
        else:
            print("THE PAGE'S NEW BANK IS NOT PCMBANK'S")
            missed.append(f"{engine}: the page's new bank is not pcmbank's")
        if total > 3 * pcmbank:
            missed.append(f"{engine}: replaceFiles and newBank took {total / pcmbank:.1f} x"
                          " pcmbank replace, past 3 x")
        if engine == "chromium":
            missed += folder_row(args, page, bank, edited, count, pcmbank)
    return missed


def folder_row(args, page, bank, edited, count, pcmbank):
    """The same folder dropped on the page as from a file manager (through
    Chromium's DevTools: WebDriver cannot answer the folder picker, which
    reads the folder the same way) and the new bank saved by its button,
    from the drop to the save's message, against pcmbank replace."""
    driver = browser.start("chromium")
    times = []
    try:
        for _ in range(args.replace_runs):
            driver.get(page.as_uri())
            driver.set_files("#pick", bank)
            while not driver.script("return !document.getElementById('bank').hidden;"):
                time.sleep(0.05)
            where = driver.script("const box = document.getElementById('summary')"
                                  ".getBoundingClientRect(); return [box.x + 10, box.y + 5];")
            data = {"items": [], "files": [str(edited)], "dragOperationsMask": 1}
            driver.script("window.said = []; new MutationObserver(() => window.said.push("
                          "[performance.now(), document.getElementById('message').textContent]))"
                          ".observe(document.getElementById('message'), {childList: true,"
                          " characterData: true, subtree: true}); return null;")
            start = driver.script("return performance.now();")
            for kind in ("dragEnter", "dragOver", "drop"):
                driver.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                    "type": kind, "x": where[0], "y": where[1], "data": data})
            summary = f"{count:,} files: "
            while not driver.script("return window.said.some(([, text]) => text.startsWith("
                                    "arguments[0]));", summary):
                time.sleep(0.02)
            driver.script("document.getElementById('save-new').click(); return null;")
            while not driver.script("return window.said.some(([, text]) => text.startsWith("
                                    "'Saved the new bank'));"):
                time.sleep(0.02)
            end = driver.script("return window.said.find(([, text]) => text.startsWith("
                                "'Saved the new bank'))[0];")
            times.append(end - start)
            driver.script("window.confirm = () => true; return null;")
    finally:
        driver.quit()
    took = median(times)
    print(f"{'a folder dropped, and saved':<28} {took:>9.1f} ms   (drop to the save's message)")
    print(f"{'dropped folder / pcmbank':<40} {took / pcmbank:.2f}")
    if took > 3 * pcmbank:
        return [f"chromium: a dropped folder and its new bank took {took / pcmbank:.1f} x pcmbank"
                " replace, past 3 x"]
    return []


SCALE_OPEN = """
const file = window.picked;
let start = performance.now();
for (let at = 0; at < file.size; at += 8 << 20) {
  const bytes = await file.slice(at, Math.min(file.size, at + (8 << 20))).arrayBuffer();
  if (bytes.byteLength === 0) throw new Error("short read");
}
const read = performance.now() - start;
start = performance.now();
const bank = await pcmtools.openBank(file);
const opened = performance.now() - start;
return {read, opened, segments: bank.count};
"""

# The browser writing the same number of bytes from memory: the floor for
# a file the page makes.
FROM_MEMORY = """
const size = arguments[0];
const start = performance.now();
const parts = [];
for (let at = 0; at < size; at += 8 << 20) parts.push(new Uint8Array(Math.min(8 << 20, size - at)));
const blob = new Blob(parts);
if (blob.size !== size) throw new Error("short");
const ms = performance.now() - start;
// Chromium makes a Blob it has no room for, and fails every read of it.
const readable = await blob.slice(size - 1).arrayBuffer().then(() => true, () => false);
return {ms, readable};
"""

# A file the page makes into a stream that, as a file's does, is done with
# each chunk once its write settles.
STREAMED = """
        const bank = await pcmtools.openBank(window.picked);
        let size = 0;
        const start = performance.now();
        await bank.%s(new WritableStream({write(chunk) { size += chunk.length; }}),
                      {writesCopy: true});
        return {ms: performance.now() - start, size};"""

# The same file as a Blob, or the page's failure where the browser had no
# room to keep it.
AS_BLOB = """
        const bank = await pcmtools.openBank(window.picked);
        const start = performance.now();
        try {
          const made = await bank.%s();
          return {ms: performance.now() - start, size: made.size};
        } catch (error) {
          return {ms: performance.now() - start, failed: error.message};
        }"""

SCALE_TASKS = {
    "save": """
        const files = Array.from(document.getElementById("bench-sounds").files);
        const bank = await pcmtools.openBank(window.picked);
        const start = performance.now();
        const result = await bank.replaceFiles(files);
        const made = await bank.newBank();
        return {ms: performance.now() - start, size: made.size, count: result.replaced.length};""",
    "zip streamed": STREAMED % "zipTo",
    "zip": AS_BLOB % "zip",
    "convert streamed": STREAMED % "convertTo",
    "convert": AS_BLOB % "convert",
}


def scale_rows(engine, args, page, folder):
    """The 850 MB rows in one engine: open to listed against reading the
    file in slices; the new bank with 2,000 files put back, the zip (to a
    stream and as a Blob) and the whole stream, each with the most tab
    memory it held and the console's time beside it. Returns the goals
    missed."""
    bin_dir = pathlib.Path(args.bin).resolve()
    bank = folder / bench.INPUT
    edited = folder / "edited"
    if not edited.exists():
        work = folder / "extract"
        work.mkdir(exist_ok=True)
        if not (work / bench.INPUT).exists():
            os.link(bank, work / bench.INPUT)
        bench.timed([str(bin_dir / "pcmextract")], work, fresh=False)
        keep = sorted(work.glob("Vorlaken*.wav"))
        for path in keep[2000:]:
            path.unlink()
        bench.resaved(work, edited, ["-b", "16"], ["vol", "0.9"])
        shutil.rmtree(work)
    sounds = sorted(edited.glob("Vorlaken*.wav"))
    console = {
        "open": bench.timed([str(bin_dir / "pcmbank"), "list"], folder, fresh=False),
        "save": bench.timed([str(bin_dir / "pcmbank"), "replace"], edited, fresh=False),
        "convert": bench.timed([str(bin_dir / "pcmconvert")], folder, fresh=False),
    }
    (edited / "SNDBANK1.NEW").unlink(missing_ok=True)
    # What each task writes, for the floor of one that fails.
    sizes = {"convert": (folder / "Vorlaken_PCM.wav").stat().st_size}
    (folder / "Vorlaken_PCM.wav").unlink(missing_ok=True)
    extract = folder / "extracted"
    extract.mkdir(exist_ok=True)
    if not (extract / bench.INPUT).exists():
        os.link(bank, extract / bench.INPUT)
    console["zip"] = bench.timed([str(bin_dir / "pcmextract")], extract)
    shutil.rmtree(extract)
    console["zip streamed"] = console["zip"]
    console["convert streamed"] = console["convert"]
    driver = browser.start(engine)
    missed = []

    def load(sounds_too=False):
        """A fresh page load with the bank listed; its time from the pick."""
        driver.get(page.as_uri())
        driver.script(browser.KEEP_PICKED)
        start = time.monotonic()
        driver.set_files("#pick", bank)
        while not driver.script("return !document.getElementById('bank').hidden;"):
            time.sleep(0.02)
        listed = (time.monotonic() - start) * 1000
        if sounds_too:
            browser.pick_many(driver, "bench-sounds", sounds)
        return listed

    try:
        listed = load()
        opened = driver.run(SCALE_OPEN)
        print(f"\n{engine}: {bank.stat().st_size / 1e6:.0f} MB bank, {opened['segments']} segments;"
              " each task in a page load of its own; tab MB: the most the tab's processes held"
              " while it ran, and before it began")
        print(f"{'work':<30} {'page':>9} {'floor':>9} {'ratio':>6} {'tab MB':>7} {'before':>7}"
              f" {'console':>9}")
        print(f"{'read in 8 MiB slices (floor)':<30} {opened['read']:>7.0f}ms")
        print(f"{'openBank':<30} {opened['opened']:>7.0f}ms {opened['read']:>7.0f}ms"
              f" {opened['opened'] / opened['read']:>6.2f}")
        print(f"{'open to listed (pick to list)':<30} {listed:>7.0f}ms {opened['read']:>7.0f}ms"
              f" {listed / opened['read']:>6.2f} {'':>7} {'':>7} {console['open'] * 1000:>7.0f}ms")
        if listed > 1.3 * opened["read"]:
            missed.append(f"{engine}: open to listed {listed / opened['read']:.2f} x the read")
        for name, task in SCALE_TASKS.items():
            load(sounds_too=name == "save")
            time.sleep(2)  # the list drawn, its pictures made
            before = browser.tab_memory(driver.root_pid(), engine) / 1e6
            with browser.PeakMemory(driver) as peak:
                done = driver.run(task)
            kind = name.replace(" streamed", "")
            if "size" in done:
                sizes[kind] = done["size"]
            floor, readable = None, True
            if name != "save":
                made = driver.run(FROM_MEMORY, sizes[kind])
                floor, readable = made["ms"], made["readable"]
            tab = peak.bytes / 1e6
            ratio = f"{done['ms'] / floor:>6.2f}" if floor else f"{'':>6}"
            floor_text = f"{floor:>7.0f}ms" if floor else f"{'':>9}"
            print(f"{name:<30} {done['ms']:>7.0f}ms {floor_text} {ratio} {tab:>7.0f} {before:>7.0f}"
                  f" {console[name] * 1000:>7.0f}ms")
            if not readable:
                print(f"{'':<30} (the floor's Blob of {sizes[kind] / 1e6:.0f} MB could not be read"
                      " back: the browser had no room to keep it)")
            if "failed" in done:
                print(f"{'':<30} the page: {done['failed']}")
                if readable:
                    missed.append(f"{engine}: {name}: {done['failed']}, where the floor's Blob"
                                  " read back")
                continue
            if name == "save" and tab > 100:
                missed.append(f"{engine}: the new bank held {tab:.0f} MB of tab memory")
            if name == "zip streamed" and tab > 300:
                missed.append(f"{engine}: the streamed zip held {tab:.0f} MB of tab memory")
            if floor and name in ("zip", "convert") and done["ms"] > 1.5 * floor:
                missed.append(f"{engine}: {name} {done['ms'] / floor:.2f} x writing its bytes"
                              " from memory")
    finally:
        driver.quit()
    return missed


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--page", required=True, help="the built pcmtools.html")
    parser.add_argument("--dir", help="folder for the bank (default: a temporary one)")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--megabytes", type=float, default=85)
    parser.add_argument("--bin", help="folder of the built programs, for replaceFiles against"
                        " pcmbank replace")
    parser.add_argument("--replace-runs", type=int, default=5)
    parser.add_argument("--scale", type=float, metavar="MB",
                        help="instead, the rows of a bank this large (850) in each engine of"
                        " --engines, beside the console's times (needs --bin and sox)")
    parser.add_argument("--engines", default="chromium,firefox,webkit")
    parser.add_argument("--scroll", action="store_true",
                        help="only the scrolling rows, in each engine of --engines")
    parser.add_argument("--check", action="store_true",
                        help="fail where the page's own work passes its bounds")
    args = parser.parse_args()
    why = browser.missing()
    if why:
        sys.exit(why)
    page = pathlib.Path(args.page).resolve()
    if not page.exists():
        sys.exit(f"{page} is not built: cmake --workflow --preset web")
    folder = pathlib.Path(args.dir or tempfile.mkdtemp(prefix="pcmwebbench-")).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    bank = folder / "SNDBANK1.DAT"

    def alone(rows):
        """Rows run on their own: the folder let go after them, and --check
        failing on the goals they missed."""
        try:
            missed = rows()
        finally:
            if not args.dir:
                shutil.rmtree(folder, ignore_errors=True)
        if args.check and missed:
            sys.exit("; ".join(missed))

    def scaled():
        if not bank.exists() or bank.stat().st_size != int(args.scale * 1000 * 1000):
            makebank.write_random_bank(bank, int(args.scale * 1000 * 1000), seed=1)
        return [goal for engine in args.engines.split(",")
                for goal in scale_rows(engine, args, page, folder)]

    if args.scroll:
        alone(lambda: scroll_rows(args.engines.split(","), page, folder))
        return
    if args.scale:
        if not args.bin or not shutil.which("sox"):
            sys.exit("--scale needs --bin and sox")
        alone(scaled)
        return
    driver = browser.start()
    try:
        makebank.write_random_bank(bank, int(args.megabytes * 1000 * 1000), seed=1)
        driver.get(page.as_uri())
        driver.script(browser.KEEP_PICKED)
        subprocess.run(["cat", str(bank)], stdout=subprocess.DEVNULL, check=True)  # warm
        start = time.monotonic()
        driver.set_files("#pick", bank)
        while not driver.script("return !document.getElementById('bank').hidden;"):
            time.sleep(0.02)
        listed = time.monotonic() - start
        # The page opens and draws the bank itself first; the rounds begin
        # once it is done.
        while not driver.script(
                "return !document.getElementById('bank').hidden && Array.from("
                "document.querySelectorAll('#segments canvas')).filter((c) =>"
                " c.getBoundingClientRect().top < innerHeight).every((c) => c.dataset.drawn);"):
            time.sleep(0.05)
        longest = driver.run(browser.PAGE_PROBES + """
            const long = await scrollToEnd();
            scrollTo(0, 0);
            return Math.max(0, ...long);""")
        result = driver.run(ROUNDS, args.runs)
        read, opened = median(result["times"]["read"]), median(result["times"]["open"])
        converted = driver.run("""
            const bank = await pcmtools.openBank(window.picked);
            const start = performance.now();
            const wav = await bank.convert();
            if (wav.size < 44) throw new Error("no convert");
            return performance.now() - start;""")
        zipped = driver.run(browser.PAGE_PROBES + """
            const bank = await pcmtools.openBank(window.picked);
            const direct = [], button = [];
            for (let i = 0; i < 3; ++i) {
              let start = performance.now();
              const zip = await bank.zip();
              direct.push(performance.now() - start);
              // The button, to the point where its zip is handed to the browser.
              start = performance.now();
              if (await zipButton() !== zip.size) throw new Error("the button's zip is not bank.zip()'s");
              button.push(performance.now() - start);
              while (!document.getElementById("message").textContent) {
                await new Promise((resolve) => setTimeout(resolve, 20));
              }
            }
            return {direct, button};""")
        direct, button = median(zipped["direct"]), median(zipped["button"])
        print(f"browser: {bank.stat().st_size / 1e6:.0f} MB bank, {result['segments']} segments,"
              f" {args.runs} alternating rounds in one page load")
        print(f"{'blob.arrayBuffer()':<20} {read:>8.1f} ms")
        print(f"{'pcmtools.openBank':<20} {opened:>8.1f} ms")
        print(f"{'openBank / arrayBuffer':<40} {opened / read:.2f}")
        print(f"{'listed by the page':<20} {listed * 1000:>8.1f} ms   (pick to list, once)")
        print(f"{'bank.convert()':<20} {converted:>8.1f} ms")
        print(f"{'listed / openBank':<40} {listed * 1000 / opened:.2f}")
        print(f"{'convert / openBank':<40} {converted / opened:.2f}")
        print(f"{'bank.zip()':<20} {direct:>8.1f} ms")
        print(f"{'the zip button':<20} {button:>8.1f} ms")
        print(f"{'zip button / bank.zip()':<40} {button / direct:.2f}")
        print(f"{'longest task scrolling to the end':<40} {longest:.0f} ms")
        failures = []
        if listed * 1000 > 1.5 * opened + 500:
            failures.append(f"the list took {listed * 1000:.0f} ms, past 1.5 x openBank + 500 ms")
        if button > 1.2 * direct + 100:
            failures.append(f"the zip button took {button:.0f} ms, past 1.2 x bank.zip() + 100 ms")
        if longest > 200:
            failures.append(f"a task took {longest:.0f} ms while the list scrolled, past 200 ms")
    finally:
        driver.quit()
    try:
        if args.bin:
            failures += replace_row(args, page, folder, bank)
        failures += scroll_rows(args.engines.split(","), page, folder)
    finally:
        if not args.dir:
            shutil.rmtree(folder, ignore_errors=True)
    if args.check and failures:
        sys.exit("; ".join(failures))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Throughput and memory of pcmextract, pcmconvert and pcmbank against a plain copy.

Generates banks of random sample codes with an end marker every 13 to 60,000
bytes, then runs `dd bs=256K` (the reference), pcmconvert, pcmextract and a
split copy round after round, in one folder, removing every output before
each run so that each starts as a user's first run does; each is followed by
its run again over its own earlier outputs in a second folder. The commands
take a new shuffled order every round (each run again right after its first
run): creating files right after thousands were deleted costs more, so a
fixed order would bias the ratios. Prints the medians, their ratios, the peak
memory of each program on a small and a large bank, and the time per
megabyte on a bank ten times the size; and pcmbank replace over every file
that pcmextract wrote, one of them edited, against copying the bank and
reading those files; and pcmbank replace over those files re-saved by sox at
44.1 kHz, two channels, 16 bits (resampled on every core) against the route
a user took before pcmbank resampled: sox converting each file to 16 kHz
mono, one after another, then pcmbank replace (--resample-runs rounds, 3 by
default); and how soon a run held up by a FIFO that nobody opens ends after
SIGTERM, against a sleep stopped the same way; and the resampler's rows
(resampling.py: the round trip of the demo files through 44.1 kHz, the
passband, one 10-minute file, each against sox). Given the built page, it then runs web_bench.py for the browser
edition's rows (openBank against reading the file; replaceFiles and newBank
over the files re-saved at 16 kHz against pcmbank replace) with a Python
that sees Selenium. Asserts nothing.

    bench.py --bin build/release/bin [--dir FOLDER] [--runs N] [--megabytes 85] [--seed S]
             [--resample-runs N] [--page build/web/pcmtools.html]
"""

import argparse
import concurrent.futures
import os
import pathlib
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import makebank  # noqa: E402
from heldup import wait_until_held_up  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import resampling  # noqa: E402

INPUT = "SNDBANK1.DAT"


def clean(folder):
    for entry in folder.iterdir():
        if entry.name != INPUT:
            entry.unlink()


def timed(command, folder, fresh=True):
    """Runs command in folder, emptied first when fresh; returns its wall
    time in seconds."""
    if fresh:
        clean(folder)
    start = time.perf_counter()
    done = subprocess.run(command, cwd=folder, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed with status {done.returncode}")
    return elapsed


def measure(commands, folder, runs, again=None, rng=None):
    """Rounds of commands from an emptied folder, each followed by its
    counterpart in again (again's folder, {first run's name: (name,
    command)}) over its own earlier outputs, in a shuffled order each round.
    Returns {name: median seconds}."""
    again_folder, again_commands = again or (None, {})
    for _, command in again_commands.values():
        timed(command, again_folder, fresh=False)  # the outputs to run over
    units = [[(name, command, folder, True)]
             + ([(*again_commands[name], again_folder, False)] if name in again_commands else [])
             for name, command in commands.items()]
    times = {name: [] for unit in units for name, *_ in unit}
    rng = rng or random.Random(1)
    for _ in range(runs):
        rng.shuffle(units)
        for unit in units:
            for name, command, where, fresh in unit:
                times[name].append(timed(command, where, fresh))
    return {name: statistics.median(values) for name, values in times.items()}


def peak_memory(command, folder):
    """Peak resident KiB of command, as GNU time reports it. (A child of this
    script would inherit the script's own high-water mark, so the count must
    come from a small parent.)"""
    clean(folder)
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, cwd=folder,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(done.stderr.strip().splitlines()[-1])


def make_bank(folder, megabytes):
    folder.mkdir(parents=True, exist_ok=True)
    if (folder / INPUT).exists():
        (folder / INPUT).unlink()
    makebank.write_random_bank(folder / INPUT, int(megabytes * 1000 * 1000), seed=1)
    data_size = (folder / INPUT).stat().st_size
    return data_size


def alternated(commands, runs, rng, before):
    """Rounds of commands ({name: (folder, command)}) in a shuffled order,
    before(name) ahead of each run, nothing emptied. Returns {name: median
    seconds}."""
    times = {name: [] for name in commands}
    order = list(commands)
    for _ in range(runs):
        rng.shuffle(order)
        for name in order:
            before(name)
            folder, command = commands[name]
            times[name].append(timed(command, folder, fresh=False))
    return {name: statistics.median(values) for name, values in times.items()}


def bank_row(bin_dir, root, runs, rng):
    """pcmbank replace over every file pcmextract wrote from the main bank,
    one of them edited, against copying the bank and reading those files."""
    folder = root / "bank"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    os.link(root / "main" / INPUT, folder / INPUT)
    timed([str(bin_dir / "pcmextract")], folder, fresh=False)
    files = sorted(folder.glob("Vorlaken*.wav"))
    edited = files[len(files) // 2]
    data = bytearray(edited.read_bytes())
    for at in range(44, len(data) - 1, 3):
        data[at] = 255 - data[at]
    edited.write_bytes(bytes(data))
    commands = {"cp + cat files": (folder, ["sh", "-c",
                                            f"cp {INPUT} copy.bin && cat Vorlaken*.wav > /dev/null"]),
                "pcmbank replace": (folder, [str(bin_dir / "pcmbank"), "replace"])}

    def before(_):
        for leftover in ("copy.bin", "SNDBANK1.NEW"):
            (folder / leftover).unlink(missing_ok=True)

    medians = alternated(commands, runs, rng, before)
    print(f"\npcmbank replace: {len(files)} files present, {edited.name} edited")
    for name, seconds in medians.items():
        print(f"{name:<18} {seconds * 1000:>8.1f} ms")
    print(f"{'pcmbank replace / (cp + cat files)':<40}"
          f" {medians['pcmbank replace'] / medians['cp + cat files']:.2f}")
    shutil.rmtree(folder, ignore_errors=True)


def resaved(folder, into, *options):
    """Every file pcmextract wrote in folder, written by sox into the folder
    into under its own name with options (for the output, then effects), on
    every core; into gets the bank too."""
    into.mkdir(parents=True, exist_ok=True)
    if not (into / INPUT).exists():
        os.link(folder / INPUT, into / INPUT)
    files = sorted(folder.glob("Vorlaken*.wav"))
    output, effects = options if len(options) == 2 else (options[0], [])

    def one(path):
        subprocess.run(["sox", "-V1", str(path), *output, str(into / path.name), *effects],
                       check=True)

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(one, files))
    return len(files)


def resample_row(bin_dir, root, runs, rng):
    """pcmbank replace over every file re-saved at 44.1 kHz stereo, 16 bits,
    against the route a user took before pcmbank resampled: sox converting
    each to 16 kHz mono, one after another, then pcmbank replace."""
    if not shutil.which("sox"):
        print("\nresampling: skipped, needs sox")
        return
    folder = root / "resample"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    os.link(root / "main" / INPUT, folder / INPUT)
    timed([str(bin_dir / "pcmextract")], folder, fresh=False)
    wide = folder / "wide"
    count = resaved(folder, wide, ["-b", "16", "-r", "44100", "-c", "2"], ["vol", "0.9"])
    route = folder / "route"
    route.mkdir()
    os.link(folder / INPUT, route / INPUT)
    pcmbank = str(bin_dir / "pcmbank")
    commands = {
        "pcmbank replace": (wide, [pcmbank, "replace"]),
        "sox, then pcmbank replace": (route, [
            "sh", "-c", 'for f in ../wide/Vorlaken*.wav; do sox -V1 "$f" -r 16000 -c 1 "${f##*/}"'
            ' || exit 1; done && exec "$0" replace', pcmbank]),
    }

    def before(name):
        where = commands[name][0]
        (where / "SNDBANK1.NEW").unlink(missing_ok=True)
        if where == route:
            for converted in route.glob("Vorlaken*.wav"):
                converted.unlink()

    medians = alternated(commands, runs, rng, before)
    print(f"\nresampling: {count} files re-saved at 44,100 Hz, two channels, 16 bits,"
          f" {runs} rounds")
    for name, seconds in medians.items():
        print(f"{name:<26} {seconds * 1000:>9.1f} ms")
    print(f"{'pcmbank replace / (sox, then pcmbank replace)':<48}"
          f" {medians['pcmbank replace'] / medians['sox, then pcmbank replace']:.2f}")
    shutil.rmtree(folder, ignore_errors=True)


def browser_row(args, root):
    print()
    if not pathlib.Path(args.page).exists():
        print(f"browser: skipped, {args.page} is not built (cmake --workflow --preset web)")
        return
    # Debian's Selenium is seen by Debian's own Python.
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    subprocess.run([python, str(pathlib.Path(__file__).with_name("web_bench.py")),
                    "--page", args.page, "--dir", str(root / "web"),
                    "--megabytes", str(args.megabytes), "--bin", args.bin])


def stop_row(bin_dir, root, runs):
    """How long a run held up by a FIFO that nobody opens takes to end after
    SIGTERM (the README says within a second), against a sleep stopped the
    same way."""
    folder = root / "stop"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    # Its first file larger than a pipe holds.
    (folder / INPUT).write_bytes(makebank.bank([b"\x90" * 100, b"\x11" * 300000, b"\x22" * 10]))
    sleep = shutil.which("sleep")
    cases = {"sleep": ([sleep, "600"], None, sleep),
             "pcmextract": ([str(bin_dir / "pcmextract")], "Vorlaken0001.wav",
                            bin_dir / "pcmextract"),
             "pcmconvert": ([str(bin_dir / "pcmconvert")], "Vorlaken_PCM.wav",
                            bin_dir / "pcmconvert")}
    took = {name: [] for name in cases}
    for _ in range(runs):
        for name, (command, fifo, program) in cases.items():
            for entry in folder.iterdir():
                if entry.name != INPUT:
                    entry.unlink()
            if fifo:
                os.mkfifo(folder / fifo)
            process = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                if not wait_until_held_up(process, program):
                    sys.exit(f"{name} was not held up")
                sent = time.perf_counter()
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=60)
                took[name].append(time.perf_counter() - sent)
            finally:
                process.kill()
                process.wait()
    print(f"\nstopped by SIGTERM while held up by a FIFO that nobody opens, {runs} runs each")
    reference = statistics.median(took["sleep"])
    for name, seconds in took.items():
        print(f"{name:<12} median {statistics.median(seconds) * 1000:>7.1f} ms"
              f"   slowest {max(seconds) * 1000:>7.1f} ms"
              f"   median / sleep's {statistics.median(seconds) / reference:>6.1f}x")
    shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--dir", help="folder to work in (default: a temporary one)")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of the rounds' order (default: a new one each invocation)")
    parser.add_argument("--megabytes", type=float, default=85)
    parser.add_argument("--resample-runs", type=int, default=3,
                        help="rounds of the resampling row, whose sox route runs sox 2,745 times")
    parser.add_argument("--page", help="the built pcmtools.html, for the browser's row")
    args = parser.parse_args()

    if not shutil.which("dd"):
        sys.exit("dd is needed as the reference")
    bin_dir = pathlib.Path(args.bin).resolve()
    convert, extract = str(bin_dir / "pcmconvert"), str(bin_dir / "pcmextract")
    root = pathlib.Path(args.dir or tempfile.mkdtemp(prefix="pcmbench-")).resolve()
    root.mkdir(parents=True, exist_ok=True)
    dd = ["dd", f"if={INPUT}", "of=copy.bin", "bs=256K", "status=none"]
    commands = {"dd bs=256K": dd, "pcmconvert": [convert], "pcmextract": [extract]}
    splitcopy = bin_dir / "splitcopy"

    try:
        size = make_bank(root / "main", args.megabytes)
        print(f"bank: {size / 1e6:.0f} MB; working in {root}")
        if splitcopy.exists():
            timed([extract], root / "main")
            files = sum(1 for _ in (root / "main").glob("*.wav"))
            commands["split copy"] = [str(splitcopy), str(files)]
            print(f"split copy: dd's work split into the {files} files that pcmextract makes,"
                  " with no decoding, seeking or checking; again: over its own parts, in place")
        shutil.rmtree(root / "again", ignore_errors=True)
        (root / "again").mkdir()
        os.link(root / "main" / INPUT, root / "again" / INPUT)
        again = {"pcmconvert": ("pcmconvert again", [convert]),
                 "pcmextract": ("pcmextract again", [extract]),
                 "dd bs=256K": ("dd notrunc again", dd + ["conv=notrunc"])}
        if "split copy" in commands:
            again["split copy"] = ("split copy again", commands["split copy"] + ["notrunc"])
        seed = args.seed if args.seed is not None else random.randrange(1 << 32)
        print(f"{args.runs} rounds in a shuffled order (seed {seed}); first runs in an emptied"
              " folder, each followed by its run again over its own earlier outputs\n")
        main_results = measure(commands, root / "main", args.runs, (root / "again", again),
                               random.Random(seed))
        reference = main_results["dd bs=256K"]
        print(f"{'command':<18} {'median':>10} {'ratio to dd':>12}")
        for name, seconds in main_results.items():
            print(f"{name:<18} {seconds * 1000:>8.1f} ms {seconds / reference:>11.2f}x")

        def ratio(name, to):
            if name in main_results and to in main_results:
                print(f"{name + ' / ' + to:<40} {main_results[name] / main_results[to]:.2f}")

        print("\nratios named by the targets")
        ratio("pcmextract", "split copy")
        ratio("pcmconvert", "dd bs=256K")
        ratio("pcmextract again", "pcmextract")
        ratio("pcmextract again", "dd notrunc again")
        ratio("pcmextract again", "dd bs=256K")
        ratio("pcmextract again", "split copy again")
        ratio("split copy again", "dd notrunc again")
        ratio("pcmconvert again", "dd notrunc again")
        ratio("pcmconvert again", "pcmconvert")

        bank_row(bin_dir, root, args.runs, random.Random(seed))
        resample_row(bin_dir, root, args.resample_runs, random.Random(seed))
        resampling.rows(bin_dir, root, args.resample_runs)
        stop_row(bin_dir, root, 10)

        small_size = make_bank(root / "small", args.megabytes / 10)
        large_size = make_bank(root / "large", args.megabytes * 10)
        if os.path.exists("/usr/bin/time"):
            print("\npeak memory by bank size")
            commands["pcmbank list"] = [str(bin_dir / "pcmbank"), "list"]
            for name in ("pcmconvert", "pcmextract", "pcmbank list"):
                small = peak_memory(commands[name], root / "small")
                large = peak_memory(commands[name], root / "large")
                print(f"{name:<12} {small_size / 1e6:>5.0f} MB: {small / 1024:.2f} MiB"
                      f"   {large_size / 1e6:>5.0f} MB: {large / 1024:.2f} MiB"
                      f"   difference {(large - small) / 1024:+.2f} MiB")
        else:
            print("\npeak memory: needs GNU time (apt-get install time)")

        print("\ntime per MB, large bank against the main bank")
        commands.pop("split copy", None)
        commands.pop("pcmbank list", None)
        large = measure(commands, root / "large", 5)
        for name in commands:
            per_mb_main = main_results[name] / (size / 1e6)
            per_mb_large = large[name] / (large_size / 1e6)
            print(f"{name:<18} {per_mb_main * 1e6:>8.1f} us/MB at {size / 1e6:.0f} MB"
                  f" {per_mb_large * 1e6:>8.1f} us/MB at {large_size / 1e6:.0f} MB"
                  f"   ratio {per_mb_large / per_mb_main:.2f}")
        if args.page:
            browser_row(args, root)
    finally:
        for folder in ("main", "again", "bank", "resample", "small", "large", "web"):
            shutil.rmtree(root / folder, ignore_errors=True)
        if not args.dir:
            shutil.rmtree(root)


if __name__ == "__main__":
    main()

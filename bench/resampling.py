#!/usr/bin/env python3
"""The resampler's quality and speed against sox's own conversion, in one run.

Three rows, each as a ratio to sox on the same files:
  - the round trip through a 44.1 kHz editor of every demo file: sox takes
    each file to 44,100 Hz, 16 bits (as an editor saves it), then pcmbank
    puts them all back; against sox's own way back (-D, to 8 bits). The RMS
    error against the original in 8-bit steps, and how many sounds came back
    at another length (a sample of silence after them, or refused);
  - the passband: tones at -6 dBFS at 44,100 Hz brought to the bank's rate,
    their level fitted, by pcmbank and by sox; and tones past 8 kHz, whose
    every sample must come back as silence;
  - one 10-minute 44.1 kHz stereo file, pcmbank against
    `sox -D long.wav -r 16000 -c 1 -b 8`, both on one core.
Asserts nothing.

    resampling.py --bin build/release/bin [--dir FOLDER] [--runs 3]
"""

import argparse
import math
import os
import pathlib
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import makebank  # noqa: E402

INPUT = "SNDBANK1.DAT"


def sox(*arguments):
    subprocess.run(["sox", "-V1", *map(str, arguments)], check=True)


def samples_of(path):
    """The 8-bit samples of a mono 8-bit WAV file as pcmextract or sox writes it."""
    data = path.read_bytes()
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if chunk == b"data":
            return list(data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def rms(ours, original):
    """RMS difference in steps, over the original's length (a missing
    sample counted as silence)."""
    padded = (ours + [128] * len(original))[:len(original)]
    return math.sqrt(sum((a - b) ** 2 for a, b in zip(padded, original)) / max(1, len(original)))


def run(command, folder):
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def roundtrip_row(bin_dir, root):
    folder = root / "roundtrip"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "original").mkdir(parents=True)
    (folder / "editor").mkdir()
    (folder / "back").mkdir()
    (folder / "original" / INPUT).write_bytes(makebank.demo_bank())
    run([str(bin_dir / "pcmextract")], folder / "original")
    names = sorted(p.name for p in (folder / "original").glob("Vorlaken*.wav"))
    originals = {name: samples_of(folder / "original" / name) for name in names}
    for name in names:
        sox(folder / "original" / name, "-b", "16", "-r", "44100", folder / "editor" / name)
        sox("-D", folder / "editor" / name, "-b", "8", "-r", "16000", folder / "back" / name)
    shutil.copy(folder / "original" / INPUT, folder / "editor" / INPUT)
    status, out, err = run([str(bin_dir / "pcmbank"), "replace"], folder / "editor")
    if status != 0:
        print(f"\nround trip: pcmbank refused it ({err.strip()})")
        return
    short = sum(1 for m in re.finditer(r" (\d[\d,]*) of silence after", out) if m[1] != "0")
    (folder / "new").mkdir()
    shutil.copy(folder / "editor" / "SNDBANK1.NEW", folder / "new" / INPUT)
    run([str(bin_dir / "pcmextract")], folder / "new")
    ours = [rms(samples_of(folder / "new" / n), originals[n]) for n in names if originals[n]]
    theirs = [rms(samples_of(folder / "back" / n), originals[n]) for n in names if originals[n]]
    wrong_length = sum(1 for n in names if len(samples_of(folder / "back" / n)) != len(originals[n]))
    mean_ours = math.sqrt(statistics.fmean(e * e for e in ours))
    mean_theirs = math.sqrt(statistics.fmean(e * e for e in theirs))
    print(f"\nround trip through 44,100 Hz of {len(names)} demo files (RMS error in 8-bit steps)")
    print(f"{'pcmbank replace':<28} {mean_ours:8.3f}   sounds short of their length: {short}")
    print(f"{'sox -D back to 16,000 Hz':<28} {mean_theirs:8.3f}   sounds at another length:"
          f" {wrong_length}")
    print(f"{'pcmbank / sox':<28} {mean_ours / mean_theirs:8.2f}")
    shutil.rmtree(folder, ignore_errors=True)


def fitted_level(samples, frequency):
    """The level in dB (to -6 dBFS) of a tone fitted to 8-bit samples."""
    middle = samples[len(samples) // 10:len(samples) - len(samples) // 10]
    ss = cc = sc = ys = yc = 0.0
    for k, value in enumerate(middle, start=len(samples) // 10):
        angle = 2 * math.pi * frequency * k / 16000
        s, c, y = math.sin(angle), math.cos(angle), value - 128
        ss, cc, sc, ys, yc = ss + s * s, cc + c * c, sc + s * c, ys + y * s, yc + y * c
    det = ss * cc - sc * sc
    a, b = (ys * cc - yc * sc) / det, (yc * ss - ys * sc) / det
    return 20 * math.log10(math.hypot(a, b) / 64)


def passband_row(bin_dir, root):
    folder = root / "passband"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / INPUT).write_bytes(makebank.bank([b"\x80" * 16000]))
    name = "Vorlaken0001.wav"
    print("\npassband: a tone at -6 dBFS at 44,100 Hz brought to 16,000 Hz, its level in dB")
    print(f"{'kHz':>6} {'pcmbank':>9} {'sox':>9}")
    for frequency in (1000, 4000, 6000, 7000, 7200, 7300, 7400, 7500, 7600, 7700):
        sox("-n", "-r", "44100", "-b", "16", folder / name, "synth", "1", "sine", frequency,
            "vol", "0.5")
        status, _, err = run([str(bin_dir / "pcmbank"), "replace", "-o", "new.dat", name], folder)
        if status != 0:
            print(f"{frequency / 1000:6.1f} pcmbank refused it: {err.strip()}")
            continue
        (folder / "out").mkdir(exist_ok=True)
        shutil.copy(folder / "new.dat", folder / "out" / INPUT)
        run([str(bin_dir / "pcmextract")], folder / "out")
        ours = samples_of(folder / "out" / name)
        sox("-D", folder / name, "-b", "8", "-r", "16000", folder / "sox.wav")
        theirs = samples_of(folder / "sox.wav")
        print(f"{frequency / 1000:6.1f} {fitted_level(ours, frequency):9.3f}"
              f" {fitted_level(theirs, frequency):9.3f}")
    loud = {}
    for frequency in (8200, 9000, 12000, 16000, 20000):
        sox("-n", "-r", "44100", "-b", "16", folder / name, "synth", "1", "sine", frequency,
            "vol", "0.5")
        run([str(bin_dir / "pcmbank"), "replace", "-o", "new.dat", name], folder)
        shutil.copy(folder / "new.dat", folder / "out" / INPUT)
        run([str(bin_dir / "pcmextract")], folder / "out")
        loud[frequency] = sum(1 for s in samples_of(folder / "out" / name)[100:-100] if s != 128)
    print("alias: samples not silence of a -6 dBFS tone past 8 kHz (of 15,800): "
          + ", ".join(f"{f / 1000:g} kHz {n}" for f, n in loud.items()))
    shutil.rmtree(folder, ignore_errors=True)


def one_core(command, folder):
    """Wall time of a command on one core (the first this process may use)."""
    core = min(os.sched_getaffinity(0))
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", str(core), *command], cwd=folder, check=True,
                   capture_output=True)
    return time.perf_counter() - start


def long_file_row(bin_dir, root, runs):
    folder = root / "long"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / INPUT).write_bytes(makebank.bank([b"\x80" * (16000 * 600 + 1000)]))
    sox("-n", "-r", "44100", "-b", "16", "-c", "2", folder / "long.wav", "synth", "600",
        "pinknoise", "vol", "0.3")
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(one_core([str(bin_dir / "pcmbank"), "replace", "-o", "new.dat",
                              "1=long.wav"], folder))
        theirs.append(one_core(["sox", "-D", "long.wav", "-r", "16000", "-c", "1", "-b", "8",
                                "out.wav"], folder))
    print(f"\none 10-minute file, 44,100 Hz, two channels, 16 bits, on one core ({runs} rounds)")
    print(f"{'pcmbank replace':<28} {statistics.median(ours) * 1000:9.1f} ms")
    print(f"{'sox -D ... -r 16000 -c 1 -b 8':<28} {statistics.median(theirs) * 1000:9.1f} ms")
    print(f"{'pcmbank / sox':<28} {statistics.median(ours) / statistics.median(theirs):9.2f}")
    shutil.rmtree(folder, ignore_errors=True)


def rows(bin_dir, root, runs):
    if not shutil.which("sox") or not shutil.which("taskset"):
        print("\nresampler: skipped, needs sox and taskset")
        return
    roundtrip_row(bin_dir, root)
    passband_row(bin_dir, root)
    long_file_row(bin_dir, root, runs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--dir", help="folder to work in (default: a temporary one)")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    root = pathlib.Path(args.dir or tempfile.mkdtemp(prefix="pcmresample-")).resolve()
    root.mkdir(parents=True, exist_ok=True)
    try:
        rows(pathlib.Path(args.bin).resolve(), root, args.runs)
    finally:
        if not args.dir:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

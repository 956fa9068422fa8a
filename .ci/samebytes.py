#!/usr/bin/env python3
"""Whether two builds of pcmbank write the same bank for resampled sounds:
the demo bank with sounds of many rates, channels and lengths put back
(fitted, with --resize, and many at once on every core) by each build,
compared byte for byte.

    samebytes.py REFERENCE_BIN OTHER_BIN [OTHER_BIN ...]

Exits 1, naming the build and the case, where any bank differs or a run
fails (a sanitizer's report fails one)."""

import math
import pathlib
import random
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools"))
import makebank  # noqa: E402

RATES = (8000, 11025, 22050, 44100, 48000, 96000, 192000, 1000)


def wav(path, rate, channels, seconds, seed):
    """A 16-bit WAV of a sweep with noise, so that every filter tap counts."""
    rng = random.Random(seed)
    frames = int(rate * seconds)
    data = bytearray()
    for n in range(frames):
        t = n / rate
        tone = math.sin(2 * math.pi * (200 + 3000 * t) * t)
        for _ in range(channels):
            value = 0.6 * tone + 0.3 * (rng.random() * 2 - 1)
            data += struct.pack("<h", int(value * 32000))
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1,
                         channels, rate, rate * channels * 2, channels * 2, 16, b"data", len(data))
    path.write_bytes(header + data)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    builds = [pathlib.Path(arg).resolve() for arg in sys.argv[1:]]
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        sounds = scratch / "sounds"
        sounds.mkdir()
        (scratch / "SNDBANK1.DAT").write_bytes(makebank.demo_bank())
        # A segment that pcmextract skips is named plainly as one, as the
        # list of the bank tells them.
        listed = subprocess.run([str(builds[0] / "pcmbank"), "list"], cwd=scratch, check=True,
                                stdout=subprocess.PIPE, text=True).stdout.splitlines()[1:]
        skipped = {int(row.split(",")[0]) for row in listed if row.split(",")[1] == ""}

        def named(segment):
            return f"skipped{segment}" if segment in skipped else str(segment)
        fitted, resized = [], []
        for i, rate in enumerate(RATES):
            channels = 1 + i % 2
            # Short enough for the demo's segments of about 0.1 s, and long.
            wav(sounds / f"short{rate}.wav", rate, channels, 0.03, i)
            wav(sounds / f"long{rate}.wav", rate, channels, 0.7, 100 + i)
            fitted.append(f"{named(1 + 2 * i)}={sounds / f'short{rate}.wav'}")
            resized.append(f"{named(2 + 2 * i)}={sounds / f'long{rate}.wav'}")
        # Thirty sounds of each of the rates whose filters take the largest
        # shared tables, resampled side by side in one run.
        many = []
        segments = [n for n in range(1, 120) if (n - 1) % 50 != 17]  # the demo's empty ones left
        for k, segment in enumerate(segments[:90]):
            rate = (96000, 192000, 1000)[k % 3]
            wav(sounds / f"many{k}.wav", rate, 1, 0.03, 200 + k)
            many.append(f"{named(segment)}={sounds / f'many{k}.wav'}")
        cases = {"fitted": fitted, "resized": ["--resize", *fitted, *resized],
                 "dithered": ["--dither", *fitted], "many": many}
        made = {}
        for build in builds:
            for case, args in cases.items():
                out = scratch / f"{case}-{len(made)}.DAT"
                run = subprocess.run([str(build / "pcmbank"), "replace", "-o", str(out), *args],
                                     cwd=scratch, capture_output=True, text=True)
                if run.returncode != 0:
                    sys.exit(f"{build}/pcmbank replace ({case}) failed:\n{run.stdout}{run.stderr}")
                made[(build, case)] = out.read_bytes()
        original = (scratch / "SNDBANK1.DAT").read_bytes()
        if len({original, *made.values()}) != 1 + len(cases):
            sys.exit("the cases did not each write a bank of their own")
        for build in builds[1:]:
            for case in cases:
                if made[(build, case)] != made[(builds[0], case)]:
                    sys.exit(f"{build}/pcmbank wrote another bank than {builds[0]}/pcmbank "
                             f"for the {case} sounds")
        print(f"{len(builds)} builds wrote the same banks for {len(RATES)} rates "
              f"({', '.join(cases)})")


if __name__ == "__main__":
    main()

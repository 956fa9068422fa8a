#!/usr/bin/env python3
"""Makes synthetic sound banks in the SNDBANK1.DAT format.

A bank is a run of 8-bit sign-magnitude sample codes; 0xFF ends a segment and
is followed by a 12-byte gap that carries no sound. Used as a module by the
tests and the benchmark, and from the command line:

    makebank.py demo OUT             a few hundred short tones
    makebank.py random OUT MEGABYTES random codes, a marker every 13 to 60,000 bytes
"""

import math
import random
import sys

END_MARKER = 0xFF
GAP_SIZE = 12


def encode(sample):
    """Sign-magnitude code of an unsigned 8-bit sample (1 to 254)."""
    if not 1 <= sample <= 254:
        raise ValueError(f"sample {sample} cannot be encoded")
    return sample if sample >= 128 else 128 - sample


def bank(segments, leading=b"", gap=None, end_marker=True):
    """Joins segments (bytes of sample codes) into a bank.

    leading is the run ahead of the first marker. gap(i) gives the 12 gap
    bytes behind marker i; by default they include 0xFF, which a reader must
    drop like any other gap byte. end_marker closes the last segment too.
    """
    gap = gap or (lambda i: bytes((END_MARKER, i & 0x7F)) * 6)
    out = bytearray(leading)
    for i, codes in enumerate(segments):
        if END_MARKER in codes:
            raise ValueError("a segment cannot hold the end marker")
        out.append(END_MARKER)
        gap_bytes = gap(i)
        assert len(gap_bytes) == GAP_SIZE
        out += gap_bytes
        out += codes
    if end_marker and segments:
        out.append(END_MARKER)
    return bytes(out)


def tone(frequency, samples, rate=16000, level=100):
    """Codes of a sine tone."""
    return bytes(
        encode(128 + round(level * math.sin(2 * math.pi * frequency * t / rate)))
        for t in range(samples))


def demo_bank(count=300):
    """count short tones of rising pitch, some empty, the last one cut off."""
    rng = random.Random(1)
    segments = []
    for i in range(count):
        length = 0 if i % 50 == 17 else rng.randrange(800, 3200)
        segments.append(tone(220 * 2 ** (i % 36 / 12), length))
    return bank(segments, leading=tone(110, 400), end_marker=False)


def write_random_bank(path, size, seed=0):
    """Writes size bytes of random codes with an end marker every 13 to
    60,000 bytes, each marker followed by its gap, in blocks of bounded size."""
    rng = random.Random(seed)
    no_marker = bytes(range(256)).replace(b"\xff", b"\x7f")
    with open(path, "wb") as out:
        written = 0
        while written < size:
            # From one marker to the next: the marker, its gap, the codes.
            distance = rng.randrange(13, 60001)
            codes = rng.randbytes(distance - 1 - GAP_SIZE).translate(no_marker)
            piece = bytes((END_MARKER,)) + rng.randbytes(GAP_SIZE) + codes
            piece = piece[:size - written]
            out.write(piece)
            written += len(piece)


def write_segments_bank(path, count, seed=0):
    """Writes a bank of count segments of random codes, each 800 to 3,000
    bytes long (a twentieth to a fifth of a second), as the game's are."""
    rng = random.Random(seed)
    no_marker = bytes(range(256)).replace(b"\xff", b"\x7f")
    with open(path, "wb") as out:
        for i in range(count):
            out.write(bytes((END_MARKER,)) + bytes((END_MARKER, i & 0x7F)) * (GAP_SIZE // 2))
            out.write(rng.randbytes(rng.randrange(800, 3001)).translate(no_marker))
        out.write(bytes((END_MARKER,)))


def main(argv):
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
    elif len(argv) == 3 and argv[1] == "demo":
        with open(argv[2], "wb") as out:
            out.write(demo_bank())
    elif len(argv) == 4 and argv[1] == "random":
        write_random_bank(argv[2], int(float(argv[3]) * 1000 * 1000))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

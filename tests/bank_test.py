#!/usr/bin/env python3
"""End-to-end tests of pcmbank: the list of a bank, and the round trip from
extracted and edited WAV files back to a new bank.

Each run happens in a fresh temporary folder holding a generated
SNDBANK1.DAT and the files pcmextract wrote from it; the new bank is
compared byte for byte with what the format says it must be.

    bank_test.py --bin DIR [TestClass ...]
"""

import fcntl
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2e_test as e2e  # noqa: E402
from support import programs  # noqa: E402
from support.wavfiles import steps, wav_file, wav_samples  # noqa: E402
import makebank  # noqa: E402  (tools/, on the path through e2e_test)
from e2e_test import INPUT, bank, extract_name  # noqa: E402

NEW_BANK = "SNDBANK1.NEW"
# What a replace says last where the new bank is the old one, and where not.
SAME_BANK = ("SNDBANK1.NEW is SNDBANK1.DAT byte for byte: no sound differs from its segment's,"
             " and there is nothing to put back\n")


def shell(text):
    """Commands in a message as pcmbank prints them for the shell in use:
    under Windows cmd's (names in double quotes, move /y, attrib -r), else
    a POSIX shell's, as written."""
    command = re.search(r"\b(sox|mv|chmod) ", text)
    if not programs.RUNNER or not command:
        return text
    out, at = [text[:command.start()]], command.start()
    while at < len(text):
        if text[at] != "'":
            out.append(text[at])
            at += 1
            continue
        # A single-quoted name, a quote in it written as '\''.
        name, at = "", at + 1
        while True:
            end = text.index("'", at)
            name += text[at:end]
            at = end + 1
            if text.startswith("\\''", at):
                name += "'"
                at += 3
            else:
                break
        out.append('"' + name + '"')
    return re.sub(r"\bmv ", "move /y ", "".join(out)).replace("chmod u+w ", "attrib -r ")


def next_step(output=NEW_BANK):
    return (f"Next: put {output} in the game's folder as SNDBANK1.DAT, keeping the old one, or run"
            " pcmbank replace --in-place, which does both\n")


def sound_wav(samples, bits=8, **layout):
    """A WAV file of unsigned 8-bit samples, stored as 16 bits where bits is
    16 (wav_file's layout otherwise)."""
    return wav_file(steps(samples, bits) if bits == 16 else samples, bits=bits, **layout)


def replaced_line(segment):
    """How pcmbank's line of a replaced segment begins: with the segment's
    file, where pcmextract writes one."""
    if segment in e2e.SKIPPED:
        return f"Replaced segment {segment}"
    number = segment - len([s for s in e2e.SKIPPED if s < segment])
    return f"Replaced segment {segment} ({extract_name(number)})"


def empty_then(after):
    """A WAV file whose data chunk claims no bytes, followed by `after`."""
    data = sound_wav([])
    return data[:4] + struct.pack("<I", len(data) - 8 + len(after)) + data[8:] + after


def sparse_wav(path, size, rate):
    """A WAV file of `size` bytes of 8-bit samples, written as a hole."""
    with open(path, "wb") as out:
        out.write(sound_wav([], rate=rate)[:-4] + struct.pack("<I", size))
        out.truncate(44 + size)


def segments(data):
    """(segment number, offset of its first code, its codes) of every segment,
    read one byte at a time as the format describes."""
    found, at, number = [], 0, 0
    while True:
        at = data.find(b"\xff", at)
        if at < 0 or at + 13 > len(data) or (at + 13 == len(data)):
            return found
        number += 1
        start = at + 13
        end = data.find(b"\xff", start)
        end = len(data) if end < 0 else end
        found.append((number, start, data[start:end]))
        at = end


# Segments with both codes of silence, a leading run, gaps holding 0xFF, a
# skipped segment (5), an empty one and the last one cut off by the end.
SEGMENTS = [bytes((0x00, 0x80, 0x90, 0x10, 0xFE, 0x01)) * 50, b"\x81" * 300, b"", b"\x7f\x00" * 40,
            b"\x20" * 90, b"\x80" * 10 + b"\xa0" * 70, b"\x33" * 5]
BANK = bank(SEGMENTS, leading=b"\x44\x00\x45", end_marker=False)


run_bank = programs.run_bank


class BankFolder(e2e.ProgramTest):
    """A folder with a bank and what pcmextract made of it."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def extract(self, data):
        (self.folder / INPUT).write_bytes(data)
        e2e.run("pcmextract", folder=self.folder)
        return {p.name: p.read_bytes() for p in self.folder.glob("Vorlaken*.wav")}

    def left(self):
        return sorted(p.name for p in self.folder.iterdir()
                      if p.name in (NEW_BANK, "SNDBANK1.BAK") or ".tmp" in p.name)


class RoundTrip(BankFolder):
    def test_an_unedited_round_trip_gives_the_identical_bank(self):
        files = self.extract(BANK)
        ways = {
            "as extracted": lambda data: data,
            "re-saved as 16-bit": lambda data: sound_wav(wav_samples(data), bits=16),
            "with LIST chunks and an odd chunk around the data": lambda data: sound_wav(
                wav_samples(data), chunks_before=[(b"LIST", b"INFOISFT\x05\0\0\0edit\0")],
                chunks_after=[(b"odd ", b"abc"), (b"LIST", b"INFO")]),
            "extensible": lambda data: sound_wav(wav_samples(data), bits=16, extensible=True),
        }
        for way, resave in ways.items():
            with self.subTest(way):
                for name, data in files.items():
                    (self.folder / name).write_bytes(resave(data))
                status, out, err = run_bank(["replace"], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(out, "%d files match their segments and changed nothing\n"
                                 "Wrote SNDBANK1.NEW\n%s" % (len(files), SAME_BANK))
                self.assertEqual((self.folder / NEW_BANK).read_bytes(), BANK)
                self.assertEqual(self.left(), [NEW_BANK])

    def test_an_edit_changes_only_its_segment_where_its_sound_changed(self):
        files = self.extract(BANK)
        old = wav_samples(files[extract_name(1)])
        # Shorter, with one changed stretch and both samples that cannot be
        # stored.
        edited = old[:100] + [0, 255, 200] + old[103:250]
        (self.folder / extract_name(1)).write_bytes(sound_wav(edited, bits=16))
        status, out, err = run_bank(["replace"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(out, "Replaced segment 1 (Vorlaken0001.wav) from Vorlaken0001.wav: 250 samples, 50 of silence"
                         " after, 2 brought into range\n%d files match their segments and changed"
                         " nothing\nWrote SNDBANK1.NEW\n%s" % (len(files) - 1, next_step()))
        new = (self.folder / NEW_BANK).read_bytes()
        self.assertEqual(len(new), len(BANK))
        _, start, codes = segments(BANK)[0]
        expected = [min(max(s, 1), 254) for s in edited] + [128] * 50
        changed = {at for at in range(len(BANK)) if new[at] != BANK[at]}
        self.assertEqual(changed, {start + i for i, s in enumerate(expected)
                                   if e2e.decode(codes[i]) != s})
        self.assertNotIn(0xFF, new[start:start + len(codes)])
        self.assertEqual(segments(new)[1:], segments(BANK)[1:])
        # What pcmextract makes of the new bank: the edited sound, and every
        # other file as it was.
        _, from_new = e2e.expect_extract(new)
        self.assertEqual(wav_samples(from_new[extract_name(1)]), expected)
        self.assertEqual({n: d for n, d in from_new.items() if n != extract_name(1)},
                         {n: d for n, d in files.items() if n != extract_name(1)})
        with wave.open(str(self.folder / extract_name(1))) as reader:
            self.assertEqual(reader.getnframes(), 250)

    def test_a_skipped_segment_plainly_named_into_another_folder(self):
        self.extract(BANK)
        (self.folder / "elsewhere").mkdir()
        (self.folder / "door.wav").write_bytes(sound_wav([200] * 20))
        status, out, err = run_bank(["replace", "--output", "elsewhere/new.dat",
                                     "Skipped5=door.wav"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(out, "Replaced segment 5 from door.wav: 20 samples, 70 of silence after,"
                         " 0 brought into range\nWrote elsewhere/new.dat\n"
                         + next_step("elsewhere/new.dat"))
        new = (self.folder / "elsewhere" / "new.dat").read_bytes()
        _, start, codes = segments(BANK)[4]
        self.assertEqual(new, BANK[:start] + bytes([200] * 20) + b"\x80" * 70
                         + BANK[start + len(codes):])
        self.assertEqual(sorted(p.name for p in (self.folder / "elsewhere").iterdir()), ["new.dat"])

    def test_a_folder_named_gives_its_files_as_the_current_one_does(self):
        files = self.extract(BANK)
        work = self.folder / "work"
        work.mkdir()
        edited = sound_wav([200] * 20)
        for name in (extract_name(1), extract_name(4)):
            (work / name).write_bytes(edited)
        (work / "notes.wav").write_bytes(edited)
        status, out, err = run_bank(["replace", "-o", "from-folder.dat", "work"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        # Named as the system joins a folder and a name.
        joined = "work\\" if programs.RUNNER else "work/"
        self.assertIn(f"{replaced_line(1)} from {joined}{extract_name(1)}: ", out)
        self.assertIn(f"{replaced_line(4)} from {joined}{extract_name(4)}: ", out)
        for name in (extract_name(1), extract_name(4)):
            (self.folder / name).write_bytes(edited)
        status, out, err = run_bank(["replace", "-o", "from-files.dat"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual((self.folder / "from-folder.dat").read_bytes(),
                         (self.folder / "from-files.dat").read_bytes())
        self.assertEqual(len(files), 5)

    def test_a_file_name_before_the_equals_names_that_files_segment(self):
        self.extract(BANK)
        (self.folder / "door.wav").write_bytes(sound_wav([200] * 20))
        self.assertEqual(run_bank(["replace", "-o", "by-number.dat", "6=door.wav"], self.folder)[0], 0)
        for named in ("Vorlaken0005.wav", "vorlaken0005", "VORLAKEN0005.WAV"):
            with self.subTest(named):
                status, out, err = run_bank(["replace", "-o", "by-name.dat", f"{named}=door.wav"],
                                            self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertTrue(out.startswith("Replaced segment 6 (Vorlaken0005.wav) from door.wav:"),
                                out)
                self.assertEqual((self.folder / "by-name.dat").read_bytes(),
                                 (self.folder / "by-number.dat").read_bytes())


def sox(source, target, *options):
    subprocess.run(["sox", str(source)] + list(options) + [str(target)], check=True,
                   capture_output=True)


# Ways an editor re-saves one of pcmextract's files, each holding its 8-bit
# steps exactly: sox's options for each.
RESAVED = {
    "24-bit (extensible)": ["-b", "24"],
    "32-bit": ["-b", "32", "-e", "signed-integer"],
    "32-bit float": ["-b", "32", "-e", "floating-point"],
    "64-bit float": ["-b", "64", "-e", "floating-point"],
    "two identical channels, 16-bit": ["-b", "16", "-c", "2"],
    "six identical channels, 16-bit (extensible)": ["-b", "16", "-c", "6"],
}


def sweep_bank():
    """A bank whose file 1 is a second of a smooth sound, a rising tone at a
    third of full scale, as a game's sound is: where resampling can be told
    apart from the original."""
    import math
    codes = bytearray()
    for i in range(16000):
        t = i / 16000
        sample = 128 + round(40 * math.sin(2 * math.pi * (200 * t + 900 * t * t)))
        codes.append(sample if sample >= 128 else 128 - sample)
    return bank([bytes(codes), b"\x81" * 50])


class Formats(BankFolder):
    """Sounds as any editor writes them: every depth, float, many channels,
    other rates."""

    def setUp(self):
        super().setUp()
        if not shutil.which("sox"):
            self.skipTest("needs sox")

    def test_a_resaved_file_gives_back_the_identical_bank(self):
        files = self.extract(BANK)
        name = extract_name(1)
        original = self.folder / "original.wav"
        original.write_bytes(files[name])
        for way, options in RESAVED.items():
            with self.subTest(way):
                sox(original, self.folder / name, *options)
                status, out, err = run_bank(["replace", name], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(out, "1 file matches its segment and changed nothing\n"
                                 "Wrote SNDBANK1.NEW\n" + SAME_BANK)
                self.assertEqual((self.folder / NEW_BANK).read_bytes(), BANK)
                status, out, err = run_bank(["replace", "--dither", name], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual((self.folder / NEW_BANK).read_bytes(), BANK, "with --dither")

    def test_other_rates_are_resampled_close_to_the_sound_and_alike_everywhere(self):
        data = sweep_bank()
        files = self.extract(data)
        name = extract_name(1)
        original = wav_samples(files[name])
        (self.folder / "original.wav").write_bytes(files[name])

        def rms(samples):
            return (sum((a - b) ** 2 for a, b in zip(samples, original)) / len(original)) ** 0.5

        for rate, channels in ((44100, 2), (48000, 1), (11025, 1)):
            with self.subTest(rate=rate, channels=channels):
                sox(self.folder / "original.wav", self.folder / name, "-b", "16", "-r", str(rate),
                    "-c", str(channels))
                status, out, err = run_bank(["replace", name], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                new = (self.folder / NEW_BANK).read_bytes()
                self.assertEqual(len(new), len(data))
                ours = wav_samples(e2e.expect_extract(new)[1][name])
                self.assertEqual(len(ours), len(original))
                # The same file brought back by sox (without dither): ours is
                # as close to the original as that, within a hundredth of a
                # step (seen: 0.0177 steps RMS, as sox's, from 44.1 and
                # 48 kHz; 0.0487, as sox's, from 11,025 Hz, which keeps only
                # the band below 5.5 kHz).
                sox(self.folder / name, self.folder / "back.wav", "-D", "-b", "8", "-r", "16000",
                    "-c", "1")
                theirs = wav_samples(
                    sound_wav_of(self.folder / "back.wav"))[:len(original)]
                self.assertLess(rms(ours), rms(theirs) + 0.01, (rms(ours), rms(theirs)))
                # Every other segment as it was.
                self.assertEqual(segments(new)[1:], segments(data)[1:])
                # The Windows build makes the same bank as the native one.
                reference = programs.REFERENCE_BIN and programs.REFERENCE_BIN / "pcmbank"
                if programs.RUNNER and reference and reference.exists():
                    done = subprocess.run([str(reference), "replace", "-o", "native.dat", name],
                                          cwd=self.folder, capture_output=True)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual((self.folder / "native.dat").read_bytes(), new)


    def test_a_round_trip_through_an_editors_rate_keeps_every_sample(self):
        # Sounds of odd and even lengths taken to each rate and back: each
        # comes back at its length, none short by a silent last sample, none
        # refused as one sample too long.
        import math
        sounds = []
        for n in range(24):
            codes = bytearray()
            for i in range(301 + 7 * n):
                sample = 128 + round(30 * math.sin(2 * math.pi * (300 + 40 * n) * i / 16000))
                codes.append(sample if sample >= 128 else 128 - sample)
            sounds.append(bytes(codes))
        data = bank(sounds)
        files = self.extract(data)
        originals = {name: self.folder / ("original-" + name) for name in files}
        for name, path in originals.items():
            path.write_bytes(files[name])
        for rate in (44100, 48000, 22050, 11025, 8000):
            with self.subTest(rate=rate):
                for name, path in originals.items():
                    sox(path, self.folder / name, "-b", "16", "-r", str(rate))
                status, out, err = run_bank(["replace"], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                replaced = [line for line in out.splitlines() if line.startswith("Replaced")]
                unchanged = re.search(r"^(\d+) files? match", out, re.M)
                self.assertEqual(len(replaced) + int(unchanged[1] if unchanged else 0), len(files),
                                 out)
                for line in replaced:
                    self.assertIn(" samples, 0 of silence after,", line)

    def test_what_other_writers_leave_is_read_or_refused_as_ambiguous(self):
        # Each file holds segment 1's samples (or says why it cannot): as a
        # stream's writer leaves it, cut short, RF64, in containers wider than
        # their bits, in 65 channels; and where the file is ambiguous, refused.
        files = self.extract(BANK)
        name = extract_name(1)
        samples = wav_samples(files[name])
        fmt8 = struct.pack("<HHIIHH", 1, 1, 16000, 16000, 1, 8)

        def chunk(cid, body):
            return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")

        def riff(*chunks, form=b"RIFF"):
            body = b"WAVE" + b"".join(chunks)
            return form + struct.pack("<I", len(body)) + body

        def wide(bits, align, like):
            # Each sample left-justified in its container, as like-bit samples.
            fmt = struct.pack("<HHIIHH", 1, 1, 16000, 16000 * align, align, bits)
            data = b"".join(((s - 128) << (like - 8)).to_bytes(like // 8, "little", signed=True)
                            for s in samples)
            return riff(chunk(b"fmt ", fmt), chunk(b"data", data))

        exact = bytes(samples)
        streamed = riff(chunk(b"fmt ", fmt8), b"data\xff\xff\xff\xff" + exact)
        # sox writing what it reads from a pipe: a size it cannot know.
        sox_stream = subprocess.run(["sox", "-t", "u8", "-r", "16000", "-c", "1", "-",
                                     "-t", "wav", "-"],
                                    input=exact, capture_output=True, check=True).stdout
        ds64 = struct.pack("<QQQI", 0, len(exact), len(exact), 0)
        rf64 = riff(chunk(b"ds64", ds64), chunk(b"fmt ", fmt8),
                    b"data\xff\xff\xff\xff" + exact, form=b"RF64")
        many = riff(chunk(b"fmt ", struct.pack("<HHIIHH", 1, 65, 16000, 16000 * 65, 65, 8)),
                    chunk(b"data", bytes(s for s in samples for _ in range(65))))
        read = {
            "a stream's unknown size": (streamed, True),
            "sox writing to a pipe": (sox_stream, True),
            "a data chunk 1 byte past the end": (files[name][:44 + len(exact) - 1], True),
            "a data chunk 2 bytes past the end": (files[name][:44 + len(exact) - 2], True),
            "RF64": (rf64, False),
            "20 bits in 3 bytes": (wide(20, 3, 24), False),
            "12 bits in 2 bytes": (wide(12, 2, 16), False),
            "24 bits in 4 bytes": (wide(24, 4, 32), False),
            "16 bits in frames of 4 bytes": (wide(16, 4, 32), False),
            "65 channels": (many, False),
        }
        for way, (data, past_end) in read.items():
            with self.subTest(way):
                (self.folder / name).write_bytes(data)
                status, out, err = run_bank(["replace", name], self.folder)
                self.assertEqual(status, 0, err)
                held = min(len(exact), len(data) - 44)
                self.assertEqual(bool(err), past_end, err)
                if past_end:
                    self.assertRegex(err, r"^pcmbank: warning: Vorlaken0001\.wav: its data chunk"
                                     r" claims [0-9,]+ bytes.*, and the file holds %d after its"
                                     r" start: read to the file's end\n$" % held)
                new = (self.folder / NEW_BANK).read_bytes()
                self.assertEqual(wav_samples(e2e.expect_extract(new)[1][name])[:held],
                                 samples[:held])
                # libsndfile reads the same samples (it takes no container
                # wider than its bits: it reads those as packed).
                if "bytes" in way and "past" not in way:
                    continue
                subprocess.run(["sndfile-convert", "-pcmu8", str(self.folder / name),
                                str(self.folder / "theirs.wav")], check=True, capture_output=True)
                with wave.open(str(self.folder / "theirs.wav")) as theirs:
                    frames = theirs.readframes(theirs.getnframes())
                    width = theirs.getnchannels()
                self.assertEqual(list(frames[::width])[:held], samples[:held])

        fmt_other = struct.pack("<HHIIHH", 1, 1, 22050, 22050, 1, 8)
        refused = {
            "two data chunks": (riff(chunk(b"fmt ", fmt8), chunk(b"data", exact),
                                     chunk(b"data", exact)), "two data chunks"),
            "two different format chunks": (riff(chunk(b"fmt ", fmt8), chunk(b"fmt ", fmt_other),
                                                 chunk(b"data", exact)), "two format chunks"),
            "an empty data chunk, then bytes": (riff(chunk(b"fmt ", fmt8), b"data\0\0\0\0" + exact),
                                                "an empty data chunk followed by"),
        }
        for way, (data, said) in refused.items():
            with self.subTest(way):
                (self.folder / name).write_bytes(data)
                status, out, err = run_bank(["replace", name], self.folder)
                self.assertEqual(status, 1, out)
                self.assertTrue(err.startswith(f"pcmbank: {name}: a") or
                                err.startswith(f"pcmbank: {name}: an"), err)
                self.assertIn(said, err)
                self.assertIn("ambiguous", err)

    def test_a_sound_from_standard_input_or_a_process_is_read_as_a_stream(self):
        if programs.RUNNER or not sys.platform.startswith("linux"):
            self.skipTest("needs Linux and bash")
        files = self.extract(BANK)
        name = extract_name(1)
        (self.folder / "edit.wav").write_bytes(sound_wav([200] * 100))
        (self.folder / name).write_bytes(sound_wav([200] * 100))
        status, _, err = run_bank(["replace", "-o", "named.dat", name], self.folder)
        self.assertEqual((status, err), (0, ""))
        exe = programs.BIN_DIR / "pcmbank"
        for way, command in (
                ("standard input, a pipe", f"cat edit.wav | '{exe}' replace -o piped.dat"
                                           " 1=/dev/stdin"),
                ("a process's output", f"'{exe}' replace -o piped.dat 1=<(cat edit.wav)")):
            with self.subTest(way):
                done = subprocess.run(["bash", "-c", command], cwd=self.folder,
                                      capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertIn(b"Replaced segment 1 (Vorlaken0001.wav) from /dev/", done.stdout)
                self.assertEqual((self.folder / "piped.dat").read_bytes(),
                                 (self.folder / "named.dat").read_bytes())
        self.assertEqual(len(files), len(list(self.folder.glob("Vorlaken*.wav"))))

    def test_many_sounds_of_other_rates_at_once_give_what_each_gives_alone(self):
        # Resampled side by side on every core: the bank is the one that
        # putting each back alone gives, segment by segment, dithered too.
        data = bank([bytes((0x10 + k % 0x60 for k in range(3000 + 500 * n))) for n in range(12)])
        files = self.extract(data)
        names = sorted(files)
        for k, name in enumerate(names):
            (self.folder / "original.wav").write_bytes(files[name])
            sox(self.folder / "original.wav", self.folder / name, "-b", "16",
                "-r", str((44100, 48000, 22050)[k % 3]), "-c", str(1 + k % 2))
        for options in ([], ["--dither"]):
            with self.subTest(options=options):
                status, out, err = run_bank(["replace", *options], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                together = (self.folder / NEW_BANK).read_bytes()
                expected = bytearray(data)
                for name in names:
                    status, _, err = run_bank(["replace", *options, "-o", "alone.dat", name],
                                              self.folder)
                    self.assertEqual((status, err), (0, ""))
                    alone = (self.folder / "alone.dat").read_bytes()
                    changed = [(start, codes) for (_, start, codes), (_, _, old)
                               in zip(segments(alone), segments(data)) if codes != old]
                    self.assertEqual(len(changed), 1, name)
                    start, codes = changed[0]
                    expected[start:start + len(codes)] = codes
                self.assertEqual(together, bytes(expected))


def sound_wav_of(path):
    """A file as pcmextract's form: 44-byte header, then its 8-bit samples."""
    with wave.open(str(path)) as reader:
        frames = reader.readframes(reader.getnframes())
    return bytes(40) + struct.pack("<I", len(frames)) + frames


class Outputs(BankFolder):
    """Where the new bank goes, what it replaces and what a run leaves."""

    def edited(self):
        """The folder's bank with file 2 edited, and the new bank expected."""
        files = self.extract(BANK)
        edit = [200] * 300
        (self.folder / extract_name(2)).write_bytes(sound_wav(edit))
        _, start, codes = segments(BANK)[1]
        return files, BANK[:start] + bytes(edit) + BANK[start + len(codes):]

    def test_an_existing_output_is_replaced_and_a_symlink_written_through(self):
        _, expected = self.edited()
        (self.folder / "old.dat").write_bytes(b"an older file, longer than nothing")
        (self.folder / "target.dat").write_bytes(b"x")
        (self.folder / "link.dat").symlink_to("target.dat")
        # Wine shows a Windows program a symlink as the file it leads to.
        for output, written in (("old.dat", "old.dat"),) + (
                () if programs.RUNNER else (("link.dat", "target.dat"),)):
            with self.subTest(output):
                status, out, err = run_bank(["replace", "-o", output, extract_name(2)], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual((self.folder / written).read_bytes(), expected)
        self.assertTrue((self.folder / "link.dat").is_symlink())
        self.assertEqual(self.left(), [])

    def test_in_place_keeps_the_first_bank_as_the_backup(self):
        files, expected = self.edited()
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.endswith("Kept the old bank as SNDBANK1.BAK\nWrote SNDBANK1.DAT\n"), out)
        self.assertEqual((self.folder / INPUT).read_bytes(), expected)
        self.assertEqual((self.folder / "SNDBANK1.BAK").read_bytes(), BANK)
        # A second run works on the new bank and keeps the first backup.
        (self.folder / extract_name(2)).write_bytes(files[extract_name(2)])
        status, out, err = run_bank(["replace", "--in-place", extract_name(2)], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.endswith("Kept SNDBANK1.BAK as it was: a copy of this bank from an"
                                     " earlier in-place run\nWrote SNDBANK1.DAT\n"), out)
        self.assertEqual((self.folder / INPUT).read_bytes(), BANK)
        self.assertEqual((self.folder / "SNDBANK1.BAK").read_bytes(), BANK)
        self.assertEqual(self.left(), ["SNDBANK1.BAK"])

    def test_a_lost_standard_output_fails_and_says_so(self):
        if programs.RUNNER:
            self.skipTest("Windows has no /dev/full")
        self.edited()
        for command, left, said in (
                (["list"], [], ""),
                (["replace"], [NEW_BANK], "; the new bank SNDBANK1.NEW stays, whole and checked"),
                (["replace", "--in-place"], ["SNDBANK1.BAK", NEW_BANK],
                 "; the new bank SNDBANK1.DAT stays, whole and checked, and the old one is"
                 " SNDBANK1.BAK")):
            with self.subTest(command[0]), open("/dev/full", "wb") as full:
                exe = str(programs.BIN_DIR / "pcmbank")
                done = subprocess.run([exe] + command, cwd=self.folder, stdout=full,
                                      stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), "pcmbank: cannot write to standard output"
                                 " (No space left on device)" + said + "\n")
                self.assertEqual(self.left(), left)

    def test_the_sox_line_of_a_refusal_makes_a_file_that_replace_takes(self):
        if programs.RUNNER or not shutil.which("sox"):
            self.skipTest("needs sox and a POSIX shell")
        files = self.extract(BANK)
        name = extract_name(2)
        # A-law silence, to convert; then a 44.1 kHz sound too long for the
        # segment's 300 samples, to cut at the file's own rate.
        # ADPCM, whose last block sox decodes whole, to cut where its fact
        # chunk says.
        (self.folder / "original.wav").write_bytes(files[name])
        adpcm = {}
        for coding in ("ima-adpcm", "ms-adpcm"):
            sox(self.folder / "original.wav", self.folder / "adpcm.wav", "-e", coding)
            adpcm[coding] = (self.folder / "adpcm.wav").read_bytes()
        # Wave64, under the name of a WAV file.
        sox(self.folder / "original.wav", self.folder / "wave64.w64")
        wave64 = (self.folder / "wave64.w64").read_bytes()
        (self.folder / "wave64.w64").unlink()
        (self.folder / "original.wav").unlink()
        (self.folder / "adpcm.wav").unlink()
        for sound, said, replaced in (
                (sound_wav([0xD5] * 100, tag=6), "convert it to PCM with: ", "100 samples, 200"),
                (sound_wav([60] * 1000, rate=44100), "shorten it, for example with: ",
                 "300 samples, 0"),
                # (Its steady sound comes back as it was.)
                (adpcm["ima-adpcm"], "convert it to PCM with: ", None),
                (adpcm["ms-adpcm"], "convert it to PCM with: ", None),
                (wave64, "convert it to a WAV file with: ", None)):
            with self.subTest(said, replaced=replaced):
                (self.folder / name).write_bytes(sound)
                status, _, err = run_bank(["replace"], self.folder)
                self.assertEqual(status, 1)
                line = err.split(said)[1].split("\n")[0]
                subprocess.run(["sh", "-c", line], cwd=self.folder, check=True,
                               capture_output=True)
                status, out, err = run_bank(["replace"], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(f"Replaced segment 2 (Vorlaken0002.wav) from Vorlaken0002.wav: {replaced} of silence"
                              if replaced else "5 files match their segments and changed nothing",
                              out)
                self.assertEqual(sorted(p.name for p in self.folder.iterdir()),
                                 sorted(list(files) + [INPUT, NEW_BANK]))

    def test_a_temporary_file_that_no_run_holds_is_removed_and_no_other(self):
        self.edited()
        left_name = "." + NEW_BANK + ".pcmbank-0123abcd.tmp"
        left = self.folder / left_name
        left.write_bytes(b"what a killed run left")
        # The user's own files, of names an older form of temporary had.
        own = [NEW_BANK + ".tmp", NEW_BANK + ".tmp1", "." + NEW_BANK + ".pcmbank-notes.tmp"]
        for name in own:
            (self.folder / name).write_bytes(b"the user's notes")
        status, out, err = run_bank(["replace"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.startswith(f"Removed {left_name}, left by a run that did not end\n"),
                        out)
        self.assertEqual(self.left(), sorted([NEW_BANK] + own))
        if programs.RUNNER:
            return
        # One that a live run holds locked stays, and the run takes another.
        (self.folder / NEW_BANK).unlink()
        left.write_bytes(b"a live run's")
        with open(left, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            status, out, err = run_bank(["replace"], self.folder)
            self.assertEqual((status, err), (0, ""), out)
            self.assertNotIn("Removed", out)
            self.assertEqual(left.read_bytes(), b"a live run's")
        self.assertEqual(self.left(), sorted([NEW_BANK, left_name] + own))
        # In place, what a run left beside the backup goes too.
        backup_left = self.folder / ".SNDBANK1.BAK.pcmbank-89abcdef.tmp"
        backup_left.write_bytes(b"a copy cut short")
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn(f"Removed {backup_left.name}, left by a run that did not end\n", out)
        self.assertFalse(backup_left.exists())

class InPlace(BankFolder):
    """--in-place never loses the only copy of the bank it replaces: one run
    at a time, a backup it can trust or none, the bank's metadata kept, and
    what it did said."""

    def edited(self):
        return Outputs.edited(self)

    def names(self):
        return sorted(p.name for p in self.folder.iterdir() if not p.name.startswith("Vorlaken"))

    def test_a_backup_name_that_holds_anything_but_this_bank_is_refused(self):
        _, expected = self.edited()
        other = bytearray(BANK)
        other[0] ^= 1  # its leading run
        more = BANK + b"\xff" + bytes(12) + b"\x90"
        moved = bank([SEGMENTS[0][:100], SEGMENTS[1] + b"\x81" * 50, b"\x90", *SEGMENTS[3:]],
                     leading=b"\x44\x00\x45", end_marker=False)
        cases = [
            # (what, how to make SNDBANK1.BAK, what the refusal says)
            ("a folder", lambda path: path.mkdir(), "a folder, not a copy of the bank"),
            ("a dangling symlink", lambda path: path.symlink_to("nowhere"), "a symlink"),
            ("a symlink to the bank", lambda path: path.symlink_to(INPUT), "a symlink"),
            ("an empty file", lambda path: path.write_bytes(b""), "it holds another bank"),
            ("another bank", lambda path: path.write_bytes(bytes(other)), "it holds another bank"),
            ("a segment more", lambda path: path.write_bytes(more), "it holds another bank"),
            # The same frame, its segments of other lengths: the game's bank
            # updated, as far as any record of an in-place run tells.
            ("segments of other lengths", lambda path: path.write_bytes(moved),
             "it holds another bank"),
        ]
        for what, make, said in cases:
            if programs.RUNNER and "symlink" in what:
                continue  # Wine shows a Windows program a symlink as its target
            with self.subTest(what):
                backup = self.folder / "SNDBANK1.BAK"
                make(backup)
                before = self.names()
                status, out, err = run_bank(["replace", "--in-place"], self.folder)
                self.assertEqual((status, out), (1, ""), err)
                self.assertIn(f"pcmbank: SNDBANK1.BAK: {said}", err)
                self.assertIn("move it away, or name another backup with --backup NAME", err)
                self.assertEqual((self.folder / INPUT).read_bytes(), BANK)
                self.assertEqual(self.names(), before)
                # Named elsewhere, the backup is made there.
                status, out, err = run_bank(["replace", "--in-place", "--backup", "kept.dat"],
                                            self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertIn(shell("Kept the old bank as kept.dat; to go back: mv 'kept.dat'"
                                    " 'SNDBANK1.DAT'\n"), out)
                self.assertEqual((self.folder / "kept.dat").read_bytes(), BANK)
                self.assertEqual((self.folder / INPUT).read_bytes(), expected)
                (self.folder / INPUT).write_bytes(BANK)
                (self.folder / "kept.dat").unlink()
                if backup.is_dir() and not backup.is_symlink():
                    backup.rmdir()
                else:
                    backup.unlink()

    def test_runs_at_once_lose_no_edit_and_the_backup_is_the_first_bank(self):
        self.extract(BANK)
        sounds = {k: sound_wav([40 + 20 * k] * len(segments(BANK)[k - 1][2])) for k in (1, 2, 4)}
        for k, sound in sounds.items():
            (self.folder / f"edit{k}.wav").write_bytes(sound)
        exe = str(programs.BIN_DIR / ("pcmbank" + programs.EXE_SUFFIX))
        refused = 0
        for _ in range(10):
            (self.folder / INPUT).write_bytes(BANK)
            (self.folder / "SNDBANK1.BAK").unlink(missing_ok=True)
            runs = {k: subprocess.Popen(programs.RUNNER + [exe, "replace", "--in-place",
                                                      f"{k}=edit{k}.wav"],
                                        cwd=self.folder, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE) for k in sounds}
            ended = {k: (run.wait(timeout=120), run.stderr.read().decode()) for k, run in
                     runs.items()}
            for run in runs.values():
                run.stdout.close()
                run.stderr.close()
            now = segments((self.folder / INPUT).read_bytes())
            for k, (status, err) in ended.items():
                _, _, codes = now[k - 1]
                if status == 0:
                    self.assertNotEqual(codes, segments(BANK)[k - 1][2], f"run {k}'s edit lost")
                else:
                    refused += 1
                    said = [
                        "pcmbank: another pcmbank run is replacing SNDBANK1.DAT; wait until it"
                        " has ended\n"]
                    if programs.RUNNER:
                        # Under Wine a run can also find the bank held open by
                        # another as it puts its own in place: it says so and
                        # leaves the bank as it was, losing nothing unsaid.
                        said.append("pcmbank: SNDBANK1.DAT: cannot put the new bank in place"
                                    " (Permission denied); SNDBANK1.DAT is as it was;"
                                    " SNDBANK1.BAK was made, and holds the bank this run"
                                    " read\n")
                        # Or, once the other has closed the bank to put its
                        # own in place, find its backup, a link to the bank
                        # that Wine counts as its only name, and refuse it.
                        said.append("pcmbank: SNDBANK1.BAK: that is the bank itself; name"
                                    " another backup with --backup NAME; nothing written\n")
                    self.assertIn(err.replace("\r\n", "\n"), said, f"run {k}")
                    self.assertEqual(codes, segments(BANK)[k - 1][2], f"run {k} refused, yet written")
            self.assertEqual((self.folder / "SNDBANK1.BAK").read_bytes(), BANK)
            self.assertEqual([n for n in self.names()
                              if n not in (INPUT, "SNDBANK1.BAK", "SNDBANK1.BAK.pcmbank")],
                             [f"edit{k}.wav" for k in sounds])
        print(f"\nin-place runs at once: {refused} of 30 refused while another ran",
              file=sys.stderr)

    def test_the_banks_metadata_stays_and_nothing_changed_replaces_nothing(self):
        if programs.RUNNER or not hasattr(os, "getxattr"):
            self.skipTest("the POSIX metadata of a Linux file")
        _, expected = self.edited()
        bank_path = self.folder / INPUT
        os.chmod(bank_path, 0o640)
        try:
            os.setxattr(bank_path, "user.pcmtools", b"kept")
        except OSError as error:
            self.skipTest(f"no user extended attributes here: {error}")
        owner = (65534, 100) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(bank_path, *owner)
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        status_now = os.stat(bank_path)
        self.assertEqual((status_now.st_mode & 0o7777, status_now.st_uid, status_now.st_gid),
                         (0o640, *owner))
        self.assertEqual(os.getxattr(bank_path, "user.pcmtools"), b"kept")
        self.assertEqual(bank_path.read_bytes(), expected)
        # Again, with nothing left to change: the very same file, no backup made.
        (self.folder / "SNDBANK1.BAK").unlink()
        (self.folder / "SNDBANK1.BAK.pcmbank").unlink()
        inode = status_now.st_ino
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.endswith("Nothing replaced: SNDBANK1.DAT is as it was, and no backup"
                                     " was made\n"), out)
        self.assertEqual(os.stat(bank_path).st_ino, inode)
        self.assertEqual(self.names(), [INPUT])
        # A bank nobody may write is refused.
        os.chmod(bank_path, 0o444)
        (self.folder / extract_name(2)).write_bytes(sound_wav([90] * 10))
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn("the bank is read-only; make it writable first", err)
        self.assertEqual(os.stat(bank_path).st_ino, inode)
        self.assertEqual(self.names(), [INPUT])

    def test_a_linked_bank_keeps_its_link_and_the_message_says_how_to_go_back(self):
        if programs.RUNNER:
            self.skipTest("Wine shows a Windows program a symlink as its target")
        _, expected = self.edited()
        (self.folder / "game").mkdir()
        (self.folder / INPUT).rename(self.folder / "game" / "bank.dat")
        (self.folder / INPUT).symlink_to("game/bank.dat")
        os.link(self.folder / "game" / "bank.dat", self.folder / "game" / "other.dat")
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn("Kept the old bank as game/SNDBANK1.BAK; to go back:"
                      " mv 'game/SNDBANK1.BAK' 'game/bank.dat'\n", out)
        self.assertIn("SNDBANK1.DAT had other names for the same file (1 hard links): its other"
                      " names keep the old bank\n", out)
        self.assertTrue((self.folder / INPUT).is_symlink())
        self.assertEqual((self.folder / INPUT).read_bytes(), expected)
        self.assertEqual((self.folder / "game" / "other.dat").read_bytes(), BANK)
        self.assertFalse((self.folder / "SNDBANK1.BAK").exists())
        undo = out.split("to go back: ")[1].split("\n")[0]
        subprocess.run(["sh", "-c", undo], cwd=self.folder, check=True)
        self.assertTrue((self.folder / INPUT).is_symlink())
        self.assertEqual((self.folder / INPUT).read_bytes(), BANK)

    def test_an_output_that_is_no_file_is_refused_before_anything_is_written(self):
        self.edited()
        (self.folder / "folder").mkdir()
        outputs = [("folder", "a folder, not a file; name a file for the new bank, such as"
                              " folder/SNDBANK1.NEW")]
        if not programs.RUNNER:
            os.mkfifo(self.folder / "fifo")
            outputs += [("fifo", "a FIFO, not a file; name a file for the new bank"),
                        ("/dev/null", "a device, not a file; name a file for the new bank")]
        for output, said in outputs:
            with self.subTest(output):
                status, out, err = run_bank(["replace", "-o", output], self.folder)
                self.assertEqual((status, out), (1, ""), err)
                self.assertEqual(err, f"pcmbank: {output}: {said}; nothing written\n")
                self.assertEqual(self.left(), [])
        self.assertEqual(list((self.folder / "folder").iterdir()), [])
        self.assertTrue(pathlib.Path("/dev/null").is_char_device())

    def test_help_and_version_that_cannot_be_printed_fail_and_say_so(self):
        status, out, _ = run_bank(["--help"], self.folder)
        self.assertEqual(status, 0)
        for words in ("Exit status: 0", "2 for a\nusage error", "--output=NAME",
                      shell("mv SNDBANK1.BAK SNDBANK1.DAT"), "--backup NAME"):
            self.assertIn(words, out)
        if programs.RUNNER:
            return
        exe = str(programs.BIN_DIR / "pcmbank")
        for option in ("--help", "--version"):
            with self.subTest(option), open("/dev/full", "wb") as full:
                done = subprocess.run([exe, option], stdout=full, stderr=subprocess.PIPE)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), "pcmbank: cannot write to standard output"
                                 " (No space left on device)\n")
            with self.subTest(option + ", closed"):
                done = subprocess.run([exe, option], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE,
                                      preexec_fn=lambda: os.close(1))
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith(b"pcmbank: cannot write to standard"
                                                       b" output"), done.stderr)


def resized(data, sounds):
    """The bank that replace --resize makes of data with sounds ({segment:
    samples}): each of those segments takes its sound's codes, a code kept
    where it already decodes to its sample, the encoder's elsewhere; every
    other byte as it was."""
    out, copied = bytearray(), 0
    for number, start, codes in segments(data):
        if number not in sounds:
            continue
        out += data[copied:start]
        for i, sample in enumerate(sounds[number]):
            sample = min(max(sample, 1), 254)
            out.append(codes[i] if i < len(codes) and e2e.decode(codes[i]) == sample
                       else makebank.encode(sample))
        copied = start + len(codes)
    return bytes(out + data[copied:])


def faded(samples, count):
    """The first count samples, the last 160 of them (or all, where fewer)
    each keeping (n - 1 - i) / n of its distance from 128, rounded half away
    from it: the end of a sound cut to fit."""
    out = list(samples[:count])
    steps = min(160, count)
    for i in range(count - steps, count):
        distance = (out[i] - 128) * (count - 1 - i)
        scaled = (distance + steps // 2) // steps if distance >= 0 else -((-distance + steps // 2) // steps)
        out[i] = 128 + scaled
    return out


class Resize(BankFolder):
    """replace --resize: each sound given replaces its segment's codes whole,
    longer or shorter, and the segments after it move; every other byte is
    copied through."""

    def test_trim_cuts_a_longer_sound_at_its_segment_and_fades_its_end(self):
        longer = [30 + k % 200 for k in range(500)]
        cases = [
            # (what, samples, the segment's new samples, the line's figures)
            ("longer, at 8 bits", sound_wav(longer), faded(longer, 300),
             "300 samples, 200 cut off its end (0.013 s) and its last 10 ms faded out, 0 brought"
             " into range"),
            ("longer, at 16 bits", sound_wav(longer, bits=16), faded(longer, 300),
             "300 samples, 200 cut off its end (0.013 s) and its last 10 ms faded out, 0 brought"
             " into range"),
            ("shorter: as without", sound_wav([150] * 100), [150] * 100 + [128] * 200,
             "100 samples, 200 of silence after, 0 brought into range"),
        ]
        for what, wav, samples, figures in cases:
            with self.subTest(what):
                (self.folder / "edit.wav").unlink(missing_ok=True)
                self.extract(BANK)
                (self.folder / "edit.wav").write_bytes(wav)
                status, out, err = run_bank(["replace", "--trim", "2=edit.wav"], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual((self.folder / NEW_BANK).read_bytes(), resized(BANK, {2: samples}))
                self.assertIn(f"{replaced_line(2)} from edit.wav: {figures}\n", out)
        # Resampled, on the workers' way: the samples --resize gives, cut.
        (self.folder / "edit.wav").write_bytes(sound_wav(longer[:300], rate=8000))
        status, _, err = run_bank(["replace", "--resize", "2=edit.wav"], self.folder)
        self.assertEqual((status, err), (0, ""))
        whole = [e2e.decode(code) for number, _, codes in segments((self.folder / NEW_BANK).read_bytes())
                 if number == 2 for code in codes]
        self.assertGreater(len(whole), 300)
        status, _, err = run_bank(["replace", "--trim", "2=edit.wav"], self.folder)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual((self.folder / NEW_BANK).read_bytes(), resized(BANK, {2: faded(whole, 300)}))
        status, out, err = run_bank(["replace", "--trim", "--resize", "2=edit.wav"], self.folder)
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("pcmbank: --resize and --trim ask for two lengths of a longer"
                                       " sound; give one\n"), err)

    def test_each_segment_takes_its_sounds_length_as_the_model_says(self):
        old = {number: codes for number, _, codes in segments(BANK)}
        cases = [
            # (what, segment, its new samples)
            ("longer", 2, [100 + k % 50 for k in range(450)]),
            ("shorter", 1, [150] * 100),
            ("the same length, edited", 4, [60] * len(old[4])),
            ("unedited", 6, [e2e.decode(code) for code in old[6]]),
            ("an empty segment filled", 3, [200, 0, 255] * 7),
            ("emptied", 2, []),
            ("the last segment grown", 7, [90] * 40),
        ]
        for what, segment, samples in cases:
            with self.subTest(what):
                self.extract(BANK)
                (self.folder / "edit.wav").write_bytes(sound_wav(samples))
                named = f"skipped{segment}" if segment in e2e.SKIPPED else str(segment)
                status, out, err = run_bank(["replace", "--resize", f"{named}=edit.wav"],
                                            self.folder)
                self.assertEqual((status, err), (0, ""), out)
                expected = resized(BANK, {segment: samples})
                new = (self.folder / NEW_BANK).read_bytes()
                self.assertEqual(new, expected)
                if what == "unedited":
                    self.assertEqual(new, BANK)
                    self.assertTrue(out.startswith("1 file matches its segment"), out)
                    continue
                grown = len(samples) - len(old[segment])
                figures = ("as long as before" if grown == 0 else
                           f"{abs(grown):,} samples {'longer' if grown > 0 else 'shorter'}")
                self.assertIn(f"{replaced_line(segment)} from edit.wav: {len(samples):,} samples,"
                              f" {figures}, ", out)
                if grown and segment < len(old):
                    self.assertIn(f"The bank is {abs(grown):,} bytes"
                                  f" {'longer' if grown > 0 else 'shorter'}, and the offsets of"
                                  f" segment {segment + 1} and on moved: a game that finds its"
                                  " sounds by offset may not play them; the old bank is"
                                  " SNDBANK1.DAT\n", out)
                elif grown:
                    self.assertIn("no segment's offset moved", out)
                else:
                    self.assertNotIn("The bank is", out)
                # Read as a bank, the new one lists the model's offsets and
                # gives back the sound.
                (self.folder / INPUT).write_bytes(new)
                status, listed, err = run_bank(["list"], self.folder)
                self.assertEqual((status, err), (0, ""))
                rows = [line.split(",") for line in listed.splitlines()[1:]]
                self.assertEqual([(int(r[0]), int(r[2]), int(r[3])) for r in rows],
                                 [(n, start, len(codes)) for n, start, codes in segments(expected)])
                files = self.extract(new)
                name = rows[segment - 1][1]
                if name:
                    self.assertEqual(wav_samples(files[name]),
                                     [min(max(s, 1), 254) for s in samples])
                for entry in self.folder.iterdir():
                    entry.unlink()

    def test_a_sound_within_one_of_its_frames_keeps_its_segments_length(self):
        # Segment 4 has 80 codes; at 11,025 Hz, 56 frames give 81 samples,
        # less than a frame (1.45 samples) more: its length stays. 57 give
        # 83, which is longer.
        for frames, length in ((56, 80), (57, 83), (54, 78)):
            with self.subTest(frames=frames):
                self.extract(BANK)
                (self.folder / "f.wav").write_bytes(
                    sound_wav([128 + (k % 9) for k in range(frames)], rate=11025))
                status, out, err = run_bank(["replace", "--resize", "4=f.wav"], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                new = (self.folder / NEW_BANK).read_bytes()
                self.assertEqual(len(new), len(BANK) + length - 80)
                self.assertEqual(len(segments(new)[3][2]), length)
                if length == 80:
                    self.assertIn("80 samples, as long as before", out)
                    self.assertNotIn("The bank is", out)
                for entry in self.folder.iterdir():
                    entry.unlink()

    def test_in_place_a_resampled_longer_sound_and_the_refusal_without_it(self):
        self.extract(BANK)
        frames = 44100  # a second, at 44.1 kHz: 16,000 samples for a segment of 300
        square = [140 if (k // 40) % 2 else 116 for k in range(frames)]
        (self.folder / "long.wav").write_bytes(sound_wav(square, bits=16, rate=44100))
        status, out, err = run_bank(["replace", "2=long.wav"], self.folder)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("; give --resize, so that the segment takes the sound's length, --trim, so"
                      " that it is cut to the segment's, or shorten it, for example with: sox ", err)
        status, out, err = run_bank(["replace", "--resize", "--in-place", "2=long.wav"],
                                    self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn("Replaced segment 2 (Vorlaken0002.wav) from long.wav: 16,000 samples, 15,700 samples longer", out)
        self.assertIn("The bank is 15,700 bytes longer, and the offsets of segment 3 and on moved:"
                      " a game that finds its sounds by offset may not play them; the old bank is"
                      " SNDBANK1.BAK\n", out)
        self.assertEqual((self.folder / "SNDBANK1.BAK").read_bytes(), BANK)
        new = (self.folder / INPUT).read_bytes()
        self.assertEqual(len(new), len(BANK) + 15700)
        # Outside segment 2, every byte as it was, moved.
        _, start, codes = segments(new)[1]
        self.assertEqual(len(codes), 16000)
        _, old_start, old_codes = segments(BANK)[1]
        self.assertEqual(new[:start], BANK[:old_start])
        self.assertEqual(new[start + 16000:], BANK[old_start + len(old_codes):])
        # Over the folder's files, as pcmextract wrote them from the new
        # bank, nothing changes.
        (self.folder / "long.wav").unlink()
        self.extract(new)
        status, out, err = run_bank(["replace", "--resize", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn("Nothing replaced: SNDBANK1.DAT is as it was", out)
        self.assertEqual((self.folder / INPUT).read_bytes(), new)
        # The game's bank updated meanwhile (the frame of the backup, other
        # lengths): not what the in-place run left, so the backup is no
        # backup of it, and the run refuses, naming --backup.
        updated = bank([SEGMENTS[0][:100], SEGMENTS[1] + b"\x81" * 50, b"\x90", *SEGMENTS[3:]],
                       leading=b"\x44\x00\x45", end_marker=False)
        (self.folder / INPUT).write_bytes(updated)
        status, out, err = run_bank(["replace", "--resize", "--in-place"], self.folder)
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn("pcmbank: SNDBANK1.BAK: it holds another bank than SNDBANK1.DAT", err)
        self.assertIn("name another backup with --backup NAME; nothing written", err)
        self.assertEqual((self.folder / INPUT).read_bytes(), updated)
        self.assertEqual((self.folder / "SNDBANK1.BAK").read_bytes(), BANK)
        (self.folder / "SNDBANK1.BAK.pcmbank").unlink()
        # The same run with dither gives the same length.
        (self.folder / INPUT).write_bytes(BANK)
        (self.folder / "SNDBANK1.BAK").unlink()
        (self.folder / "long.wav").write_bytes(sound_wav(square, bits=16, rate=44100))
        status, out, err = run_bank(["replace", "--resize", "--dither", "2=long.wav"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(len(segments((self.folder / NEW_BANK).read_bytes())[1][2]), 16000)


class Refusals(BankFolder):
    """Every refusal leaves no new bank and no temporary file, and says why."""

    def test_each_refused_input_names_the_file_and_what_it_needs(self):
        sound = wav_samples(e2e.expect_extract(BANK)[1][extract_name(1)])
        long_sound = sound + [128]
        cases = [
            # (what, arguments, files to write, status, what the message says)
            ("longer than its segment", [extract_name(1)], {extract_name(1): sound_wav(long_sound)},
             1, "Vorlaken0001.wav: 301 samples (0.019 s), longer than segment 1 with 300 (0.019 s);"
             " give --resize, so that the segment takes the sound's length, --trim, so that it is"
             " cut to the segment's, or shorten it, for"
             " example with: sox 'Vorlaken0001.wav' 'Vorlaken0001.wav.new.wav'"
             " trim 0 300s && mv 'Vorlaken0001.wav.new.wav' 'Vorlaken0001.wav'\n"),
            ("A-law, a quote in the name", ["2=it's.wav"], {"it's.wav": sound_wav([85] * 20, tag=6)},
             1, "it's.wav: A-law samples, which are not read; convert it to PCM with: sox"
             " 'it'\\''s.wav' -b 16 -e signed-integer 'it'\\''s.wav.new.wav' && mv"
             " 'it'\\''s.wav.new.wav' 'it'\\''s.wav'\n"),
            ("12-bit in frames of 1 byte", ["2=d.wav"], {"d.wav": sound_wav([128] * 20, bits=12)},
             1, "d.wav: frames of 1 byte, where 1 channel of 12 bits takes 2\n"),
            ("a rate below 63 Hz", ["2=r.wav"], {"r.wav": sound_wav([128] * 20, rate=50)}, 1,
             "r.wav: a rate of 50 Hz, outside the 63 to 4,096,000 Hz that are brought to"
             " 16,000 Hz\n"),
            ("a segment shorter than one of the sound's frames", ["4=low.wav"],
             {"low.wav": sound_wav([128] * 20, rate=63)}, 1,
             "low.wav: 5,079 samples (0.317 s), longer than segment 4"
             " with 80 (0.005 s); give --resize, so that the segment takes the sound's length,"
             " --trim, so that it is cut to the segment's, or"
             " shorten it: one of its frames at 63 Hz is longer than the segment, so take it to"
             " 16,000 Hz as you cut it, for example with: sox 'low.wav' 'low.wav.new.wav'"
             " rate 16000 trim 0 80s && mv 'low.wav.new.wav' 'low.wav'\n"),
            # Codings sox does not decode in a WAV file: no line to convert them.
            ("GSM", ["2=g.wav"], {"g.wav": sound_wav([128] * 20, tag=0x31)}, 1,
             "g.wav: GSM 6.10 samples, which are not read\n"),
            ("MPEG", ["2=m.wav"], {"m.wav": sound_wav([128] * 20, tag=0x55)}, 1,
             "m.wav: MPEG audio in a WAV file, which is not read\n"),
            ("a chunk cut short before the data", ["2=f.wav"],
             {"f.wav": sound_wav([128] * 20, chunks_before=[(b"bext", b"x" * 600)])[:300]}, 1,
             'f.wav: a WAV file cut short: its "bext" chunk claims 600 bytes, and the file holds'
             ' 256 after its start\n'),
            ("text named .wav", ["2=t.wav"], {"t.wav": b"not a sound at all\n"}, 1,
             "t.wav: not a WAV file"),
            ("a segment named twice", [extract_name(2), "2=x.wav"],
             {extract_name(2): sound_wav([1]), "x.wav": sound_wav([1])}, 1,
             "segment 2 is named twice"),
            ("a number past the last segment", ["8=x.wav"], {"x.wav": sound_wav([1])}, 1,
             "8=x.wav: the bank has no segment 8; its last is segment 7\n"),
            ("a file past the last", ["Vorlaken9999.wav"], {"Vorlaken9999.wav": sound_wav([1])}, 1,
             "Vorlaken9999.wav: the bank has no such file; its last is Vorlaken0005.wav\n"),
            ("a sound as output", ["--output", "x.wav", "2=x.wav"], {"x.wav": sound_wav([1])}, 1,
             "x.wav: that is x.wav, a sound to put back"),
            ("a link to a sound as output", ["-o", "link.wav", extract_name(2)],
             {extract_name(2): sound_wav([1]), "link.wav": extract_name(2)}, 1,
             "link.wav: that is Vorlaken0002.wav, a sound to put back"),
            ("a file that is not there", ["2=gone.wav"], {}, 1, "gone.wav: cannot open it"),
            ("the bank itself as output", ["--output", INPUT, "2=x.wav"],
             {"x.wav": sound_wav([1])}, 1, "SNDBANK1.DAT: that is the bank itself"),
            ("the bank itself as backup, through a link to its folder",
             ["--in-place", "--backup", "here/" + INPUT, "2=x.wav"],
             {"x.wav": sound_wav([1]), "here": "."}, 1,
             "here/SNDBANK1.DAT: that is the bank itself; name another backup"),
            # A data size that a writer left at 0, its sound after it: whatever
            # the sound's first bytes look like, which is ambiguous.
            ("an empty data chunk with sound after it", ["2=z.wav"],
             {"z.wav": empty_then(b"abcd\0\0\0\x40" + bytes(range(100)))}, 1,
             "z.wav: an empty data chunk followed by 108 bytes that are no chunk, which is"
             " ambiguous"),
            ("the last segment emptied where no marker ends it", ["--resize", "skipped7=e.wav"],
             {"e.wav": sound_wav([])}, 1,
             "skipped7=e.wav: segment 7 is the bank's last and ends with the file, with no end marker:"
             " emptied, the bank would have no segment 7; give it a sample at least\n"),
            # 2,147,483,630 bytes at 8,000 Hz: 4,294,967,260 samples, a sparse file.
            ("more than a WAV file holds", ["--resize", "2=huge.wav"],
             {"huge.wav": lambda path: sparse_wav(path, 2147483630, 8000)}, 1,
             "2=huge.wav: 4,294,967,260 samples (268435.454 s), more than a segment may hold"
             " (4,294,967,258, the most a WAV file holds)\n"),
            # A file's number is never taken for a segment's: file 5 is segment 6's.
            ("a file named for another segment", ["5=Vorlaken0005.wav"],
             {"Vorlaken0005.wav": sound_wav([1])}, 2,
             "5=Vorlaken0005.wav: Vorlaken0005.wav is segment 6's file: name it alone to replace"
             " segment 6, or copy it to another name to put its sound in segment 5\n"),
            # A skipped segment is taken only where it is plainly meant.
            ("a skipped segment by its number alone", ["5=x.wav"], {"x.wav": sound_wav([1])}, 1,
             "5=x.wav: pcmextract skips segment 5 and writes no file for it; the files nearest it"
             " are Vorlaken0004.wav, segment 4's, and Vorlaken0005.wav, segment 6's; to put a"
             " sound in segment 5 itself, name it as skipped5=x.wav\n"),
            ("the last segment, skipped, by its number alone", ["7=x.wav"],
             {"x.wav": sound_wav([1])}, 1, "the file nearest it is Vorlaken0005.wav, segment 6's;"),
            ("a segment named as skipped that is not", ["skipped6=x.wav"], {}, 2,
             "skipped6=x.wav: segment 6 is not one that pcmextract skips; its file is"
             " Vorlaken0005.wav: name it as 6=FILE\n"),
            ("a folder with no file to put back", ["empty"], {"empty": lambda path: path.mkdir()},
             1, "empty: a folder with no file named as pcmextract names its files (Vorlaken0001.wav,"
             " ...); nothing written\n"),
            ("a name not as pcmextract writes it", ["door.wav"], {}, 2,
             "door.wav: not named as pcmextract names its files"),
            ("an unknown option", ["--frobnicate"], {}, 2, "replace: unknown option '--frobnicate'"),
            ("no value for --output", ["--output"], {}, 2, "--output needs a file name"),
            ("segment 0", ["0=x.wav"], {}, 2, "0=x.wav: there is no segment 0"),
            ("no file after SEGMENT=", ["5="], {}, 2, "5=: no file named after the '='"),
            ("--in-place with --output", ["--in-place", "-o", "x.dat"], {}, 2,
             "--in-place and --output name two places for the new bank"),
            ("nothing to put back", [], {}, 1, "nothing to put back: no file named, and no file"
             " in this folder named as pcmextract names its files"),
        ]
        if programs.RUNNER:
            # On Windows a name in other case is the same name.
            cases.append(("the bank itself as backup, in other case",
                          ["--in-place", "--backup", "sndbank1.dat", "2=x.wav"],
                          {"x.wav": sound_wav([1])}, 1,
                          "sndbank1.dat: that is the bank itself; name another backup"))
            # Names that Windows gives a device in every folder.
            for device in ("NUL", "con", "aux.dat", "COM1"):
                cases.append((f"{device} as output", ["-o", device, "2=x.wav"],
                              {"x.wav": sound_wav([1])}, 1,
                              f"{device}: a device, not a file; name a file for the new bank;"
                              " nothing written\n"))
        for what, arguments, files, status, message in cases:
            with self.subTest(what):
                (self.folder / INPUT).write_bytes(BANK)
                for name, data in files.items():
                    if isinstance(data, str):
                        (self.folder / name).symlink_to(data)
                    elif callable(data):
                        data(self.folder / name)
                    else:
                        (self.folder / name).write_bytes(data)
                result = run_bank(["replace"] + arguments, self.folder)
                self.assertEqual(result[0], status, result)
                self.assertEqual(result[1], "")
                self.assertIn(shell(message), result[2])
                self.assertTrue(result[2].startswith("pcmbank: "), result[2])
                if status == 1:
                    # One line a refusal, each from the program.
                    self.assertEqual(result[2].count("\n"), result[2].count("pcmbank: "))
                if status == 1 and what != "a segment named twice" and "itself" not in what \
                        and "nothing" not in message:
                    self.assertTrue(result[2].endswith("pcmbank: nothing written\n"), result[2])
                self.assertEqual(self.left(), [])
                self.assertEqual((self.folder / INPUT).read_bytes(), BANK)
                for name in files:
                    path = self.folder / name
                    path.rmdir() if path.is_dir() and not path.is_symlink() else path.unlink()

    def test_a_stream_is_read_as_far_as_its_sound_is_worth_reading(self):
        # Standard input as "-" on every system, and by its name on Linux.
        for stream in ["-"] + ([] if programs.RUNNER else ["/dev/stdin"]):
            with self.subTest(stream=stream):
                self.stream_is_read_as_far_as_it_is_worth(stream)

    def stream_is_read_as_far_as_it_is_worth(self, stream):
        (self.folder / INPUT).write_bytes(BANK)
        fits = sound_wav([100] * 300)
        endless = fits[:4] + b"\xff\xff\xff\xff" + fits[8:40] + b"\xff\xff\xff\xff"
        cases = [
            # (what, arguments, what the stream begins with, then zeros without end,
            #  status, what is said)
            ("no WAV file", [f"2={stream}"], b"", 1,
             f"{stream}: not a WAV file (no RIFF/WAVE header)\n"),
            ("a sound of unknown size past its segment", [f"2={stream}"], endless, 1,
             f"{stream}: at least "),
            ("one stream named twice", [f"2={stream}", f"3={stream}"], fits, 1,
             f"2={stream} and 3={stream} name one stream, which can be read only once; save"
             " it to a file first (sound.wav) and name that; nothing written\n"),
            ("a segment the bank lacks", [f"9={stream}"], endless, 1,
             f"9={stream}: the bank has no segment 9; its last is segment 7\n"),
        ]
        exe = programs.RUNNER + [str(programs.BIN_DIR / ("pcmbank" + programs.EXE_SUFFIX))]
        for what, arguments, start, status, said in cases:
            with self.subTest(what):
                run = subprocess.Popen([*exe, "replace", *arguments], cwd=self.folder,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, bufsize=0)
                written = 0
                try:
                    run.stdin.write(start)
                    block = bytes(1 << 16)
                    # As much as it takes, and stops the moment it is done:
                    # far less than the 64 MiB offered.
                    while written < 64 << 20:
                        written += run.stdin.write(block)
                except BrokenPipeError:
                    pass
                run.stdin.close()
                run.stdin = None
                out, err = run.communicate(timeout=60)
                self.assertEqual(run.returncode, status, err)
                self.assertIn(said, err.decode().replace("\r\n", "\n"))
                self.assertLess(written, 4 << 20)
                self.assertEqual(self.left(), [])
        # A stream that ends, too long: the line to shorten it is for a file
        # saved from it, never for the system's name of the stream.
        (self.folder / "long.wav").write_bytes(sound_wav([100] * 400))
        with open(self.folder / "long.wav", "rb") as sound:
            run = subprocess.run([*exe, "replace", f"2={stream}"], cwd=self.folder, stdin=sound,
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn(shell(f"{stream}: 400 samples (0.025 s), longer than segment 2 with 300"
                            " (0.019 s); give --resize, so that the segment takes the sound's"
                            " length, --trim, so that it is cut to the segment's, or save it to a"
                            " file first (sound.wav), then shorten it, for"
                            " example with: sox 'sound.wav' 'sound.wav.new.wav' trim 0 300s && mv"
                            " 'sound.wav.new.wav' 'sound.wav'\n"), run.stderr.replace("\r\n", "\n"))
        # One that fits, from a pipe, as from its file.
        run = subprocess.run([*exe, "replace", f"2={stream}"], cwd=self.folder, input=fits,
                             capture_output=True)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        piped = (self.folder / NEW_BANK).read_bytes()
        (self.folder / "fits.wav").write_bytes(fits)
        self.assertEqual(run_bank(["replace", "2=fits.wav"], self.folder)[0], 0)
        self.assertEqual((self.folder / NEW_BANK).read_bytes(), piped)
        for name in (NEW_BANK, "fits.wav", "long.wav"):
            (self.folder / name).unlink()

    def test_commands_and_options_as_users_expect(self):
        (self.folder / INPUT).write_bytes(BANK)
        status, out, err = run_bank(["--help"], self.folder)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Usage: pcmbank list [--json] [BANK]\n"), out)
        status, out, err = run_bank(["--version"], self.folder)
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^pcmbank \(pcmtools\) \d+\.\d+\.\d+\n$")
        for arguments in ([], ["frob"], ["list", "--csv"], ["list", "a.dat", "b.dat"]):
            with self.subTest(arguments=arguments):
                status, out, err = run_bank(arguments, self.folder)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("Try 'pcmbank --help'", err)
        (self.folder / INPUT).unlink()
        status, out, err = run_bank(["list"], self.folder)
        self.assertEqual((status, out), (1, ""))
        self.assertIn("pcmbank: SNDBANK1.DAT: cannot open it", err)


    def test_the_manual_and_help_give_the_same_options_and_forms(self):
        # --help is what the program takes; the manual must give the same
        # options and forms of argument, no more and no fewer.
        status, usage, _ = run_bank(["--help"], self.folder)
        self.assertEqual(status, 0)
        manual = (pathlib.Path(__file__).resolve().parent.parent / "man" / "pcmbank.1.in").read_text()
        manual = re.sub(r"\\f[BIRP]", "", manual.replace("\\-", "-"))
        options = re.compile(r"(?<![\w-])(--[a-z][a-z-]*[a-z]|-o\b)")
        self.assertEqual(set(options.findall(manual)), set(options.findall(usage)))
        synopsis = manual[manual.index(".SH SYNOPSIS"):manual.index(".SH DESCRIPTION")]
        synopsis = set(re.findall(r"[a-z]+(?:=[a-z]+)?", re.sub(r'^\.[A-Za-z]+|"', " ", synopsis,
                                                              flags=re.M).replace(" = ", "=")))
        forms = {form.lower() for form in re.findall(r"\b[A-Z]+(?:=[A-Z]+)?\b",
                                                     usage[:usage.index("\n\n")])}
        self.assertEqual(forms - synopsis, set())
        for text in (usage, manual):
            self.assertIn("skipped5=door.wav", text)


class Names(BankFolder):
    """Names as users have them: in any script, and on Windows in any case
    and with cmd's wildcards."""

    def cmd(self, line):
        """A command line run by Windows' cmd in the folder, as a user types
        it; its status and what it printed."""
        # From a batch file, so that the line reaches cmd as it is typed.
        (self.folder / "typed.cmd").write_bytes(b"@" + line.encode() + b"\r\n")
        done = subprocess.run(programs.RUNNER + ["cmd", "/c", "typed.cmd"], cwd=self.folder,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        (self.folder / "typed.cmd").unlink()
        return done.returncode, done.stdout.decode(errors="replace").replace("\r\n", "\n")

    def exe(self):
        return "Z:" + str(programs.BIN_DIR / "pcmbank.exe").replace("/", "\\")

    def test_names_in_any_script_are_the_files_they_name(self):
        self.extract(BANK)
        edited, other = sound_wav([200] * 20), sound_wav([60] * 20)
        for name in ("dźwięk.wav", "Ωμέγα.wav", "日本語 ドア.wav"):
            (self.folder / name).write_bytes(edited)
        # A name that a code page's best fit would take for the first.
        (self.folder / "dzwiek.wav").write_bytes(other)
        (self.folder / "plain.wav").write_bytes(edited)
        self.assertEqual(run_bank(["replace", "-o", "expected.dat", "1=plain.wav", "2=plain.wav",
                                   "4=plain.wav"], self.folder)[0], 0)
        status, out, err = run_bank(["replace", "-o", "wynik_ł.dat", "1=dźwięk.wav",
                                     "2=Ωμέγα.wav", "4=日本語 ドア.wav"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertIn(f"{replaced_line(1)} from dźwięk.wav: ", out)
        self.assertIn(f"{replaced_line(4)} from 日本語 ドア.wav: ", out)
        self.assertIn("Wrote wynik_ł.dat\n", out)
        self.assertEqual((self.folder / "wynik_ł.dat").read_bytes(),
                         (self.folder / "expected.dat").read_bytes())
        # A folder of such a name, and a bank of such a name listed.
        folder = self.folder / "dossier é"
        folder.mkdir()
        (folder / extract_name(1)).write_bytes(edited)
        status, out, err = run_bank(["replace", "-o", "ñ.dat", "dossier é"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual((self.folder / "ñ.dat").read_bytes(),
                         run_bank(["replace", "-o", "one.dat", "1=plain.wav"], self.folder)[0] == 0
                         and (self.folder / "one.dat").read_bytes())
        self.assertEqual(run_bank(["list", "ñ.dat"], self.folder)[:2],
                         run_bank(["list", "one.dat"], self.folder)[:2])

    def test_names_in_other_case_are_the_same_name_on_windows(self):
        self.extract(BANK)
        edited = sound_wav([200] * 20)
        work = self.folder / "work"
        work.mkdir()
        (work / "vorlaken0001.wav").write_bytes(edited)
        (work / "VORLAKEN0002.WAV").write_bytes(edited)
        status, out, err = run_bank(["replace", "-o", "new.dat", "work"], self.folder)
        if programs.RUNNER:
            self.assertEqual((status, err), (0, ""), out)
            self.assertIn(f"{replaced_line(1)} from work\\vorlaken0001.wav: ", out)
            self.assertIn(f"{replaced_line(2)} from work\\VORLAKEN0002.WAV: ", out)
        else:
            # A file system that tells case apart: these are other names.
            self.assertEqual((status, out), (1, ""))
            self.assertIn("work: a folder with no file named as pcmextract names its files", err)
        # Two files of one segment, in other case, side by side (as a
        # folder of a system that tells case apart shows them): refused,
        # naming both, on Windows; the exact name alone taken elsewhere.
        (self.folder / "vorlaken0001.wav").write_bytes(edited)
        status, out, err = run_bank(["replace", "-o", "new.dat"], self.folder)
        if programs.RUNNER:
            self.assertEqual((status, out), (1, ""))
            self.assertIn("segment 1 is named twice, by Vorlaken0001.wav and by vorlaken0001.wav", err)
        else:
            self.assertEqual((status, err), (0, ""), out)
            self.assertIn(f"{len(e2e.expect_extract(BANK)[1])} files match their segments", out)

    def test_long_names_and_paths_are_written_and_leave_no_temporary(self):
        self.extract(BANK)
        (self.folder / "edit.wav").write_bytes(sound_wav([200] * 20))
        self.assertEqual(run_bank(["replace", "-o", "short.dat", "1=edit.wav"], self.folder)[0], 0)
        deep = "/".join(["d" * 60] * 5)
        (self.folder / deep).mkdir(parents=True)
        # A name as long as a file system takes, whose temporary name would
        # be longer; a path far past 260 characters.
        for output in ("n" * 251 + ".dat", deep + "/SNDBANK1.NEW"):
            with self.subTest(length=len(output)):
                status, out, err = run_bank(["replace", "-o", output, "1=edit.wav"], self.folder)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual((self.folder / output).read_bytes(),
                                 (self.folder / "short.dat").read_bytes())
                folder = (self.folder / output).parent
                self.assertEqual([p.name for p in folder.iterdir() if p.name.endswith(".tmp")], [])

    def test_cmd_expands_wildcards_and_runs_the_lines_pcmbank_prints(self):
        if not programs.RUNNER:
            self.skipTest("cmd and its wildcards are Windows'; a POSIX shell expands its own")
        self.extract(BANK)
        for number in (1, 2):
            (self.folder / extract_name(number)).write_bytes(sound_wav([200] * 20))
        status, out = self.cmd(f'"{self.exe()}" replace -o w.dat Vorlaken000*.wav')
        self.assertEqual(status, 0, out)
        self.assertIn(f"{replaced_line(1)} from Vorlaken0001.wav: ", out)
        self.assertIn(f"{replaced_line(2)} from Vorlaken0002.wav: ", out)
        status, out = self.cmd(f'"{self.exe()}" replace -o w.dat Vorlaken9*.wav')
        self.assertEqual(status, 2, out)
        self.assertIn("pcmbank: Vorlaken9*.wav: no file matches it", out)
        # The way back that an in-place run prints, run as printed.
        status, out = self.cmd(f'"{self.exe()}" replace --in-place --backup kept.dat')
        self.assertEqual(status, 0, out)
        back = re.search(r"to go back: (.*)\n", out).group(1)
        self.assertEqual(back, 'move /y "kept.dat" "SNDBANK1.DAT"')
        self.assertNotEqual((self.folder / INPUT).read_bytes(), BANK)
        status, out = self.cmd(back)
        self.assertEqual(status, 0, out)
        self.assertEqual((self.folder / INPUT).read_bytes(), BANK)


    def test_a_bank_held_by_another_program_is_said_to_be(self):
        if not programs.RUNNER:
            self.skipTest("only Windows lets a program hold a file from others")
        self.extract(BANK)
        (self.folder / extract_name(1)).write_bytes(sound_wav([200] * 20))
        holder = subprocess.Popen(programs.RUNNER + [str(programs.BIN_DIR / "holdfile.exe"), INPUT],
                                  cwd=self.folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            held = "it is open in another program; close it there and run again"
            for arguments in (["list"], ["replace"], ["replace", "--in-place"]):
                with self.subTest(arguments=arguments):
                    status, out, err = run_bank(arguments, self.folder)
                    self.assertEqual((status, out), (1, ""))
                    self.assertEqual(err.splitlines()[0], f"pcmbank: SNDBANK1.DAT: cannot open it ({held})")
            done = programs.captured(programs.RUNNER + [str(programs.BIN_DIR / "pcmextract.exe")], cwd=self.folder)
            self.assertEqual(done.stdout.decode().replace("\r\n", "\n"),
                             "Vorlaken PCM extractor by Tolveris V 1.0.2.0\n"
                             "SNDBANK1.DAT is open in another program; close it there and run again\n")
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
            holder.stdout.close()
        self.assertEqual(run_bank(["replace"], self.folder)[0], 0)

    def test_in_place_keeps_the_banks_windows_attributes(self):
        if not programs.RUNNER:
            self.skipTest("Windows' file attributes")
        self.extract(BANK)
        (self.folder / extract_name(1)).write_bytes(sound_wav([200] * 20))
        self.assertEqual(self.cmd("attrib +h SNDBANK1.DAT")[0], 0)
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, err), (0, ""), out)
        for name in (INPUT, "SNDBANK1.BAK"):
            status, out = self.cmd(f"attrib {name}")
            self.assertIn("H", out.split(":")[0], out)
        self.assertNotEqual((self.folder / INPUT).read_bytes(), BANK)
        # A read-only bank is refused with the line that makes it writable,
        # which cmd runs as printed.
        (self.folder / INPUT).write_bytes(BANK)
        (self.folder / "SNDBANK1.BAK").unlink()
        self.assertEqual(self.cmd("attrib -h +r SNDBANK1.DAT")[0], 0)
        status, out, err = run_bank(["replace", "--in-place"], self.folder)
        self.assertEqual((status, out), (1, ""))
        fix = re.search(r"make it writable first \((.*)\); nothing written", err).group(1)
        self.assertEqual(fix, 'attrib -r "SNDBANK1.DAT"')
        self.assertEqual(self.cmd(fix)[0], 0)
        self.assertEqual(run_bank(["replace", "--in-place"], self.folder)[0], 0)

class List(BankFolder):
    def expected_rows(self, data, files):
        """Rows as pcmextract's files and the format tell them."""
        rows, number = [], 0
        for segment, start, codes in segments(data):
            name = None
            if segment not in e2e.SKIPPED:
                number += 1
                name = extract_name(number)
                self.assertEqual(wav_samples(files[name]), [e2e.decode(c) for c in codes])
            ms = (len(codes) * 1000 + 8000) // 16000
            rows.append((segment, name, start, len(codes), "%d.%03d" % divmod(ms, 1000)))
        return rows

    def test_list_and_json_match_what_pcmextract_writes(self):
        many = bank([bytes((0x81,)) * (i % 40) for i in range(1300)], leading=b"\x01" * 7)
        for what, data in (("small", BANK), ("every skipped segment", many), ("empty", b""),
                           ("leading run only", b"\x01\x02")):
            with self.subTest(what):
                files = self.extract(data)
                rows = self.expected_rows(data, files)
                status, out, err = run_bank(["list"], self.folder)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(out, "segment,file,offset,samples,seconds\n" + "".join(
                    "%d,%s,%d,%d,%s\n" % (s, n or "", o, c, t) for s, n, o, c, t in rows))
                status, out, err = run_bank(["list", "--json"], self.folder)
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(json.loads(out), [
                    {"segment": s, "file": n, "offset": o, "samples": c, "seconds": float(t)}
                    for s, n, o, c, t in rows])
                for name in files:
                    (self.folder / name).unlink()

    def test_any_bank_named_is_listed_as_its_own(self):
        # Another bank than SNDBANK1.DAT, elsewhere: the new one after a
        # --resize, with its offsets moved.
        (self.folder / INPUT).write_bytes(BANK)
        (self.folder / "out").mkdir()
        (self.folder / "long.wav").write_bytes(sound_wav([90] * 500))
        self.assertEqual(run_bank(["replace", "--resize", "-o", "out/new.dat", "2=long.wav"],
                                  self.folder)[0], 0)
        new = (self.folder / "out" / "new.dat").read_bytes()
        self.assertNotEqual(new, BANK)
        (self.folder / INPUT).write_bytes(new)
        expected = run_bank(["list"], self.folder)
        (self.folder / INPUT).write_bytes(BANK)
        self.assertEqual(run_bank(["list", "out/new.dat"], self.folder), expected)
        self.assertEqual(expected[0], 0)
        status, out, err = run_bank(["list", "out/gone.dat"], self.folder)
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("pcmbank: out/gone.dat: cannot open it ("), err)
        self.assertNotIn("run pcmbank in the folder", err)


class Warnings(BankFolder):
    def test_a_bank_that_is_plainly_another_format_is_read_after_a_warning(self):
        png = b"\x89PNG\r\n\x1a\n" + bytes(5) + b"\rIHDR" + b"\x90" * 40
        for what, data, kind in (("a WAV file", sound_wav([128] * 50), "a WAV file"),
                                 ("a PNG image", png, "a PNG image")):
            with self.subTest(what):
                (self.folder / INPUT).write_bytes(data)
                status, out, err = run_bank(["list"], self.folder)
                self.assertEqual(status, 0)
                self.assertEqual(err, f"pcmbank: warning: SNDBANK1.DAT looks like {kind}, which a"
                                 " sound bank is not (a bank has no header); it is read as a bank"
                                 " all the same\n")
                self.assertTrue(out.startswith("segment,file,offset,samples,seconds\n"), out)
        (self.folder / INPUT).write_bytes(BANK)
        self.assertEqual(run_bank(["list"], self.folder)[2], "")


if __name__ == "__main__":
    programs.main()

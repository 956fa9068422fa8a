#!/usr/bin/env python3
"""End-to-end tests of pcmextract and pcmconvert.

Each run happens in a fresh temporary folder holding a generated SNDBANK1.DAT;
the console text, the exit status and every file the run leaves are compared
whole with what the format says they must be. Every WAV file left is also read
back with Python's wave module (and sox and sndfile-info where installed).

    e2e_test.py --bin DIR [TestClass ...]
"""

import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import makebank  # noqa: E402
from makebank import bank  # noqa: E402
from support import programs  # noqa: E402
from support.wavfiles import as_written as wav  # noqa: E402

INPUT = "SNDBANK1.DAT"
EXTRACT_BANNER = "Vorlaken PCM extractor by Tolveris V 1.0.2.0\n"
CONVERT_BANNER = "Vorlaken PCM to WAV converter by Tolveris V 1.0.1.0\n"
OPEN_FAILED = "Could not open SNDBANK1.DAT, please copy it to this folder\n"
CREATE_FAILED = "Could not create output file\n"
READ_FAILED = "Could not read SNDBANK1.DAT\n"
COMPLETE = "Conversion complete\n"
CONVERT_OUTPUT = "Vorlaken_PCM.wav"

SKIPPED = {5, 7, *range(8, 57, 2), 59, 64, 72, 76, 81, 83, 89, 92, *range(129, 137), 1258}
GAP = bytes(12)
MARKER_GAP = b"\xff" * 13  # a marker whose gap is all 0xFF


def extracted(samples):
    """A finished pcmextract file: the trailing zero byte, both sizes true."""
    return wav(samples, len(samples) + 37, len(samples), b"\0")


def converted(samples):
    return wav(samples, len(samples) + 36, len(samples))


def extract_name(number):
    return "Vorlaken%04d.wav" % number


# ---------------------------------------------------------------------------
# What a bank must give, read one byte at a time as the format describes.

def decode(code):
    return 128 - code if code < 128 else code


def events(data):
    """Yields ("segment",), ("sample", value) and ("marker",) in input order."""
    at, gap_left, pending = 0, 0, False
    while at < len(data):
        byte = data[at]
        at += 1
        if gap_left:
            gap_left -= 1
            continue
        if pending:
            pending = False
            yield ("segment",)
        if decode(byte) == 255:
            yield ("marker",)
            gap_left, pending = 12, True
        else:
            yield ("sample", decode(byte))


def expect_extract(data):
    console, files = [EXTRACT_BANNER], {}
    segment, number, current = 0, 0, None
    for event in events(data):
        if event[0] == "segment":
            segment += 1
            current = None
            if segment not in SKIPPED:
                number += 1
                current = bytearray()
                files[extract_name(number)] = current
                console.append("Writing to %s\n" % extract_name(number))
        elif event[0] == "sample":
            if current is not None:
                current.append(event[1])
        else:
            current = None
    console.append(COMPLETE)
    return "".join(console), {name: extracted(s) for name, s in files.items()}


def expect_convert(data):
    samples = bytes(e[1] for e in events(data) if e[0] == "sample")
    console = CONVERT_BANNER + "Writing to Vorlaken_PCM.wav\n" + COMPLETE
    return console, {CONVERT_OUTPUT: converted(samples)}


# ---------------------------------------------------------------------------
# Running the programs

class Run:
    def __init__(self, console, status, files):
        self.console, self.status, self.files = console, status, files


captured = programs.captured


def run(program, data=None, setup=None, runner=None, folder=None, preexec=None):
    """Runs program in a fresh folder (or in folder) holding data as the
    input. setup(folder) may prepare the folder first; runner is a command
    to run the program under; preexec runs in the child before it starts.
    Returns what the run printed, its status and every file it left (regular
    files by content; other entries as a string saying what they are)."""
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(folder or scratch)
        if data is not None:
            (folder / INPUT).write_bytes(data)
        if setup:
            setup(folder)
        exe = str(programs.BIN_DIR / (program + programs.EXE_SUFFIX))
        command = (programs.RUNNER if runner is None else runner) + [exe, "ignored", "arguments"]
        done = captured(command, cwd=folder, preexec_fn=preexec)
        if programs.RUNNER and not done.stdout and not done.stderr:
            # The programs print their banner before anything else, so a run
            # that printed nothing never started: Wine, seldom, under load.
            # A program that really prints nothing does so again.
            print(f"{program} printed nothing (status {done.returncode}); run again",
                  file=sys.stderr)
            done = captured(command, cwd=folder, preexec_fn=preexec)
        console = done.stdout.decode().replace("\r\n", "\n")
        if done.stderr:
            console += "[stderr] " + done.stderr.decode()
        return Run(console, done.returncode, files_in(folder))


def files_in(folder, console=None):
    """Every entry but the input; console names a file that is not a WAV."""
    files = {}
    for entry in sorted(folder.iterdir()):
        if entry.name == INPUT:
            continue
        if entry.is_symlink():
            files[entry.name] = "symlink"
        elif entry.is_dir():
            files[entry.name] = "folder"
        elif entry.is_fifo():
            files[entry.name] = "fifo"
        elif entry.is_char_device() or entry.is_block_device():
            files[entry.name] = "device"
        else:
            files[entry.name] = entry.read_bytes()
            # A name linked to the input is not a WAV file the run wrote, and
            # an empty file, left where a name could not be removed, claims
            # nothing.
            is_input = (folder / INPUT).exists() and entry.samefile(folder / INPUT)
            if (entry.suffix == ".wav" and not is_input and files[entry.name]
                    and entry.name != console):
                check_readable(entry)
    return files


def check_readable(path):
    """Reads a WAV file back with real readers; each must see the frames that
    the header's data size states."""
    data = path.read_bytes()
    frames = struct.unpack_from("<I", data, 40)[0]
    with wave.open(str(path)) as reader:
        assert reader.getnchannels() == 1 and reader.getsampwidth() == 1
        assert reader.getframerate() == 16000
        assert reader.getnframes() == frames, (path.name, reader.getnframes(), frames)


LINK_TARGET = os.path.join("elsewhere", "target.wav")


def link_from_elsewhere(folder, name, kind):
    """Makes name in folder a link of kind ("symlink" or "hard link") to
    elsewhere/target.wav, which takes over the file of that name, or starts
    empty where there is none."""
    (folder / "elsewhere").mkdir()
    target = folder / LINK_TARGET
    if (folder / name).exists():
        (folder / name).rename(target)
    else:
        target.write_bytes(b"")
    if kind == "symlink":
        (folder / name).symlink_to(target)
    else:
        os.link(target, folder / name)


def first_difference(a, b):
    for at, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return at
    return min(len(a), len(b))


class ProgramTest(unittest.TestCase):
    maxDiff = 4000

    def assertRun(self, result, console, files, status=0):
        self.assertEqual(result.console, console, f"exit status {result.status}")
        self.assertEqual(result.status, status)
        self.assertEqual(sorted(result.files), sorted(files), "names of the files left")
        for name, expected in files.items():
            actual = result.files[name]
            if actual != expected:
                if isinstance(actual, str) or isinstance(expected, str):
                    self.fail(f"{name}: {actual!r:.60} where {expected!r:.60} was expected")
                at = first_difference(actual, expected)
                self.fail(f"{name}: {len(actual)} bytes where {len(expected)} were expected;"
                          f" first difference at offset {at}:"
                          f" {actual[at:at + 8].hex(' ')} / {expected[at:at + 8].hex(' ')}")

    def assertMatchesFormat(self, data):
        """Both programs give exactly what byte-at-a-time reading of data says."""
        self.assertRun(run("pcmextract", data), *expect_extract(data))
        self.assertRun(run("pcmconvert", data), *expect_convert(data))


def writing(*numbers):
    return "".join("Writing to %s\n" % extract_name(n) for n in numbers)


def segments_of_one_sample(count):
    """Segment i (from 1) holds the single code i, so files tell their source."""
    return [bytes((i,)) for i in range(1, count + 1)]


# ---------------------------------------------------------------------------

class EdgeCases(ProgramTest):
    def test_extract_cases(self):
        cases = [
            # (what, bank, file numbers announced, files)
            ("empty input", b"", (), {}),
            ("no end marker: all leading run", b"\x01\x80\x7f", (), {}),
            ("first byte a marker; every decoding edge",
             MARKER_GAP + b"\x00\x7f\x81\xfe\x80\x01\xff", (1,),
             {extract_name(1): wav([128, 1, 129, 254, 128, 127], 43, 6, b"\0")}),
            ("empty segment, then one cut off by the end of input",
             b"\x05" + MARKER_GAP + MARKER_GAP + b"\x01", (1, 2),
             {extract_name(1): wav([], 37, 0, b"\0"),
              extract_name(2): wav([127], 38, 1, b"\0")}),
            ("input ends inside a gap", b"\x01\xff" + GAP[:5], (), {}),
            ("input ends right after a gap", b"\x01\xff" + GAP, (), {}),
            ("last byte is the marker of a written segment",
             b"\xff" + GAP + b"\x80\x80\xff", (1,),
             {extract_name(1): wav([128, 128], 39, 2, b"\0")}),
            ("segment 5 is listed: file 5 comes from segment 6",
             bank(segments_of_one_sample(6)), (1, 2, 3, 4, 5),
             {extract_name(n): wav([128 - s], 38, 1, b"\0")
              for n, s in [(1, 1), (2, 2), (3, 3), (4, 4), (5, 6)]}),
            ("input ends inside a skipped segment",
             bank(segments_of_one_sample(5), end_marker=False), (1, 2, 3, 4),
             {extract_name(n): wav([128 - n], 38, 1, b"\0") for n in range(1, 5)}),
        ]
        for what, data, numbers, files in cases:
            with self.subTest(what):
                self.assertRun(run("pcmextract", data),
                               EXTRACT_BANNER + writing(*numbers) + COMPLETE, files)
                # The model of the format must agree with the hand-made answer.
                self.assertEqual(expect_extract(data)[1], files)

    def test_convert_cases(self):
        cases = [
            # (what, bank, samples)
            ("empty input: the header alone, with true sizes", b"", []),
            ("only markers and gaps", MARKER_GAP + MARKER_GAP, []),
            ("first byte a marker: its gap is dropped", b"\xff" + GAP + b"\x01\x02", [127, 126]),
            ("leading run converted, segments joined",
             b"\x00\xfe" + MARKER_GAP + b"\x80" + MARKER_GAP + MARKER_GAP + b"\x7f",
             [128, 254, 128, 1]),
            ("input ends inside a gap", b"\x01\xff" + GAP[:3], [127]),
        ]
        for what, data, samples in cases:
            with self.subTest(what):
                self.assertRun(run("pcmconvert", data),
                               CONVERT_BANNER + "Writing to Vorlaken_PCM.wav\n" + COMPLETE,
                               {CONVERT_OUTPUT: converted(samples)})
                self.assertEqual(expect_convert(data)[1], {CONVERT_OUTPUT: converted(samples)})

    def test_existing_outputs_are_overwritten(self):
        data = b"\xff" + GAP + b"\x81"

        def stale(name):
            return lambda folder: (folder / name).write_bytes(b"stale" * 1000)

        result = run("pcmextract", data, stale(extract_name(1)))
        self.assertEqual(result.files, {extract_name(1): extracted([129])})
        result = run("pcmconvert", data, stale(CONVERT_OUTPUT))
        self.assertEqual(result.files, {CONVERT_OUTPUT: converted([129])})


class ByteExact(ProgramTest):
    """Line ends and the end-of-file byte of text streams are ordinary bytes,
    in the input and in the output."""

    def test_newline_and_eof_bytes_pass_unchanged(self):
        text_bytes = b"\x0a\x0d\x1a\x0d\x0a\x1a\x1a\x0a\x0a\x0d\x0d"
        # Codes whose samples are 0x0A, 0x0D and 0x1A.
        text_samples = bytes(128 - b for b in text_bytes)
        segments = [text_bytes * 40, b"\x1a", b"\x0d\x0a" * 300, b"", text_samples * 7,
                    b"\x8a\x8d\x9a" * 50, text_samples + text_bytes]
        data = bank(segments, leading=text_bytes,
                    gap=lambda i: (text_bytes + b"\xff")[i % 3:][:12].ljust(12, b"\x0a"))
        data = data + b"\xff" + text_bytes  # ends inside a gap of such bytes
        self.assertIn(b"\x1a", data)
        self.assertMatchesFormat(data)


class LargeBank(ProgramTest):
    def test_every_listed_segment_and_five_digit_file_numbers(self):
        # Segment s holds s in three base-127 digits, coded 0x80 and up (which
        # decode to themselves), then s % 4 more codes; gaps vary.
        count = 10050
        segments = [bytes((0x80 + s // 127 ** 2, 0x80 + s // 127 % 127, 0x80 + s % 127))
                    + bytes(range(s % 4)) for s in range(1, count + 1)]
        data = bank(segments, leading=b"\x10" * 300,
                    gap=lambda i: bytes((0xFF if i % 3 else i % 256,)) * 12)
        result = run("pcmextract", data)
        self.assertRun(result, *expect_extract(data))

        sources = []
        for name in sorted(result.files, key=lambda n: int(n[8:-4])):
            s = result.files[name][44:47]
            sources.append((s[0] - 0x80) * 127 ** 2 + (s[1] - 0x80) * 127 + (s[2] - 0x80))
        self.assertEqual(sources, [s for s in range(1, count + 1) if s not in SKIPPED])
        self.assertIn("Vorlaken10006.wav", result.files)
        self.assertIn(1259, sources)
        self.assertNotIn(1258, sources)

        self.assertRun(run("pcmconvert", data), *expect_convert(data))

    def test_full_banks_count_keeps_the_fixed_header(self):
        samples = 84731934
        result = run("pcmconvert", b"\x80" * samples)
        self.assertEqual(result.status, 0)
        output = result.files[CONVERT_OUTPUT]
        self.assertEqual(len(output), 84731978)
        self.assertEqual(output[:44].hex(), "52494646" "42e80c05" "57415645666d7420" "10000000"
                         "0100" "0100" "803e0000" "803e0000" "0100" "0800" "64617461" "1ee80c05")

    def test_other_readers_count_the_frames(self):
        tools = [t for t in ("soxi", "sndfile-info") if shutil.which(t)]
        if not tools:
            self.skipTest("neither sox nor sndfile-info is installed")
        count = 40
        data = makebank.demo_bank(count)
        with tempfile.TemporaryDirectory() as folder:
            (pathlib.Path(folder) / INPUT).write_bytes(data)
            for program in ("pcmextract", "pcmconvert"):
                subprocess.run(programs.RUNNER + [str(programs.BIN_DIR / (program + programs.EXE_SUFFIX))], cwd=folder,
                               check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            names = sorted(n for n in os.listdir(folder) if n.endswith(".wav"))
            listed = len([s for s in SKIPPED if s <= count])
            self.assertEqual(len(names), count - listed + 1)
            for name in names:
                path = os.path.join(folder, name)
                frames = struct.unpack_from("<I", pathlib.Path(path).read_bytes(), 40)[0]
                if "soxi" in tools:
                    out = subprocess.run(["soxi", "-s", path], capture_output=True, text=True)
                    self.assertEqual(out.stdout.strip(), str(frames), name)
                if "sndfile-info" in tools:
                    out = subprocess.run(["sndfile-info", path], capture_output=True, text=True)
                    self.assertIn("Frames      : %d\n" % frames, out.stdout, name)


class Truncation(ProgramTest):
    def test_bank_cut_at_every_length(self):
        # Leading run, segments with an empty one and the skipped segment 5,
        # gaps holding 0xFF and codes.
        data = bank([b"\x01\x02", b"", b"\x80\xfe\x00", b"\x7f", b"\x11", b"\x22\x33"],
                    leading=b"\x44\x55",
                    gap=lambda i: bytes(((0xFF, 0x00, 0x80)[i % 3],)) * 12)
        for cut in range(len(data) + 1):
            with self.subTest(cut=cut):
                part = data[:cut]
                result = run("pcmextract", part)
                self.assertRun(result, *expect_extract(part))
                for name, contents in result.files.items():
                    # Every file left tells its true length.
                    self.assertEqual(struct.unpack_from("<I", contents, 4)[0], len(contents) - 8)
                    self.assertEqual(struct.unpack_from("<I", contents, 40)[0], len(contents) - 45)
                self.assertRun(run("pcmconvert", part), *expect_convert(part))


class Rerun(ProgramTest):
    """A run over earlier outputs writes them over in place: each must end up
    as a run into an empty folder writes it, whatever was there before."""

    # Four files, then three files of other lengths, then three as long as
    # those but with other samples.
    LONG = bank([b"\x90" * 900, b"\x01" * 700, b"\x7f" * 500, b"\x33" * 300])
    SHORT = bank([b"\x91" * 20, b"\x02" * 30, b"\x7e" * 10])
    SAME = bank([b"\x92" * 20, b"\x03" * 30, b"\x7d" * 10])

    # Each program's run over bank(segments_of_one_sample(3)) that its second
    # (pcmconvert: only) output name refuses: the name, the console, the
    # files left beside it.
    REFUSED = (("pcmextract", extract_name(2), EXTRACT_BANNER + writing(1, 2) + CREATE_FAILED,
                {extract_name(1): extracted([127])}),
               ("pcmconvert", CONVERT_OUTPUT, CONVERT_BANNER + CREATE_FAILED, {}))

    def rerun(self, program, first, second, link=None):
        """Runs program on first, then on second in the same folder, with
        link(folder) run in between. Returns the second run, the first's
        files and the folder's entries below the top."""
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            earlier = run(program, first, folder=folder)
            self.assertEqual(earlier.status, 0, earlier.console)
            if link:
                link(folder)
            again = run(program, second, folder=folder)
            below = {str(p.relative_to(folder)): p.read_bytes()
                     for p in folder.glob("*/*") if p.is_file()}
            return again, earlier.files, below

    def test_outputs_longer_shorter_and_as_long_are_written_over_exactly(self):
        for program, expect in (("pcmextract", expect_extract), ("pcmconvert", expect_convert)):
            for what, first, second in (("longer before", self.LONG, self.SHORT),
                                        ("shorter before", self.SHORT, self.LONG),
                                        ("as long before", self.SHORT, self.SAME)):
                with self.subTest(program=program, what=what):
                    again, earlier, _ = self.rerun(program, first, second)
                    console, files = expect(second)
                    # Files that this run does not name are left as they were.
                    left_alone = {n: c for n, c in earlier.items() if n not in files}
                    self.assertRun(again, console, {**left_alone, **files})

    def test_symlinks_are_written_through_and_hard_links_replaced(self):
        for program, expect, name in (("pcmextract", expect_extract, extract_name(2)),
                                      ("pcmconvert", expect_convert, CONVERT_OUTPUT)):
            for kind in ("symlink", "hard link"):
                with self.subTest(program=program, kind=kind):
                    def link(folder):
                        link_from_elsewhere(folder, name, kind)

                    again, earlier, below = self.rerun(program, self.LONG, self.SHORT, link)
                    console, files = expect(self.SHORT)
                    if program == "pcmextract":
                        files[extract_name(4)] = earlier[extract_name(4)]
                    if kind == "symlink":
                        self.assertEqual(below, {LINK_TARGET: files[name]})
                        files[name] = "symlink"
                    else:
                        # The other name keeps what it held.
                        self.assertEqual(below, {LINK_TARGET: earlier[name]})
                    self.assertRun(again, console, {**files, "elsewhere": "folder"})

    def test_outputs_hard_linked_to_each_other_stay_apart(self):
        # As a de-duplicating tool leaves identical files: one file under
        # two output names and a third name in another folder.
        same = bank([b"\x90" * 50] * 4)
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            self.assertEqual(run("pcmextract", same, folder=folder).status, 0)
            (folder / "elsewhere").mkdir()
            earlier = (folder / extract_name(1)).read_bytes()
            for number in (2, 3):
                (folder / extract_name(number)).unlink()
                os.link(folder / extract_name(1), folder / extract_name(number))
            os.link(folder / extract_name(1), folder / LINK_TARGET)
            data = bank(segments_of_one_sample(4))
            result = run("pcmextract", data, folder=folder)
            self.assertEqual((folder / LINK_TARGET).read_bytes(), earlier)
        console, files = expect_extract(data)
        self.assertRun(result, console, {**files, "elsewhere": "folder"})

    def test_standard_output_into_an_output_is_refused(self):
        data = bank(segments_of_one_sample(3))
        for program, name, console, files in self.REFUSED:
            for earlier in (None, b"earlier" * 100):
                with self.subTest(program=program, earlier=earlier is not None):
                    with tempfile.TemporaryDirectory() as scratch:
                        folder = pathlib.Path(scratch)
                        (folder / INPUT).write_bytes(data)
                        if earlier:
                            (folder / name).write_bytes(earlier)
                        with open(folder / name, "ab") as console_file:
                            done = subprocess.run(
                                programs.RUNNER + [str(programs.BIN_DIR / (program + programs.EXE_SUFFIX))], cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=console_file,
                                stderr=subprocess.PIPE, timeout=60)
                        left = files_in(folder, console=name)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    # The file holds what was there and the console, nothing else.
                    self.assertEqual(left.pop(name).replace(b"\r\n", b"\n"),
                                     (earlier or b"") + console.encode())
                    self.assertEqual(left, files)

    def test_an_output_linked_to_the_input_is_refused_and_the_input_kept(self):
        data = bank(segments_of_one_sample(3))
        for program, name, console, files in self.REFUSED:
            for kind in ("symlink", "hard link"):
                with self.subTest(program=program, kind=kind):
                    def link(folder):
                        if kind == "symlink":
                            (folder / name).symlink_to(INPUT)
                        else:
                            os.link(folder / INPUT, folder / name)

                    with tempfile.TemporaryDirectory() as scratch:
                        folder = pathlib.Path(scratch)
                        result = run(program, data, link, folder=folder)
                        self.assertEqual((folder / INPUT).read_bytes(), data, "the input changed")
                    left = "symlink" if kind == "symlink" else data
                    self.assertRun(result, console, {**files, name: left}, 1)


class Interrupt(ProgramTest):
    """Ctrl-C in the middle of a run: the run stops within a read block, the
    file being written goes, the files finished stay, and the program ends as
    Ctrl-C ends a program (by SIGINT; under Wine, with Windows' exit code for
    it, of which the host sees the low byte)."""

    def test_ctrl_c_leaves_only_finished_files(self):
        # 3,000 segments of 30,000 samples, each segment's own value. Its
        # console lines overfill a pipe, so the run cannot end before the
        # test reads them, which is after Ctrl-C.
        segments = [bytes((0x80 + s % 127,)) * 30000 for s in range(1, 3001)]
        numbers = [s for s in range(1, 3001) if s not in SKIPPED]
        expected = {extract_name(n): extracted(segments[s - 1]) for n, s in enumerate(numbers, 1)}
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / INPUT).write_bytes(bank(segments))
            program = subprocess.Popen(programs.RUNNER + [str(programs.BIN_DIR / ("pcmextract" + programs.EXE_SUFFIX))],
                                       cwd=folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                while not (folder / extract_name(1)).exists():
                    self.assertIsNone(program.poll(), "the run ended before Ctrl-C")
                    time.sleep(0.01)
                program.send_signal(signal.SIGINT)
                console, errors = program.communicate(timeout=120)
            finally:
                program.kill()
            files = files_in(folder)
        console = console.decode().replace("\r\n", "\n")
        self.assertEqual(errors, b"")
        self.assertEqual(program.returncode, 0xC000013A & 0xFF if programs.RUNNER else -signal.SIGINT)
        self.assertNotIn(COMPLETE, console)
        full_run = EXTRACT_BANNER + writing(*range(1, len(expected) + 1)) + COMPLETE
        self.assertEqual(console, full_run[:len(console)])
        self.assertLess(len(files), len(expected))
        for name, contents in files.items():
            self.assertIn("Writing to %s\n" % name, console)
            self.assertTrue(contents == expected[name], f"{name} is not as a full run writes it")


class Failures(ProgramTest):
    data = bank(segments_of_one_sample(3))

    def test_missing_input(self):
        self.assertRun(run("pcmextract"), EXTRACT_BANNER + OPEN_FAILED, {}, 1)
        self.assertRun(run("pcmconvert"), CONVERT_BANNER + OPEN_FAILED, {}, 1)

    def test_input_is_a_folder_and_earlier_outputs_stay(self):
        earlier = {extract_name(1): extracted([1]), CONVERT_OUTPUT: converted([2])}

        def input_folder(folder):
            (folder / INPUT).mkdir()
            for name, contents in earlier.items():
                (folder / name).write_bytes(contents)

        for program, banner in (("pcmextract", EXTRACT_BANNER), ("pcmconvert", CONVERT_BANNER)):
            with self.subTest(program):
                self.assertRun(run(program, setup=input_folder), banner + OPEN_FAILED, earlier, 1)

    def test_output_name_is_a_folder(self):
        result = run("pcmextract", self.data, lambda f: (f / extract_name(3)).mkdir())
        self.assertRun(result, EXTRACT_BANNER + writing(1, 2, 3) + CREATE_FAILED,
                       {extract_name(1): extracted([127]), extract_name(2): extracted([126]),
                        extract_name(3): "folder"}, 1)
        result = run("pcmconvert", self.data, lambda f: (f / CONVERT_OUTPUT).mkdir())
        self.assertRun(result, CONVERT_BANNER + CREATE_FAILED, {CONVERT_OUTPUT: "folder"}, 1)

    def test_a_closed_console_reaches_no_file_and_fails_the_run(self):
        # With standard output closed from the start, an output file must
        # not be handed its descriptor and take the console's lines.
        data = bank(segments_of_one_sample(3))

        def close_standard_output():
            os.close(1)

        for program, expect in (("pcmextract", expect_extract), ("pcmconvert", expect_convert)):
            with self.subTest(program):
                self.assertRun(run(program, data, preexec=close_standard_output), "",
                               expect(data)[1], 1)

    def test_full_disk(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")

        def full(name):
            return lambda folder: (folder / name).symlink_to("/dev/full")

        # A name that leads to a device is not removed: only a regular
        # file that the run wrote is.
        left = {"symlink"}
        result = run("pcmextract", self.data, full(extract_name(2)))
        self.assertRun(result, EXTRACT_BANNER + writing(1, 2)
                       + "Could not write to Vorlaken0002.wav\n",
                       {extract_name(1): extracted([127]),
                        **{extract_name(2): kind for kind in left}}, 1)
        result = run("pcmconvert", self.data, full(CONVERT_OUTPUT))
        self.assertRun(result, CONVERT_BANNER + "Writing to Vorlaken_PCM.wav\n"
                       + "Could not write to Vorlaken_PCM.wav\n",
                       {CONVERT_OUTPUT: kind for kind in left}, 1)


if __name__ == "__main__":
    programs.main()

#!/usr/bin/env python3
"""Fault tests of pcmextract and pcmconvert.

FaultSweep fails, in turn, the N-th write, writev, pwrite, lseek, ftruncate
and close on one output file (with ENOSPC and with EIO), where no file of the
name was before and over a longer earlier one, and the N-th read of the input
(with EIO), for N = 1, 2, ... until a run no longer meets the fault, using
strace's fault injection. Every run must either succeed exactly as an unfaulted run
does, or fail with its failure line, leaving no incomplete file and every file
finished before it intact.

Blocked stops runs that wait on a pipe or FIFO that nobody serves.

Environments runs the programs where the system itself fails them: a tiny
tmpfs that fills up mid-file, per-file size limits, an output that is a pipe
or a device.

    faults_test.py --bin DIR [TestClass ...]
"""

import argparse
import itertools
import math
import os
import pathlib
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import bank_test  # noqa: E402
import e2e_test as e2e  # noqa: E402
from support import programs  # noqa: E402
from support.wavfiles import as_written, wav_file  # noqa: E402
from heldup import wait_until_held_up  # noqa: E402  (tools/, on the path through e2e_test)
from e2e_test import (COMPLETE, CONVERT_BANNER, CONVERT_OUTPUT, EXTRACT_BANNER, INPUT,  # noqa: E402
                      bank, extract_name, run, segments_of_one_sample, writing)

WRITING_CONVERT = "Writing to Vorlaken_PCM.wav\n"
FIX_FAILED = "Could not fix header\n"


# Every system call that can write to, move in, cut or close an output file.
OUTPUT_CALLS = ("write", "writev", "pwrite64", "lseek", "ftruncate", "close")

# Where a stop signal is delivered: opening (the name exists), writing,
# finishing, cutting and closing an output.
OUTPUT_SIGNAL_CALLS = ("openat", "write", "pwrite64", "ftruncate", "close")

# What an output's name holds before the run: an empty file (strace needs the
# path to exist), or an earlier file longer than any output, which is cut.
BEFORE = {"nothing": b"", "a longer file": b"stale" * 150000}


def write_failed(name):
    return "Could not write to %s\n" % name


# File 2 spans several 256 KiB writes; the others are small.
SWEEP_SEGMENTS = [b"\x90" * 3000, b"\x11" * 600000, b"\x22" * 10, b"", b"\x33" * 7]
SWEEP_BANK = bank(SWEEP_SEGMENTS, leading=b"\x44" * 100)

# Banks whose outputs lie where a run writes: files as long as the run's,
# so that a file mixing two runs would pass any check of its length, and
# longer ones, which the run must cut.
EARLIER_BANKS = {
    "as long": bank([bytes((0x85,)) * len(s) for s in SWEEP_SEGMENTS], leading=b"\x45" * 100),
    "longer": bank([bytes((0x86,)) * (len(s) + 5000) for s in SWEEP_SEGMENTS],
                   leading=b"\x46" * 100),
}


def earlier_outputs(program, variant):
    expect = e2e.expect_extract if program == "pcmextract" else e2e.expect_convert
    return expect(EARLIER_BANKS[variant])[1]


def no_core_dump():
    # SIGQUIT and SIGXCPU dump core by default, into the run's folder.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class StraceTest(e2e.ProgramTest):
    """Runs under strace, which injects the faults."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("strace"):
            raise unittest.SkipTest("strace is not installed, so no fault can be injected"
                                    " (apt-get install strace)")

    def faulted_run(self, program, target, syscall, nth, error=None, before=b"", signal=None,
                    earlier=None):
        """A run whose nth syscall on target fails with error (or, given
        signal, meets that signal), target holding before, or the folder
        holding the files earlier (name: bytes). Returns the run and whether
        the fault was met."""
        fault = f"signal={signal}" if signal else f"error={error}"
        with tempfile.TemporaryDirectory() as logs:
            log = os.path.join(logs, "strace.log")

            def make_target(folder):
                for name, contents in (earlier or {}).items():
                    (folder / name).write_bytes(contents)
                # strace resolves the path before the run, so it must exist.
                if target != INPUT and not earlier:
                    (folder / target).write_bytes(before)

            result = run(program, SWEEP_BANK, make_target, preexec=no_core_dump,
                         # LeakSanitizer cannot run under a tracer.
                         runner=["strace", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0",
                                 "-e", f"trace={syscall}",
                                 "-e", f"inject={syscall}:{fault}:when={nth}",
                                 "-P", target])
            with open(log) as trace:
                logged = trace.read()
                met = "(INJECTED)" in logged or f"--- {signal} " in logged
        result.console = "".join(line + "\n" for line in result.console.splitlines()
                                 if not line.startswith("[stderr] strace: Requested path"))
        return result, met

    def sweep_each_call(self, program, target, cases, check):
        """For each case (subtest labels, syscall, faulted_run's keywords),
        puts the fault at the 1st, 2nd, ... such call until a run no longer
        meets it, and hands each run that met it to check(result, clean)."""
        clean = run(program, SWEEP_BANK)
        self.assertEqual(clean.status, 0)
        for labels, syscall, fault in cases:
            nth = 1
            while True:
                with self.subTest(**labels, nth=nth):
                    result, met = self.faulted_run(program, target, syscall, nth, **fault)
                    if not met:
                        self.assertRun(result, clean.console, clean.files)
                        break
                    check(result, clean)
                nth += 1
                self.assertLess(nth, 1000, "the fault never stops being met")


# pcmbank replace over SWEEP_BANK with file 2, which spans several blocks,
# edited: every sample one step up.
BANK_EDIT = bytes(min(e2e.decode(c) + 1, 254) for c in SWEEP_SEGMENTS[1])
BANK_CALLS = ("openat", "read", "write", "fsync", "linkat", "rename", "close")
# The new bank is written with no name until it is put in place, so that
# strace cannot pick its calls by path: these are met on every file.
UNNAMED_CALLS = ("write", "fsync", "linkat")


wav8 = wav_file



def bank_run(strace_options=(), preexec=None, by_path=True):
    """pcmbank replace in a fresh folder, under strace with strace_options
    (on the calls on its files alone, by_path); returns its status, console,
    what its folder holds after it but the input and the sound, and whether
    the input is intact."""
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        (folder / INPUT).write_bytes(SWEEP_BANK)
        (folder / extract_name(2)).write_bytes(wav8(BANK_EDIT))
        paths = [str(folder / name) for name in (INPUT, extract_name(2), "SNDBANK1.NEW",
                                                 "SNDBANK1.NEW.tmp")]
        runner = ["strace", "-qq", "-o", str(folder.parent / (folder.name + ".log")),
                  "-E", "ASAN_OPTIONS=detect_leaks=0", *strace_options,
                  *(option for path in paths if by_path for option in ("-P", path))
                  ] if strace_options else []
        done = subprocess.run(runner + [str(programs.BIN_DIR / "pcmbank"), "replace"], cwd=folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300,
                              preexec_fn=preexec)
        left = {p.name: p.read_bytes() for p in folder.iterdir()
                if p.name not in (INPUT, extract_name(2))}
        intact = (folder / INPUT).read_bytes() == SWEEP_BANK
        logged = ""
        if strace_options:
            log = folder.parent / (folder.name + ".log")
            logged = log.read_text()
            log.unlink()
        return done.returncode, done.stdout.decode(), done.stderr.decode(), left, intact, logged


class BankSweep:
    """Faults and signals at each call of pcmbank replace."""

    def sweep_bank(self, faults, check):
        status, out, err, left, intact, _ = bank_run()
        self.assertEqual((status, err), (0, ""), out)
        clean = left["SNDBANK1.NEW"]
        for syscall, fault in faults:
            nth = 1
            while True:
                with self.subTest(syscall=syscall, fault=fault, nth=nth):
                    result = bank_run(["-e", f"trace={syscall}",
                                       "-e", f"inject={syscall}:{fault}:when={nth}"],
                                      preexec=no_core_dump, by_path=syscall not in UNNAMED_CALLS)
                    if "(INJECTED)" not in result[5] and "--- SIG" not in result[5]:
                        self.assertEqual(result[:5], (status, out, err, left, intact))
                        break
                    r_status, r_out, r_err, r_left, r_intact, _ = result
                    self.assertTrue(r_intact, "the bank was written")
                    # No temporary file, and the new bank complete or not there.
                    self.assertLessEqual(set(r_left), {"SNDBANK1.NEW"})
                    if "SNDBANK1.NEW" in r_left:
                        self.assertEqual(r_left["SNDBANK1.NEW"], clean, "a partial new bank")
                    check(result, out)
                nth += 1
                self.assertLess(nth, 1000, "the fault never stops being met")


class FaultSweep(StraceTest, BankSweep):
    totals = {"injected": 0, "failed cleanly": 0, "ran through": 0}

    @classmethod
    def tearDownClass(cls):
        print("\nfault sweep: %(injected)d faults injected: %(failed cleanly)d runs failed"
              " cleanly, %(ran through)d ran through unharmed" % cls.totals, file=sys.stderr)

    def sweep(self, program, target, syscalls, errors, failure_line, befores=("nothing",)):
        cases = [({"syscall": syscall, "error": error, "before": before}, syscall,
                  {"error": error, "before": BEFORE[before]})
                 for syscall, error, before in itertools.product(syscalls, errors, befores)]
        self.sweep_each_call(program, target, cases,
                             lambda result, clean: self.check_faulted(result, clean, failure_line))

    def check_faulted(self, result, clean, failure_line):
        self.totals["injected"] += 1
        if result.status == 0:
            self.totals["ran through"] += 1
            self.assertRun(result, clean.console, clean.files)
            return
        self.totals["failed cleanly"] += 1
        self.assertEqual(result.status, 1, result.console)
        lines = result.console.splitlines(keepends=True)
        self.assertEqual(lines[-1], failure_line)
        self.assertNotIn(COMPLETE, result.console)
        # Up to the failure, the run said what a clean run says.
        self.assertEqual(lines[:-1], clean.console.splitlines(keepends=True)[:len(lines) - 1])
        # Every file left is one that the clean run finished, as it finished it.
        for name, contents in result.files.items():
            self.assertEqual(contents, clean.files.get(name), f"{name} left incomplete")

    def test_extract_output_faults(self):
        target = extract_name(2)
        self.sweep("pcmextract", target, OUTPUT_CALLS, ("ENOSPC", "EIO"), write_failed(target),
                   BEFORE)

    def test_convert_output_faults(self):
        self.sweep("pcmconvert", CONVERT_OUTPUT, OUTPUT_CALLS, ("ENOSPC", "EIO"),
                   write_failed(CONVERT_OUTPUT), BEFORE)

    def test_a_file_that_cannot_be_cut_claims_nothing(self):
        # A write fails part way into file 2, and then so does every cut:
        # the symlink's target keeps what was written, but its header must
        # claim no more than the file holds.
        for program, name in (("pcmextract", extract_name(2)), ("pcmconvert", CONVERT_OUTPUT)):
            for error in ("ENOSPC", "EIO"):
                with self.subTest(program=program, error=error), \
                        tempfile.TemporaryDirectory() as logs:
                    log = os.path.join(logs, "strace.log")
                    target = pathlib.Path(logs) / "target.wav"

                    def link(folder):
                        target.write_bytes(b"")
                        os.symlink(target, folder / name)

                    result = run(program, SWEEP_BANK, link, preexec=no_core_dump,
                                 runner=["strace", "-qq", "-o", log,
                                         "-E", "ASAN_OPTIONS=detect_leaks=0",
                                         "-e", "trace=write,ftruncate",
                                         "-e", f"inject=write:error={error}:when=2",
                                         "-e", "inject=ftruncate:error=EIO",
                                         "-P", str(target)])
                    self.assertEqual(result.status, 1, result.console)
                    self.assertTrue(result.console.endswith(write_failed(name)), result.console)
                    self.assertNotIn(name, result.files, "the symlink stays")
                    held = target.read_bytes()
                    self.assertGreater(len(held), 44, "the first write did not get through")
                    riff, = struct.unpack_from("<I", held, 4)
                    data, = struct.unpack_from("<I", held, 40)
                    self.assertLessEqual(riff + 8, len(held))
                    self.assertLessEqual(data + 44, len(held))

    def test_bank_faults(self):
        def check(result, clean_out):
            status, out, err, left, _, _ = result
            self.totals["injected"] += 1
            if status == 0:
                # The fault met a call that does not decide the run: the
                # flush of the folder, which not every file system can do.
                self.assertEqual((out, err), (clean_out, ""))
                self.assertIn("SNDBANK1.NEW", left)
                self.totals["ran through"] += 1
                return
            self.assertEqual(status, 1, (out, err))
            self.totals["failed cleanly"] += 1
            if "SNDBANK1.NEW" in left:
                # The fault met only the console, after the bank was in place.
                self.assertRegex(err, r"^pcmbank: cannot write to standard output \(.+\); the"
                                 r" new bank SNDBANK1.NEW stays, whole and checked\n$")
            else:
                self.assertRegex(err, r"^(pcmbank: .+\n)+$")
                self.assertEqual(out, "")

        self.sweep_bank([(call, "error=" + error)
                         for call in ("read", "write", "fsync", "linkat", "rename")
                         for error in ("ENOSPC", "EIO")], check)

    def test_input_read_faults(self):
        for program in ("pcmextract", "pcmconvert"):
            with self.subTest(program):
                self.sweep(program, INPUT, ("read",), ("EIO",), "Could not read SNDBANK1.DAT\n")


class SignalSweep(StraceTest, BankSweep):
    """Each signal that would end the process, at each system call on an
    output and at each read of the input, over earlier outputs of other
    banks: the run ends by that signal, and each of its file names holds the
    new file complete, the earlier file untouched, or nothing; the console
    holds the line that announced each new file."""

    SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE", "SIGQUIT", "SIGUSR1", "SIGUSR2",
               "SIGALRM", "SIGVTALRM", "SIGPROF", "SIGXCPU",
               "SIGIO")  # SIGPOLL, by the name strace knows
    totals = {"signals": 0, "ended by them": 0, "new": 0, "earlier": 0, "gone": 0}

    @classmethod
    def tearDownClass(cls):
        print("\nsignal sweep: %(signals)d signals delivered: %(ended by them)d runs ended by"
              " them; names left holding %(new)d new complete files, %(earlier)d earlier files"
              " untouched, %(gone)d nothing" % cls.totals, file=sys.stderr)

    def signal_sweep(self, program, target, syscalls):
        for variant in EARLIER_BANKS:
            earlier = earlier_outputs(program, variant)
            for name in self.SIGNALS:
                cases = [({"syscall": syscall, "signal": name, "earlier": variant}, syscall,
                          {"earlier": earlier, "signal": name}) for syscall in syscalls]
                number = getattr(signal, name)
                self.sweep_each_call(
                    program, target, cases,
                    lambda result, clean: self.check_interrupted(result, clean, earlier, number))

    def check_interrupted(self, result, clean, earlier, number):
        self.totals["signals"] += 1
        self.assertEqual(result.status, -number, result.console)
        self.totals["ended by them"] += 1
        # What was printed is what a clean run prints, up to where it stopped.
        self.assertEqual(result.console, clean.console[:len(result.console)])
        self.assertNotIn(COMPLETE, result.console)
        self.assertLessEqual(set(result.files), set(clean.files) | set(earlier))
        for name in sorted(set(clean.files) | set(earlier)):
            contents = result.files.get(name)
            if contents is None:
                self.totals["gone"] += 1
            elif contents == earlier.get(name):
                self.totals["earlier"] += 1
            else:
                self.assertEqual(contents, clean.files.get(name), f"{name} is neither run's file")
                self.assertIn("Writing to %s\n" % name, result.console)
                self.totals["new"] += 1

    def test_extract_output_calls(self):
        self.signal_sweep("pcmextract", extract_name(2), OUTPUT_SIGNAL_CALLS)

    def test_convert_output_calls(self):
        self.signal_sweep("pcmconvert", CONVERT_OUTPUT, OUTPUT_SIGNAL_CALLS)

    def test_bank_calls(self):
        def check(result, clean_out, number):
            status, out, err, left, _, _ = result
            self.totals["signals"] += 1
            self.assertEqual(status, -number, (out, err))
            self.totals["ended by them"] += 1
            self.assertEqual(err, "")
            self.assertEqual(out, clean_out[:len(out)])
            self.totals["new" if left else "gone"] += 1

        # One part of the signals where CTest runs the sweep in parts.
        part, parts = PART
        for name in self.SIGNALS[part - 1::parts]:
            number = getattr(signal, name)
            self.sweep_bank([(call, "signal=" + name) for call in BANK_CALLS],
                            lambda result, clean_out: check(result, clean_out, number))

    def test_input_reads(self):
        for program in ("pcmextract", "pcmconvert"):
            with self.subTest(program):
                self.signal_sweep(program, INPUT, ("read",))


class Blocked(e2e.ProgramTest):
    """A run held up by a pipe or FIFO that nobody serves ends within a
    second of a stop signal, by that signal, leaving only finished files and
    every FIFO where it was."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    slowest = 0.0

    @classmethod
    def tearDownClass(cls):
        print("\nblocked runs: the slowest ended %.2f s after its signal" % cls.slowest,
              file=sys.stderr)

    # File 2 is larger than a pipe holds.
    DATA = bank([b"\x90" * 100, b"\x11" * 300000, b"\x22" * 10])

    def test_each_blocked_call_ends_by_the_signal(self):
        cases = [
            # (what, the FIFO's name or None, what the test holds of it)
            ("standard output a full pipe, never read", None, "console"),
            ("an output FIFO that nobody opens", "output", None),
            ("an output FIFO whose reader never reads", "output", "reader"),
            ("the input a FIFO that nobody opens", INPUT, None),
            ("the input a FIFO whose writer never writes", INPUT, "writer"),
        ]
        for what, fifo, held in cases:
            for program, output in (("pcmextract", extract_name(2)),
                                    ("pcmconvert", CONVERT_OUTPUT)):
                for number in self.SIGNALS:
                    with self.subTest(what, program=program, signal=number.name):
                        self.check_blocked(program, fifo and (output if fifo == "output"
                                                              else fifo), held, number)

    def test_a_stop_ends_whatever_the_caller_did_with_sigalrm(self):
        # The call that the signal cuts short is not the last to block: the
        # final console flush meets a full pipe too, and only the program's
        # own timer can end it, which must not ride on a signal that the
        # caller ignored or blocked.
        def ignored():
            signal.signal(signal.SIGALRM, signal.SIG_IGN)

        def blocked():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})

        cases = [("an output FIFO that nobody opens", "output", None),
                 ("the input a FIFO whose writer never writes", INPUT, "writer")]
        for state, preexec in (("ignored", ignored), ("blocked", blocked)):
            for what, fifo, held in cases:
                for program, output in (("pcmextract", extract_name(2)),
                                        ("pcmconvert", CONVERT_OUTPUT)):
                    for number in (signal.SIGINT, signal.SIGTERM):
                        with self.subTest(what + ", standard output a full pipe",
                                          sigalrm=state, program=program, signal=number.name):
                            self.check_blocked(program, output if fifo == "output" else fifo,
                                               held, number, preexec, full_console=True)

    def test_pcmbank_held_up_by_a_sound_that_never_comes(self):
        for held in ("nobody opens it", "its writer never writes"):
            for number in self.SIGNALS:
                with self.subTest(held, signal=number.name), \
                        tempfile.TemporaryDirectory() as scratch:
                    folder = pathlib.Path(scratch)
                    (folder / INPUT).write_bytes(self.DATA)
                    os.mkfifo(folder / "sound.wav")
                    kept = []
                    if held == "its writer never writes":
                        kept.append(os.open(folder / "sound.wav", os.O_RDWR))
                    try:
                        held_up = subprocess.Popen(
                            [str(programs.BIN_DIR / "pcmbank"), "replace", "2=sound.wav"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
                        self.assertTrue(wait_until_held_up(held_up, programs.BIN_DIR / "pcmbank"),
                                        "the run was not held up")
                        held_up.send_signal(number)
                        sent = time.monotonic()
                        out, err = held_up.communicate(timeout=60)
                        Blocked.slowest = max(Blocked.slowest, time.monotonic() - sent)
                    finally:
                        for descriptor in kept:
                            os.close(descriptor)
                    self.assertEqual((held_up.returncode, out, err), (-number, b"", b""))
                    self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                     [INPUT, "sound.wav"])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # As nohup leaves SIGHUP: the run goes on through it, and stops on
        # another signal.
        for program, output in (("pcmextract", extract_name(2)), ("pcmconvert", CONVERT_OUTPUT)):
            with self.subTest(program), tempfile.TemporaryDirectory() as scratch:
                folder = pathlib.Path(scratch)
                (folder / INPUT).write_bytes(self.DATA)
                os.mkfifo(folder / output)
                held_up = subprocess.Popen(
                    [str(programs.BIN_DIR / program)], cwd=folder, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
                try:
                    self.assertTrue(wait_until_held_up(held_up, programs.BIN_DIR / program),
                                    "the run was not held up")
                    # Both pending at once, the lower number is taken first: a
                    # SIGHUP that were not ignored would end the run itself.
                    held_up.send_signal(signal.SIGHUP)
                    held_up.send_signal(signal.SIGINT)
                    self.assertEqual(held_up.wait(timeout=60), -signal.SIGINT,
                                     "an ignored signal stopped the run")
                finally:
                    held_up.kill()
                    held_up.wait()

    def check_blocked(self, program, fifo, held, number, preexec=None, full_console=False):
        clean = run(program, self.DATA)
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            if fifo != INPUT:
                (folder / INPUT).write_bytes(self.DATA)
            kept = []
            if fifo:
                os.mkfifo(folder / fifo)
                if held == "reader":
                    kept.append(os.open(folder / fifo, os.O_RDONLY | os.O_NONBLOCK))
                elif held == "writer":
                    kept.append(os.open(folder / fifo, os.O_RDWR))
            console_read, console_write = os.pipe()
            kept += [console_read]
            full_console = full_console or held == "console"
            if full_console:
                os.set_blocking(console_write, False)
                try:
                    while True:
                        os.write(console_write, b"x" * 4096)
                except BlockingIOError:
                    pass
                os.set_blocking(console_write, True)
            try:
                program_run = subprocess.Popen(
                    [str(programs.BIN_DIR / program)], cwd=folder, stdin=subprocess.DEVNULL,
                    stdout=console_write, stderr=subprocess.DEVNULL, preexec_fn=preexec)
                os.close(console_write)
                self.assertTrue(wait_until_held_up(program_run, programs.BIN_DIR / program),
                                "the run was not held up")
                program_run.send_signal(number)
                sent = time.monotonic()
                try:
                    status = program_run.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    program_run.kill()
                    program_run.wait()
                    self.fail("the run did not end on the signal")
                Blocked.slowest = max(Blocked.slowest, time.monotonic() - sent)
                console = b""
                if not full_console:
                    os.set_blocking(console_read, False)
                    try:
                        console = os.read(console_read, 65536)
                    except BlockingIOError:
                        pass
                files = e2e.files_in(folder)
            finally:
                for descriptor in kept:
                    os.close(descriptor)
        self.assertEqual(status, -number)
        self.assertEqual(console.decode(), clean.console[:len(console)])
        if fifo:
            self.assertEqual(files.pop(fifo, None) if fifo != INPUT else "fifo", "fifo")
        for name, contents in files.items():
            self.assertEqual(contents, clean.files.get(name), f"{name} left incomplete")


class BankSafety(StraceTest):
    """pcmbank when things change or go wrong around it: nothing left but
    the bank, its sounds and a new bank that is whole."""

    # Eight read blocks, so that a run paced by strace lasts a while.
    DATA = bank([b"\x11" * 2000000, b"\x22" * 10])
    SOUND = extract_name(1)

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.folder = pathlib.Path(self.scratch.name)
        (self.folder / INPUT).write_bytes(self.DATA)
        (self.folder / self.SOUND).write_bytes(wav8([40] * 1000))

    def tearDown(self):
        self.scratch.cleanup()

    def fresh(self):
        self.tearDown()
        self.setUp()

    def start(self, arguments, strace=(), preexec=None):
        log = self.folder.parent / (self.folder.name + ".log")
        self.addCleanup(lambda: log.unlink(missing_ok=True))
        self.log = log
        runner = ["strace", "-qq", "-f", "-o", str(log), "-E", "ASAN_OPTIONS=detect_leaks=0",
                  *strace] if strace else []
        return subprocess.Popen(runner + [str(programs.BIN_DIR / "pcmbank"), "replace", *arguments],
                                cwd=self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=preexec)

    def run_bank(self, arguments=(), strace=(), preexec=None):
        process = self.start(arguments, strace, preexec)
        out, err = process.communicate(timeout=120)
        return process.returncode, out.decode(), err.decode()

    def names(self):
        return sorted(p.name for p in self.folder.iterdir())

    def new_bank(self):
        """What a run with nothing in its way writes."""
        with tempfile.TemporaryDirectory() as other:
            for name in (INPUT, self.SOUND):
                shutil.copy(self.folder / name, other)
            subprocess.run([str(programs.BIN_DIR / "pcmbank"), "replace"], cwd=other, check=True,
                           capture_output=True)
            return (pathlib.Path(other) / "SNDBANK1.NEW").read_bytes()

    def test_a_bank_or_sound_that_changes_during_the_run_fails_it(self):
        def cut(path):
            os.truncate(path, 1000000)

        def written_over(path):
            # As cp over it does: the same bytes, written again.
            data = path.read_bytes()
            with open(path, "r+b") as again:
                again.write(data)

        def replaced(path):
            other = path.with_name("other")
            other.write_bytes(self.DATA)
            os.replace(other, path)

        def sound_edited(_):
            with open(self.folder / self.SOUND, "r+b") as sound:
                sound.seek(-10, os.SEEK_END)
                sound.write(b"\x50" * 10)

        for how, change, name in (("cut short", cut, INPUT), ("written over", written_over, INPUT),
                                  ("replaced", replaced, INPUT),
                                  ("a sound edited", sound_edited, self.SOUND)):
            with self.subTest(how):
                self.fresh()
                # Every write of the new bank paced, so that the change comes
                # while the bank is written.
                process = self.start((), ["-e", "trace=write", "-e",
                                          "inject=write:delay_enter=250000"])
                while not self.log.exists() or "write(" not in self.log.read_text():
                    self.assertIsNone(process.poll(), "the run ended before it wrote")
                    time.sleep(0.01)
                change(self.folder / INPUT)
                out, err = process.communicate(timeout=120)
                self.assertEqual(process.returncode, 1, err)
                self.assertEqual(out, b"")
                self.assertIn(f"pcmbank: {name}: it changed while pcmbank read it\n", err.decode())
                self.assertTrue(err.decode().endswith("pcmbank: nothing written\n"), err)
                self.assertEqual(self.names(), sorted([INPUT, self.SOUND]))

    def test_a_new_bank_that_reads_back_wrong_is_never_put_in_place(self):
        # A short sound, so that its silence after it is among the first
        # bytes read back (strace pokes no more than a few hundred).
        sound = wav8([40] * 10)

        def prepared():
            self.fresh()
            (self.folder / self.SOUND).write_bytes(sound)

        # Which of the run's reads is the first of the new bank read back:
        # the first read of the file it created.
        def first_read_back():
            reads, created = 0, None
            for line in self.log.read_text().splitlines():
                if "O_TMPFILE" in line or ("O_CREAT" in line and ".tmp" in line):
                    created = line.rsplit("= ", 1)[1]
                elif "read(" in line:
                    reads += 1
                    if created is not None and f"read({created}," in line:
                        return reads
            return None

        prepared()
        status, _, err = self.run_bank((), ["-e", "trace=read,openat,open"])
        self.assertEqual((status, err), (0, ""))
        first = first_read_back()
        self.assertIsNotNone(first, "no read of the new bank back")
        written = (self.folder / "SNDBANK1.NEW").read_bytes()
        start = 13  # the replaced segment's first code, after the marker and its gap
        cases = (("a marker's byte outside the segment", 0, 0x11),
                 ("a sample of the replaced segment", start + 2, written[start + 2] ^ 1),
                 ("a marker in the replaced segment", start + 2, 0xFF),
                 ("the silence after the sound", start + 40, written[start + 40] ^ 1))
        for what, at, byte in cases:
            with self.subTest(what):
                # The first bytes of that read as the disk gave them, but one.
                poked = bytearray(written[:at + 1])
                poked[at] = byte
                # A machine under load can give a run a read more or less
                # before it reads the bank back (seen under the sanitizers):
                # a run whose poke missed that read is run again.
                for _ in range(3):
                    prepared()
                    status, out, err = self.run_bank((), [
                        "-e", "trace=read,openat,open",
                        "-e", f"inject=read:poke_exit=@arg2={poked.hex()}:when={first}"])
                    if first_read_back() == first:
                        break
                    first = first_read_back() or first
                self.assertEqual(first_read_back(), first, "the poke missed the read back")
                self.assertEqual((status, out), (1, ""), err)
                self.assertEqual(err, "pcmbank: SNDBANK1.NEW: the bank read back is not the one"
                                 " written\npcmbank: nothing written\n")
                self.assertEqual(self.names(), sorted([INPUT, self.SOUND]))

    def test_a_resampled_sound_that_cannot_be_opened_again_fails_the_run(self):
        # Two sounds of another rate, resampled once the write reaches them;
        # the first cannot be opened again. strace counts each thread's calls
        # apart, and which thread takes which sound is the scheduler's, so
        # the run is held to one core, where its own thread takes both.
        def one_core():
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})

        second = extract_name(2)
        for name, frames in ((self.SOUND, 1000), (second, 20)):
            square = [140 if (k // 40) % 2 else 116 for k in range(2 * frames)]
            (self.folder / name).write_bytes(
                bank_test.sound_wav(square, bits=16, rate=44100, channels=2))
        # Which open is the first after the new bank's creation.
        status, _, err = self.run_bank((), ["-e", "trace=openat"], preexec=one_core)
        self.assertEqual((status, err), (0, ""))
        opens = [line for line in self.log.read_text().splitlines() if "openat(" in line]
        created = next(k for k, line in enumerate(opens, 1)
                       if "O_TMPFILE" in line or ("O_CREAT" in line and ".tmp" in line))
        self.assertEqual(sum(1 for line in opens[created:] if ".wav" in line), 2)
        (self.folder / "SNDBANK1.NEW").unlink()
        status, out, err = self.run_bank((), ["-e", "trace=openat",
                                              "-e", f"inject=openat:error=EACCES:when={created + 1}+"],
                                         preexec=one_core)
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn(err, [f"pcmbank: {name}: cannot read it (Permission denied)\n"
                            "pcmbank: nothing written\n" for name in (self.SOUND, second)])
        self.assertEqual(self.names(), sorted([INPUT, self.SOUND, second]))

    def test_a_refusal_that_can_be_known_first_creates_nothing(self):
        (self.folder / "Vorlaken9999.wav").write_bytes(wav8([40] * 10))
        (self.folder / "long.wav").write_bytes(wav8([40] * 3000000))
        for arguments, said in ((["Vorlaken9999.wav"], "the bank has no such file"),
                                (["1=long.wav"], "longer than segment 1"),
                                (["-o", self.SOUND], "a sound to put back")):
            with self.subTest(arguments[-1]):
                status, out, err = self.run_bank(arguments, ["-e", "trace=open,openat,creat"])
                self.assertEqual((status, out), (1, ""), err)
                self.assertIn(said, err)
                calls = self.log.read_text()
                self.assertNotRegex(calls, r"O_CREAT|O_TMPFILE|creat\(", calls)
                self.assertEqual(self.names(), sorted([INPUT, self.SOUND, "Vorlaken9999.wav",
                                                       "long.wav"]))

    def test_a_stop_during_the_write_removes_the_file_without_flushing_it(self):
        status, _, err = self.run_bank((), ["-e", "trace=write,fsync,fdatasync,sync_file_range",
                                            "-e", "inject=write:signal=SIGTERM:when=3"])
        self.assertEqual((status, err), (-signal.SIGTERM, ""))
        calls = self.log.read_text()
        self.assertIn("--- SIGTERM", calls)
        self.assertNotRegex(calls.split("--- SIGTERM")[1], r"fsync|fdatasync|sync_file_range")
        self.assertEqual(self.names(), [INPUT, self.SOUND])

    def test_a_killed_run_leaves_nothing_the_next_run_does_not_clear(self):
        new = self.new_bank()
        # Killed while writing, nothing of it is left; killed once the new
        # bank has its temporary name, that is left, and the next run
        # removes it and says so.
        temporary = re.compile(r"\.SNDBANK1\.NEW\.pcmbank-[0-9a-f]{8}\.tmp")
        for call, left in (("write", 0), ("rename", 1)):
            with self.subTest(call):
                self.fresh()
                status, _, _ = self.run_bank((), ["-e", f"trace={call}", "-e",
                                                  f"inject={call}:signal=SIGKILL:when=1"])
                self.assertEqual(status, -signal.SIGKILL)
                names = self.names()
                self.assertEqual([n for n in names if not temporary.fullmatch(n)],
                                 [INPUT, self.SOUND])
                self.assertEqual(len(names), 2 + left)
                status, out, err = self.run_bank()
                self.assertEqual((status, err), (0, ""))
                self.assertEqual(bool(re.match(temporary.pattern + ", left by a run that did not"
                                               " end\n", out.removeprefix("Removed "))),
                                 bool(left), out)
                self.assertEqual(self.names(), sorted([INPUT, self.SOUND, "SNDBANK1.NEW"]))
                self.assertEqual((self.folder / "SNDBANK1.NEW").read_bytes(), new)

    def test_in_place_killed_at_any_call_leaves_the_old_bank_or_the_new(self):
        new = self.new_bank()
        outcomes = {"old": 0, "new": 0}
        for call in ("openat", "read", "write", "fsync", "linkat", "link", "rename", "renameat2",
                     "unlink", "close"):
            nth = 1
            while True:
                with self.subTest(call=call, nth=nth):
                    self.fresh()
                    status, _, _ = self.run_bank(
                        ["--in-place"], ["-e", f"trace={call}", "-e",
                                         f"inject={call}:signal=SIGKILL:when={nth}"],
                        preexec=no_core_dump)
                    bank_now = (self.folder / INPUT).read_bytes()
                    self.assertIn(bank_now, (self.DATA, new), "the bank is neither")
                    backup = self.folder / "SNDBANK1.BAK"
                    if backup.exists():
                        self.assertEqual(backup.read_bytes(), self.DATA)
                    if status != -signal.SIGKILL:
                        self.assertEqual((status, bank_now), (0, new))
                        break
                    outcomes["old" if bank_now == self.DATA else "new"] += 1
                nth += 1
                self.assertLess(nth, 200, "the kill never stops being met")
        print(f"\nin place killed {sum(outcomes.values())} times: the old bank left"
              f" {outcomes['old']} times, the new {outcomes['new']}", file=sys.stderr)
        self.assertGreater(outcomes["old"], 0)
        self.assertGreater(outcomes["new"], 0)


class InPlaceWindow(StraceTest):
    """The last steps of an in-place run. Another writer then, with the new
    bank's flush held open by strace: whatever it did is what SNDBANK1.DAT
    holds after, and the run fails, saying so; a step that fails after the
    backup was made says that it is there."""

    DATA = BankSafety.DATA
    SOUND = BankSafety.SOUND
    setUp, tearDown, fresh = BankSafety.setUp, BankSafety.tearDown, BankSafety.fresh
    start, run_bank, names = BankSafety.start, BankSafety.run_bank, BankSafety.names

    def test_a_change_during_the_last_flush_is_what_the_bank_holds(self):
        def appended(path):
            with open(path, "ab") as bank_file:
                bank_file.write(b"\x33" * 10)

        def moved_in(path):
            (self.folder / "updated.dat").write_bytes(self.DATA + b"\x44")
            os.rename(self.folder / "updated.dat", path)

        for how, change in (("bytes appended", appended), ("another file moved in", moved_in)):
            with self.subTest(how):
                self.fresh()
                (self.folder / self.SOUND).write_bytes(wav8([40] * 1000))
                process = self.start(["--in-place"], ["-e", "trace=fsync", "-e",
                                                      "inject=fsync:delay_enter=1500000:when=1"])
                # The first flush is the new bank's, after it was read back.
                while not self.log.exists() or "fsync(" not in self.log.read_text():
                    self.assertIsNone(process.poll(), "the run ended before its flush")
                    time.sleep(0.01)
                change(self.folder / INPUT)
                after = (self.folder / INPUT).read_bytes()
                out, err = process.communicate(timeout=120)
                self.assertEqual(process.returncode, 1, err)
                self.assertEqual(out, b"")
                self.assertIn(b"pcmbank: SNDBANK1.DAT: changed while pcmbank replaced it", err)
                self.assertEqual((self.folder / INPUT).read_bytes(), after)
                backup = self.folder / "SNDBANK1.BAK"
                if backup.exists():
                    self.assertIn(b"SNDBANK1.BAK was made, and holds the bank this run read", err)
                    self.assertEqual(backup.read_bytes()[:len(self.DATA)], self.DATA)
                self.assertEqual([n for n in self.names() if ".tmp" in n], [])


    def test_a_step_that_fails_after_the_backup_says_the_backup_is_there(self):
        for call in ("renameat2", "rename"):
            with self.subTest(call):
                self.fresh()
                # The exchange fails outright; where there is none, the rename.
                status, out, err = self.run_bank(
                    ["--in-place"], ["-e", "trace=renameat2,rename", "-e",
                                     f"inject={call}:error=EIO"]
                    + (["-e", "inject=renameat2:error=EINVAL"] if call == "rename" else []))
                self.assertEqual((status, out), (1, ""), err)
                self.assertEqual(err, "pcmbank: SNDBANK1.DAT: cannot put the new bank in place"
                                 " (Input/output error); SNDBANK1.DAT is as it was;"
                                 " SNDBANK1.BAK was made, and holds the bank this run read\n")
                self.assertEqual((self.folder / INPUT).read_bytes(), self.DATA)
                self.assertEqual((self.folder / "SNDBANK1.BAK").read_bytes(), self.DATA)
                self.assertEqual(self.names(), sorted([INPUT, "SNDBANK1.BAK", self.SOUND]))


class Environments(e2e.ProgramTest):
    def test_in_place_on_a_full_disk_or_in_a_closed_folder_says_what_is_wrong(self):
        data = bank([b"\x11" * 200000])
        sound = wav8([40] * 1000)
        with tempfile.TemporaryDirectory() as mount_point:
            folder = pathlib.Path(mount_point)
            # Room for the bank and its sound, not for a second bank.
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs",
                                      mount_point], capture_output=True)
            if mounted.returncode != 0:
                self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
            try:
                (folder / INPUT).write_bytes(data)
                (folder / extract_name(1)).write_bytes(sound)
                done = subprocess.run([str(programs.BIN_DIR / "pcmbank"), "replace", "--in-place"],
                                      cwd=folder, capture_output=True, timeout=120)
                free = shutil.disk_usage(folder).free
                names = sorted(p.name for p in folder.iterdir())
                bank_now = (folder / INPUT).read_bytes()
            finally:
                subprocess.run(["umount", mount_point], check=True)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        said = re.fullmatch(r"pcmbank: the new bank for SNDBANK1\.DAT: cannot write it \(No"
                            r" space left on device\); it needs 200,014 bytes, and the disk"
                            r" holding it has ([0-9,]+) free\npcmbank: nothing written\n",
                            done.stderr.decode())
        self.assertIsNotNone(said, done.stderr)
        # What was free with the partial bank given back: what is free now,
        # within the file system's rounding to pages.
        self.assertLessEqual(abs(int(said.group(1).replace(",", "")) - free), 2 * 4096)
        self.assertEqual(names, [INPUT, extract_name(1)])
        self.assertEqual(bank_now, data)

        if os.geteuid() != 0:
            return
        for folder_of_programs in [programs.BIN_DIR, *programs.BIN_DIR.parents]:
            if not os.stat(folder_of_programs).st_mode & 0o001:
                return
        nobody = 65534
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / INPUT).write_bytes(data)
            (folder / extract_name(1)).write_bytes(sound)
            os.chmod(folder / INPUT, 0o666)
            os.chmod(folder, 0o755)  # nobody may write the bank, not the folder

            def as_nobody():
                os.setgid(nobody)
                os.setuid(nobody)

            done = subprocess.run([str(programs.BIN_DIR / "pcmbank"), "replace", "--in-place"],
                                  cwd=folder, capture_output=True, timeout=120,
                                  preexec_fn=as_nobody)
            self.assertEqual((done.returncode, done.stdout), (1, b""))
            self.assertEqual(done.stderr.decode(), "pcmbank: cannot create the new bank in the"
                             " current folder (Permission denied); nothing written\n")
            self.assertEqual((folder / INPUT).read_bytes(), data)

    def test_tiny_tmpfs_fills_up_mid_file(self):
        with tempfile.TemporaryDirectory() as mount_point:
            pages = 64
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={pages * 4096}",
                                      "tmpfs", mount_point], capture_output=True)
            if mounted.returncode != 0:
                self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
            try:
                self.fill_tmpfs(pathlib.Path(mount_point), pages)
            finally:
                subprocess.run(["umount", mount_point], check=True)

    def fill_tmpfs(self, folder, pages):
        # Segments of 12,000 samples: files of 12,045 bytes, three pages each.
        data = bank([bytes((0x80 + i,)) * 12000 for i in range(16)])

        def used(size):
            return math.ceil(size / 4096)

        free = pages - used(len(data))
        console, files = e2e.expect_extract(data)
        kept, announced = {}, []
        for number, (name, contents) in enumerate(sorted(files.items()), 1):
            announced.append(number)
            if used(len(contents)) > free:
                break
            free -= used(len(contents))
            kept[name] = contents
        self.assertLess(len(kept), len(files), "the bank must not fit")
        self.assertRun(run("pcmextract", data, folder=folder),
                       EXTRACT_BANNER + writing(*announced) + write_failed(name), kept, 1)
        for entry in folder.iterdir():
            if entry.name != INPUT:
                entry.unlink()
        self.assertRun(run("pcmconvert", data, folder=folder),
                       CONVERT_BANNER + WRITING_CONVERT + write_failed(CONVERT_OUTPUT), {}, 1)

    def test_file_size_limits(self):
        data = bank([b"\x90" * 100, b"\x91" * 2000, b"\x92" * 50])
        sizes = [145, 2045, 95]  # the three files
        convert_size = 44 + 2150
        for limit in (0, 44, 144, 145, 2044, 2045, 2193, 2194):
            with self.subTest(limit=limit):
                def limited():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                result = run("pcmextract", data, preexec=limited)
                too_big = [n for n, size in enumerate(sizes, 1) if size > limit]
                if too_big:
                    first = too_big[0]
                    self.assertRun(result, EXTRACT_BANNER + writing(*range(1, first + 1))
                                   + write_failed(extract_name(first)),
                                   {extract_name(n): e2e.expect_extract(data)[1][extract_name(n)]
                                    for n in range(1, first)}, 1)
                else:
                    self.assertRun(result, *e2e.expect_extract(data))
                result = run("pcmconvert", data, preexec=limited)
                if convert_size > limit:
                    self.assertRun(result, CONVERT_BANNER + WRITING_CONVERT
                                   + write_failed(CONVERT_OUTPUT), {}, 1)
                else:
                    self.assertRun(result, *e2e.expect_convert(data))

    def test_a_failed_output_leaves_no_partial_body_under_any_name(self):
        data = bank([b"\x90" * 3000])
        limit = 1000  # the file fails part way

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for program, name, console in (
                ("pcmextract", extract_name(1), EXTRACT_BANNER + writing(1)),
                ("pcmconvert", CONVERT_OUTPUT, CONVERT_BANNER + WRITING_CONVERT)):
            for kind in ("symlink", "hard link"):
                with self.subTest(program=program, kind=kind):
                    def link(folder):
                        e2e.link_from_elsewhere(folder, name, kind)

                    with tempfile.TemporaryDirectory() as scratch:
                        folder = pathlib.Path(scratch)
                        result = run(program, data, link, folder=folder, preexec=limited)
                        target = (folder / e2e.LINK_TARGET).read_bytes()
                    self.assertRun(result, console + write_failed(name),
                                   {"elsewhere": "folder"}, 1)
                    self.assertEqual(target, b"", "the linked file keeps a partial body")

    def test_a_name_that_cannot_be_removed_leaves_an_empty_file(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to run the programs as another user")
        # Every folder on the way to the programs must let others through.
        for folder in [programs.BIN_DIR, *programs.BIN_DIR.parents]:
            if not os.stat(folder).st_mode & 0o001:
                self.skipTest(f"another user cannot reach the programs: {folder} is closed")
        nobody = 65534
        data = bank([b"\x90" * 3000])

        def as_nobody_limited():
            os.setgid(nobody)
            os.setuid(nobody)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))

        for program, name, console in (
                ("pcmextract", extract_name(1), EXTRACT_BANNER + writing(1)),
                ("pcmconvert", CONVERT_OUTPUT, CONVERT_BANNER + WRITING_CONVERT)):
            with self.subTest(program):
                def writable_file_in_a_closed_folder(folder):
                    (folder / name).write_bytes(b"earlier" * 1000)
                    os.chmod(folder / name, 0o666)
                    os.chmod(folder, 0o755)  # the other user may not remove names here

                result = run(program, data, writable_file_in_a_closed_folder,
                             preexec=as_nobody_limited)
                self.assertRun(result, console + write_failed(name), {name: b""}, 1)

    def test_a_full_console_fails_the_run_but_not_the_files(self):
        data = bank(e2e.segments_of_one_sample(3))
        _, extract_files = e2e.expect_extract(data)
        _, convert_files = e2e.expect_convert(data)

        # A closed standard output: e2e_test's Failures, on every system.
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full here")

        def to_full_device():
            os.dup2(os.open("/dev/full", os.O_WRONLY), 1)

        for program, files in (("pcmextract", extract_files), ("pcmconvert", convert_files)):
            with self.subTest(program):
                self.assertRun(run(program, data, preexec=to_full_device), "", files, 1)

    def test_an_output_device_that_fails_every_write_stays(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/full"):
            self.skipTest("needs root and /dev/full, to make a node of the full device")
        data = bank(segments_of_one_sample(3))
        full = os.stat("/dev/full").st_rdev
        for program, name, console, files in (
                ("pcmextract", extract_name(2), EXTRACT_BANNER + writing(1, 2),
                 {extract_name(1): e2e.extracted([127])}),
                ("pcmconvert", CONVERT_OUTPUT, CONVERT_BANNER + WRITING_CONVERT, {})):
            with self.subTest(program):
                def node(folder):
                    os.mknod(folder / name, 0o666 | stat.S_IFCHR, full)

                self.assertRun(run(program, data, node), console + write_failed(name),
                               {**files, name: "device"}, 1)

    def test_a_small_stack_is_enough(self):
        data = bank([b"\x90" * 3000, b"\x01" * 600000])

        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (256 * 1024, 256 * 1024))

        self.assertRun(run("pcmextract", data, preexec=small_stack), *e2e.expect_extract(data))
        self.assertRun(run("pcmconvert", data, preexec=small_stack), *e2e.expect_convert(data))

    def test_output_is_a_pipe(self):
        data = bank([b"\x90\x91", b"\x01\x02\x03", b"\x7f"])
        received, readers = {}, []

        def pipe_named(name):
            def setup(folder):
                os.mkfifo(folder / name)

                def read():
                    with open(folder / name, "rb") as fifo:
                        received[name] = fifo.read()

                readers.append(threading.Thread(target=read, daemon=True))
                readers[-1].start()
            return setup

        def read_by_pipe(name):
            readers.pop().join(timeout=60)
            return received.get(name)

        # A file that is wholly in the buffer goes out with its true sizes.
        _, files = e2e.expect_extract(data)
        name = extract_name(2)
        result = run("pcmextract", data, pipe_named(name))
        self.assertRun(result, e2e.expect_extract(data)[0], {**files, name: "fifo"})
        self.assertEqual(read_by_pipe(name), files[name])
        result = run("pcmconvert", data, pipe_named(CONVERT_OUTPUT))
        self.assertRun(result, e2e.expect_convert(data)[0], {CONVERT_OUTPUT: "fifo"})
        self.assertEqual(read_by_pipe(CONVERT_OUTPUT), e2e.expect_convert(data)[1][CONVERT_OUTPUT])

        # One written in pieces cannot have its header patched, so it keeps
        # the sizes first written.
        large = bank([b"\x90\x91", b"\x01" * 300000, b"\x7f"])
        _, files = e2e.expect_extract(large)
        result = run("pcmextract", large, pipe_named(name))
        self.assertRun(result, EXTRACT_BANNER + writing(1, 2) + FIX_FAILED * 2 + writing(3)
                       + COMPLETE, {**files, name: "fifo"})
        self.assertEqual(read_by_pipe(name), as_written([127] * 300000, 0, 0, b"\0"))

        result = run("pcmconvert", large, pipe_named(CONVERT_OUTPUT))
        self.assertRun(result, CONVERT_BANNER + WRITING_CONVERT + FIX_FAILED * 2 + COMPLETE,
                       {CONVERT_OUTPUT: "fifo"})
        samples = [0x90, 0x91] + [127] * 300000 + [1]
        self.assertEqual(read_by_pipe(CONVERT_OUTPUT), as_written(samples, 84731970, 84731934))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--part", default="1/1", help="K/N: the Kth of N parts of a long sweep")
    programs.main(parser, before_tests=lambda args: set_part(args.part))


def set_part(text):
    global PART
    part, parts = (int(n) for n in text.split("/"))
    PART = (part, parts)


PART = (1, 1)

if __name__ == "__main__":
    main()

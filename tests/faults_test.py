#!/usr/bin/env python3
"""Fault tests of pcmextract and pcmconvert.

FaultSweep fails, in turn, the N-th write, writev, pwrite, lseek, ftruncate
and close on one output file (with ENOSPC and with EIO), where no file of the
name was before and over a longer earlier one, and the N-th read of the input
(with EIO), for N = 1, 2, ... until a run no longer meets the fault, using
strace's fault injection. Every run must either succeed exactly as an unfaulted run
does, or fail with its failure line, leaving no incomplete file and every file
finished before it intact.

Environments runs the programs where the system itself fails them: a tiny
tmpfs that fills up mid-file, per-file size limits, and an output that is a
pipe.

    faults_test.py --bin DIR [TestClass ...]
"""

import itertools
import math
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import e2e_test as e2e  # noqa: E402
from e2e_test import (COMPLETE, CONVERT_BANNER, CONVERT_OUTPUT, EXTRACT_BANNER, INPUT,  # noqa: E402
                      bank, extract_name, run, writing)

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
SWEEP_BANK = bank([b"\x90" * 3000, b"\x11" * 600000, b"\x22" * 10, b"", b"\x33" * 7],
                  leading=b"\x44" * 100)


class StraceTest(e2e.ProgramTest):
    """Runs under strace, which injects the faults."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("strace"):
            raise unittest.SkipTest("strace is not installed, so no fault can be injected"
                                    " (apt-get install strace)")

    def faulted_run(self, program, target, syscall, nth, error=None, before=b"", signal=None):
        """A run whose nth syscall on target fails with error (or, given
        signal, meets that signal), target holding before. Returns the run
        and whether the fault was met."""
        fault = f"signal={signal}" if signal else f"error={error}"
        with tempfile.TemporaryDirectory() as logs:
            log = os.path.join(logs, "strace.log")

            def make_target(folder):
                # strace resolves the path before the run, so it must exist.
                if target != INPUT:
                    (folder / target).write_bytes(before)

            result = run(program, SWEEP_BANK, make_target,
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


class FaultSweep(StraceTest):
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

    def test_input_read_faults(self):
        for program in ("pcmextract", "pcmconvert"):
            with self.subTest(program):
                self.sweep(program, INPUT, ("read",), ("EIO",), "Could not read SNDBANK1.DAT\n")


class SignalSweep(StraceTest):
    """A stop signal at each system call on an output and at each read of
    the input: the run ends by that signal (or, when its work was done, as it
    would have), every WAV left is what an uninterrupted run writes, and the
    console holds the line that announced each of them."""

    SIGNALS = ("SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE")
    totals = {"signals": 0, "ended by them": 0, "done first": 0}

    @classmethod
    def tearDownClass(cls):
        print("\nsignal sweep: %(signals)d signals delivered: %(ended by them)d runs ended by"
              " them, %(done first)d had done their work" % cls.totals, file=sys.stderr)

    def signal_sweep(self, program, target, syscalls, before=b""):
        for name in self.SIGNALS:
            cases = [({"syscall": syscall, "signal": name}, syscall,
                      {"before": before, "signal": name}) for syscall in syscalls]
            number = getattr(signal, name)
            self.sweep_each_call(program, target, cases,
                                 lambda result, clean: self.check_interrupted(result, clean, number))

    def check_interrupted(self, result, clean, number):
        self.totals["signals"] += 1
        if result.status == 0:
            self.totals["done first"] += 1
            self.assertRun(result, clean.console, clean.files)
            return
        self.totals["ended by them"] += 1
        self.assertEqual(result.status, -number, result.console)
        # What was printed is what a clean run prints, up to where it stopped.
        self.assertEqual(result.console, clean.console[:len(result.console)])
        self.assertNotIn(COMPLETE, result.console)
        for name, contents in result.files.items():
            self.assertEqual(contents, clean.files.get(name), f"{name} left incomplete")
            self.assertIn("Writing to %s\n" % name, result.console)

    def test_extract_output_calls(self):
        self.signal_sweep("pcmextract", extract_name(2), OUTPUT_SIGNAL_CALLS,
                          BEFORE["a longer file"])

    def test_convert_output_calls(self):
        self.signal_sweep("pcmconvert", CONVERT_OUTPUT, OUTPUT_SIGNAL_CALLS,
                          BEFORE["a longer file"])

    def test_input_reads(self):
        for program in ("pcmextract", "pcmconvert"):
            with self.subTest(program):
                self.signal_sweep(program, INPUT, ("read",))


class Environments(e2e.ProgramTest):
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
        for folder in [e2e.BIN_DIR, *e2e.BIN_DIR.parents]:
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

    def test_a_lost_console_fails_the_run_but_not_the_files(self):
        data = bank(e2e.segments_of_one_sample(3))
        _, extract_files = e2e.expect_extract(data)
        _, convert_files = e2e.expect_convert(data)

        def close_standard_output():
            os.close(1)

        def to_full_device():
            os.dup2(os.open("/dev/full", os.O_WRONLY), 1)

        for what, preexec in (("standard output closed", close_standard_output),
                              ("standard output a full device", to_full_device)):
            if "full" in what and not os.path.exists("/dev/full"):
                continue
            for program, files in (("pcmextract", extract_files),
                                   ("pcmconvert", convert_files)):
                with self.subTest(what=what, program=program):
                    self.assertRun(run(program, data, preexec=preexec), "", files, 1)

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

        # The header cannot be patched, so it keeps the sizes first written.
        name = extract_name(2)
        _, files = e2e.expect_extract(data)
        result = run("pcmextract", data, pipe_named(name))
        self.assertRun(result, EXTRACT_BANNER + writing(1, 2) + FIX_FAILED * 2 + writing(3)
                       + COMPLETE, {**files, name: "fifo"})
        self.assertEqual(read_by_pipe(name), e2e.wav([127, 126, 125], 0, 0, b"\0"))

        result = run("pcmconvert", data, pipe_named(CONVERT_OUTPUT))
        self.assertRun(result, CONVERT_BANNER + WRITING_CONVERT + FIX_FAILED * 2 + COMPLETE,
                       {CONVERT_OUTPUT: "fifo"})
        samples = [0x90, 0x91, 127, 126, 125, 1]
        self.assertEqual(read_by_pipe(CONVERT_OUTPUT), e2e.wav(samples, 84731970, 84731934))


if __name__ == "__main__":
    e2e.main()

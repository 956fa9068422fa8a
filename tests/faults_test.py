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

# What an output's name holds before the run: an empty file (strace needs the
# path to exist), or an earlier file longer than any output, which is cut.
BEFORE = {"nothing": b"", "a longer file": b"stale" * 150000}


def write_failed(name):
    return "Could not write to %s\n" % name


# File 2 spans several 256 KiB writes; the others are small.
SWEEP_BANK = bank([b"\x90" * 3000, b"\x11" * 600000, b"\x22" * 10, b"", b"\x33" * 7],
                  leading=b"\x44" * 100)


class FaultSweep(e2e.ProgramTest):
    totals = {"injected": 0, "failed cleanly": 0, "ran through": 0}

    @classmethod
    def setUpClass(cls):
        if not shutil.which("strace"):
            raise unittest.SkipTest("strace is not installed, so no fault can be injected"
                                    " (apt-get install strace)")

    @classmethod
    def tearDownClass(cls):
        print("\nfault sweep: %(injected)d faults injected: %(failed cleanly)d runs failed"
              " cleanly, %(ran through)d ran through unharmed" % cls.totals, file=sys.stderr)

    def faulted_run(self, program, target, syscall, error, nth, before=b""):
        """A run whose nth syscall on target fails with error, target holding
        before. Returns the run and whether the fault was met."""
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
                                 "-e", f"inject={syscall}:error={error}:when={nth}",
                                 "-P", target])
            with open(log) as trace:
                met = "(INJECTED)" in trace.read()
        result.console = "".join(line + "\n" for line in result.console.splitlines()
                                 if not line.startswith("[stderr] strace: Requested path"))
        return result, met

    def sweep(self, program, target, syscalls, errors, failure_line, befores=("nothing",)):
        clean = run(program, SWEEP_BANK)
        self.assertEqual(clean.status, 0)
        for syscall, error, before in itertools.product(syscalls, errors, befores):
            nth = 1
            while True:
                with self.subTest(syscall=syscall, error=error, before=before, nth=nth):
                    result, met = self.faulted_run(program, target, syscall, error, nth,
                                                   BEFORE[before])
                    if not met:
                        self.assertRun(result, clean.console, clean.files)
                        break
                    self.totals["injected"] += 1
                    self.check_faulted(result, clean, failure_line)
                nth += 1
                self.assertLess(nth, 1000, "the fault never stops being met")

    def check_faulted(self, result, clean, failure_line):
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

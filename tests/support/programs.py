"""The built programs, as the suites run them: where they are, what runs
them (Wine for a Windows build), and how a suite's tests are run and report
to CTest.

A suite's main calls configure() with its command line; every helper here
reads the configuration when it is called."""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import unittest

BIN_DIR = pathlib.Path(".")
RUNNER = []           # a program that runs the binaries, such as wine
EXE_SUFFIX = ""
REFERENCE_BIN = None  # a native build whose programs a Windows build must agree with


def add_arguments(parser):
    parser.add_argument("--bin", required=True, help="folder of the built programs")
    parser.add_argument("--runner", default="", help="program that runs them, such as wine")
    parser.add_argument("--exe-suffix", default="")
    parser.add_argument("--reference-bin", help="a native build's programs, to compare with")


def configure(args):
    """Takes the programs' place from parsed arguments (add_arguments)."""
    global BIN_DIR, RUNNER, EXE_SUFFIX, REFERENCE_BIN
    BIN_DIR = pathlib.Path(args.bin).resolve()
    RUNNER = [args.runner] if args.runner else []
    EXE_SUFFIX = args.exe_suffix
    REFERENCE_BIN = pathlib.Path(args.reference_bin).resolve() if args.reference_bin else None


def exe(program):
    """The command that runs a program: its runner, then its file."""
    return RUNNER + [str(BIN_DIR / (program + EXE_SUFFIX))]


def captured(command, **options):
    """Runs command with its output captured; returns the CompletedProcess,
    output as bytes. Under a runner (Wine) into files, not pipes, so that a
    process that outlives the program and inherits them cannot hold the run
    up: Wine may start its services from any program it runs, and they keep
    what that program had open. Elsewhere through pipes, which limits on the
    size of files (ulimit -f) leave alone."""
    if not RUNNER:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300, **options)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=300, **options)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, done.returncode, out.read(), err.read())


def text(output):
    """A program's output as text, with a Windows program's line ends as
    Linux's."""
    return output.decode().replace("\r\n", "\n")


def run_program(program, arguments, folder):
    """Runs a program with arguments in folder: its status, standard output
    and standard error."""
    done = captured(exe(program) + list(arguments), cwd=folder)
    return done.returncode, text(done.stdout), text(done.stderr)


def run_bank(arguments, folder):
    return run_program("pcmbank", arguments, folder)


def main(parser=None, before_tests=None):
    """A suite's main: its arguments (parser may add its own, which
    before_tests(args) takes) and its tests, run as run_tests says."""
    parser = parser or argparse.ArgumentParser()
    add_arguments(parser)
    args, rest = parser.parse_known_args()
    configure(args)
    if before_tests:
        before_tests(args)
    run_tests(rest)


def run_tests(names):
    """Runs the named tests of __main__ (all where none is named) and exits:
    1 when one failed, 77 (CTest's skip) when all were skipped, else 0.
    --without NAME,... leaves out the named tests of a group, which run as
    entries of their own."""
    without = set()
    if "--without" in names:
        at = names.index("--without")
        without = set(names[at + 1].split(","))
        names = names[:at] + names[at + 2:]
    if without:
        loaded = unittest.defaultTestLoader.loadTestsFromNames(names, sys.modules["__main__"])

        def kept(suite):
            for test in suite:
                if isinstance(test, unittest.TestSuite):
                    yield from kept(test)
                elif test.id().rsplit(".", 1)[-1] not in without:
                    yield test
        result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(kept(loaded)))
    else:
        result = unittest.main(argv=[sys.argv[0]] + names, exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    # A class skipped as a whole runs no test but counts a skip.
    if result.skipped and len(result.skipped) >= result.testsRun:
        sys.exit(77)

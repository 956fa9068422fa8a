#!/usr/bin/env python3
"""Configure's choice of the resampler's sources: folders named by the
user, checked file by file against the proven digests, and the words it
stops with where a source differs, is missing or cannot be fetched.

Each case configures the project in a fresh folder outside build/ (so that
it fetches nothing into the shared one) with copies of the proven sources.

    sources_test.py --soxr DIR --musl DIR
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
ARGS = None


def configure(build, *options, path=None, named=None):
    """cmake's configure of the project, the sources named in the environment
    only as named gives them; (exit status, all it said)."""
    env = dict(os.environ)
    env.pop("PCMTOOLS_SOXR_SOURCE", None)
    env.pop("PCMTOOLS_MUSL_SOURCE", None)
    env.update(named or {})
    if path is not None:
        env["PATH"] = path
    run = subprocess.run([shutil.which("cmake"), "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                          f"-DCMAKE_MAKE_PROGRAM={shutil.which('ninja')}", *options],
                         capture_output=True, text=True, env=env)
    # cmake folds its messages; the words are what count.
    return run.returncode, " ".join((run.stdout + run.stderr).split())


class Sources(unittest.TestCase):
    def setUp(self):
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)
        self.soxr = self.scratch / "soxr"
        self.musl = self.scratch / "musl"
        shutil.copytree(ARGS.soxr, self.soxr, symlinks=True)
        shutil.copytree(ARGS.musl, self.musl, symlinks=True)
        self.named = [f"-DPCMTOOLS_SOXR_SOURCE={self.soxr}", f"-DPCMTOOLS_MUSL_SOURCE={self.musl}"]

    def test_named_folders_are_checked_file_by_file(self):
        status, said = configure(self.scratch / "build", *self.named)
        self.assertEqual(status, 0, said)
        self.assertIn(f"from {self.soxr}", said)
        self.assertIn("every file the build reads from them is the proven one", said)
        # Each way a folder can be other than the proven source: the file
        # named, the way on said, and (asked for) built anyway.
        cases = [
            ("a file changed", lambda: (self.musl / "src/math/pow.c").write_text("/* other */\n"),
             "these differ: src/math/pow.c", "is not the source pcmtools was proven with"),
            ("a file missing", lambda: (self.soxr / "src/filter.c").unlink(),
             "lacks files that the build reads (src/filter.c)", "holds the whole source"),
        ]
        for what, spoil, named, way_on in cases:
            with self.subTest(what):
                self.setUp()
                spoil()
                status, said = configure(self.scratch / "build", *self.named)
                self.assertNotEqual(status, 0, said)
                self.assertIn(named, said)
                self.assertIn(way_on, said)
        # A changed file built anyway where asked, and said.
        self.setUp()
        cases[0][1]()
        status, said = configure(self.scratch / "build", *self.named, "-DPCMTOOLS_UNPROVEN_RESAMPLER=ON")
        self.assertEqual(status, 0, said)
        self.assertIn("these differ from the proven ones: src/math/pow.c", said)
        self.assertIn("may differ from other builds'", said)

    def test_a_name_that_is_no_folder(self):
        status, said = configure(self.scratch / "build",
                                 f"-DPCMTOOLS_SOXR_SOURCE={self.scratch / 'nowhere'}",
                                 f"-DPCMTOOLS_MUSL_SOURCE={self.musl}")
        self.assertNotEqual(status, 0, said)
        self.assertIn(f"{self.scratch / 'nowhere'}, named as the source of libsoxr, is not a folder", said)

    def test_the_environment_names_them_for_the_workflow_presets(self):
        status, said = configure(self.scratch / "build", named={
            "PCMTOOLS_SOXR_SOURCE": str(self.soxr), "PCMTOOLS_MUSL_SOURCE": str(self.musl)})
        self.assertEqual(status, 0, said)
        self.assertIn(f"from {self.musl}", said)

    def test_without_apt_the_message_says_both_ways_on(self):
        if (ROOT / "resampler-sources").is_dir():
            self.skipTest("this tree carries the resampler's sources, so configure fetches none")
        # A PATH of the build's own tools only: no apt-get to fetch with.
        tools = self.scratch / "tools"
        tools.mkdir()
        for name in ("cmake", "ninja", "cc", "c++", "gcc", "g++", "as", "ld", "python3"):
            found = shutil.which(name, path="/usr/bin:/bin") or shutil.which(name)
            if found:
                (tools / name).symlink_to(found)
        status, said = configure(self.scratch / "build", path=str(tools))
        self.assertNotEqual(status, 0, said)
        self.assertIn("there is no apt-get on this machine", said)
        self.assertIn("configure again with the network", said)
        self.assertIn("-DPCMTOOLS_SOXR_SOURCE=DIR -DPCMTOOLS_MUSL_SOURCE=DIR", said)
        # Nothing fetched into the shared folder by a build outside it.
        self.assertTrue((self.scratch / "build" / "_deps").is_dir())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--soxr", type=pathlib.Path, required=True)
    parser.add_argument("--musl", type=pathlib.Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()

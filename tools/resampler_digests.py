#!/usr/bin/env python3
"""Writes cmake/soxr/libsoxr.sha256 and cmake/soxr/musl.sha256: a digest of
every file the compiler read from the two resampler sources, as the build
folders' own dependency records (ninja -t deps) list them, so that configure
can tell a source that would build other bytes.

    tools/resampler_digests.py build/test build/windows build/web

Each folder must have been built; their lists are joined, since the
targets may read different headers. Run it only with sources whose
programs were proven to write the expected bytes."""

import hashlib
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main():
    builds = [pathlib.Path(arg) for arg in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    read = {"libsoxr": set(), "musl": set()}
    for build in builds:
        cache = (build / "CMakeCache.txt").read_text()
        found = re.search(r"^PCMTOOLS_RESAMPLER_SOURCES:INTERNAL=(.*)$", cache, re.M)
        these = [pathlib.Path(path) for path in found.group(1).split(";")]
        listed = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True,
                                capture_output=True, text=True).stdout
        # An object's line, then one indented line for each file it read.
        for line in listed.splitlines():
            if not line.startswith(" "):
                continue
            path = pathlib.Path(line.strip()).resolve()
            for package, folder in zip(("libsoxr", "musl"), these):
                if folder.resolve() in path.parents:
                    read[package].add((folder.resolve(), path.relative_to(folder.resolve())))
    for package, files in read.items():
        if not files:
            sys.exit(f"no build read a file of {package}")
        unique = sorted({f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}"
                         for folder, name in files}, key=lambda line: line[66:])
        names = [line[66:] for line in unique]
        if len(names) != len(set(names)):
            sys.exit(f"the builds read different copies of a file of {package}")
        out = ROOT / "cmake" / "soxr" / f"{package}.sha256"
        out.write_text("".join(line + "\n" for line in unique))
        print(f"{out.relative_to(ROOT)}: {len(unique)} files")


if __name__ == "__main__":
    main()

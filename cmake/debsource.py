#!/usr/bin/env python3
"""Fetches a Debian source package into a folder, as a user who need not be
root and without touching the system's apt state: the version the archive
of the machine's release carries, or the one asked for.

The machine's own apt sources (their URIs, suites, components and keyrings)
give deb-src entries that go into an apt state of the build's own, under
the folder; the ordinary apt-get then updates that state and fetches the
source there, checking the archive's signatures as it always does.

    debsource.py --package musl --into build/_deps

Unpacks the source as FOLDER/PACKAGE (the downloaded files beside it, in
FOLDER/PACKAGE.download) and prints its Debian version; on failure, says
why on standard error and exits 1."""

import argparse
import glob
import os
import pathlib
import re
import shutil
import subprocess
import sys


def apt_paths():
    """Where this machine's apt keeps its source lists."""
    try:
        shown = subprocess.run(
            ["apt-config", "shell", "LIST", "Dir::Etc::sourcelist/f",
             "PARTS", "Dir::Etc::sourceparts/d"],
            capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return "/etc/apt/sources.list", "/etc/apt/sources.list.d"
    found = dict(re.findall(r"^(LIST|PARTS)='([^']*)'", shown, re.M))
    return (found.get("LIST", "/etc/apt/sources.list"),
            found.get("PARTS", "/etc/apt/sources.list.d"))


def one_line_entries(text):
    """deb-src lines for the deb lines of a sources.list file."""
    out = []
    for line in text.splitlines():
        line = line.split("#", 1)[0].strip()
        if line.startswith("deb ") or line.startswith("deb\t"):
            out.append("deb-src" + line[3:])
    return out


def deb822_entries(text):
    """deb-src paragraphs for the enabled deb paragraphs of a .sources
    file; every field but the types and architectures kept, a multi-line
    one (a key given inline) included."""
    out = []
    for paragraph in re.split(r"\n[ \t]*\n", text):
        fields = []  # (name, [lines])
        for line in paragraph.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and fields:
                fields[-1][1].append(line)
            elif ":" in line:
                fields.append((line.split(":", 1)[0].strip(), [line]))
        values = {name.lower(): lines[0].split(":", 1)[1].strip() for name, lines in fields}
        if "deb" not in values.get("types", "").split():
            continue
        if values.get("enabled", "yes").lower() == "no" or "uris" not in values:
            continue
        kept = ["Types: deb-src"]
        for name, lines in fields:
            if name.lower() not in ("types", "architectures"):
                kept.extend(lines)
        out.append("\n".join(kept))
    return out


def source_entries():
    """The machine's deb entries as deb-src ones: (one-line, deb822)."""
    listed, parts = apt_paths()
    lines, paragraphs = [], []
    for path in [listed] + sorted(glob.glob(os.path.join(parts, "*.list"))):
        try:
            lines += one_line_entries(pathlib.Path(path).read_text(errors="replace"))
        except OSError:
            pass
    for path in sorted(glob.glob(os.path.join(parts, "*.sources"))):
        try:
            paragraphs += deb822_entries(pathlib.Path(path).read_text(errors="replace"))
        except OSError:
            pass
    return lines, paragraphs


def failure(package, updated, fetched):
    """Why a fetch failed, in a user's terms, with apt's own words."""
    unreachable = re.findall(r"^W: Failed to fetch (\S+)\s+(.*)$", updated, re.M)
    said = (updated + fetched).strip()
    if unreachable and "deb-src" in fetched:
        address, why = unreachable[0]
        return (f"the archive could not be reached, so no source could be fetched (apt-get "
                f"update: {why.strip()}, for {address}); this needs the network")
    if "Unable to find a source package" in fetched:
        return f"the archive that this machine's apt sources name has no source package {package}"
    return "apt-get source failed:\n" + said


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--package", required=True)
    parser.add_argument("--version", help="a Debian version, 1.2.3-1; the archive's newest without it")
    parser.add_argument("--into", required=True, type=pathlib.Path)
    args = parser.parse_args()

    def fail(why):
        print(why, file=sys.stderr)
        sys.exit(1)

    if shutil.which("apt-get") is None:
        fail("there is no apt-get on this machine")
    if shutil.which("dpkg-source") is None:
        fail("there is no dpkg-source (package dpkg-dev), which unpacks the source")
    lines, paragraphs = source_entries()
    if not lines and not paragraphs:
        fail("this machine's apt sources name no deb entry to take the archive from")

    into = args.into.resolve()
    state = into / "apt"
    shutil.rmtree(state, ignore_errors=True)
    for folder in ("sources", "lists/partial", "cache/archives/partial"):
        (state / folder).mkdir(parents=True, exist_ok=True)
    if lines:
        (state / "sources" / "machine.list").write_text("\n".join(lines) + "\n")
    if paragraphs:
        (state / "sources" / "machine.sources").write_text("\n\n".join(paragraphs) + "\n")
    options = ["-o", "Dir::Etc::SourceList=/dev/null",
               "-o", f"Dir::Etc::SourceParts={state / 'sources'}",
               "-o", f"Dir::State::Lists={state / 'lists'}",
               "-o", f"Dir::Cache={state / 'cache'}"]
    if os.geteuid() == 0:
        # As root apt would download as its own user, who may not write here.
        options += ["-o", "APT::Sandbox::User=root"]
    environment = dict(os.environ, LC_ALL="C")
    # One entry that serves no sources (a vendor's archive) fails the update
    # but not the fetch from the others; its words are kept for a failure.
    updated = subprocess.run(["apt-get", *options, "-qq", "update"], capture_output=True,
                             text=True, env=environment)
    # A folder of its own for each fetch, so that an earlier fetch's tree is
    # never taken for this one's.
    download = into / f"{args.package}.download"
    shutil.rmtree(download, ignore_errors=True)
    download.mkdir()
    wanted = args.package + (f"={args.version}" if args.version else "")
    fetched = subprocess.run(
        ["apt-get", *options, "-qq", "source", "--only-source", wanted],
        cwd=download, capture_output=True, text=True, env=environment)
    described = sorted(download.glob("*.dsc"))
    unpacked = [path for path in download.iterdir() if path.is_dir()]
    if fetched.returncode != 0 or len(described) != 1 or len(unpacked) != 1:
        fail(failure(args.package, updated.stderr, fetched.stderr))
    version = described[0].stem.split("_", 1)[1]
    target = into / args.package
    shutil.rmtree(target, ignore_errors=True)
    unpacked[0].rename(target)
    print(version)

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the command examples of the documents as a reader types them, in
order, each document's in one shell, and fails on any command that fails
or prints other than the document shows (a line "…" or "..." stands for
any lines).

Markdown: the ```console blocks, run from the clone's folder. Manual
pages: the .EX blocks, run from a scratch folder that holds my-sounds/ with
the demo's bank in it, the programs on the PATH.

    examples.py --bin build/release/bin --demo build/release/demo/SNDBANK1.DAT FILE...
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

MARK = "\x1e"


def examples(path):
    """The document's commands, each with the lines it is shown to print."""
    text = path.read_text(encoding="utf-8")
    if path.suffix == ".md":
        blocks = re.findall(r"^```console\n(.*?)^```", text, re.M | re.S)
    else:
        blocks = re.findall(r"^\.EX\n(.*?)^\.EE", text, re.M | re.S)
        blocks = [re.sub(r"\\&", "", b.replace("\\-", "-").replace("\\e", "\\")) for b in blocks]
    commands = []
    for block in blocks:
        # A block of no command (a Windows console's, say) shows nothing to run.
        current = None
        for line in block.splitlines():
            if line.startswith("$ "):
                current = (line[2:], [])
                commands.append(current)
            elif current is not None:
                current[1].append(line)
    return commands


def shows(expected, printed):
    """Whether printed lines are what the document shows, "…" for any."""
    parts, part = [], []
    for line in expected:
        if line.strip() in ("…", "..."):
            parts.append(part)
            part = []
        else:
            part.append(line)
    parts.append(part)
    if len(parts) == 1:
        return printed == expected
    if printed[:len(parts[0])] != parts[0] or (parts[-1] and printed[-len(parts[-1]):] != parts[-1]):
        return False
    at = len(parts[0])
    for middle in parts[1:-1]:
        while at <= len(printed) - len(middle) and printed[at:at + len(middle)] != middle:
            at += 1
        if at > len(printed) - len(middle):
            return False
        at += len(middle)
    return len(printed) - at >= len(parts[-1])


def run(path, commands, folder, environment):
    script = ["exec 2>&1"]
    for number, (command, _) in enumerate(commands):
        script.append(f"printf '\\n{MARK}%d\\n' {number}")
        script.append(command)
        script.append(f"s=$?; if [ $s != 0 ]; then printf '\\n{MARK}failed %d\\n' $s; exit 1; fi")
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=folder, env=environment,
                          stdout=subprocess.PIPE, text=True, errors="replace")
    sections = done.stdout.split(f"\n{MARK}")[1:]
    failed = 0
    for at, section in enumerate(sections):
        head, _, body = section.partition("\n")
        if head.startswith("failed"):
            number = int(sections[at - 1].partition("\n")[0])
            print(f"{path}: $ {commands[number][0]}\n  {head}", file=sys.stderr)
            return failed + 1
        command, expected = commands[int(head)]
        printed = body.rstrip("\n").split("\n") if body.strip("\n") else []
        if not shows(expected, printed):
            failed += 1
            print(f"{path}: $ {command}\n  shown:\n" + "".join(f"    {line}\n" for line in expected)
                  + "  printed:\n" + "".join(f"    {line}\n" for line in printed), file=sys.stderr)
    if done.returncode != 0:
        failed += 1
        print(f"{path}: the shell ended with {done.returncode}", file=sys.stderr)
    return failed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--demo", required=True, help="the demo's SNDBANK1.DAT")
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    args = parser.parse_args()
    failed = counted = 0
    for path in args.files:
        commands = examples(path)
        counted += len(commands)
        if not commands:
            continue
        environment = dict(os.environ, LC_ALL="C.UTF-8")
        if path.suffix == ".md":
            failed += run(path, commands, pathlib.Path.cwd(), environment)
            continue
        with tempfile.TemporaryDirectory() as scratch:
            (pathlib.Path(scratch) / "my-sounds").mkdir()
            shutil.copy(args.demo, pathlib.Path(scratch) / "my-sounds" / "SNDBANK1.DAT")
            environment["PATH"] = str(pathlib.Path(args.bin).resolve()) + os.pathsep + environment["PATH"]
            failed += run(path, commands, scratch, environment)
    print(f"{len(args.files)} documents, {counted} example commands: "
          + (f"{failed} did not work as shown" if failed else "each worked as shown"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

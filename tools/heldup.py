"""Telling that a process is held up in a blocking call, for the tests and
the benchmark that stop such a run."""

import os
import time


def wait_until_held_up(process, program, timeout=10):
    """Waits until process runs program and sleeps in a blocking call. A
    signal sent sooner could meet the child before it has become the program
    (still this Python, whose SIGINT handler would take it), or a run that has
    not reached its blocking call yet."""
    program = os.path.realpath(program)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            exe = os.readlink(f"/proc/{process.pid}/exe")
            with open(f"/proc/{process.pid}/stat") as status:
                state = status.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{process.pid}/wchan") as channel:
                waiting = channel.read().strip() not in ("", "0")
        except OSError:
            exe, state, waiting = "", "", False
        if exe == program and state == "S" and waiting:
            time.sleep(0.05)  # and still there a moment later
            if process.poll() is None:
                return True
        time.sleep(0.01)
    return False

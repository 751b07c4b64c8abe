"""What the package checks share: the step lines and the one result line,
logged commands, the loopback server of a changed table, and the picture
comparisons.

    def check(...):
        step("something")                   # == [12s] something
        raise CheckFailed("what went wrong")

    sys.exit(run(check, ...))               # FAILED: what went wrong, status 1
"""

import contextlib
import os
import re
import signal
import subprocess
import sys
import time

from settings import setting
from xsession import XSessionError

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = setting("PALETTE_TABLE_NAME")
BUNDLED_TABLE = os.path.join(ROOT, "data", TABLE)
# Where on its host the program looks for the table.
SERVER_PATH = os.path.dirname(setting("PALETTE_TABLE_SERVER_PATH")).lstrip("/")
# The first band's first pixel, which every picture of the bundled table
# starts with.
FIRST_BAND = bytes([0, 25, 230])
STARTED = time.monotonic()


class CheckFailed(Exception):
    pass


def step(text):
    print(f"== [{int(time.monotonic() - STARTED)}s] {text}", flush=True)


def _interrupted(number, frame):
    sys.exit(128 + number)


def run(check, *arguments):
    """Runs the check: a failure ends it with one line FAILED: ... and status
    1. TERM and HUP end it as Ctrl-C does, through every clean-up."""
    signal.signal(signal.SIGTERM, _interrupted)
    signal.signal(signal.SIGHUP, _interrupted)
    try:
        check(*arguments)
    except (CheckFailed, XSessionError) as failure:
        print(f"FAILED: {failure}", flush=True)
        return 1
    return 0


def usage(text):
    print(f"usage: {sys.argv[0]} {text}", file=sys.stderr)
    return 2


def run_logged(command, log, **kwargs):
    """Runs the command with its output in the log; on failure, shows the
    log's end."""
    with open(log, "ab") as out:
        done = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, **kwargs)
    if done.returncode != 0:
        with open(log, "rb") as f:
            tail = f.read().decode(errors="replace").splitlines()[-20:]
        raise CheckFailed(f"{' '.join(command[:4])}... failed:\n" + "\n".join(tail))


def swapped_table(folder):
    """Writes the bundled table with X and Z swapped, so that a table that
    arrived shows all over bands 3 and 4, where the program looks for it on
    a server serving the folder; returns the file's path."""
    served_dir = os.path.join(folder, SERVER_PATH)
    os.makedirs(served_dir, exist_ok=True)
    with open(BUNDLED_TABLE, "rb") as f:
        lines = f.read().split(b"\n")
    out = []
    for number, line in enumerate(lines):
        words = line.rstrip(b"\r").split()
        if number >= 3 and len(words) == 4:
            line = b"\t".join([words[0], words[3], words[2], words[1]]) + b"\r"
        out.append(line)
    served = os.path.join(served_dir, TABLE)
    with open(served, "wb") as f:
        f.write(b"\n".join(out))
    return served


@contextlib.contextmanager
def table_server(folder):
    """Python's http.server on a free loopback port, serving the folder;
    yields (port, number of GET requests so far)."""
    log_path = os.path.join(folder, "..", "http.log")
    with open(log_path, "wb") as log:
        server = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind",
                                   "127.0.0.1", "--directory", folder], stdout=log, stderr=log)
    try:
        port = None
        for _ in range(100):
            with open(log_path) as f:
                found = re.search(r" port (\d+)", f.read())
            if found:
                port = found.group(1)
                break
            time.sleep(0.1)
        if not port:
            raise CheckFailed("the loopback server did not start")

        def requests():
            with open(log_path) as f:
                return f.read().count("GET /")
        yield port, requests
    finally:
        server.terminate()
        server.wait(10)


def first_band(picture, what):
    """The picture, drawn from the bundled table, starts with the first
    band's colour."""
    if picture[:3] != FIRST_BAND:
        raise CheckFailed(f"{what}'s picture starts with {list(picture[:3])}, "
                          f"not the first band's {list(FIRST_BAND)}")


def same_picture(picture, expected, what, whose):
    """The two pictures (or any two images) are the same, byte for byte;
    otherwise the failure says in how many bytes they differ:
    same_picture(a, b, "the installed program's picture", "the built one's")."""
    if picture != expected:
        differ = sum(a != b for a, b in zip(picture, expected)) + abs(len(picture) - len(expected))
        raise CheckFailed(f"{what} differs from {whose} in {differ} bytes")

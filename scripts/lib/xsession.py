"""A virtual X session for the scripts that show the program to a person's
eyes: Xvfb on a display of its own, xdotool for windows and clicks,
ImageMagick's import for captures.

    with XSession() as x:
        with x.program(["build/palettes"]) as window:
            picture = x.draw(window)          # "Start" clicked, run awaited
        with x.program(command, exit_within=20) as window:
            ...                               # then "exit" clicked, its end awaited

Every wait has a limit and fails with a message; whatever was started is
ended on every way out.
"""

import contextlib
import os
import subprocess
import tempfile
import time

from settings import setting

WINDOW_NAME = "^PaletteForm$"
# The "Start" and "exit" buttons' centres and the image's place in the
# window.
START_BUTTON = (37, 20)
EXIT_BUTTON = (111, 20)
IMAGE_TOP = 39
IMAGE_SIZE = (int(setting("PALETTE_IMAGE_WIDTH")), int(setting("PALETTE_IMAGE_HEIGHT")))


class XSessionError(RuntimeError):
    pass


def end_process(process, grace=5):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class XSession:
    """Xvfb on a free display; DISPLAY is set for this process and its
    children while the session lasts."""

    def __init__(self, screen="1024x400x24"):
        self.screen = screen
        self.display = None
        self._xvfb = None
        self._log = None
        self._old_display = None

    def __enter__(self):
        self._log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        # -noreset: the server stays as programs come and go.
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=self._log, stderr=self._log)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb") as pipe:
            os.set_blocking(pipe.fileno(), False)
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read()
                if chunk:
                    number += chunk
                elif self._xvfb.poll() is not None:
                    break
                else:
                    time.sleep(0.05)
        if not number.strip().isdigit():
            self._log.seek(0)
            self.__exit__(None, None, None)
            raise XSessionError("Xvfb did not start: " + self._log.read().decode(errors="replace"))
        self.display = ":" + number.strip().decode()
        self._old_display = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = self.display
        return self

    def __exit__(self, *exc):
        if self._xvfb is not None:
            end_process(self._xvfb)
            self._xvfb = None
        if self.display is not None:
            if self._old_display is None:
                os.environ.pop("DISPLAY", None)
            else:
                os.environ["DISPLAY"] = self._old_display
        return False

    @property
    def socket_dir(self):
        """The folder holding the server's socket, for a chroot to bind."""
        return "/tmp/.X11-unix"

    def find_window(self, pattern=WINDOW_NAME, timeout=60, process=None):
        """The first visible window whose name matches, waiting for it (and
        giving up as soon as the process that should show it has ended)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process is not None and process.poll() is not None:
                raise XSessionError(f"{process.args[0]} ended with {process.returncode} "
                                    "before its window showed")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                                   capture_output=True, text=True, timeout=10)
            if found.returncode == 0 and found.stdout.split():
                return found.stdout.split()[0]
            time.sleep(0.2)
        raise XSessionError(f"no visible window named {pattern} within {timeout} s")

    def geometry(self, window):
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                             capture_output=True, text=True, timeout=10, check=True).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, window, x, y):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"],
                       timeout=10, check=True)

    def capture(self, x, y, width, height, fmt="rgb"):
        """The screen's pixels in the rectangle: raw RGB bytes by default, or
        an image file's bytes for another ImageMagick format such as png."""
        return subprocess.run(
            ["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
             "-depth", "8", f"{fmt}:-"], capture_output=True, timeout=30, check=True).stdout

    @contextlib.contextmanager
    def program(self, command, env=None, timeout=60, pattern=WINDOW_NAME, cwd=None, output=None,
                exit_within=None):
        """Starts the command on this display (in the folder cwd, its output
        to the open file output), yields its window once shown, and ends it
        after. With exit_within, the body's normal end clicks "exit", which
        must end it within that many seconds; any other way out ends it with
        a signal."""
        env = dict(os.environ if env is None else env, DISPLAY=self.display)
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=output)
        try:
            window = self.find_window(pattern, timeout, process)
            yield window
            if exit_within is not None:
                self.exit(window, process, exit_within)
        finally:
            end_process(process)

    def exit(self, window, process, timeout=20):
        """Clicks "exit" and waits for the process to end."""
        self.click(window, *EXIT_BUTTON)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise XSessionError(f'"exit" did not end {" ".join(process.args)} '
                                f"within {timeout} s") from None

    def window_image(self, window, fmt="png"):
        """The whole window, as an image file's bytes."""
        return self.capture(*self.geometry(window), fmt=fmt)

    def image(self, window, fmt="rgb"):
        x, y, _, _ = self.geometry(window)
        return self.capture(x, y + IMAGE_TOP, *IMAGE_SIZE, fmt=fmt)

    def draw(self, window, timeout=60):
        """Clicks "Start" and returns the image area (raw RGB, IMAGE_SIZE) once
        the run is over: the last band's last column drawn and the picture
        still between two captures."""
        self.click(window, *START_BUTTON)
        last_column = ((190 * IMAGE_SIZE[0]) + IMAGE_SIZE[0] - 1) * 3
        previous = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.2)
            picture = self.image(window)
            if picture[last_column:last_column + 3] != b"\xff\xff\xff" and picture == previous:
                return picture
            previous = picture
        raise XSessionError(f"the drawing run did not finish within {timeout} s")

#!/usr/bin/env python3
"""The real program as a screen reader meets it: in an X server of its own
(Xvfb -noreset) and a D-Bus session of its own (run this under
dbus-run-session, which starts the accessibility bus and its registry on
demand), read over AT-SPI. Fails when the window is not a frame named by its
caption, when a control or the picture is unnamed or has another role, when
the picture has no description, or when a run does not announce its states
(being drawn, drawn, stopped by an error) in a few events.

Usage: window_atspi_test.py PROGRAM TABLE
Exit status 77 (skipped) where AT-SPI's Python bindings or Xvfb are missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Xvfb -noreset on a free display, as the scripts' window checks start it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "lib"))
from xsession import XSession, end_process  # noqa: E402

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi, Gio, GLib
except (ImportError, ValueError):
    print("SKIPPED: AT-SPI's Python bindings (python3-pyatspi) are not installed")
    sys.exit(77)

failures = []


def fail(message):
    print("FAILED: " + message, flush=True)
    failures.append(message)


def wait(condition, seconds, step=0.05):
    """Runs the GLib loop (which delivers AT-SPI events) until condition()
    holds or the time is up; returns its last value."""
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        while context.pending():
            context.iteration(False)
        time.sleep(step)


def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]


def find_application(pid):
    for app in children(Atspi.get_desktop(0)):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.GError:
            pass
    return None


def role(node):
    # By the role itself: at-spi2-core 2.46 and later give a push button's
    # role the name "button", earlier ones "push button".
    names = {Atspi.Role.FRAME: "frame", Atspi.Role.PUSH_BUTTON: "push button",
             Atspi.Role.LABEL: "label", Atspi.Role.IMAGE: "image"}
    return names.get(node.get_role(), node.get_role_name())


def press(button):
    names = [button.get_action_name(i) for i in range(button.get_n_actions())]
    if "Press" not in names:
        fail(f"{button.get_name()!r} has no Press action (it has {names})")
        return
    button.do_action(names.index("Press"))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    program, table = sys.argv[1:]
    if shutil.which("Xvfb") is None:
        print("SKIPPED: Xvfb is not installed")
        return 77
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run this under dbus-run-session: it needs a D-Bus session of its own")

    with XSession() as session:
        display = session.display
        folder = tempfile.mkdtemp(prefix="palettes-atspi-")
        process = None
        try:
            # The program alone in a fresh folder, so the table beside it is ours.
            copy = os.path.join(folder, os.path.basename(program))
            shutil.copy2(program, copy)
            table_copy = os.path.join(folder, os.path.basename(table))
            shutil.copy2(table, table_copy)
            # Accessibility on, as a screen reader turns it on for the session;
            # Qt reads the switch as the program starts.
            Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
                "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                None, Gio.DBusCallFlags.NONE, 10000, None)
            env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", PALETTE_TABLE_HOST="")
            env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
            env.pop("WAYLAND_DISPLAY", None)
            process = subprocess.Popen([copy], env=env)

            app = wait(lambda: find_application(process.pid), 30, 0.2)
            if app is None:
                fail("the program did not appear on the accessibility bus within 30 s")
                return 1
            frames = wait(lambda: [c for c in children(app) if c.get_name() == "PaletteForm"], 10)
            if not frames:
                fail("no window named PaletteForm; the application has "
                     f"{[(role(c), c.get_name()) for c in children(app)]}")
                return 1
            window = frames[0]
            if role(window) != "frame":
                fail(f"the window is a {role(window)!r}, not a frame")

            # Every control: the role it must have, named.
            controls = {}
            for child in children(window):
                name, kind = child.get_name(), role(child)
                print(f"  {kind}: {name!r}", flush=True)
                if not name:
                    fail(f"an unnamed {kind}")
                if kind not in ("push button", "label", "image"):
                    fail(f"{name!r} has the role {kind!r}")
                controls.setdefault(kind, []).append(child)
            buttons = {b.get_name(): b for b in controls.get("push button", [])}
            if sorted(buttons) != ["Start", "exit"]:
                fail(f"the buttons are {sorted(buttons)}, not Start and exit")
            if len(controls.get("label", [])) != 2:
                fail(f"{len(controls.get('label', []))} labels, not the two of the credit line")
            images = controls.get("image", [])
            if len(images) != 1:
                fail(f"{len(images)} pictures, not one")
                return 1
            picture = images[0]
            description = picture.get_description()
            print(f"  the picture: {picture.get_name()!r}, {description!r}", flush=True)
            if "palette bands" not in description or "not drawn yet" not in description:
                fail(f"the picture's description before a run is {description!r}")
            if "Start" not in buttons:
                return 1

            # What a screen reader hears of the picture during a run.
            events = []

            def heard(event):
                try:
                    if event.source != picture:
                        return
                    events.append(event.source.get_description())
                except GLib.GError:
                    pass

            listener = Atspi.EventListener.new(heard)
            listener.register("object:property-change:accessible-description")

            def run(ending, seconds=30):
                events.clear()
                press(buttons["Start"])
                wait(lambda: any(ending in what for what in events), seconds)
                wait(lambda: False, 0.5)  # anything that follows the last
                print(f"  a run ending in {ending!r} gave {events}", flush=True)
                return list(events)

            # The description changes as the run begins and as it ends, and no
            # more often; the text read last is the picture drawn. (Qt sends the
            # object with the event, not the text, and a run answers questions
            # only once it is done: both events read the final text.)
            heard_run = run("drawn:")
            if len(heard_run) != 2 or "drawn:" not in heard_run[-1]:
                fail(f"a run gave {heard_run}, not two descriptions, the last of them drawn")

            # Without the table the run stops at band 3: the picture says so, and
            # the error box (a dialog of its own) speaks for itself.
            os.remove(table_copy)
            heard_error = run("stopped by an error")
            if not any("stopped by an error" in what for what in heard_error):
                fail(f"a run without the table gave {heard_error}")
            if len(heard_error) != 2:
                fail(f"a run without the table gave {len(heard_error)} events, not 2")
            box = wait(lambda: [c for c in children(app) if c.get_name() == "palettes"], 10)
            if not box:
                fail("no error box named palettes on the bus")
            else:
                print(f"  the error box: {role(box[0])!r} {box[0].get_name()!r}", flush=True)
                ok = []

                def walk(node):
                    for child in children(node):
                        if role(child) == "push button":
                            ok.append(child)
                        walk(child)

                walk(box[0])
                if ok:
                    press(ok[0])
            if process.poll() is not None:
                fail(f"the program ended with status {process.returncode}")
            listener.deregister("object:property-change:accessible-description")
        finally:
            if process is not None:
                end_process(process, grace=10)
            shutil.rmtree(folder, ignore_errors=True)
    if failures:
        return 1
    print("PASSED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

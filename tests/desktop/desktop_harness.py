"""Shared parts of the desktop tests: an X server of their own (Xvfb) with a
window manager, the real Quorvant binary, xdotool for input, a drag source
speaking the X drag-and-drop protocol, and screenshots of failures.

Each test script calls `main()`, which takes the binary as its first argument
and exits with 77 (reported by ctest as skipped) when the X tools are missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import wave

_binary = None


def binary():
    return _binary
SKIP_STATUS = 77
TOOLS = ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo")

# Sizes of the tool's windows, from their layouts: how they are told apart,
# since every one of them is titled "Quorvant". The main window's is its client
# area, the batch window's its outer size, frame included.
MAIN_WIDTH = 322
BATCH_OUTER = (658, 447)


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def wait_until(condition, what, limit=30.0):
    """Polls until condition() gives a true value, which is returned."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting: " + what)
        time.sleep(0.1)


def write_wave(path, frames=2000):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(22050)
        out.writeframes(b"\x01\x00\xff\x7f" * frames)


def load_xlib():
    """python-xlib, for the drag source; Debian installs it for its own Python only."""
    try:
        import Xlib.display  # noqa: F401
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import Xlib.display  # noqa: F401
        except ImportError:
            return None
    import Xlib
    return Xlib


class DragSource:
    """A file drag from another program: the XDND protocol's source side,
    dropping text/uri-list on one top-level window."""

    def __init__(self, display_name):
        from Xlib import X, display
        self.X = X
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.atom = {name: self.d.intern_atom(name) for name in (
            "XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
            "XdndFinished", "XdndActionCopy", "text/uri-list")}

    def _send(self, target, name, data):
        from Xlib import protocol
        event = protocol.event.ClientMessage(window=target, client_type=self.atom[name], data=(32, data))
        self.d.send_event(target, event, event_mask=0)
        self.d.flush()

    def _next(self, limit):
        """The next event meant for the source, answering the target's
        request for the dropped data on the way; None when none came in time."""
        X = self.X
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if not self.d.pending_events():
                time.sleep(0.02)
                continue
            event = self.d.next_event()
            if event.type == X.SelectionRequest:
                self._answer(event)
                continue
            if event.type == X.ClientMessage:
                return event
        return None

    def _answer(self, request):
        from Xlib import protocol
        prop = request.property or request.target
        if request.target == self.atom["text/uri-list"]:
            request.requestor.change_property(prop, request.target, 8, self.uris)
        else:
            prop = 0  # refused
        notify = protocol.event.SelectionNotify(time=request.time, requestor=request.requestor,
                                                selection=request.selection, target=request.target,
                                                property=prop)
        request.requestor.send_event(notify)
        self.d.flush()

    def drop(self, target_id, paths, limit=10.0):
        """Drags `paths` to the middle of the window and drops them. True when
        the target said it had finished with the drop within `limit` seconds."""
        self.uris = "".join("file://%s\r\n" % path for path in paths).encode()
        target = self.d.create_resource_object("window", target_id)
        aware = target.get_full_property(self.atom["XdndAware"], 0)
        version = min(5, aware.value[0]) if aware else 5
        self.window.set_selection_owner(self.atom["XdndSelection"], self.X.CurrentTime)
        source = self.window.id
        self._send(target, "XdndEnter", [source, version << 24, self.atom["text/uri-list"], 0, 0])
        geometry = target.get_geometry()
        at = self.root.translate_coords(target, geometry.width // 2, geometry.height // 2)
        self._send(target, "XdndPosition", [source, 0, (at.x << 16) | at.y, self.X.CurrentTime,
                                            self.atom["XdndActionCopy"]])
        status = self._next(limit)
        if status is None or status.client_type != self.atom["XdndStatus"] or not status.data[1][1] & 1:
            raise AssertionError("the window did not accept the dragged files")
        self._send(target, "XdndDrop", [source, 0, self.X.CurrentTime, 0, 0])
        while True:
            event = self._next(limit)
            if event is None:
                return False
            if event.client_type == self.atom["XdndFinished"]:
                return True

    def close(self):
        try:
            self.d.close()
        except Exception:
            pass  # the X server may be gone already


class Desktop:
    """An X server of our own with a window manager on it."""

    def __init__(self, workdir):
        self.display = self._free_display()
        self.env = dict(os.environ, DISPLAY=":%d" % self.display, XDG_RUNTIME_DIR=workdir)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.log = open(os.path.join(workdir, "x.log"), "w")
        self.wm = None
        self.server = subprocess.Popen(
            ["Xvfb", ":%d" % self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=self.log, stderr=self.log)
        try:
            socket = "/tmp/.X11-unix/X%d" % self.display
            wait_until(lambda: os.path.exists(socket) or self.server.poll() is not None, "Xvfb to start")
            if self.server.poll() is not None:
                raise RuntimeError("Xvfb ended at once")
            wait_until(lambda: self.run_ok(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]) is not None,
                       "the X server to answer")
            for _ in range(3):
                # openbox now and then fails to connect to a server that has
                # just come up; it is started again then.
                self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=self.log, stderr=self.log)
                managed = wait_until(
                    lambda: self.wm.poll() is not None and "ended" or
                    "window id" in (self.run_ok(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]) or ""),
                    "openbox to manage the screen")
                if managed is True:
                    break
            else:
                raise RuntimeError("openbox did not start")
        except BaseException:
            self.close()
            with open(os.path.join(workdir, "x.log")) as log:
                print(log.read(), file=sys.stderr)
            raise

    _last_display = 69

    @classmethod
    def _free_display(cls):
        # A number is not used twice in one run: the previous server's
        # files may still be going away.
        for number in range(cls._last_display + 1, 400):
            if not os.path.exists("/tmp/.X%d-lock" % number) and not os.path.exists("/tmp/.X11-unix/X%d" % number):
                cls._last_display = number
                return number
        raise RuntimeError("no free X display number")

    def run(self, args):
        return subprocess.run(args, env=self.env, check=True, capture_output=True, text=True, timeout=60).stdout

    def run_ok(self, args):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=60)
        return result.stdout if result.returncode == 0 else None

    def xdo(self, *args):
        return self.run(["xdotool"] + [str(a) for a in args])

    def frame_extents(self, window):
        """(left, right, top, bottom) of the frame the window manager drew, or None."""
        text = self.run_ok(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"]) or ""
        if "=" not in text:
            return None
        return tuple(int(v) for v in text.split("=")[1].split(","))

    def outer_size(self, window):
        """(width, height) of a window with its frame, or None before it is framed."""
        size = self.windows().get(window)
        frame = self.frame_extents(window)
        if size is None or frame is None:
            return None
        left, right, top, bottom = frame
        return (size[0] + left + right, size[1] + top + bottom)

    def windows(self):
        """The tool's visible windows, as {id: (width, height)}."""
        found = {}
        ids = self.run_ok(["xdotool", "search", "--onlyvisible", "--name", "^Quorvant$"]) or ""
        for line in ids.split():
            info = self.run_ok(["xwininfo", "-id", line])
            if info is None:
                continue  # gone meanwhile
            size = {}
            for row in info.splitlines():
                row = row.strip()
                for key in ("Width", "Height"):
                    if row.startswith(key + ":"):
                        size[key] = int(row.split(":")[1])
            if "Width" in size and "Height" in size:
                found[int(line)] = (size["Width"], size["Height"])
        return found

    def stacking(self):
        """The managed windows from bottom to top."""
        text = self.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        if "#" not in text:
            return []
        return [int(part.strip(), 16) for part in text.split("#", 1)[1].split(",") if part.strip()]

    def active(self):
        text = self.run_ok(["xdotool", "getactivewindow"])
        return int(text) if text and text.strip() else None

    def screenshot(self, path):
        if shutil.which("import"):
            subprocess.run(["import", "-window", "root", path], env=self.env, timeout=60)
        elif shutil.which("xwd"):
            subprocess.run(["xwd", "-root", "-silent", "-out", path], env=self.env, timeout=60)

    def close(self):
        for process in (self.wm, self.server):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if not self.log.closed:
            self.log.close()


def screenshot_on_failure(test):
    """Saves the screen into the working directory when the test fails."""
    def wrapped(self):
        try:
            test(self)
        except BaseException:
            shot = os.path.join(os.getcwd(), "desktop_%s.png" % test.__name__)
            self.desktop.screenshot(shot)
            print("\nscreenshot: " + shot, file=sys.stderr)
            raise
    wrapped.__name__ = test.__name__
    wrapped.__doc__ = test.__doc__
    return wrapped


class DesktopTest(unittest.TestCase):
    """Starts the tool on a desktop of its own; helpers on its windows."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorvant-desktop-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.inputs = os.path.join(self.work, "in")
        self.outputs = os.path.join(self.work, "out")
        os.mkdir(self.inputs)
        os.mkdir(self.outputs)
        self.desktop = Desktop(self.work)
        self.addCleanup(self.desktop.close)
        self.app_log = open(os.path.join(self.work, "app.log"), "w")
        self.addCleanup(self.app_log.close)
        self.app = subprocess.Popen([binary()], env=self.desktop.env, stdout=self.app_log, stderr=self.app_log)
        self.addCleanup(self.stop_app)
        self.main = wait_until(lambda: self.window_of_width(MAIN_WIDTH), "the main window")

    def stop_app(self):
        if self.app.poll() is None:
            self.app.kill()
            self.app.wait()

    # Helpers on the tool's windows.

    def window_of_width(self, width):
        for window, (w, _) in self.desktop.windows().items():
            if w == width:
                return window
        return None

    def new_box(self, known):
        """A window of the tool that is neither of the two known ones: a message box."""
        for window in self.desktop.windows():
            if window not in known:
                return window
        return None

    def click(self, window, x, y):
        self.desktop.xdo("mousemove", "--window", window, x, y)
        self.desktop.xdo("click", "1")

    def type_and_return(self, text):
        self.desktop.xdo("type", "--delay", "15", text)
        self.desktop.xdo("key", "Return")

    def wait_for_dialog(self, known):
        """Waits for a file dialog of the tool to be the active window."""
        return wait_until(lambda: (self.desktop.active() not in (None,) + tuple(known)) and self.desktop.active(),
                          "a file dialog")

    def open_batch_window(self):
        # The check box "opens up the folder" is cleared first: no file manager here.
        self.click(self.main, 22, 178)
        self.click(self.main, 120, 206)  # "Batch processing."
        def batch():
            for window in self.desktop.windows():
                if window != self.main and self.desktop.outer_size(window) == BATCH_OUTER:
                    return window
            return None
        return wait_until(batch, "the batch window at its designed outer size")

    def add_files_with_in_file(self, batch, folder, names):
        """"IN File": the file dialog gets the folder, then the quoted names, typed."""
        self.click(batch, 45, 292)
        dialog = self.wait_for_dialog((self.main, batch))
        self.type_and_return(folder + "/")
        self.type_and_return(" ".join('"%s"' % name for name in names))
        wait_until(lambda: dialog not in self.desktop.windows() and self.desktop.active() != dialog,
                   "the file dialog to close")

    def assert_box_on_top(self, box, batch):
        stack = wait_until(lambda: (lambda s: s if box in s else None)(self.desktop.stacking()),
                           "the box to be managed")
        self.assertIn(batch, stack)
        self.assertGreater(stack.index(box), stack.index(batch),
                           "the message box is stacked under the batch window")
        wait_until(lambda: self.desktop.active() == box, "the message box to take the keyboard focus", 10)


def main():
    global _binary
    if len(sys.argv) < 2:
        sys.exit("usage: %s QUORVANT_BINARY [unittest arguments]" % os.path.basename(sys.argv[0]))
    _binary = os.path.abspath(sys.argv.pop(1))
    absent = missing_tools()
    if absent:
        print("SKIPPED: the desktop tests need " + ", ".join(absent) +
              " (tools/install-deps.sh installs them)", file=sys.stderr)
        sys.exit(SKIP_STATUS)
    unittest.main(verbosity=2)


def grab_window(desktop, window):
    """The window's pixels as (width, height, rows), each row a list of (r, g, b)."""
    data = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], env=desktop.env, check=True,
                          capture_output=True, timeout=60).stdout
    return parse_ppm(data)


def parse_ppm(data):
    """A binary PPM (P6, 8 bits) as (width, height, rows of (r, g, b)), so that
    no imaging module is needed."""
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1  # the single blank after the largest value
    if fields[0] != b"P6" or int(fields[3]) > 255:
        raise AssertionError("unexpected screenshot format")
    width, height = int(fields[1]), int(fields[2])
    rows = []
    for y in range(height):
        line = data[at + y * width * 3: at + (y + 1) * width * 3]
        rows.append([tuple(line[x * 3: x * 3 + 3]) for x in range(width)])
    return width, height, rows


def is_dark(pixel):
    return max(pixel) < 160

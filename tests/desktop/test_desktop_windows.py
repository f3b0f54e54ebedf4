#!/usr/bin/env python3
"""The real tool on a real X server, as a user meets it.

Starts its own Xvfb and openbox, runs the Quorvant binary given as the first
argument, and drives its windows with xdotool: real clicks and keys, real file
dialogs and real Qt message boxes. On a failure, a screenshot of the screen is
saved into the working directory (the build folder).

Exits with 77 (reported by ctest as skipped) when Xvfb, openbox, xdotool or
xprop is missing.
"""

import os
import time

from desktop_harness import (DesktopTest, DragSource, load_xlib, main, screenshot_on_failure,
                             wait_until, write_wave)


class DesktopWindowsTest(DesktopTest):
    # The tests.

    @screenshot_on_failure
    def test_run_meets_a_vanished_file_and_boxes_are_answered(self):
        for name in ("a.wav", "b.wav", "c.wav"):
            write_wave(os.path.join(self.inputs, name))
        with open(os.path.join(self.inputs, "note.wav"), "w") as text:
            text.write("not a wave file\n")

        batch = self.open_batch_window()
        self.add_files_with_in_file(batch, self.inputs, ["a.wav", "b.wav", "c.wav"])
        # The middle file goes away after it was listed: the run's loader refuses it.
        os.remove(os.path.join(self.inputs, "b.wav"))

        self.click(batch, 221, 292)  # "OUT Folder": the run
        dialog = self.wait_for_dialog((self.main, batch))
        self.type_and_return(self.outputs)
        wait_until(lambda: dialog not in self.desktop.windows(), "the folder dialog to close")

        box = wait_until(lambda: self.new_box((self.main, batch)), "the loader's box for b.wav")
        self.assert_box_on_top(box, batch)
        self.assertEqual(os.listdir(self.outputs), ["a.wav"], "the run goes on only after the box")

        # Answered from the keyboard; the run then goes on to c.wav.
        self.desktop.xdo("key", "Return")
        wait_until(lambda: box not in self.desktop.windows(), "the box to close after Return", 15)
        wait_until(lambda: "c.wav" in os.listdir(self.outputs), "the run to write c.wav", 30)
        self.assertEqual(sorted(os.listdir(self.outputs)), ["a.wav", "c.wav"])

        # The batch window still takes clicks: "IN File" with a file that is
        # no WAVE file, whose box is answered with the mouse on its OK button.
        self.add_files_with_in_file(batch, self.inputs, ["note.wav"])
        second = wait_until(lambda: self.new_box((self.main, batch)), "the loader's box for note.wav")
        self.assert_box_on_top(second, batch)
        width, height = self.desktop.windows()[second]
        self.click(second, width - 51, height - 24)  # OK sits at the bottom right
        wait_until(lambda: second not in self.desktop.windows(), "the box to close after a click on OK", 15)

        # Esc closes the batch window; then the main window closes and the tool ends cleanly.
        self.desktop.xdo("key", "Escape")
        wait_until(lambda: batch not in self.desktop.windows(), "the batch window to close")
        self.desktop.xdo("windowactivate", self.main)
        wait_until(lambda: self.desktop.active() == self.main, "the main window to be active")
        self.desktop.xdo("key", "alt+F4")
        self.assertEqual(self.app.wait(30), 0)

    @screenshot_on_failure
    def test_drop_on_the_batch_window_then_box_then_close(self):
        if load_xlib() is None:
            self.skipTest("python3-xlib is missing: no drag source")
        broken = os.path.join(self.inputs, "note.wav")
        with open(broken, "w") as text:
            text.write("not a wave file\n")
        batch = self.open_batch_window()
        source = DragSource(self.desktop.env["DISPLAY"])
        self.addCleanup(source.close)

        # The drop is over before the loader's box waits: the dragging
        # program is not held while the user reads the box.
        self.assertTrue(source.drop(batch, [broken]), "the drop was not finished while the box waits")
        box = wait_until(lambda: self.new_box((self.main, batch)), "the loader's box for the dropped file")
        self.assert_box_on_top(box, batch)

        # Esc answers the box; a second Esc closes the batch window.
        self.desktop.xdo("key", "Escape")
        wait_until(lambda: box not in self.desktop.windows(), "the box to close after Esc", 15)
        self.assertIn(batch, self.desktop.windows())
        self.desktop.xdo("key", "Escape")
        wait_until(lambda: batch not in self.desktop.windows(), "the batch window to close")

        # The tool lives on and ends cleanly.
        self.assertIsNone(self.app.poll(), "the tool ended after the drop")
        self.desktop.xdo("windowactivate", self.main)
        wait_until(lambda: self.desktop.active() == self.main, "the main window to be active")
        self.desktop.xdo("key", "alt+F4")
        self.assertEqual(self.app.wait(30), 0)

    @screenshot_on_failure
    def test_drops_on_the_main_window_refused_then_loaded(self):
        if load_xlib() is None:
            self.skipTest("python3-xlib is missing: no drag source")
        broken = os.path.join(self.inputs, "note.wav")
        with open(broken, "w") as text:
            text.write("not a wave file\n")
        good = os.path.join(self.inputs, "good.wav")
        write_wave(good)
        source = DragSource(self.desktop.env["DISPLAY"])
        self.addCleanup(source.close)

        self.assertTrue(source.drop(self.main, [broken]), "the drop was not finished while the box waits")
        box = wait_until(lambda: self.new_box((self.main,)), "the loader's box for the dropped file")
        self.assert_box_on_top(box, self.main)
        width, height = self.desktop.windows()[box]
        self.click(box, width - 51, height - 24)  # OK sits at the bottom right
        wait_until(lambda: box not in self.desktop.windows(), "the box to close after a click on OK", 15)

        # The window takes the next drop: of several files, the first is loaded.
        self.assertTrue(source.drop(self.main, [good, broken]))
        wait_until(lambda: self.title() == "good.wav", "good.wav to be loaded (title %r)" % self.title(), 15)
        self.assertIsNone(self.new_box((self.main,)), "a box for the second dropped file")

    def title(self):
        return (self.desktop.run_ok(["xdotool", "getwindowname", str(self.main)]) or "").strip()

    @screenshot_on_failure
    def test_cancel_during_a_run_asks_and_stops_it(self):
        if load_xlib() is None:
            self.skipTest("python3-xlib is missing: no drag source")
        # Enough files that the run is still going when Cancel is clicked.
        first = os.path.join(self.inputs, "f000.wav")
        write_wave(first, frames=100000)
        with open(first, "rb") as f:
            content = f.read()
        names = ["f%03d.wav" % i for i in range(300)]
        for name in names[1:]:
            with open(os.path.join(self.inputs, name), "wb") as f:
                f.write(content)
        batch = self.open_batch_window()
        source = DragSource(self.desktop.env["DISPLAY"])
        self.addCleanup(source.close)
        self.assertTrue(source.drop(batch, [os.path.join(self.inputs, n) for n in names]))

        self.click(batch, 221, 292)  # "OUT Folder": the run
        dialog = self.wait_for_dialog((self.main, batch))
        self.type_and_return(self.outputs)
        wait_until(lambda: os.listdir(self.outputs), "the run to start", 60)
        self.click(batch, 300, 332)  # "Cancel", shown during the run
        box = wait_until(lambda: self.new_box((self.main, batch, dialog)), "the Cancel question")
        self.assert_box_on_top(box, batch)
        # The run waits for the answer.
        held = len(os.listdir(self.outputs))
        time.sleep(1.0)
        self.assertEqual(len(os.listdir(self.outputs)), held, "the run went on while the question was shown")
        self.desktop.xdo("key", "Return")  # "Yes", the default answer
        wait_until(lambda: box not in self.desktop.windows(), "the question to close", 15)
        time.sleep(1.5)
        done = len(os.listdir(self.outputs))
        self.assertLessEqual(done, held + 1, "the run did not stop after Yes")
        self.assertLess(done, len(names))
        time.sleep(1.0)
        self.assertEqual(len(os.listdir(self.outputs)), done, "files are still written after the run stopped")


if __name__ == "__main__":
    main()

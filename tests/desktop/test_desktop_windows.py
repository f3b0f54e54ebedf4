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

if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The main window and its file dialogs on a real X server, as a user meets
them: the selectors' texts, the folder the dialogs start in, the window's own
pixels while a long conversion holds the tool, and its icon.

Takes the Quorvant binary as its first argument; exits with 77 (skipped by
ctest) when the X tools or ImageMagick are missing.
"""

import os
import shutil
import struct
import subprocess

from desktop_harness import DesktopTest, grab_window, main, parse_ppm, screenshot_on_failure, wait_until, write_wave

# Places in the main window (client area, under the menu bar), from its layout.
MENU_HEIGHT = 20
COMBO1 = (16, 24 + MENU_HEIGHT, 65, 20)  # x, y, width, height
OPEN_BUTTON = (53, 76 + MENU_HEIGHT)
CONVERT_BUTTON = (221, 76 + MENU_HEIGHT)
BUTTON_ROWS = (64 + MENU_HEIGHT - 2, 89 + MENU_HEIGHT + 2)
WINDOW_FONT = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"


def dark(pixel):
    r, g, b = pixel
    return (r * 299 + g * 587 + b * 114) // 1000 < 128


def reference_width(text):
    """The ink width of the text drawn in the window's font at its 12-pixel
    size, by ImageMagick."""
    image = subprocess.run(["convert", "-density", "72", "-font", WINDOW_FONT, "-pointsize", "12",
                            "label:" + text, "-trim", "+repage", "-depth", "8", "ppm:-"],
                           check=True, capture_output=True, timeout=60).stdout
    return parse_ppm(image)[0]


def make_sparse_wave(path, data_bytes):
    """A 16-bit stereo 44100 Hz file whose samples are a hole: big, quickly made."""
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" + struct.pack("<I", data_bytes))
        f.truncate(44 + data_bytes)


class DesktopMainWindowTest(DesktopTest):
    # The tests.

    def title(self):
        return (self.desktop.run_ok(["xdotool", "getwindowname", str(self.main)]) or "").strip()

    def open_with_dialog(self, typed):
        """"Open": the dialog gets `typed` (a path or a bare name) and Return."""
        self.click(self.main, *OPEN_BUTTON)
        dialog = self.wait_for_dialog((self.main,))
        self.type_and_return(typed)
        wait_until(lambda: self.desktop.active() != dialog and dialog not in self.desktop.windows(),
                   "the open dialog to close")

    @screenshot_on_failure
    def test_selector_shows_32_float_whole(self):
        # "32(float)" is the second choice; the popup is walked from "16".
        self.click(self.main, COMBO1[0] + 20, COMBO1[1] + COMBO1[3] // 2)
        self.desktop.xdo("key", "--delay", "100", "Up", "Up", "Return")
        x0, y0, w, h = COMBO1
        expected = reference_width("32(float)")

        def inked_columns():
            _, _, rows = grab_window(self.desktop, self.main)
            # The box without its frame, a little higher and lower than
            # designed: the menu bar's height depends on the font.
            band = range(y0 - 2, y0 + h + 2)
            inked = [x for x in range(x0 + 2, x0 + w - 2) if any(dark(rows[y][x]) for y in band)]
            return inked or None

        inked = wait_until(inked_columns, "the selector to show a text", 10)
        # The text and the drop-down arrow, told apart by the widest blank gap
        # between inked columns (the letters' gaps are narrower).
        gaps = [(inked[i + 1] - inked[i], i) for i in range(len(inked) - 1)]
        _, last_of_text = max(gaps)
        text_width = inked[last_of_text] - inked[0] + 1
        # Renderers hint differently by a few pixels; a text cut after "floa" lacks about 10.
        self.assertGreaterEqual(text_width, expected * 9 // 10,
                                "the selector's text is cut: %d px of ink from x=%d, %d px expected" %
                                (text_width, inked[0], expected))

    def load_from_folder_a(self):
        """Opens A/a.wav through the dialog; A also holds only_in_a.wav."""
        first = os.path.join(self.inputs, "A")
        os.mkdir(first)
        write_wave(os.path.join(first, "a.wav"))
        write_wave(os.path.join(first, "only_in_a.wav"))
        self.open_with_dialog(os.path.join(first, "a.wav"))
        wait_until(lambda: self.title() == "a.wav", "a.wav to be loaded", 15)

    @screenshot_on_failure
    def test_open_dialog_starts_in_the_folder_last_used(self):
        self.load_from_folder_a()

        # A bare name: found only when the dialog starts in folder A.
        self.open_with_dialog("only_in_a.wav")
        wait_until(lambda: self.title() == "only_in_a.wav",
                   "only_in_a.wav to be loaded from the folder last used (title: %r)" % self.title(), 15)

    @screenshot_on_failure
    def test_batch_in_file_dialog_starts_in_the_folder_last_used(self):
        self.load_from_folder_a()

        batch = self.open_batch_window()
        self.click(batch, 45, 292)  # "IN File": a bare name, found only in folder A
        dialog = self.wait_for_dialog((self.main, batch))
        self.type_and_return('"only_in_a.wav"')
        wait_until(lambda: dialog not in self.desktop.windows() and self.desktop.active() != dialog,
                   "the IN File dialog to take only_in_a.wav", 15)
        self.click(batch, 221, 292)  # "OUT Folder": the run
        folder_dialog = self.wait_for_dialog((self.main, batch))
        self.type_and_return(self.outputs)
        wait_until(lambda: folder_dialog not in self.desktop.windows(), "the folder dialog to close")
        wait_until(lambda: os.listdir(self.outputs) == ["only_in_a.wav"], "the run to convert only_in_a.wav", 30)

    @screenshot_on_failure
    def test_folder_dialog_starts_in_the_output_folder_last_chosen(self):
        self.load_from_folder_a()
        batch = self.open_batch_window()
        self.click(batch, 45, 292)
        dialog = self.wait_for_dialog((self.main, batch))
        self.type_and_return('"only_in_a.wav"')
        wait_until(lambda: dialog not in self.desktop.windows() and self.desktop.active() != dialog,
                   "the IN File dialog to take only_in_a.wav", 15)
        converted = os.path.join(self.outputs, "only_in_a.wav")
        for run in range(2):
            self.click(batch, 221, 292)  # "OUT Folder"
            folder_dialog = self.wait_for_dialog((self.main, batch))
            # The first run names the folder; the second takes the one the dialog starts in.
            if run == 0:
                self.type_and_return(self.outputs)
            else:
                self.desktop.xdo("key", "Return")
            wait_until(lambda: folder_dialog not in self.desktop.windows(), "the folder dialog to close")
            wait_until(lambda: os.path.exists(converted), "run %d to write into the output folder" % (run + 1), 30)
            os.unlink(converted)

    @screenshot_on_failure
    def test_tab_walks_the_controls_in_their_designed_order(self):
        # At start the width selector has the focus: three Tabs pass the other
        # two selectors and reach "Open", whose Space opens the file dialog.
        for _ in range(3):
            self.desktop.xdo("key", "Tab")
        self.desktop.xdo("key", "space")
        dialog = self.wait_for_dialog((self.main,))
        self.desktop.xdo("key", "Escape")
        wait_until(lambda: dialog not in self.desktop.windows() and self.desktop.active() == self.main,
                   "the open dialog to close")
        # From "Open": "Conv.", the check box, then "Batch processing.".
        for _ in range(3):
            self.desktop.xdo("key", "Tab")
        self.desktop.xdo("key", "space")
        wait_until(lambda: any(w != self.main for w in self.desktop.windows()), "the batch window", 15)

    @screenshot_on_failure
    def test_window_is_redrawn_when_the_save_dialog_closes(self):
        source = os.path.join(self.inputs, "big.wav")
        make_sparse_wave(source, 1024 * 1024 * 1024)
        # 8 bits: index 4 of the width selector, from "16".
        self.click(self.main, COMBO1[0] + 20, COMBO1[1] + COMBO1[3] // 2)
        self.desktop.xdo("key", "--delay", "100", "Down", "Return")
        self.open_with_dialog(source)
        wait_until(lambda: self.title() == "big.wav", "big.wav to be loaded", 120)
        self.desktop.xdo("mousemove", "--window", self.main, 300, 200)
        wait_until(lambda: self.desktop.active() == self.main, "the main window to be active")
        _, _, before = grab_window(self.desktop, self.main)

        self.click(self.main, *CONVERT_BUTTON)
        dialog = self.wait_for_dialog((self.main,))
        self.type_and_return(os.path.join(self.outputs, "small.wav"))
        wait_until(lambda: self.title() == "changing...", "the conversion to start", 30)
        width, height, during = grab_window(self.desktop, self.main)
        self.assertEqual(self.title(), "changing...", "the conversion ended before the screenshot")

        # The buttons are left out: the convert button has the focus and the mouse now.
        rows = [y for y in range(min(height, len(before))) if not BUTTON_ROWS[0] <= y <= BUTTON_ROWS[1]]
        differing = sum(1 for y in rows for x in range(width) if before[y][x] != during[y][x])
        self.assertLess(differing, len(rows) * width // 100,
                        "%d pixels of the main window differ from before the save dialog" % differing)
        wait_until(lambda: self.title() == "big.wav", "the conversion to end", 300)
        self.assertTrue(os.path.exists(os.path.join(self.outputs, "small.wav")))

    @screenshot_on_failure
    def test_main_window_carries_the_icon(self):
        # Run from the build tree: no theme on this desktop knows the icon.
        text = self.desktop.run_ok(["xprop", "-id", str(self.main), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"]) or ""
        self.assertIn("=", text, "the main window has no icon: " + text.strip())
        numbers = [part.strip() for part in text.split("=", 1)[1].replace("\n", ",").split(",") if part.strip()]
        width, height = int(numbers[0]), int(numbers[1])
        self.assertGreater(width * height, 0)
        self.assertGreaterEqual(len(numbers), 2 + width * height, "the icon's pixels are missing")
        # The tool's own icon (not a stand-in): mostly its blue ground.
        pixels = [int(pixel) for pixel in numbers[2:2 + width * height]]
        ground = sum(1 for pixel in pixels if pixel == 0xff2d5f8b)
        self.assertGreater(ground, len(pixels) // 2,
                           "the window's %dx%d icon is not the tool's (%d of its pixels are the tool's blue)" %
                           (width, height, ground))


if __name__ == "__main__":
    if shutil.which("import") is None or shutil.which("convert") is None:
        import sys
        print("SKIPPED: the main window's desktop tests need ImageMagick", file=sys.stderr)
        sys.exit(77)
    main()

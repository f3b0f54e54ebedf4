#!/usr/bin/env python3
"""The batch window's list as a user sees and drives it on a real X server:
the file-name text, the fixed number column, the keyboard's way through the
window and the current cell's frame, checked on screenshots of the window.

Exits with 77 (reported by ctest as skipped) when the X tools are missing.
"""

import os

from desktop_harness import (DesktopTest, grab_window, is_dark, main, screenshot_on_failure, wait_until,
                             write_wave)

PINK = (255, 230, 230)  # the "File Name" column
WHITE = (255, 255, 255)  # the "File Path" column


def runs(values):
    """(first, last) of every run of true values."""
    found, start = [], None
    for i, value in enumerate(values + [False]):
        if value and start is None:
            start = i
        elif not value and start is not None:
            found.append((start, i - 1))
            start = None
    return found


class BatchGrid:
    """Where the grid's cells are on one screenshot, found by the file-name
    column's colour: its left edge, and its cell rows from the title row down."""

    def __init__(self, shot):
        self.width, self.height, self.rows = shot
        pink = [(x, y) for y, row in enumerate(self.rows) for x, p in enumerate(row) if p == PINK]
        if not pink:
            raise AssertionError("no file-name column on the screen")
        self.name_left = min(x for x, _ in pink)
        self.name_right = max(x for x, y in pink if y == pink[0][1])
        inside = self.name_left + 1
        self.cell_rows = runs([row[inside] == PINK for row in self.rows])

    def pixel(self, x, y):
        return self.rows[y][x]

    def dark_rows(self, left, right, grid_row):
        top, bottom = self.cell_rows[grid_row]
        return [y for y in range(top, bottom + 1) if any(is_dark(self.rows[y][x]) for x in range(left, right + 1))]


class DesktopBatchTest(DesktopTest):

    def grid(self, batch, listed=0):
        """The grid once drawn, with `listed` file names showing."""
        def drawn():
            try:
                grid = BatchGrid(grab_window(self.desktop, batch))
            except AssertionError:
                return None  # not drawn yet
            if len(grid.cell_rows) <= listed:
                return None
            if all(grid.dark_rows(grid.name_left, grid.name_right, row) for row in range(1, listed + 1)):
                return grid
            return None
        return wait_until(drawn, "the grid with %d names" % listed)

    def add_one(self, batch, name):
        write_wave(os.path.join(self.inputs, name))
        self.add_files_with_in_file(batch, self.inputs, [name])

    @screenshot_on_failure
    def test_window_with_its_frame_has_the_designed_size(self):
        batch = self.open_batch_window()  # waits for 658 x 447 with the frame
        left, right, top, bottom = self.desktop.frame_extents(batch)
        self.assertGreater(left + right + top + bottom, 0, "the window manager drew no frame")
        self.assertEqual(self.desktop.windows()[batch], (658 - left - right, 447 - top - bottom))
        # The panel, and the grid's white inside it, reach the client area's right edge.
        grid = self.grid(batch)
        row = (grid.cell_rows[1][0] + grid.cell_rows[1][1]) // 2
        last_white = max(x for x in range(grid.width) if grid.pixel(x, row) == WHITE)
        self.assertGreaterEqual(last_white, grid.width - 4, "the panel does not span the window's width")

    @screenshot_on_failure
    def test_underscores_in_file_names_are_drawn(self):
        batch = self.open_batch_window()
        self.add_one(batch, "s16_44k_st.wav")
        self.add_one(batch, "s16x44kxst.wav")  # the same name without the low line
        grid = self.grid(batch, 2)
        left, right = grid.name_left, grid.name_right
        with_line = grid.dark_rows(left, right, 1)
        without = grid.dark_rows(left, right, 2)
        self.assertTrue(with_line and without, "no text in the file-name cells")
        top1, top2 = grid.cell_rows[1][0], grid.cell_rows[2][0]
        # The low line lies below the letters' baseline: the first name's ink
        # reaches further down in its cell than the second's.
        self.assertGreater(with_line[-1] - top1, without[-1] - top2,
                           "the '_' of s16_44k_st.wav is not drawn (cut off at the cell's bottom)")
        lowest = with_line[-1]
        stroke = runs([is_dark(grid.pixel(x, lowest)) for x in range(left, right + 1)])
        self.assertTrue(any(b - a + 1 >= 3 for a, b in stroke),
                        "the lowest inked row of s16_44k_st.wav holds no horizontal stroke")

    @screenshot_on_failure
    def test_number_column_stays_when_the_grid_scrolls_right(self):
        batch = self.open_batch_window()
        self.add_one(batch, "a.wav")
        grid = self.grid(batch, 1)
        title_top, title_bottom = grid.cell_rows[0]
        row1 = (grid.cell_rows[1][0] + grid.cell_rows[1][1]) // 2
        # Column 0 starts about 200 px left of the file-name column; its colour
        # is neither the path's white nor the name's pink.
        number_x = grid.name_left - 200
        number_colour = grid.pixel(number_x, row1)
        self.assertNotIn(number_colour, (WHITE, PINK))

        # The path column is widened by dragging its right edge in the title row.
        edge = grid.name_left - 1
        title_y = (title_top + title_bottom) // 2
        self.desktop.xdo("mousemove", "--window", batch, edge, title_y)
        self.desktop.xdo("mousedown", "1")
        for step in range(1, 9):
            self.desktop.xdo("mousemove", "--window", batch, edge + step * 50, title_y)
        self.desktop.xdo("mouseup", "1")
        wait_until(lambda: BatchGrid(grab_window(self.desktop, batch)).name_left > edge + 300,
                   "the path column to be widened")

        # Then the list is scrolled to its right end from the keyboard.
        self.click(batch, edge + 100, row1)
        for _ in range(4):
            self.desktop.xdo("key", "Right")
        shot = wait_until(lambda: (lambda g: g if g.name_left < edge + 300 else None)(
            BatchGrid(grab_window(self.desktop, batch))), "the grid to scroll right")
        self.assertEqual(shot.pixel(number_x, row1), number_colour,
                         "the number column scrolled away with the others")

    def focus_frame_in(self, batch, column_x, grid_row):
        """True when the cell of the white path column in that row holds ink
        (an empty cell is plain white unless the current cell's frame is drawn)."""
        grid = self.grid(batch)
        top, bottom = grid.cell_rows[grid_row]
        return any(is_dark(grid.pixel(x, y)) for y in range(top, bottom + 1) for x in range(column_x, column_x + 60))

    @screenshot_on_failure
    def test_current_cell_is_framed_and_tab_leaves_the_grid(self):
        batch = self.open_batch_window()
        grid = self.grid(batch)
        path_x = grid.name_left - 90  # inside the empty path column
        row3 = (grid.cell_rows[3][0] + grid.cell_rows[3][1]) // 2
        self.assertFalse(self.focus_frame_in(batch, path_x, 3))
        self.click(batch, path_x + 20, row3)
        wait_until(lambda: self.focus_frame_in(batch, path_x, 3), "a frame round the clicked cell", 10)
        # Arrow keys still move the current cell, and its frame with it.
        self.desktop.xdo("key", "Down")
        wait_until(lambda: self.focus_frame_in(batch, path_x, 4) and not self.focus_frame_in(batch, path_x, 3),
                   "the frame to move down a row", 10)

        # One Tab leaves the grid for "IN File": Space then opens its file dialog.
        self.desktop.xdo("key", "Tab")
        self.desktop.xdo("key", "space")
        dialog = self.wait_for_dialog((self.main, batch))
        self.assertNotIn(dialog, self.desktop.windows(), "a box of the tool instead of the file dialog")
        self.desktop.xdo("key", "Escape")
        wait_until(lambda: self.desktop.active() == batch, "the file dialog to close")
        wait_until(lambda: not self.focus_frame_in(batch, path_x, 4), "the grid to have lost the focus", 10)

        # Back in the grid, three Tabs reach "OUT Folder", past "Clear"; with a
        # file listed, its Space asks for the output folder (on "Clear" it
        # would ask in a box of the tool's own).
        self.add_one(batch, "a.wav")
        self.click(batch, path_x + 20, row3)
        for _ in range(3):
            self.desktop.xdo("key", "Tab")
        self.desktop.xdo("key", "space")
        folder = self.wait_for_dialog((self.main, batch))
        self.assertNotIn(folder, self.desktop.windows(), "a box of the tool instead of the folder dialog")
        self.desktop.xdo("key", "Escape")
        wait_until(lambda: self.desktop.active() == batch, "the folder dialog to close")

    def tooltips(self):
        """The visible tool-tip windows on the screen."""
        ids = self.desktop.run_ok(["xdotool", "search", "--onlyvisible", "--classname", "."]) or ""
        found = []
        for window in ids.split():
            kind = self.desktop.run_ok(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE"]) or ""
            if "_NET_WM_WINDOW_TYPE_TOOLTIP" in kind:
                found.append(int(window))
        return found

    def hover(self, batch, x, y):
        # Out of the window and back, so the tip of the previous cell is gone.
        self.desktop.xdo("mousemove", "--window", batch, 5, 440)
        wait_until(lambda: not self.tooltips(), "no tool tip away from the grid", 10)
        self.desktop.xdo("mousemove", "--window", batch, x, y)

    @screenshot_on_failure
    def test_cut_cell_texts_show_a_tool_tip(self):
        batch = self.open_batch_window()
        self.add_one(batch, "a.wav")
        grid = self.grid(batch, 1)
        row1 = (grid.cell_rows[1][0] + grid.cell_rows[1][1]) // 2
        # "16bit , 22050Hz , stereo" is wider than the 100-pixel "File Info." column.
        self.hover(batch, grid.name_right + 50, row1)
        wait_until(self.tooltips, "a tool tip over the cut file information", 10)
        # "a.wav" fits in its cell: no tip there.
        self.hover(batch, grid.name_left + 20, row1)
        self.desktop.xdo("sleep", "2")  # well past the tip's delay
        self.assertEqual(self.tooltips(), [], "a tool tip over a text that fits")


if __name__ == "__main__":
    main()

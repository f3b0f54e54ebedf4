"""A conversion that reported success survives a power cut right after it.

The output file system is ext4 on a loop device, mounted with its default
options. The power cut is the file system's shutdown without a journal
flush: whatever the converter had not made durable before it exited is lost,
as after pulling the plug. The file system is then mounted again (the
journal is replayed) and the target must hold exactly the new content."""

import os
import unittest

from system_harness import (MiB, OUT_DIR, SINGLE, WHOLE, LoopFs, convert, describe, need_form, need_loop,
                            power_cut, read_bytes, stereo16_file, tmpfs, write_synced)

OLD = b"the previous output, made durable before the conversion\n" * 1000


class DurableSuccessTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_loop()
        cls.scratch = tmpfs(cls.addClassCleanup, "512m")
        # Inputs on their own file system, named as the target so that
        # --out-dir writes the same file.
        cls.inputs = {}
        for label, data_bytes, seed in (("small", 40000, 11), ("64 MiB", 64 * MiB, 12)):
            folder = os.path.join(cls.scratch, label.replace(" ", "-"))
            os.mkdir(folder)
            path = os.path.join(folder, "target.wav")
            cls.inputs[label] = (path, stereo16_file(path, data_bytes, seed))

    def setUp(self):
        self.fs = LoopFs(self.addCleanup, self.scratch, "ext4", 256)
        self.out = self.fs.path("out")
        os.mkdir(self.out)

    def power_cycle(self):
        power_cut(self.fs.mountpoint)
        self.fs.unmount()
        self.fs.mount()

    def assertSameBytes(self, actual, expected, what):
        if actual != expected:
            first = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
                         min(len(actual), len(expected)))
            self.fail("%s: %d bytes instead of %d, first difference at byte %d%s" % (
                what, len(actual), len(expected), first, " (the old content)" if actual == OLD else ""))

    def check_durable(self, form):
        need_form(self, form)
        target = os.path.join(self.out, "target.wav")
        for label, existing in (("small", True), ("64 MiB", True), ("small", False)):
            with self.subTest(input=label, target="existing" if existing else "new"):
                source, expected = self.inputs[label]
                if existing:
                    write_synced(target, OLD)
                elif os.path.exists(target):
                    os.unlink(target)
                    os.sync()
                result = convert(form, source, target)
                self.assertEqual(result.returncode, 0, describe(result))
                self.power_cycle()
                self.assertTrue(os.path.exists(target), "the target is gone after the power cut")
                self.assertSameBytes(read_bytes(target), expected, "the target after the power cut")
                self.assertEqual(sorted(os.listdir(self.out)), ["target.wav"])

    def test_single_file(self):
        self.check_durable(SINGLE)

    def test_out_dir(self):
        self.check_durable(OUT_DIR)

    def test_whole_block(self):
        self.check_durable(WHOLE)

    def test_power_cut_loses_what_was_not_made_durable(self):
        # The other tests prove something only if the power cut really
        # drops writes that nobody made durable.
        source, expected = self.inputs["64 MiB"]
        plain = os.path.join(self.out, "plain.wav")
        with open(plain, "wb") as f:
            f.write(expected)
        self.power_cycle()
        self.assertFalse(os.path.exists(plain) and read_bytes(plain) == expected,
                         "a file written without fsync survived the power cut whole")


"""An input that cannot be read whole is a failure, never a file of zeros.

The input lies on a file system whose reads fail in the middle of the file,
made in one of two ways: a device-mapper device that maps the loop device
straight through except for an error target over some of the file's blocks,
or btrfs, whose data checksums turn a block damaged on the device into a
read error. A second case is an input truncated while it is being read.
The converter must report the read error, and an existing target (on
another file system) keeps its old content."""

import errno
import os
import re
import secrets
import subprocess
import time
import unittest

from system_harness import (MiB, NG_NOT_WAVE, OUT_DIR, READ_ERROR, SINGLE, WHOLE, LoopFs, clear_folder, command,
                            convert, convert_argv, describe, drop_caches, folder_state, io_counters, need_form,
                            need_loop, need_root, need_tools, private_folder, sparse_stereo16_file, stereo16_file,
                            holds_open, stop_process, tmpfs, unmount, write_bytes, write_synced)

OLD = b"the previous output, which a failed read must not replace\n" * 100
DATA_BYTES = 8 * MiB
BAD_OFFSET = 4 * MiB  # a block boundary of the input file, in the middle of its samples


def check_fails_in_the_middle(path):
    """The fixture itself: the head of the file reads, its middle does not."""
    with open(path, "rb", buffering=0) as f:
        if len(f.read(64 * 1024)) != 64 * 1024:
            raise AssertionError("the head of the failing input does not read")
        f.seek(BAD_OFFSET)
        try:
            f.read(4096)
        except OSError as e:
            if e.errno == errno.EIO:
                return
            raise
    raise AssertionError("the failing input reads in the middle: the fixture proves nothing")


class FailingReadChecks:
    """The checks, for an input `cls.source` named in.wav whose reads fail in
    the middle; the subclasses make it."""

    def setUp(self):
        self.out = private_folder(self.addCleanup)
        self.target = os.path.join(self.out, "in.wav")

    def check_refused(self, form, old_target):
        need_form(self, form)
        clear_folder(self.out)
        if old_target:
            write_bytes(self.target, OLD)
        before = folder_state(self.out)
        result = convert(form, self.source, self.target)
        self.assertEqual(folder_state(self.out), before, "the output folder changed; " + describe(result))
        self.assertEqual(result.returncode, 1, describe(result))
        if form == SINGLE:
            self.assertRegex(result.stderr.decode(errors="replace"),
                             r"(?m)^quorvant-convert: .+: " + re.escape(READ_ERROR) + r"( \(.+\))?$")
        elif form == OUT_DIR:
            self.assertEqual(result.stdout.decode(errors="replace").splitlines(),
                             ["%s: %s" % (self.source, NG_NOT_WAVE)])

    def test_single_file(self):
        self.check_refused(SINGLE, old_target=True)

    def test_out_dir(self):
        for old_target in (True, False):
            with self.subTest(old_target=old_target):
                self.check_refused(OUT_DIR, old_target)

    def test_whole_block(self):
        self.check_refused(WHOLE, old_target=True)


class DeviceMapperReadTests(FailingReadChecks, unittest.TestCase):
    """ext4 on a device whose sectors under the middle of the input fail."""

    @classmethod
    def setUpClass(cls):
        need_loop()
        need_tools("dmsetup", "debugfs", "blockdev", "mkfs.ext4")
        version = command(["dmsetup", "version"], check=False)
        if version.returncode != 0 or b"Driver version" not in version.stdout:
            why = (version.stderr.decode(errors="replace").strip().splitlines() or ["dmsetup version failed"])[0]
            raise unittest.SkipTest("this kernel has no device-mapper: " + why)
        cls.scratch = tmpfs(cls.addClassCleanup, "256m")
        fs = LoopFs(cls.addClassCleanup, cls.scratch, "ext4", 64)
        stereo16_file(fs.path("in.wav"), DATA_BYTES, seed=21)
        os.sync()
        fs.unmount()

        # The file's blocks (4 KiB each, 8 sectors), in file order.
        listed = command(["debugfs", "-R", "blocks /in.wav", fs.device]).stdout.split()
        blocks = [int(b) for b in listed]
        first = BAD_OFFSET // 4096
        run = 1
        while run < 16 and blocks[first + run] == blocks[first] + run:
            run += 1
        bad_start, bad_count = blocks[first] * 8, run * 8
        total = int(command(["blockdev", "--getsz", fs.device]).stdout)
        table = ("0 %d linear %s 0\n" % (bad_start, fs.device)
                 + "%d %d error\n" % (bad_start, bad_count)
                 + "%d %d linear %s %d\n" % (bad_start + bad_count, total - bad_start - bad_count, fs.device,
                                             bad_start + bad_count))
        name = "quorvant-" + secrets.token_hex(4)
        cls.addClassCleanup(cls.remove_device, name)
        command(["dmsetup", "create", name, "--noudevsync"], input=table.encode())
        command(["dmsetup", "mknodes", name])
        # Unmounted before the device goes away (cleanups run last in, first out).
        cls.addClassCleanup(unmount, fs.mountpoint)
        drop_caches()
        fs.mount("ro,noload", device="/dev/mapper/" + name)
        cls.source = fs.path("in.wav")
        check_fails_in_the_middle(cls.source)

    @staticmethod
    def remove_device(name):
        for attempt in range(6):
            result = subprocess.run(["dmsetup", "remove", "--noudevsync", name], capture_output=True, timeout=60)
            if result.returncode == 0 or b"No such device" in result.stderr:
                return
            time.sleep(0.2 * (attempt + 1))
        subprocess.run(["dmsetup", "remove", "--noudevsync", "--force", name], capture_output=True, timeout=60)


class ChecksumReadTests(FailingReadChecks, unittest.TestCase):
    """btrfs with one data block of the input damaged on the device."""

    @classmethod
    def setUpClass(cls):
        need_loop()
        need_tools("mkfs.btrfs")
        cls.scratch = tmpfs(cls.addClassCleanup, "512m")
        fs = LoopFs(cls.addClassCleanup, cls.scratch, "btrfs", 256)
        content = stereo16_file(fs.path("in.wav"), DATA_BYTES, seed=22)
        os.sync()
        fs.unmount()

        # The random samples of that block occur once on the device: damage them there.
        block = content[BAD_OFFSET:BAD_OFFSET + 4096]
        with open(fs.image, "r+b") as f:
            image = f.read()
            at = image.find(block)
            if at < 0 or image.find(block, at + 1) >= 0:
                raise AssertionError("the input's block is not on the device exactly once")
            f.seek(at + 100)
            f.write(bytes(b ^ 0xFF for b in block[100:200]))
        del image
        drop_caches()
        fs.mount("ro")
        cls.source = fs.path("in.wav")
        check_fails_in_the_middle(cls.source)


class ShrinkingInputTests(unittest.TestCase):
    """The input is cut to half its length while the conversion reads it."""

    @classmethod
    def setUpClass(cls):
        need_root()
        cls.scratch = tmpfs(cls.addClassCleanup, "8g")

    def setUp(self):
        self.inputs = private_folder(self.addCleanup, parent=self.scratch)
        self.out = private_folder(self.addCleanup, parent=self.scratch)

    def cut_while_reading(self, form, source, target, data_bytes):
        """Starts the conversion and truncates the input once it is reading.
        Returns what the conversion did, or None when it read everything first."""
        sparse_stereo16_file(source, data_bytes)
        proc = subprocess.Popen(convert_argv(form, source, target, bits="24"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Cut only once the converter holds the input open: it takes the
            # file's length then, and a file that was already short when
            # opened is another case (its missing tail reads as silence).
            # The streaming forms are cut after a fifth of the samples. The
            # whole-file path reads them in one call per core, which shows in
            # the counters only when it returns, so it is cut a few
            # milliseconds after the open, well within that call.
            opened_at = None
            while proc.poll() is None:
                now = time.monotonic()
                if opened_at is None and holds_open(proc.pid, source):
                    opened_at = now, (io_counters(proc.pid) or (0, 0))[0]
                if opened_at is not None:
                    if form == WHOLE and now - opened_at[0] >= 0.005:
                        break
                    counters = io_counters(proc.pid)
                    if form != WHOLE and counters and counters[0] > opened_at[1] + data_bytes // 5:
                        break
                time.sleep(0.001)
            read_so_far = (io_counters(proc.pid) or (0, 0))[0]
            os.truncate(source, 44 + data_bytes // 2)
            cut_in_time = proc.poll() is None and read_so_far < 44 + data_bytes // 2
            out, err = proc.communicate(timeout=300)
        finally:
            stop_process(proc)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err) if cut_in_time else None

    def check_cut(self, form):
        need_form(self, form)
        source = os.path.join(self.inputs, "shrinking.wav")
        target = os.path.join(self.out, "shrinking.wav")
        for data_bytes in (512 * MiB, 1024 * MiB, 2048 * MiB):
            clear_folder(self.out)
            write_synced(target, OLD)
            before = folder_state(self.out)
            result = self.cut_while_reading(form, source, target, data_bytes)
            if result is not None:
                break
        else:
            self.fail("every conversion had read its input before it was cut: nothing was proved")
        self.assertEqual(folder_state(self.out), before, "the output folder changed; " + describe(result))
        self.assertEqual(result.returncode, 1, describe(result))
        if form == SINGLE:
            self.assertRegex(result.stderr.decode(errors="replace"),
                             r"(?m)^quorvant-convert: .+: " + re.escape(READ_ERROR) + r"( \(.+\))?$")
        elif form == OUT_DIR:
            self.assertEqual(result.stdout.decode(errors="replace").splitlines(), ["%s: %s" % (source, NG_NOT_WAVE)])

    def test_single_file(self):
        self.check_cut(SINGLE)

    def test_out_dir(self):
        self.check_cut(OUT_DIR)

    def test_whole_block(self):
        self.check_cut(WHOLE)

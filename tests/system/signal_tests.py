"""A conversion stopped by a signal leaves the output folder as it found it.

SIGINT, SIGTERM and SIGHUP arrive early, half-way and near the end of a
conversion that takes a second or two (1 GiB of 16-bit input written as
24 bits). The converter must end as a normal exit with status 128 + the
signal's number, with no temporary file left, an older target unchanged,
and the space it used given back to the file system. SIGKILL cannot be
handled: on ext4 the output is created without a name until it is complete,
so even then nothing may be left. On vfat and FUSE file systems, which
cannot create unnamed files, the converter falls back to a named temporary
file that it must remove when it is told to stop."""

import os
import signal
import subprocess
import time
import unittest

from system_harness import (MiB, OUT_DIR, SINGLE, WHOLE, LoopFs, MirrorFs, clear_folder, convert_argv, folder_state,
                            free_bytes, io_counters, need_form, need_loop, need_tools,
                            holds_open, sparse_stereo16_file, stop_process, tmpfs, write_synced)

# Large enough for a conversion of one to three seconds on two cores; the
# whole-file path holds input and output in memory, so it gets less.
STREAM_INPUT = 1024 * MiB
WHOLE_INPUT = 320 * MiB
# vfat and FUSE take the slower path of a named file.
NAMED_INPUT = 256 * MiB
SLACK = 4 * MiB  # free space may differ by a few blocks of metadata
OLD = b"an older output that must survive\n" * 200

EARLY, HALF, LATE = "after 50 ms", "half-way", "near the end"
HANDLED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def cases():
    """Every handled signal at every point; half of them over an older target."""
    for i, sig in enumerate(HANDLED):
        for j, point in enumerate((EARLY, HALF, LATE)):
            yield sig, point, (i + j) % 2 == 0


class SignalTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_loop()
        cls.scratch = tmpfs(cls.addClassCleanup, "5g")
        cls.inputs = {}
        for name, size in ((SINGLE, STREAM_INPUT), (OUT_DIR, STREAM_INPUT), (WHOLE, WHOLE_INPUT),
                           ("named", NAMED_INPUT)):
            folder = os.path.join(cls.scratch, "in-" + name)
            os.mkdir(folder)
            path = os.path.join(folder, "big.wav")
            sparse_stereo16_file(path, size)
            cls.inputs[name] = (path, size)
        cls.ext4 = LoopFs(cls.addClassCleanup, cls.scratch, "ext4", 2048)

    def interrupt(self, form, fs, sig, point, old_target, source=None):
        """Runs one conversion into `fs`, sends `sig` at `point`, and checks
        what is left; then empties the output folder for the next case."""
        out = fs.path("out")
        os.makedirs(out, exist_ok=True)
        try:
            self.check_interrupted(form, fs, out, sig, point, old_target, source or form)
        finally:
            clear_folder(out)

    def check_interrupted(self, form, fs, out, sig, point, old_target, input_name):
        source, size = self.inputs[input_name]
        target = os.path.join(out, "big.wav")
        if old_target:
            write_synced(target, OLD)
        before = folder_state(out)
        os.sync()
        free_before = free_bytes(fs.mountpoint)

        total = size + size * 3 // 2  # bytes read plus bytes written
        proc = subprocess.Popen(convert_argv(form, source, target, bits="24"), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            start = time.monotonic()
            while proc.poll() is None:
                counters = io_counters(proc.pid)
                done = sum(counters) / total if counters else 0.0
                # Early, but once the converter holds its input or has read some
                # of it: before that it is still starting up (slowly under the
                # sanitizers on a busy machine), and nothing is being converted.
                started = holds_open(proc.pid, source) or done >= 0.01
                if (point == EARLY and time.monotonic() - start >= 0.05 and started) or \
                   (point == HALF and done >= 0.5) or (point == LATE and done >= 0.9):
                    break
                time.sleep(0.002)
            signalled = proc.poll() is None
            proc.send_signal(sig)
            _, err_text = proc.communicate(timeout=120)
        finally:
            stop_process(proc)
        self.assertTrue(signalled, "the conversion ended (exit %d) before the signal: the input is too small to "
                        "prove anything" % proc.returncode)

        # Every fault at once: a wrong status alone would hide what was left behind.
        problems = []
        expected_status = -sig if sig == signal.SIGKILL else 128 + sig
        if proc.returncode != expected_status:
            problems.append("exit status %d instead of %d; stderr: %r" % (proc.returncode, expected_status,
                                                                           err_text.decode(errors="replace")))
        after = folder_state(out)
        if after != before:
            problems.append("the output folder changed:\n  before %s\n  after  %s" % (before, after))

        # The space of a removed file comes back when its last user is gone,
        # which may be a moment after the process was reaped; a file left
        # behind keeps it for good.
        deadline = time.monotonic() + (5 if after == before else 0)
        while free_bytes(fs.mountpoint) < free_before - SLACK and time.monotonic() < deadline:
            time.sleep(0.05)
        missing = free_before - free_bytes(fs.mountpoint)
        if missing >= SLACK:
            problems.append("%.1f MiB of the output file system were not given back" % (missing / MiB))
        if problems:
            self.fail("after %s %s:\n" % (signal.Signals(sig).name, point) + "\n".join(problems))

    def check_signals(self, form):
        need_form(self, form)
        for sig, point, old_target in cases():
            with self.subTest(signal=signal.Signals(sig).name, point=point, old_target=old_target):
                self.interrupt(form, self.ext4, sig, point, old_target)
        with self.subTest(signal="SIGKILL"):
            self.interrupt(form, self.ext4, signal.SIGKILL, HALF, True)

    def test_single_file(self):
        self.check_signals(SINGLE)

    def test_out_dir(self):
        self.check_signals(OUT_DIR)

    def test_whole_block(self):
        self.check_signals(WHOLE)

    def check_named_temporary(self, fs):
        """Where the output needs a temporary name, each handled signal removes it."""
        for sig, point in ((signal.SIGINT, HALF), (signal.SIGTERM, EARLY), (signal.SIGTERM, HALF),
                           (signal.SIGHUP, LATE)):
            with self.subTest(signal=signal.Signals(sig).name, point=point):
                self.interrupt(SINGLE, fs, sig, point, sig == signal.SIGTERM, source="named")

    def test_vfat(self):
        need_tools("mkfs.vfat")
        self.check_named_temporary(LoopFs(self.addCleanup, self.scratch, "vfat", 1024))

    def test_fuse(self):
        self.check_named_temporary(MirrorFs(self.addCleanup, self.scratch))

"""An output no one else may read stays unreadable to others from its first
byte on, and a replaced file keeps its owner, its group and its mode, less
the setuid, setgid and sticky bits.

The spy is a second, unprivileged user who watches the output folder and
tries to open every name that appears in it. He runs on the same processor
as the converter with a real-time priority, so that he is woken and opens a
new name before the converter takes its next step: a file that is readable
by others for even one step is caught, not left to luck."""

import json
import os
import select
import shutil
import signal
import stat
import subprocess
import unittest

from system_harness import (FORMS, MiB, WHOLE, MirrorFs, convert, convert_argv, create_user, describe, need_form,
                            need_root, private_folder, read_bytes, runnable_copy, stereo16_file, write_bytes)
import system_harness

SPY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "folder_spy.py")
CONVERSIONS = 150
OLD = b"an older output\n" * 64


class PrivateOutputTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_root()
        cls.user = create_user(cls.addClassCleanup)

    def start_spy(self, folder, decoy, cpu):
        user = self.user
        spy = os.path.join(private_folder(self.addCleanup), "folder_spy.py")
        shutil.copy(SPY, spy)
        os.chmod(spy, 0o644)

        def become_spy():
            os.sched_setaffinity(0, {cpu})
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
            except OSError:
                pass  # still a spy, only a slower one
            os.setgroups([])
            os.setgid(user.gid)
            os.setuid(user.uid)

        proc = subprocess.Popen([system_harness.system_python(), spy, folder, decoy], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=become_spy)
        self.addCleanup(system_harness.stop_process, proc)
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        line = proc.stdout.readline() if ready else b""
        self.assertEqual(line, b"ready\n", "the spy did not start: %s" % proc.stderr.read().decode(errors="replace")
                         if proc.poll() is not None else "the spy did not start")
        return proc

    def stop_spy(self, proc):
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 0, err.decode(errors="replace"))
        return json.loads(out.decode().splitlines()[-1])

    def check_private(self, out, conversions):
        """Converts `conversions` times into a 0600 target in `out` (0755)
        while the spy watches `out`."""
        inputs_root = private_folder(self.addCleanup)
        os.chmod(out, 0o755)
        # Two inputs of the same name (for --out-dir), so that each conversion changes the target.
        inputs = []
        for seed in (1, 2):
            folder = os.path.join(inputs_root, "in%d" % seed)
            os.mkdir(folder)
            path = os.path.join(folder, "target.wav")
            inputs.append((path, stereo16_file(path, 3 * MiB, seed)))
        target = os.path.join(out, "target.wav")
        write_bytes(target, OLD)
        os.chmod(target, 0o600)
        write_bytes(os.path.join(out, "notice.txt"), b"anyone may read this\n")
        os.chmod(os.path.join(out, "notice.txt"), 0o644)

        cpu = min(os.sched_getaffinity(0))
        spy = self.start_spy(out, "notice.txt", cpu)
        forms = [f for f in FORMS if f != WHOLE or system_harness.WHOLE_BLOCK is not None]
        for i in range(conversions):
            source, expected = inputs[i % 2]
            form = forms[i % len(forms)]
            result = convert(form, source, target, preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
            self.assertEqual(result.returncode, 0, "conversion %d (%s): %s" % (i, form, describe(result)))
            st = os.stat(target)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600, "conversion %d (%s) changed the mode" % (i, form))
            self.assertEqual(read_bytes(target), expected, "conversion %d (%s)" % (i, form))
        report = self.stop_spy(spy)

        self.assertGreater(report["decoy_reads"], 0, "the spy never read the file he may read: he did not look")
        if report["opened"] or report["bytes"]:
            self.fail("the second user opened %d of the %d conversions' files in the output folder (%s ...) and "
                      "read %d bytes from them" % (len(report["opened"]), conversions,
                                                    ", ".join(report["opened"][:3]), report["bytes"]))
        self.assertEqual(sorted(os.listdir(out)), ["notice.txt", "target.wav"])

    def test_no_one_else_reads_a_private_output_while_it_is_written(self):
        out = os.path.join(private_folder(self.addCleanup), "out")
        os.mkdir(out)
        self.check_private(out, CONVERSIONS)

    def test_private_where_the_output_needs_a_temporary_name(self):
        # On a file system without unnamed files (FUSE, like vfat or a network share).
        scratch = private_folder(self.addCleanup)
        mirror = MirrorFs(self.addCleanup, scratch)
        out = mirror.path("out")
        os.mkdir(out)
        self.check_private(out, CONVERSIONS // 3)


class OwnerAndModeTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_root()
        cls.user = create_user(cls.addClassCleanup)

    def setUp(self):
        self.root = private_folder(self.addCleanup)
        inputs = os.path.join(self.root, "in")
        os.mkdir(inputs, 0o755)
        self.source = os.path.join(inputs, "out.wav")
        self.new_content = stereo16_file(self.source, 20000, seed=5)
        os.chmod(self.source, 0o644)
        self.out = os.path.join(self.root, "out")
        os.mkdir(self.out, 0o755)
        os.chmod(self.out, 0o755)
        self.target = os.path.join(self.out, "out.wav")

    def assertReplaced(self, result, uid, gid, mode):
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(read_bytes(self.target), self.new_content)
        st = os.stat(self.target)
        self.assertEqual((st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))), (uid, gid, oct(mode)))
        self.assertEqual(os.listdir(self.out), ["out.wav"])

    def test_root_keeps_the_owner_and_group_of_another_users_file(self):
        user = self.user
        os.chown(self.out, user.uid, user.gid)
        for form in FORMS:
            with self.subTest(form=form):
                need_form(self, form)
                write_bytes(self.target, OLD)
                os.chown(self.target, user.uid, user.gid)
                os.chmod(self.target, 0o664)
                self.assertReplaced(convert(form, self.source, self.target), user.uid, user.gid, 0o664)

    def test_setuid_setgid_and_sticky_bits_are_dropped(self):
        for form in FORMS:
            for before, after in ((0o4755, 0o755), (0o2775, 0o775), (0o6755, 0o755), (0o1644, 0o644)):
                with self.subTest(form=form, mode=oct(before)):
                    need_form(self, form)
                    write_bytes(self.target, OLD)
                    os.chmod(self.target, before)
                    self.assertEqual(stat.S_IMODE(os.stat(self.target).st_mode), before)
                    self.assertReplaced(convert(form, self.source, self.target), 0, 0, after)

    def test_a_user_keeps_the_mode_of_his_own_file(self):
        # Run as the user, with a umask (022) that would give a new file 0644.
        user = self.user
        os.chown(self.out, user.uid, user.gid)
        programs = {"convert": runnable_copy(self.addCleanup, system_harness.CONVERT)}
        if system_harness.WHOLE_BLOCK is not None:
            programs["whole"] = runnable_copy(self.addCleanup, system_harness.WHOLE_BLOCK)
        for form in FORMS:
            for mode in (0o640, 0o600, 0o660):
                with self.subTest(form=form, mode=oct(mode)):
                    need_form(self, form)
                    write_bytes(self.target, OLD)
                    os.chown(self.target, user.uid, user.gid)
                    os.chmod(self.target, mode)
                    argv = convert_argv(form, self.source, self.target)
                    argv[0] = programs["whole" if form == WHOLE else "convert"]
                    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                            **user.run_as(umask=0o022))
                    self.assertReplaced(result, user.uid, user.gid, mode)

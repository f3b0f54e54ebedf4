"""Links in the output's place are followed only where the kernel would.

With fs.protected_symlinks=1 the kernel refuses to follow a link that
another user planted in a world-writable sticky folder (such as /tmp). A
second, unprivileged user plants such links in the output's place: to a
file of the victim (root) elsewhere, and to a path that does not exist yet.
The converter, run by root, must refuse to write through them instead of
resolving them on its own. A link in an ordinary folder of the converting
user is still followed, and a link loop is an output that cannot be created."""

import os
import re
import subprocess
import unittest

from system_harness import (FORMS, NG_CREATE, OUT_DIR, SINGLE, WHOLE, WRITE_ERROR, clear_folder, create_user,
                            convert, describe, folder_state, need_form, need_root, private_folder, read_bytes,
                            set_sysctl, stereo16_file, stop_process, system_python, write_bytes)
import system_harness

RACES = 1000
# Run as the second user: a link at argv[2] to argv[1], made and removed without pause.
FLIP_LINK = """
import os, sys, time
target, link = sys.argv[1], sys.argv[2]
end = time.monotonic() + 600
while time.monotonic() < end:
    try:
        os.symlink(target, link)
    except OSError:
        pass
    try:
        os.unlink(link)
    except OSError:
        pass
"""
VICTIM_CONTENT = b"the victim's file, which no conversion may touch\n" * 100


class LinkTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_root()
        cls.user = create_user(cls.addClassCleanup)
        set_sysctl(cls.addClassCleanup, "fs.protected_symlinks", 1)

    def setUp(self):
        root = private_folder(self.addCleanup)
        self.folders = {}
        for name, mode in (("input", 0o755), ("victim", 0o755), ("sticky", 0o1777), ("own", 0o755),
                           ("own-target", 0o755)):
            path = os.path.join(root, name)
            os.mkdir(path)
            os.chmod(path, mode)
            self.folders[name] = path
        # Named as the link, so that --out-dir writes the same name.
        self.source = os.path.join(self.folders["input"], "in.wav")
        self.new_content = stereo16_file(self.source, 8000, seed=3)
        self.victim_file = os.path.join(self.folders["victim"], "precious.wav")

    def plant_link(self, target, link):
        """The second user makes the link."""
        result = subprocess.run(["ln", "-s", target, link], capture_output=True, timeout=60, **self.user.run_as())
        self.assertEqual(result.returncode, 0, result.stderr)

    def assertRefused(self, form, result):
        self.assertEqual(result.returncode, 1, describe(result))
        if form == SINGLE:
            self.assertRegex(result.stderr.decode(errors="replace"),
                             r"(?m)^quorvant-convert: .+: " + re.escape(WRITE_ERROR) + r"( \(.+\))?$")
        elif form == OUT_DIR:
            self.assertEqual(result.stdout.decode(errors="replace").splitlines(),
                             ["%s: %s" % (self.source, NG_CREATE)])

    def test_links_planted_by_another_user_in_a_sticky_folder(self):
        sticky, victim = self.folders["sticky"], self.folders["victim"]
        link = os.path.join(sticky, "in.wav")
        targets = {"to the victim's file": self.victim_file,
                   "dangling, to where the victim wants no file": os.path.join(victim, "created-through-link.wav")}
        for form in FORMS:
            for kind, target in targets.items():
                with self.subTest(form=form, link=kind):
                    need_form(self, form)
                    clear_folder(victim)
                    write_bytes(self.victim_file, VICTIM_CONTENT)
                    self.plant_link(target, link)
                    try:
                        # The kernel itself refuses root here, or this test proves nothing.
                        with self.assertRaises(PermissionError):
                            os.stat(link)
                        victim_before, sticky_before = folder_state(victim), folder_state(sticky)

                        result = convert(form, self.source, link)
                        self.assertEqual(read_bytes(self.victim_file), VICTIM_CONTENT, "the victim's file was written")
                        self.assertEqual(folder_state(victim), victim_before, "the victim's folder changed")
                        self.assertEqual(folder_state(sticky), sticky_before, "the link or its folder changed")
                        self.assertRefused(form, result)
                    finally:
                        os.unlink(link)

    def test_a_link_planted_while_the_converter_looks(self):
        # The second user plants and removes a dangling link again and again,
        # so that it is sometimes missing when the converter first looks at the
        # output's path and there a moment later: the converter must not follow
        # a link that the kernel did not follow for it.
        link = os.path.join(self.folders["sticky"], "in.wav")
        wanted = os.path.join(self.folders["victim"], "created-through-link.wav")
        flipper = subprocess.Popen(
            [system_python(), "-c", FLIP_LINK, wanted, link], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **self.user.run_as())
        self.addCleanup(stop_process, flipper)
        forms = [f for f in FORMS if f != WHOLE or system_harness.WHOLE_BLOCK is not None]
        refused = created = 0
        for attempt in range(RACES):
            result = convert(forms[attempt % len(forms)], self.source, link)
            self.assertFalse(os.path.lexists(wanted), "attempt %d made the victim's file through the link (%s)" % (
                attempt, describe(result).replace("\n", "; ")))
            refused += result.returncode == 1
            # No link at all while it looked: a file of root's own, which the flipper cannot remove.
            try:
                if not os.path.islink(link):
                    os.unlink(link)
                    created += 1
            except FileNotFoundError:
                pass
        self.assertEqual(flipper.poll(), None, "the second user's link flipper stopped")
        self.assertGreater(refused, 0, "the link was never there: the race was not run")
        self.assertGreater(created, 0, "the link was always there: the race was not run")

    def test_link_in_an_ordinary_folder_is_followed(self):
        own, own_target = self.folders["own"], self.folders["own-target"]
        link = os.path.join(own, "in.wav")
        target = os.path.join(own_target, "file.wav")
        os.symlink(target, link)
        for form in FORMS:
            with self.subTest(form=form):
                need_form(self, form)
                write_bytes(target, VICTIM_CONTENT)
                result = convert(form, self.source, link)
                self.assertEqual(result.returncode, 0, describe(result))
                self.assertEqual(read_bytes(target), self.new_content)
                self.assertEqual(folder_state(own), {"in.wav": ("link", target, 0)}, "the link was replaced")
                self.assertEqual(sorted(os.listdir(own_target)), ["file.wav"])

    def test_link_loop(self):
        own = self.folders["own"]
        a, b = os.path.join(own, "in.wav"), os.path.join(own, "other.wav")
        for form in FORMS:
            with self.subTest(form=form):
                need_form(self, form)
                clear_folder(own)
                os.symlink(b, a)
                os.symlink(a, b)
                before = folder_state(own)
                result = convert(form, self.source, a)
                self.assertEqual(folder_state(own), before, "the links or their folder changed")
                self.assertRefused(form, result)

#!/usr/bin/env python3
"""quorvant-convert's file names as a user meets them. A name may hold any
byte but '/' and NUL; on a terminal its control bytes and backslashes are
shown as backslash escapes (\\033, \\a, \\n, \\\\ ...), so that a name cannot
set the window title or clear the screen. On a pipe every name arrives as its
exact bytes. Each stream decides for itself: stdout and stderr each go to a
pseudo-terminal of their own or to a pipe of their own.

Usage: test_terminal.py PATH-TO-quorvant-convert [unittest arguments]
"""

import errno
import os
import pty
import selectors
import subprocess
import sys
import termios
import unittest
from typing import NamedTuple

import cli_harness
from cli_harness import TempDirTest, listing
from wave_images import read_bytes, sparse_wave, wave_image, write_bytes

TERMINAL = "terminal"
PIPE = "pipe"

NOT_WAVE_TAIL = b" is not an effective WAVE file.\n"
FOUR_BIT = b"The 4bit format file doesn't open out."
ENGINE_FAILURE = b"An exception error."
ERASE_TO_END = b"\x1b[K"


def said(path, text):
    """A message on stderr about `path` (as it is shown there)."""
    return b"quorvant-convert: " + path + b": " + text

# Names as they are on disk, and as a terminal must show them.
ESCAPED_NAMES = [
    (b"\x1b]0;pwned\x07x.wav", b"\\033]0;pwned\\ax.wav"),
    (b"\x1b[2J.wav", b"\\033[2J.wav"),
    (b"a\tb\nc\rd.wav", b"a\\tb\\nc\\rd.wav"),
    (b"\x08\x0b\x0c.wav", b"\\b\\v\\f.wav"),
    (b"\x01\x0e\x1f\x7f.wav", b"\\001\\016\\037\\177.wav"),
    (b"back\\slash.wav", b"back\\\\slash.wav"),
    # A backslash of the name itself is doubled: this is not ESC.
    (b"\\033.wav", b"\\\\033.wav"),
    # Bytes from 0x80 up are kept, UTF-8 or not.
    ("音é.wav".encode(), "音é.wav".encode()),
    (b"\x80\x9b\xff.wav", b"\x80\x9b\xff.wav"),
    (b"plain name.wav", b"plain name.wav"),
]

NAMED_ESCAPES = {0x07: b"\\a", 0x08: b"\\b", 0x09: b"\\t", 0x0A: b"\\n", 0x0B: b"\\v", 0x0C: b"\\f",
                 0x0D: b"\\r", 0x5C: b"\\\\"}


def shown_on_terminal(name):
    """How a terminal must show `name`: the rule the table above spells out case by case."""
    out = b""
    for byte in name:
        if byte in NAMED_ESCAPES:
            out += NAMED_ESCAPES[byte]
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\%03o" % byte
        else:
            out += bytes([byte])
    return out


def control_bytes(data):
    return sorted(set(b for b in data if b < 0x20 or b == 0x7F))


class Captured(NamedTuple):
    returncode: int
    stdout: bytes
    stderr: bytes


def pass_bytes_unchanged(fd):
    """Turns off the terminal's output processing (a newline sent as CR LF), so
    that what is read back is exactly what the program wrote. The descriptor
    is a terminal all the same."""
    attrs = termios.tcgetattr(fd)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def run_attached(args, stdout, stderr):
    """Runs quorvant-convert with stdout and stderr each on a pseudo-terminal
    (TERMINAL) or a pipe (PIPE) of their own; returns what each received."""
    our_ends, child_ends = {}, {}
    try:
        for stream, kind in (("stdout", stdout), ("stderr", stderr)):
            if kind == TERMINAL:
                ours, theirs = pty.openpty()
                pass_bytes_unchanged(theirs)
            else:
                ours, theirs = os.pipe()
            our_ends[ours] = stream
            child_ends[stream] = theirs
        child = subprocess.Popen([cli_harness.BINARY] + list(args), stdin=subprocess.DEVNULL, **child_ends)
    finally:
        for fd in child_ends.values():
            os.close(fd)

    received = {"stdout": b"", "stderr": b""}
    with selectors.DefaultSelector() as selector:
        for fd in our_ends:
            selector.register(fd, selectors.EVENT_READ)
        while selector.get_map():
            ready = selector.select(timeout=120)
            if not ready:
                child.kill()
                raise AssertionError("quorvant-convert %r did not finish" % (args,))
            for key, _ in ready:
                try:
                    data = os.read(key.fd, 65536)
                except OSError as e:
                    # A terminal whose other side is closed reports EIO, not end of file.
                    if e.errno != errno.EIO:
                        raise
                    data = b""
                if data:
                    received[our_ends[key.fd]] += data
                else:
                    selector.unregister(key.fd)
                    os.close(key.fd)
    return Captured(child.wait(timeout=120), received["stdout"], received["stderr"])


def progress_line(number, total, shown_name, erased):
    line = b"\r[%d/%d] " % (number, total) + shown_name + ERASE_TO_END
    return line + (b"\r" + ERASE_TO_END if erased else b"")


class NameTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.inp = os.fsencode(self.folder("in"))
        self.out = os.fsencode(self.folder("out"))

    def make(self, name, content, folder=None):
        path = os.path.join(folder or self.inp, name)
        write_bytes(path, content)
        return path

    def valid(self, name, seed=1):
        return self.make(name, wave_image(1, 2, 44100, 16, bytes((seed + 3 * i) % 256 for i in range(64))))

    def not_wave(self, name, folder=None):
        return self.make(name, b"not a WAVE file at all", folder)

    def four_bit(self, name):
        return self.make(name, wave_image(1, 1, 8000, 4, b"\x12\x34"))


class SingleFileTests(NameTest):
    NAME = b"\x1b]0;pwned\x07 \r\n\\\x1b[2J.wav"
    SHOWN = b"\\033]0;pwned\\a \\r\\n\\\\\\033[2J.wav"

    def test_not_wave_message_on_a_terminal(self):
        bad = self.not_wave(self.NAME)
        r = run_attached([bad, os.path.join(self.out, b"o.wav")], stdout=TERMINAL, stderr=TERMINAL)
        shown = self.inp + b"/" + self.SHOWN
        self.assertEqual(r, Captured(1, b"", said(shown, b"File " + shown + NOT_WAVE_TAIL)))
        # The message's own line end is the only control byte left.
        self.assertEqual(control_bytes(r.stderr), [0x0A])
        self.assertEqual(r.stderr.count(b"\n"), 1)
        self.assertEqual(listing(self.out), [])

    def test_not_wave_message_on_a_pipe(self):
        bad = self.not_wave(self.NAME)
        for stdout in (PIPE, TERMINAL):
            with self.subTest(stdout=stdout):
                r = run_attached([bad, os.path.join(self.out, b"o.wav")], stdout=stdout, stderr=PIPE)
                self.assertEqual(r, Captured(1, b"", said(bad, b"File " + bad + NOT_WAVE_TAIL)))

    def test_every_control_byte(self):
        for byte in list(range(1, 0x20)) + [0x5C, 0x7F]:
            with self.subTest(byte=byte):
                bad = self.not_wave(b"c" + bytes([byte]) + b".wav")
                shown = self.inp + b"/c" + shown_on_terminal(bytes([byte])) + b".wav"
                r = run_attached([bad, os.path.join(self.out, b"o.wav")], stdout=TERMINAL, stderr=TERMINAL)
                self.assertEqual(r, Captured(1, b"", said(shown, b"File " + shown + NOT_WAVE_TAIL)))
                r = run_attached([bad, os.path.join(self.out, b"o.wav")], stdout=PIPE, stderr=PIPE)
                self.assertEqual(r, Captured(1, b"", said(bad, b"File " + bad + NOT_WAVE_TAIL)))

    def test_a_wrong_option_value_is_quoted_escaped(self):
        value = b"\x1b]0;pwned\x07"
        r = run_attached([b"--bits=" + value, b"a.wav", b"b.wav"], stdout=TERMINAL, stderr=TERMINAL)
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"invalid --bits value '\\033]0;pwned\\a'", r.stderr)
        self.assertNotIn(0x1B, control_bytes(r.stderr))
        r = run_attached([b"--bits=" + value, b"a.wav", b"b.wav"], stdout=PIPE, stderr=PIPE)
        self.assertIn(b"invalid --bits value '" + value + b"'", r.stderr)

    def test_a_good_file_prints_nothing(self):
        good = self.valid(self.NAME)
        out = os.path.join(self.out, self.NAME)
        r = run_attached([good, out], stdout=TERMINAL, stderr=TERMINAL)
        self.assertEqual(r, Captured(0, b"", b""))
        self.assertEqual(read_bytes(out), read_bytes(good))


class BatchTests(NameTest):
    def test_result_and_progress_lines_on_terminals(self):
        inputs = [self.valid(name, seed=i) for i, (name, _) in enumerate(ESCAPED_NAMES)]
        r = run_attached(["--out-dir", self.out, "--"] + inputs, stdout=TERMINAL, stderr=TERMINAL)
        total = len(ESCAPED_NAMES)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"".join(self.inp + b"/" + shown + b": OK\n" for _, shown in ESCAPED_NAMES))
        # Results on the same terminal: each progress line is erased before its result.
        self.assertEqual(r.stderr, b"".join(progress_line(i + 1, total, shown, erased=True)
                                            for i, (_, shown) in enumerate(ESCAPED_NAMES)))
        self.assertEqual(control_bytes(r.stdout), [0x0A])
        # The files keep their names on disk.
        self.assertEqual(sorted(os.listdir(self.out)), sorted(name for name, _ in ESCAPED_NAMES))
        for inp, (name, _) in zip(inputs, ESCAPED_NAMES):
            self.assertEqual(read_bytes(os.path.join(self.out, name)), read_bytes(inp))

    def test_result_lines_on_pipes_are_exact(self):
        inputs = [self.valid(name, seed=i) for i, (name, _) in enumerate(ESCAPED_NAMES)]
        r = run_attached(["--out-dir", self.out, "--"] + inputs, stdout=PIPE, stderr=PIPE)
        self.assertEqual(r, Captured(0, b"".join(p + b": OK\n" for p in inputs), b""))

    def test_each_stream_decides_for_itself(self):
        names = [b"\x1b[2Ja.wav", b"b\\\n.wav"]
        shown = [b"\\033[2Ja.wav", b"b\\\\\\n.wav"]
        inputs = [self.valid(n, seed=i) for i, n in enumerate(names)]
        bad = self.not_wave(b"\x1b]0;t\x07.wav")

        # Results on a pipe, exact; stderr a terminal with the progress line
        # kept between results and ended with a line break.
        r = run_attached(["--out-dir", self.out, bad] + inputs, stdout=PIPE, stderr=TERMINAL)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"".join(p + b": OK\n" for p in inputs))
        bad_shown = self.inp + b"/\\033]0;t\\a.wav"
        self.assertEqual(r.stderr, said(bad_shown, b"File " + bad_shown + NOT_WAVE_TAIL)
                         + progress_line(1, 2, shown[0], erased=False)
                         + progress_line(2, 2, shown[1], erased=False) + b"\n")

        # Results on a terminal, escaped; stderr a pipe: no progress line, exact message.
        r = run_attached(["--out-dir", self.out, bad] + inputs, stdout=TERMINAL, stderr=PIPE)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"".join(self.inp + b"/" + s + b": OK\n" for s in shown))
        self.assertEqual(r.stderr, said(bad, b"File " + bad + NOT_WAVE_TAIL))

    def test_messages_keep_their_own_line_breaks(self):
        odd = os.fsencode(self.folder("in", "d\x1b[31m\\"))
        # (input, message on a terminal, message on a pipe)
        cases = []
        for name in [b"\n", b"\n[x\x1b", b"]\n]", b"\x1b]0;t\x07.wav"]:
            four = self.four_bit(name)
            cases.append((four, said(self.inp + b"/" + shown_on_terminal(name),
                                     FOUR_BIT + b"\n[" + shown_on_terminal(name) + b"]\n"),
                          said(four, FOUR_BIT + b"\n[" + name + b"]\n")))
        # Only the file name is in the 4-bit message, the whole path in the other.
        four = self.make(b"f\r.wav", wave_image(1, 1, 8000, 4, b"\x12\x34"), odd)
        odd_shown = self.inp + b"/d\\033[31m\\\\/"
        cases.append((four, said(odd_shown + b"f\\r.wav", FOUR_BIT + b"\n[f\\r.wav]\n"),
                      said(four, FOUR_BIT + b"\n[f\r.wav]\n")))
        bad = self.not_wave(b"\n", odd)
        cases.append((bad, said(odd_shown + b"\\n", b"File " + odd_shown + b"\\n" + NOT_WAVE_TAIL),
                      said(bad, b"File " + bad + NOT_WAVE_TAIL)))
        # A name holding the message's own words.
        bad = self.not_wave(b"x is not an effective WAVE file.\x1b")
        shown = self.inp + b"/x is not an effective WAVE file.\\033"
        cases.append((bad, said(shown, b"File " + shown + NOT_WAVE_TAIL), said(bad, b"File " + bad + NOT_WAVE_TAIL)))

        for inp, on_terminal, on_pipe in cases:
            with self.subTest(input=inp):
                r = run_attached(["--out-dir", self.out, inp], stdout=TERMINAL, stderr=TERMINAL)
                self.assertEqual(r, Captured(1, b"", on_terminal))
                r = run_attached(["--out-dir", self.out, inp], stdout=PIPE, stderr=PIPE)
                self.assertEqual(r, Captured(1, b"", on_pipe))
        # All in one run: one message per refused input, in order.
        inputs = [inp for inp, _, _ in cases]
        r = run_attached(["--out-dir", self.out] + inputs, stdout=TERMINAL, stderr=TERMINAL)
        self.assertEqual(r, Captured(1, b"", b"".join(t for _, t, _ in cases)))
        self.assertEqual(listing(self.out), [])

    def test_engine_failure_names_the_file(self):
        name = b"\x1b]0;t\x07\n.wav"
        shown = b"\\033]0;t\\a\\n.wav"
        # A result too large for a WAVE file: 24 MiB of 8-bit mono at 8000 Hz as 32-bit stereo at 192000 Hz.
        bad = sparse_wave(os.path.join(self.inp, name), 1, 1, 8000, 8, 24 << 20)
        big = ["--bits", "32", "--rate", "192000", "--channels", "stereo"]
        r = run_attached(big + ["--out-dir", self.out, bad], stdout=TERMINAL, stderr=TERMINAL)
        self.assertEqual(r, Captured(1, b"", progress_line(1, 1, shown, erased=False) + b"\n"
                                     + said(self.inp + b"/" + shown,
                                            ENGINE_FAILURE + b"\n[" + self.inp + b"/" + shown + b"]\n")))
        r = run_attached(big + ["--out-dir", self.out, bad], stdout=PIPE, stderr=PIPE)
        self.assertEqual(r, Captured(1, b"", said(bad, ENGINE_FAILURE + b"\n[" + bad + b"]\n")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli_harness.BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

#!/usr/bin/env python3
"""quorvant-convert as a Unix tool: choices left out keep the input's values,
any rate, standard input and output with real pipes from and to sox and
ffmpeg, fifos, /dev/stdin and /dev/stdout, messages that name the file and
the cause, --out-dir created, -n, -q, -v, and the progress line on a real
terminal.

Usage: test_unix.py PATH-TO-quorvant-convert [unittest arguments, e.g. a class name]
"""

import errno
import os
import pty
import re
import shutil
import stat
import struct
import subprocess
import sys
import threading
import unittest

import cli_harness
from cli_harness import TempDirTest, listing, message, require_tool, run, soxi
from conversion_model import Source, expected_data
from format_model import expected_file, kept_bits, load
from wave_images import (canonical_header, chunk, extensible_fmt, fmt_body, read_bytes, riff, sparse_wave, wave_image,
                         write_bytes)

READ_ERROR = b"The error occurred by the file reading."
WRITE_ERROR = b"Error."
FLOAT_NOTICE = b"It is 32 bit floating type. It converts it into the integer type."
KEPT = b"The output file exists; --no-clobber leaves it alone."
NG_KEPT = b"NG (" + KEPT + b")"


def spread(count, width, seed=7):
    """`count` deterministic sample bytes of a `width`-byte encoding."""
    out = bytearray()
    for i in range(count):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out += (seed >> 3).to_bytes(4, "little")[:width]
    return bytes(out)


def floats(values, fmt):
    return struct.pack("<%d%s" % (len(values), fmt), *values)


def extensible(channels, rate, bits, sub_tag, mask, data):
    return riff([chunk(b"fmt ", extensible_fmt(channels, rate, bits, sub_tag, mask)), chunk(b"data", data)])


# (name, image): every kind of sample the loader takes, at rates and channel
# counts outside the window's choices too.
KINDS = [
    ("u8 mono 11025", wave_image(1, 1, 11025, 8, spread(301, 1))),
    ("s16 stereo 44100", wave_image(1, 2, 44100, 16, spread(400, 2))),
    ("s24 mono 48000", wave_image(1, 1, 48000, 24, spread(333, 3))),
    ("s32 stereo 96000", wave_image(1, 2, 96000, 32, spread(200, 4))),
    ("float32 stereo 22050", wave_image(3, 2, 22050, 32, floats([i / 97 - 1 for i in range(194)], "f"))),
    ("float64 mono 37800", wave_image(3, 1, 37800, 64, floats([0.5, -0.25, 1.0, -1.0, 0.125] * 20, "d"))),
    ("int64 stereo 8000", wave_image(1, 2, 8000, 64, struct.pack("<40q", *[(i - 20) << 58 for i in range(40)]))),
    ("u-law mono 8000", wave_image(7, 1, 8000, 8, bytes(range(256)))),
    ("A-law stereo 8000", wave_image(6, 2, 8000, 8, bytes(range(256)))),
    ("s16 6 channels 48000", extensible(6, 48000, 16, 1, 0x3F, spread(600, 2))),
    ("float32 6 channels 32000", extensible(6, 32000, 32, 3, 0x3F, floats([i / 300 - 1 for i in range(600)], "f"))),
    ("s24 3 channels 37800", wave_image(1, 3, 37800, 24, spread(300, 3))),
]


def is_float(image):
    return load(image).is_float


class KeepInputTests(TempDirTest):
    """A choice left out keeps the input's value; one given changes only itself."""

    def convert(self, args, image, name="in.wav"):
        inp = self.path(name)
        write_bytes(inp, image)
        out = self.path("out.wav")
        if os.path.exists(out):
            os.remove(out)
        r = run(args + [inp, out])
        notice = message(inp, FLOAT_NOTICE) if is_float(image) else b""
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", notice))
        return read_bytes(out)

    def test_every_kind_with_no_choice_and_with_one(self):
        for name, image in KINDS:
            loaded = load(image)
            # (arguments, --bits, rate, channels the model converts to)
            cases = [
                ([], kept_bits(loaded), loaded.rate, loaded.channels),
                (["--bits", "16"], "16", loaded.rate, loaded.channels),
                (["--bits", "32float"], "32float", loaded.rate, loaded.channels),
                (["--rate", "44100"], kept_bits(loaded), 44100, loaded.channels),
                (["--channels", "mono"], kept_bits(loaded), loaded.rate, 1),
                (["--channels", str(loaded.channels)], kept_bits(loaded), loaded.rate, loaded.channels),
            ]
            for args, bits, rate, channels in cases:
                with self.subTest(input=name, args=args):
                    content = self.convert(args, image)
                    self.assertEqual(content, expected_file(loaded, bits, rate, channels))

    def test_the_kept_format_as_sox_reads_it(self):
        # (input, sox's rate, channels, bits, encoding of the result)
        expected = {
            "float64 mono 37800": ("37800", "1", "32", "Floating Point PCM"),
            "int64 stereo 8000": ("8000", "2", "32", "Signed Integer PCM"),
            "u-law mono 8000": ("8000", "1", "16", "Signed Integer PCM"),
            "s16 6 channels 48000": ("48000", "6", "16", "Signed Integer PCM"),
            "u8 mono 11025": ("11025", "1", "8", "Unsigned Integer PCM"),
        }
        for name, image in KINDS:
            if name not in expected:
                continue
            with self.subTest(input=name):
                self.convert([], image)
                out = self.path("out.wav")
                self.assertEqual(tuple(soxi(out, f) for f in "rcbe"), expected[name])

    def test_only_the_width_was_asked(self):
        # 24-bit mono at 48000 Hz with --bits 16 stays mono at 48000 Hz.
        image = wave_image(1, 1, 48000, 24, spread(480, 3))
        content = self.convert(["--bits", "16"], image)
        self.assertEqual(struct.unpack_from("<HHIIHH", content, 20), (1, 1, 48000, 96000, 2, 16))

    def test_each_file_of_a_batch_keeps_its_own(self):
        out = self.folder("out")
        paths = []
        for name, image in KINDS:
            path = self.path(name.replace(" ", "-") + ".wav")
            write_bytes(path, image)
            paths.append(path)
        r = run(["--bits", "24", "--out-dir", out] + paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"".join(os.fsencode(p) + b": OK\n" for p in paths))
        for (name, image), path in zip(KINDS, paths):
            with self.subTest(input=name):
                loaded = load(image)
                self.assertEqual(read_bytes(os.path.join(out, os.path.basename(path))),
                                 expected_file(loaded, "24", loaded.rate, loaded.channels))

    def test_a_channel_count_the_input_does_not_have(self):
        six = dict(KINDS)["s16 6 channels 48000"]
        stereo = dict(KINDS)["s16 stereo 44100"]
        inp = self.path("six.wav")
        write_bytes(inp, six)
        out = self.path("out.wav")
        for count in ("3", "4", "18"):
            with self.subTest(channels=count):
                r = run(["--channels", count, inp, out])
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(r.stderr, message(inp, b"--channels " + count.encode()
                                                   + b" does not match the input's 6 channels (choose stereo|mono|1|2|6)"))
                self.assertFalse(os.path.exists(out))
        # In a batch, that file's row says so and the others go on.
        st = self.path("stereo.wav")
        write_bytes(st, stereo)
        folder = self.folder("out")
        r = run(["--channels", "6", "--out-dir", folder, st, inp])
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, os.fsencode(st) + b": NG (--channels 6 does not match the input's 2 channels "
                         b"(choose stereo|mono|1|2))\n" + os.fsencode(inp) + b": OK\n")
        self.assertEqual(listing(folder), ["six.wav"])


class RateTests(TempDirTest):
    """Any rate from 1 to 2^32 - 1: in the header, and by the same picking rule."""

    def test_rates_outside_the_twelve(self):
        # (source rate, target rate): down, up, to the ends of the range.
        pairs = [(44100, 37800), (8000, 11111), (48000, 1), (3, 4294967295 // 1000000), (4294967294, 4294967295),
                 (4294967295, 2147483648)]
        for source_rate, target_rate in pairs:
            with self.subTest(source=source_rate, target=target_rate):
                source = Source("s16", source_rate, 2, [((i * 7919) % 65536) - 32768 for i in range(240)])
                inp = source.write(self.path("in.wav"))
                out = self.path("out.wav")
                r = run(["--rate", str(target_rate), inp, out])
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                data = expected_data(source, "16", target_rate, "stereo")
                content = read_bytes(out)
                # The byte rate is 4 x the rate, modulo 2^32, as the record holds it.
                self.assertEqual(content[:44], canonical_header(1, 2, target_rate, 16, len(data)))
                self.assertEqual(content[44:], data)

    def test_a_kept_rate_of_any_value_is_written_back(self):
        for rate in (1, 37800, 4294967295):
            with self.subTest(rate=rate):
                inp = self.path("in.wav")
                write_bytes(inp, wave_image(1, 1, rate, 8, bytes(range(50))))
                out = self.path("out.wav")
                self.assertEqual(run(["--bits", "16", inp, out]).returncode, 0)
                self.assertEqual(struct.unpack_from("<I", read_bytes(out), 24)[0], rate)


def sox_sine(*output):
    """sox's own deterministic tone, written to `output` (a file, or "-t wav -")."""
    return ["sox", "-R", "-D", "-n", "-r", "22050", "-c", "2", "-b", "16", *output, "synth", "0.5", "sine", "440", "sine", "660"]


def ffmpeg_sine(*output):
    return ["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=16000:duration=0.5",
            "-ac", "1", "-c:a", "pcm_s24le", *output]


def pipe(producer, consumer, **kwargs):
    """Runs `producer | consumer` with a real pipe; returns the consumer's result."""
    first = subprocess.Popen(producer, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        return subprocess.run(consumer, stdin=first.stdout, capture_output=True, timeout=120, **kwargs)
    finally:
        first.stdout.close()
        first.wait(timeout=60)


class PipeTests(TempDirTest):
    def setUp(self):
        super().setUp()
        require_tool("sox")
        require_tool("ffmpeg")
        self.binary = cli_harness.BINARY

    def file_result(self, args, inp):
        out = self.path("from-file.wav")
        r = run(args + [inp, out])
        self.assertEqual(r.returncode, 0, r.stderr)
        return read_bytes(out)

    def test_stdin_from_sox_and_ffmpeg_of_unknown_length(self):
        # Both writers leave the sizes they could not fill in (sox 0x7FFFF000,
        # ffmpeg 0xFFFFFFFF and a LIST chunk); the stream converts exactly as
        # the same program's file does.
        sox_file, ffmpeg_file = self.path("sox.wav"), self.path("ffmpeg.wav")
        subprocess.run(sox_sine(sox_file), check=True, capture_output=True)
        subprocess.run(ffmpeg_sine(ffmpeg_file), check=True, capture_output=True)
        for producer, same_file in ((sox_sine("-t", "wav", "-"), sox_file),
                                    (ffmpeg_sine("-f", "wav", "-"), ffmpeg_file)):
            for args in ([], ["--bits", "8", "--rate", "44100", "--channels", "mono"]):
                with self.subTest(producer=producer[0], args=args):
                    out = self.path("out.wav")
                    r = pipe(producer, [self.binary] + args + ["-", out])
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"", b""))
                    self.assertEqual(read_bytes(out), self.file_result(args, same_file))
                    self.assertNotIn("-", listing(self.tmp))

    def test_stdout_into_sox_and_ffmpeg(self):
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        args = ["--bits", "24", "--rate", "48000"]
        expected = self.file_result(args, inp)
        # Byte for byte what the file holds, read by sox and by ffmpeg from the pipe.
        r = pipe([self.binary] + args + [inp, "-"], ["cat"])
        self.assertEqual(r.stdout, expected)
        r = pipe([self.binary] + args + [inp, "-"], ["sox", "-V1", "-t", "wav", "-", "-t", "raw", "-"])
        self.assertEqual((r.returncode, r.stdout), (0, expected[44:]))
        r = pipe([self.binary] + args + [inp, "-"], ["ffmpeg", "-loglevel", "error", "-f", "wav", "-i", "-",
                                                      "-f", "s24le", "-"])
        self.assertEqual((r.returncode, r.stdout), (0, expected[44:]))
        self.assertEqual(listing(self.tmp), ["from-file.wav", "in.wav"])

    def test_sox_through_quorvant_into_sox(self):
        # Both ends at once: sox | quorvant-convert - - | sox.
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        expected = self.file_result(["--bits", "32float"], inp)
        script = "%s | %s --bits 32float - - | sox -V1 -t wav - -t raw -" % (
            " ".join(sox_sine("-t", "wav", "-")), self.binary)
        r = subprocess.run(["bash", "-o", "pipefail", "-c", script], capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, expected[44:])

    def test_zero_sizes_on_a_stream(self):
        # A writer that cannot seek and writes 0 for both sizes: on a stream
        # they reach its end; in a named file they are taken as they are.
        data = bytes(range(256)) * 4
        image = riff([chunk(b"fmt ", fmt_body(1, 2, 8000, 16)), chunk(b"data", data, declared=0)], declared=0)
        r = subprocess.run([self.binary, "-v", "-", "-"], input=image, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, wave_image(1, 2, 8000, 16, data))
        self.assertEqual(r.stderr, message("-", b"the RIFF and \"data\" sizes are 0 (written to a stream); "
                                                b"taken to reach its end"))
        inp = self.path("zero.wav")
        write_bytes(inp, image)
        r = run([inp, self.path("out.wav")])
        self.assertEqual((r.returncode, r.stderr),
                         (1, message(inp, b"File " + os.fsencode(inp) + b" is not an effective WAVE file.")))

    def test_stdin_from_a_regular_file_is_read_in_place(self):
        # No copy is made: with no folder for temporary files, a file on stdin
        # still converts, while a pipe cannot be spooled and says why.
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        expected = self.file_result(["--bits", "8"], inp)
        env = dict(os.environ, TMPDIR=self.path("no such folder"))
        with open(inp, "rb") as f:
            r = subprocess.run([self.binary, "--bits", "8", "-", "-"], stdin=f, capture_output=True, env=env,
                               timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, expected)
        r = pipe(["cat", inp], [self.binary, "--bits", "8", "-", "-"], env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", message("-", READ_ERROR, errno.ENOENT)))

    def test_dev_stdin_and_dev_stdout(self):
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        expected = self.file_result(["--channels", "mono"], inp)
        # /dev/stdin on a pipe, /dev/stdout on a pipe.
        r = pipe(["cat", inp], [self.binary, "--channels", "mono", "/dev/stdin", "/dev/stdout"])
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, expected, b""))
        # /dev/stdout and "-" redirected to a regular file: written there directly.
        for name in ("/dev/stdout", "-"):
            with self.subTest(output=name):
                target = self.path("redirected.wav")
                write_bytes(target, b"x" * 100000)  # the shell's ">" empties it first
                with open(target, "wb") as f:
                    r = subprocess.run([self.binary, "--channels", "mono", inp, name], stdout=f,
                                       stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_bytes(target), expected)

    def test_fifos_and_process_substitution(self):
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        expected = self.file_result(["--rate", "8000"], inp)
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        got = {}

        def read_fifo():
            with open(fifo, "rb") as f:
                got["bytes"] = f.read()

        reader = threading.Thread(target=read_fifo)
        reader.start()
        r = run(["--rate", "8000", inp, fifo])
        reader.join(timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(got["bytes"], expected)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode), "the fifo was replaced")
        # A fifo as input: read to its end, then converted.
        in_fifo = self.path("in.fifo")
        os.mkfifo(in_fifo)
        writer = threading.Thread(target=lambda: write_bytes(in_fifo, read_bytes(inp)))
        writer.start()
        out = self.path("from-fifo.wav")
        r = run(["--rate", "8000", in_fifo, out])
        writer.join(timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_bytes(out), expected)
        # >(...) and <(...) of bash.
        sub = self.path("sub.wav")
        r = subprocess.run(["bash", "-c", '"$0" --rate 8000 <(cat "$1") >(cat > "$2"); wait', self.binary, inp, sub],
                           capture_output=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_bytes(sub), expected)

    def test_batch_reads_stdin_once(self):
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        out = self.path("out")
        r = pipe(sox_sine("-t", "wav", "-"), [self.binary, "--bits", "8", "--out-dir", out, "-", inp])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, b"-: OK\n" + os.fsencode(inp) + b": OK\n")
        self.assertEqual(listing(out), ["in.wav", "stdin.wav"])
        self.assertEqual(read_bytes(os.path.join(out, "stdin.wav")), read_bytes(os.path.join(out, "in.wav")))

    def test_no_wave_data_on_a_terminal(self):
        inp = self.path("in.wav")
        subprocess.run(sox_sine(inp), check=True, capture_output=True)
        master, slave = pty.openpty()
        try:
            r = subprocess.run([self.binary, inp, "-"], stdout=slave, stderr=subprocess.PIPE, timeout=60)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, message("-", b"WAVE data is not written to a terminal; redirect it or name an "
                                                b"output file"))


class MessageTests(TempDirTest):
    """Each message names the file it is about and, where the system gave one, the cause."""

    def test_causes(self):
        good = self.path("good.wav")
        write_bytes(good, wave_image(1, 2, 44100, 16, spread(100, 2)))
        os.mkdir(self.path("folder.wav"))
        read_only = self.path("read-only.wav")
        write_bytes(read_only, b"old")
        os.chmod(read_only, 0o444)
        write_bytes(self.path("plain"), b"")
        # (arguments, the file named, the text, the cause)
        cases = [
            (["nosuch.wav", "out.wav"], "nosuch.wav", READ_ERROR, errno.ENOENT),
            (["folder.wav", "out.wav"], "folder.wav", READ_ERROR, errno.EISDIR),
            (["plain/in.wav", "out.wav"], "plain/in.wav", READ_ERROR, errno.ENOTDIR),
            ([good, "no such folder/out.wav"], "no such folder/out.wav", WRITE_ERROR, errno.ENOENT),
            ([good, "folder.wav"], "folder.wav", WRITE_ERROR, errno.EISDIR),
            ([good, "read-only.wav"], "read-only.wav", WRITE_ERROR, errno.EACCES),
            ([good, "/dev/full"], "/dev/full", WRITE_ERROR, errno.ENOSPC),
        ]
        for args, named, text, cause in cases:
            with self.subTest(args=args):
                r = run(args, cwd=self.tmp)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", message(named, text, cause)))
        self.assertEqual(read_bytes(read_only), b"old")

    def test_unreadable_input_as_another_user(self):
        # root reads anything: the child runs as nobody when the tests run as root.
        inp = self.path("secret.wav")
        write_bytes(inp, wave_image(1, 2, 44100, 16, spread(100, 2)))
        os.chmod(inp, 0o200)
        os.chmod(self.tmp, 0o777)
        r = cli_harness.run_unprivileged([inp, "-"], self.tmp)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", message(inp, READ_ERROR, errno.EACCES)))


class OutDirTests(TempDirTest):
    def setUp(self):
        super().setUp()
        self.a = self.path("a.wav")
        write_bytes(self.a, wave_image(1, 2, 44100, 16, spread(100, 2)))

    def test_created_with_its_parents(self):
        for out in (self.path("x", "y", "z"), self.path("converted") + "/", "rel/sub"):
            with self.subTest(out_dir=out):
                r = run(["--out-dir", out, self.a], cwd=self.tmp)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, os.fsencode(self.a) + b": OK\n", b""))
                self.assertEqual(read_bytes(os.path.join(self.tmp, out, "a.wav")), read_bytes(self.a))

    def test_not_created_when_nothing_is_listed(self):
        r = run(["--out-dir", self.path("new"), self.path("missing.wav")])
        self.assertEqual(r.returncode, 1)
        self.assertFalse(os.path.exists(self.path("new")))

    def test_a_folder_that_cannot_be_made(self):
        write_bytes(self.path("file"), b"")
        for out, cause in ((self.path("file", "sub"), errno.ENOTDIR), (self.path("file"), errno.ENOTDIR)):
            with self.subTest(out_dir=out):
                r = run(["--out-dir", out, self.a])
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (1, b"", message(out, b"The output folder can not be created.", cause)))


class NoClobberTests(TempDirTest):
    def setUp(self):
        super().setUp()
        self.a = self.path("a.wav")
        write_bytes(self.a, wave_image(1, 2, 44100, 16, spread(100, 2)))
        self.b = self.path("b.wav")
        write_bytes(self.b, wave_image(1, 1, 8000, 8, spread(100, 1)))

    def test_single_file(self):
        out = self.path("out.wav")
        for flag in ("-n", "--no-clobber"):
            with self.subTest(flag=flag):
                write_bytes(out, b"old")
                r = run([flag, self.a, out])
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, b"", message(out, KEPT)))
                self.assertEqual(read_bytes(out), b"old")
                os.remove(out)
                r = run([flag, self.a, out])
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_bytes(out), read_bytes(self.a))
        # A dangling link is a name taken too.
        os.remove(out)
        os.symlink(self.path("nowhere.wav"), out)
        r = run(["-n", self.a, out])
        self.assertEqual((r.returncode, r.stderr), (1, message(out, KEPT)))
        self.assertFalse(os.path.exists(self.path("nowhere.wav")))
        # Standard output holds nothing to keep.
        r = run(["-n", self.a, "-"])
        self.assertEqual((r.returncode, r.stdout), (0, read_bytes(self.a)))

    def test_batch(self):
        out = self.folder("out")
        write_bytes(os.path.join(out, "a.wav"), b"old")
        r = run(["-n", "--out-dir", out, self.a, self.b])
        self.assertEqual((r.returncode, r.stderr), (1, b""))
        self.assertEqual(r.stdout, os.fsencode(self.a) + b": " + NG_KEPT + b"\n" + os.fsencode(self.b) + b": OK\n")
        self.assertEqual(read_bytes(os.path.join(out, "a.wav")), b"old")
        self.assertEqual(read_bytes(os.path.join(out, "b.wav")), read_bytes(self.b))


class QuietVerboseTests(TempDirTest):
    def test_quiet_drops_notices_only(self):
        inp = self.path("float.wav")
        write_bytes(inp, wave_image(3, 1, 44100, 32, floats([0.5, -0.5], "f")))
        for flag in ("-q", "--quiet"):
            with self.subTest(flag=flag):
                r = run([flag, inp, self.path("out.wav")])
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                r = run([flag, self.path("missing.wav"), self.path("out.wav")])
                self.assertEqual((r.returncode, r.stderr),
                                 (1, message(self.path("missing.wav"), READ_ERROR, errno.ENOENT)))

    def test_verbose_names_each_repair(self):
        fmt16 = chunk(b"fmt ", fmt_body(1, 2, 44100, 16))
        # (image, lines after "quorvant-convert: FILE: ")
        cases = [
            (riff([chunk(b"JUNK", b"\0" * 6), fmt16, chunk(b"LIST", b"INFOxxxx"), chunk(b"data", bytes(8)),
                   chunk(b"id3 ", b"\1" * 3)]),
             [b'skipped chunk "JUNK" (6 bytes)', b'skipped chunk "LIST" (8 bytes)', b'skipped chunk "id3 " (3 bytes)']),
            (riff([fmt16, chunk(b"data", bytes(40), declared=1000)]),
             [b'the "data" chunk declares 1000 bytes; cut at the end of the file after 40']),
            (wave_image(3, 1, 8000, 64, floats([0.5, -0.5], "d") + b"\1\2\3"),
             [b"dropped a trailing partial sample (3 bytes)"]),
            (riff([fmt16, chunk(b"\x01bad", b""), chunk(b"data", bytes(8))]), [b'skipped chunk "\\x01bad" (0 bytes)']),
            (wave_image(1, 2, 44100, 16, bytes(8)), []),
        ]
        for image, lines in cases:
            with self.subTest(lines=lines):
                inp = self.path("in.wav")
                write_bytes(inp, image)
                r = run(["-v", "--bits", "16", inp, self.path("out.wav")])
                self.assertEqual(r.returncode, 0, r.stderr)
                notice = [message(inp, FLOAT_NOTICE)] if image[20:22] == b"\3\0" else []
                self.assertEqual(r.stderr, b"".join(notice + [message(inp, line) for line in lines]))
                # Without -v, nothing.
                r = run(["--bits", "16", inp, self.path("out.wav")])
                self.assertEqual(r.stderr, b"".join(notice))


class ProgressTests(TempDirTest):
    def big_input(self):
        # 1.2 GB of samples in a sparse file: a conversion that runs for a while.
        return sparse_wave(self.path("big.wav"), 1, 2, 44100, 16, 1_200_000_000, head=b"\1" * 16)

    def on_terminal(self, args):
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([cli_harness.BINARY] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=slave)
        finally:
            os.close(slave)
        seen = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            seen += data
        os.close(master)
        proc.stdout.close()
        return proc.wait(timeout=120), seen

    def test_single_file_on_a_terminal(self):
        inp = self.big_input()
        code, seen = self.on_terminal(["--bits", "8", "--rate", "22050", "--channels", "mono", inp,
                                       self.path("out.wav")])
        self.assertEqual(code, 0, seen)
        lines = re.findall(rb"\r *(\d+)%  (\d+\.\d) MiB/s  (\d+:\d\d) left\x1b\[K", seen)
        self.assertTrue(lines, seen)
        percents = [int(p) for p, _, _ in lines]
        self.assertEqual(percents, sorted(percents))
        self.assertTrue(all(0 <= p < 100 for p in percents), percents)
        self.assertTrue(all(float(speed) > 0 for _, speed, _ in lines), lines)
        # Erased at the end, nothing left on the terminal's line.
        self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-40:])
        self.assertNotIn(b"\n", seen)

    def test_batch_line_gets_the_figures_of_a_long_file(self):
        inp = self.big_input()
        code, seen = self.on_terminal(["--bits", "8", "--rate", "22050", "--channels", "mono",
                                       "--out-dir", self.path("out"), inp])
        self.assertEqual(code, 0, seen)
        self.assertTrue(seen.startswith(b"\r[1/1] big.wav\x1b[K"), seen[:40])
        self.assertRegex(seen, rb"\r\[1/1\] big\.wav +\d+%  \d+\.\d MiB/s  \d+:\d\d left\x1b\[K")
        # The line stays, ended by a line break, when the results go elsewhere.
        self.assertTrue(seen.endswith(b"\x1b[K\r\n"), seen[-40:])

    def test_none_on_a_pipe_or_when_quiet(self):
        inp = self.big_input()
        args = ["--bits", "8", "--rate", "22050", "--channels", "mono", inp, self.path("out.wav")]
        r = run(args)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        code, seen = self.on_terminal(["-q"] + args)
        self.assertEqual((code, seen), (0, b""))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli_harness.BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

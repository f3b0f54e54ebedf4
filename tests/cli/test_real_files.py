#!/usr/bin/env python3
"""Real WAVE files, made at test time by sox, ffmpeg, libsndfile, espeak-ng
and Python's wave module, converted by quorvant-convert and by both windows:
every output must be exactly the file format_model predicts, a refused file
must be refused with its message, and the level of every output must agree
roughly with a peer's conversion of the same file.

Usage: test_real_files.py PATH-TO-quorvant-convert PATH-TO-real_files_runner|none [unittest arguments]

With "none" (the windows are not built) the window checks are skipped.
"""

import functools
import json
import math
import os
import resource
import signal
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

import cli_harness
from cli_harness import message, run
import format_model
from format_model import CANNOT_CONVERT, FOUR_BIT, expected_file, kept_bits, load, output_levels, rms
from wave_images import chunk, read_bytes, write_bytes

RUNNER = None  # set from the second argument; None when the windows are not built

FOUR_BIT_TEXT = "The 4bit format file doesn't open out."
FLOAT_NOTICE = "It is 32 bit floating type. It converts it into the integer type."
NG_NOT_WAVE = "NG (It is not an effective WAVE file.)"

# (--bits, --rate, --channels, position of the width in the main window's list)
TARGETS = [
    ("16", 44100, "stereo", 3),
    ("8", 22050, "mono", 4),
    ("32float", 48000, "stereo", 1),
    ("24", 96000, "mono", 2),
]

# No expected output comes near this size; a conversion that writes more
# (a header's declared size taken for the samples) stops here rather than
# filling the disk, and fails.
OUTPUT_LIMIT = 32 << 20
# The windows hold whole files in memory: a runaway block fails instead of
# taking the machine's memory (not under AddressSanitizer, which reserves more).
RUNNER_MEMORY_LIMIT = 6 << 30

# A peer's output below this RMS (of full scale) counts as silence.
SILENCE = 0.01
LEVEL_RANGE = (0.25, 4.0)


def cannot_convert(path):
    return "File " + path + " is in a format that can not be converted."


@functools.lru_cache(maxsize=None)
def sanitized(binary):
    with open(binary, "rb") as f:
        image = f.read()
        return b"__asan_init" in image or b"__tsan_init" in image


def bounded(binary, memory=False):
    """A child whose files stop at OUTPUT_LIMIT and, with `memory`, whose address space is bounded."""
    asan = sanitized(binary)

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
        if memory and not asan:
            resource.setrlimit(resource.RLIMIT_AS, (RUNNER_MEMORY_LIMIT, RUNNER_MEMORY_LIMIT))
    return apply


def target_name(target):
    bits, rate, channels, _ = target
    return "%s-%d-%s" % (bits, rate, channels)


# ------------------------------------------------------------ making files

def tool(args, **kwargs):
    if "input" not in kwargs:
        kwargs["stdin"] = subprocess.DEVNULL
    result = subprocess.run(args, capture_output=True, timeout=120, **kwargs)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), result.returncode,
                                                     result.stderr.decode(errors="replace")[-2000:]))
    return result.stdout


def sox(*args):
    return tool(["sox", "-V1"] + list(args))


def sox_synth(out, rate, channels, seconds, *options):
    """Distinct tones, one per channel, well below full scale."""
    tones = []
    for c in range(channels):
        tones += ["sine", str(300 + 110 * c)]
    sox("-n", "-r", str(rate), "-c", str(channels), *options, out, "synth", str(seconds), *tones, "gain", "-4")


def ffmpeg(*args):
    return tool(["ffmpeg", "-v", "error", "-nostdin", "-y"] + list(args))


def tones_source(channels, rate, seconds, layout=None):
    """ffmpeg's lavfi input of distinct tones, one per channel, at falling levels."""
    exprs = "|".join("%.2f*sin(2*PI*%d*t)" % (0.5 - 0.02 * c, 300 + 110 * c) for c in range(channels))
    source = "aevalsrc=%s:s=%d:d=%s" % (exprs, rate, seconds)
    if layout:
        source += ":c=" + layout
    return ["-f", "lavfi", "-i", source]


def python_wave(path, width, channels, rate, frames):
    """Tones written by Python's wave module."""
    values = []
    for i in range(frames):
        for c in range(channels):
            x = 0.45 * math.sin(2 * math.pi * (350 + 120 * c) * i / rate)
            if width == 1:
                values.append(bytes([int(round(x * 127)) + 128]))
            else:
                values.append(int(round(x * ((1 << (8 * width - 1)) - 1))).to_bytes(width, "little", signed=True))
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(b"".join(values))


def cut(source, path, drop):
    """A copy of `source` missing its last `drop` bytes, the header untouched."""
    write_bytes(path, read_bytes(source)[:-drop])


def with_mask(source, path, mask):
    """A copy of an extensible file with another channel mask."""
    image = bytearray(read_bytes(source))
    at = image.index(b"fmt ") + 8 + 20
    image[at:at + 4] = struct.pack("<I", mask)
    write_bytes(path, bytes(image))


def id3_block():
    """A small ID3v2.3 tag with one title frame."""
    frame = b"TIT2" + struct.pack(">I", 6) + b"\0\0" + b"\0title"
    size = len(frame)
    syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + syncsafe + frame


def append_id3_raw(source, path):
    """An ID3 tag after the last chunk, outside the RIFF chunk, as some taggers leave it."""
    write_bytes(path, read_bytes(source) + id3_block())


def append_id3_chunk(source, path):
    """An "id3 " chunk after "data", the RIFF size grown to hold it."""
    image = read_bytes(source) + chunk(b"id3 ", id3_block())
    write_bytes(path, image[:4] + struct.pack("<I", len(image) - 8) + image[8:])


class Item:
    """One file of the corpus: the programs that make it, how, and what it must look like."""

    def __init__(self, name, tools, make, shape, verdict="ok", base=None, peers=("sox", "ffmpeg")):
        self.name, self.tools, self.make, self.shape, self.verdict, self.base = name, tools, make, shape, verdict, base
        self.peers = peers  # the programs that decode it correctly, first choice first
        self.path = None
        self.missing = []


def corpus():
    items = []

    def add(name, tools, make, verdict="ok", base=None, peers=("sox", "ffmpeg"), **shape):
        items.append(Item(name, tools, make, shape, verdict, base, peers))

    # sox: integers, floats, G.711, extensible headers, more channels, pipes.
    add("sox-u8-mono-8000.wav", ["sox"], lambda p: sox_synth(p, 8000, 1, 0.3, "-b", "8", "-e", "unsigned-integer"),
        tag=1, bits=8, channels=1)
    add("sox-s16-stereo-44100.wav", ["sox"], lambda p: sox_synth(p, 44100, 2, 0.25, "-b", "16"),
        tag=1, bits=16, channels=2)
    add("sox-s24-stereo-48000.wav", ["sox"], lambda p: sox_synth(p, 48000, 2, 0.25, "-b", "24"),
        tag=0xFFFE, sub=1, bits=24, channels=2, mask=0x3)
    add("sox-s32-mono-96000.wav", ["sox"], lambda p: sox_synth(p, 96000, 1, 0.15, "-b", "32"),
        tag=0xFFFE, sub=1, bits=32, channels=1, mask=0x4)
    add("sox-f32-stereo-32000.wav", ["sox"],
        lambda p: sox_synth(p, 32000, 2, 0.25, "-e", "floating-point", "-b", "32"),
        tag=3, bits=32, channels=2, chunks={b"fact"})
    add("sox-f64-mono-22050.wav", ["sox"],
        lambda p: sox_synth(p, 22050, 1, 0.3, "-e", "floating-point", "-b", "64"), tag=3, bits=64, channels=1)
    add("sox-ulaw-mono-8000.wav", ["sox"], lambda p: sox_synth(p, 8000, 1, 0.3, "-e", "u-law"),
        tag=7, bits=8, channels=1)
    add("sox-alaw-stereo-11025.wav", ["sox"], lambda p: sox_synth(p, 11025, 2, 0.3, "-e", "a-law"),
        tag=6, bits=8, channels=2)
    add("sox-gsm-8000.wav", ["sox"], lambda p: sox_synth(p, 8000, 1, 0.3, "-e", "gsm-full-rate"),
        CANNOT_CONVERT, tag=0x31, bits=0)
    add("sox-ima-adpcm-8000.wav", ["sox"], lambda p: sox_synth(p, 8000, 1, 0.3, "-e", "ima-adpcm"),
        FOUR_BIT, tag=0x11, bits=4)
    add("sox-ms-adpcm-8000.wav", ["sox"], lambda p: sox_synth(p, 8000, 1, 0.3, "-e", "ms-adpcm"),
        FOUR_BIT, tag=2, bits=4)
    add("sox-3ch-s16-44100.wav", ["sox"], lambda p: sox_synth(p, 44100, 3, 0.2, "-b", "16"),
        tag=0xFFFE, sub=1, bits=16, channels=3, mask=0)
    add("sox-6ch-s24-48000.wav", ["sox"], lambda p: sox_synth(p, 48000, 6, 0.15, "-b", "24"),
        tag=0xFFFE, sub=1, bits=24, channels=6, mask=0x3F)
    add("sox-remix-4ch-s16-44100.wav", ["sox"],
        lambda p: sox(corpus_path("sox-s16-stereo-44100.wav"), p, "remix", "1", "2", "1v0.5", "2v0.3"),
        base="sox-s16-stereo-44100.wav", tag=0xFFFE, sub=1, bits=16, channels=4, mask=0x33)
    add("sox-pipe-s16-stereo-22050.wav", ["sox"],
        lambda p: write_bytes(p, sox("-n", "-r", "22050", "-c", "2", "-b", "16", "-t", "wav", "-",
                                     "synth", "0.3", "sine", "440", "sine", "660", "gain", "-4")),
        tag=1, bits=16, channels=2, declared=0x7FFFF000)
    add("sox-pipe-s24-3ch-16000.wav", ["sox"],
        lambda p: write_bytes(p, sox("-n", "-r", "16000", "-c", "3", "-b", "24", "-t", "wav", "-",
                                     "synth", "0.3", "sine", "440", "sine", "660", "sine", "880", "gain", "-4")),
        tag=0xFFFE, sub=1, bits=24, channels=3, mask=0, declared=0x7FFFF000 // 9 * 9)

    # ffmpeg: extensible headers with speaker layouts, 64-bit samples, G.711,
    # GSM and ADPCM, a pipe, bext and LIST chunks.
    add("ff-s16-stereo-bext.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(2, 44100, 0.25), "-c:a", "pcm_s16le", "-write_bext", "1",
                         "-metadata", "comment=made for the tests", p),
        tag=1, bits=16, channels=2, chunks={b"bext", b"LIST"})
    add("ff-s16-3ch-2.1.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(3, 44100, 0.2, "2.1"), "-c:a", "pcm_s16le", p),
        tag=0xFFFE, sub=1, bits=16, channels=3, mask=0xB)
    add("ff-s16-4ch-4.0.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(4, 44100, 0.2, "4.0"), "-c:a", "pcm_s16le", p),
        tag=0xFFFE, sub=1, bits=16, channels=4, mask=0x107)
    add("ff-s24-6ch-5.1.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(6, 48000, 0.2, "5.1"), "-c:a", "pcm_s24le", p),
        tag=0xFFFE, sub=1, bits=24, channels=6, mask=0x3F)
    add("ff-s32-8ch-7.1.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(8, 24000, 0.2, "7.1"), "-c:a", "pcm_s32le", p),
        tag=0xFFFE, sub=1, bits=32, channels=8, mask=0x63F)
    add("ff-f32-6ch-5.1side.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(6, 32000, 0.2, "5.1(side)"), "-c:a", "pcm_f32le", p),
        tag=0xFFFE, sub=3, bits=32, channels=6, mask=0x60F)
    add("ff-f64-stereo-44100.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(2, 44100, 0.2), "-c:a", "pcm_f64le", p),
        tag=0xFFFE, sub=3, bits=64, channels=2)
    add("ff-s64-stereo-44100.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(2, 44100, 0.2), "-c:a", "pcm_s64le", p),
        peers=("ffmpeg",),  # sox reads 64-bit integers as 64-bit floats
        tag=0xFFFE, sub=1, bits=64, channels=2)
    add("ff-mulaw-stereo-8000.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(2, 8000, 0.3), "-c:a", "pcm_mulaw", p), tag=7, bits=8, channels=2)
    add("ff-alaw-mono-16000.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(1, 16000, 0.3), "-c:a", "pcm_alaw", p), tag=6, bits=8, channels=1)
    add("ff-s16-18ch-8000.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(18, 8000, 0.2, "0x3FFFF"), "-c:a", "pcm_s16le", p),
        tag=0xFFFE, sub=1, bits=16, channels=18, mask=0x3FFFF)
    add("ff-s16-19ch-8000.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(19, 8000, 0.1), "-c:a", "pcm_s16le", p), CANNOT_CONVERT, channels=19)
    add("ff-gsm-ms-8000.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(1, 8000, 0.3), "-c:a", "libgsm_ms", p), CANNOT_CONVERT, tag=0x31, bits=0)
    add("ff-adpcm-ima-44100.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(2, 44100, 0.2), "-c:a", "adpcm_ima_wav", p), FOUR_BIT, tag=0x11, bits=4)
    add("ff-g726-3bit-8000.wav", ["ffmpeg"],
        lambda p: ffmpeg(*tones_source(1, 8000, 0.3), "-c:a", "g726", "-code_size", "3", p),
        CANNOT_CONVERT, tag=0x45, bits=3)
    add("ff-pipe-s16-stereo-44100.wav", ["ffmpeg"],
        lambda p: write_bytes(p, ffmpeg(*tones_source(2, 44100, 0.2), "-c:a", "pcm_s16le", "-f", "wav", "pipe:1")),
        tag=1, bits=16, channels=2, declared=0xFFFFFFFF, chunks={b"LIST"})

    # libsndfile: floats with fact and PEAK chunks.
    add("sf-f32-stereo-22050.wav", ["sndfile-convert"],
        lambda p: tool(["sndfile-convert", "-float32", corpus_path("py-s16-stereo-22050.wav"), p]),
        base="py-s16-stereo-22050.wav", tag=3, bits=32, channels=2, chunks={b"fact", b"PEAK"})
    add("sf-s24-4ch-48000.wav", ["sndfile-convert"],
        lambda p: tool(["sndfile-convert", "-pcm24", corpus_path("py-s16-4ch-48000.wav"), p]),
        base="py-s16-4ch-48000.wav", tag=1, bits=24, channels=4)

    # espeak-ng: speech, through a pipe and into a file.
    add("espeak-stdout.wav", ["espeak-ng"],
        lambda p: write_bytes(p, tool(["espeak-ng", "--stdout", "Quorvant converts wave files."])),
        tag=1, bits=16, channels=1, declared=0x7FFFF000)
    add("espeak-file.wav", ["espeak-ng"], lambda p: tool(["espeak-ng", "-w", p, "Hello there."]),
        tag=1, bits=16, channels=1)

    # Python's wave module.
    add("py-s16-stereo-22050.wav", [], lambda p: python_wave(p, 2, 2, 22050, 5000), tag=1, bits=16, channels=2)
    add("py-u8-mono-11025.wav", [], lambda p: python_wave(p, 1, 1, 11025, 3000), tag=1, bits=8, channels=1)
    add("py-s24-5ch-32000.wav", [], lambda p: python_wave(p, 3, 5, 32000, 4000), tag=1, bits=24, channels=5)
    add("py-s32-mono-16000.wav", [], lambda p: python_wave(p, 4, 1, 16000, 4000), tag=1, bits=32, channels=1)
    add("py-s16-4ch-48000.wav", [], lambda p: python_wave(p, 2, 4, 48000, 6000), tag=1, bits=16, channels=4)

    # Files cut short (mid-sample), tags after the samples, other channel masks.
    add("cut-s16-stereo.wav", ["sox"], lambda p: cut(corpus_path("sox-s16-stereo-44100.wav"), p, 3),
        base="sox-s16-stereo-44100.wav", tag=1, bits=16, channels=2, short=3)
    add("cut-s24-6ch.wav", ["ffmpeg"], lambda p: cut(corpus_path("ff-s24-6ch-5.1.wav"), p, 7),
        base="ff-s24-6ch-5.1.wav", channels=6, short=7)
    add("cut-f64-mono.wav", ["sox"], lambda p: cut(corpus_path("sox-f64-mono-22050.wav"), p, 5),
        base="sox-f64-mono-22050.wav", tag=3, bits=64, short=5)
    add("cut-f32-stereo.wav", ["sndfile-convert"], lambda p: cut(corpus_path("sf-f32-stereo-22050.wav"), p, 2),
        base="sf-f32-stereo-22050.wav", tag=3, bits=32, short=2)
    add("id3-after-riff.wav", ["ffmpeg"], lambda p: append_id3_raw(corpus_path("ff-s16-stereo-bext.wav"), p),
        base="ff-s16-stereo-bext.wav", tag=1, bits=16, trailing=True)
    add("id3-chunk.wav", [], lambda p: append_id3_chunk(corpus_path("py-s16-stereo-22050.wav"), p),
        base="py-s16-stereo-22050.wav", tag=1, bits=16, chunks={b"id3 "})
    add("mask-3-bits-4ch.wav", ["ffmpeg"], lambda p: with_mask(corpus_path("ff-s16-4ch-4.0.wav"), p, 0x7),
        base="ff-s16-4ch-4.0.wav", channels=4, mask=0x7)
    add("mask-bit-18-4ch.wav", ["ffmpeg"], lambda p: with_mask(corpus_path("ff-s16-4ch-4.0.wav"), p, 0x40007),
        base="ff-s16-4ch-4.0.wav", channels=4, mask=0x40007)
    return items


CORPUS_DIR = None
ITEMS = []


def corpus_path(name):
    return os.path.join(CORPUS_DIR, name)


def build_corpus():
    by_name = {item.name: item for item in corpus()}

    def missing(item):
        own = [t for t in item.tools if shutil.which(t) is None]
        return sorted(set(own + (missing(by_name[item.base]) if item.base else [])))

    made = set()

    def make(item):
        if item.name in made:
            return
        if item.base:
            make(by_name[item.base])
        item.path = corpus_path(item.name)
        item.make(item.path)
        made.add(item.name)

    for item in by_name.values():
        item.missing = missing(item)
        ITEMS.append(item)
    for item in ITEMS:
        if item.missing:
            sys.stderr.write("SKIPPED %s: %s not installed\n" % (item.name, ", ".join(item.missing)))
        else:
            make(item)


def setUpModule():
    global CORPUS_DIR
    CORPUS_DIR = tempfile.mkdtemp(prefix="quorvant-real-")
    build_corpus()


def tearDownModule():
    if CORPUS_DIR:
        shutil.rmtree(CORPUS_DIR)


# -------------------------------------------------------- shared results

_models = {}
_cli_runs = {}


def model_of(item):
    if item.name not in _models:
        _models[item.name] = load(read_bytes(item.path))
    return _models[item.name]


def expected_output(item, target):
    key = (item.name, target_name(target))
    if key not in _models:
        bits, rate, channels, _ = target
        _models[key] = expected_file(model_of(item), bits, rate, channels)
    return _models[key]


def cli_output(item, target):
    """(returncode, stdout, stderr, output bytes or None) of one conversion."""
    key = (item.name, target_name(target))
    if key not in _cli_runs:
        bits, rate, channels, _ = target
        folder = os.path.join(CORPUS_DIR, "cli", target_name(target))
        os.makedirs(folder, exist_ok=True)
        out = os.path.join(folder, item.name)
        r = run(["--bits", bits, "--rate", str(rate), "--channels", channels, item.path, out],
                preexec_fn=bounded(cli_harness.BINARY))
        content = read_bytes(out) if os.path.exists(out) else None
        _cli_runs[key] = (r.returncode, r.stdout, r.stderr, content)
    return _cli_runs[key]


def difference(expected, actual):
    """A short account of how a written file differs from the model's."""
    if actual is None:
        return "no output was written"
    lines = ["%d bytes written, %d expected" % (len(actual), len(expected))]
    if actual[:44] != expected[:44]:
        lines.append("header %s, expected %s" % (actual[:44].hex(), expected[:44].hex()))
    data, model = actual[44:], expected[44:]
    at = next((i for i in range(min(len(data), len(model))) if data[i] != model[i]), None)
    if at is not None:
        lines.append("data differs from byte %d on: %s... expected %s..." % (
            at, data[at:at + 12].hex(), model[at:at + 12].hex()))
    if data and len(set(data[:65536])) <= 2:
        lines.append("the written samples are constant (silence)")
    return "; ".join(lines)


class CorpusTest(unittest.TestCase):
    def each_item(self):
        """The files that could be made; a file whose program is missing is a skipped subtest."""
        for item in ITEMS:
            if item.missing:
                with self.subTest(file=item.name):
                    self.skipTest("%s not installed: %s was not made" % (", ".join(item.missing), item.name))
            else:
                yield item

    def refusal_text(self, item):
        return {FOUR_BIT: FOUR_BIT_TEXT, CANNOT_CONVERT: cannot_convert(item.path)}[item.verdict]


class CorpusShapeTests(CorpusTest):
    """The producing programs made what the other tests rely on."""

    def test_files_have_the_intended_headers_and_chunks(self):
        for item in self.each_item():
            with self.subTest(file=item.name):
                image = read_bytes(item.path)
                self.assertLess(len(image), 1 << 20)
                ids, declared, available = list_chunks(image)
                fmt_at = image.index(b"fmt ") + 8
                tag, channels, _, _, _, bits = struct.unpack_from("<HHIIHH", image, fmt_at)
                facts = {"tag": tag, "bits": bits, "channels": channels, "declared": declared,
                         "short": declared - available, "trailing": image.endswith(id3_block())}
                if tag == 0xFFFE:
                    facts["sub"] = struct.unpack_from("<H", image, fmt_at + 24)[0]
                    facts["mask"] = struct.unpack_from("<I", image, fmt_at + 20)[0]
                for key, value in item.shape.items():
                    if key == "chunks":
                        self.assertLessEqual(value, set(ids), ids)
                    else:
                        self.assertEqual(facts[key], value, key)
                if "short" not in item.shape and "declared" not in item.shape:
                    self.assertEqual(facts["short"], 0, "the data chunk is complete")

    def test_model_takes_or_refuses_each_file_as_intended(self):
        for item in self.each_item():
            with self.subTest(file=item.name):
                loaded = model_of(item)
                verdict = loaded if isinstance(loaded, str) else "ok"
                self.assertEqual(verdict, item.verdict)
                if verdict == "ok":
                    # Real content: a silent input would let silent output pass.
                    self.assertGreater(len(loaded.block), 1000)
                    self.assertGreater(len(set(loaded.block)), 16)

    def test_model_decodes_g711_as_sox_does(self):
        """The G.711 tables of the model, against sox's decoder, for every byte."""
        every_byte = bytes(range(256))
        for encoding, table in (("ul", format_model.MULAW_TABLE), ("al", format_model.ALAW_TABLE)):
            with self.subTest(encoding=encoding):
                raw = tool(["sox", "-V1", "-t", encoding, "-r", "8000", "-c", "1", "-", "-t", "s16", "-"],
                           input=every_byte)
                self.assertEqual(list(struct.unpack("<256h", raw)), table)


def list_chunks(image):
    """Chunk ids in file order, the declared size of "data" and the bytes present after its start."""
    ids, declared, available = [], None, None
    at = 12
    while at + 8 <= len(image):
        ckid, size = image[at:at + 4], struct.unpack_from("<I", image, at + 4)[0]
        ids.append(ckid)
        if ckid == b"data":
            declared, available = size, min(size, len(image) - at - 8)
        at += 8 + size + (size & 1)
    return ids, declared, available


class CommandLineTests(CorpusTest):
    def test_every_file_to_every_target(self):
        for item in self.each_item():
            for target in TARGETS:
                with self.subTest(file=item.name, target=target_name(target)):
                    code, stdout, stderr, content = cli_output(item, target)
                    self.assertEqual(stdout, b"")
                    if item.verdict != "ok":
                        self.assertEqual((code, stderr), (1, message(item.path, self.refusal_text(item).encode())))
                        self.assertIsNone(content, "a refused file left an output")
                        continue
                    self.assertEqual(code, 0, stderr)
                    self.check_notice(item, stderr)
                    expected = expected_output(item, target)
                    if content != expected:
                        self.fail(difference(expected, content))

    def check_notice(self, item, stderr, name=None):
        loaded = model_of(item)
        notice = message(name or item.path, FLOAT_NOTICE.encode())
        if loaded.encoding == "float32":
            self.assertEqual(stderr, notice)
        elif loaded.encoding == "float64":
            self.assertIn(stderr, (b"", notice))
        else:
            self.assertEqual(stderr, b"")

    def test_every_file_keeps_its_own_format_without_choices(self):
        # No --bits, --rate or --channels: the width and kind, rate and channel
        # count of each file stay (64-bit floats as 32-bit floats, 64-bit
        # integers as 32-bit, G.711 as 16-bit); only the form of the file changes.
        for item in self.each_item():
            if item.verdict != "ok":
                continue
            with self.subTest(file=item.name):
                loaded = model_of(item)
                out = os.path.join(CORPUS_DIR, "kept-" + item.name)
                r = run([item.path, out], preexec_fn=bounded(cli_harness.BINARY))
                self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)
                self.check_notice(item, r.stderr)
                expected = expected_file(loaded, kept_bits(loaded), loaded.rate, loaded.channels)
                content = read_bytes(out)
                if content != expected:
                    self.fail(difference(expected, content))

    def test_every_file_through_a_pipe_both_ways(self):
        # The file's bytes on a pipe into "-", the result on a pipe out of "-":
        # the same bytes as a conversion from file to file.
        target = TARGETS[1]
        for item in self.each_item():
            if item.verdict != "ok":
                continue
            with self.subTest(file=item.name):
                bits, rate, channels, _ = target
                r = subprocess.run([cli_harness.BINARY, "--bits", bits, "--rate", str(rate), "--channels", channels,
                                    "-", "-"], input=read_bytes(item.path), capture_output=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.check_notice(item, r.stderr, name="-")
                expected = expected_output(item, target)
                if r.stdout != expected:
                    self.fail(difference(expected, r.stdout))


class PeerLevelTests(CorpusTest):
    """Silence against sound and the rough level, against sox (or ffmpeg)
    converting the same file to the same rate and channels."""

    def peer_level(self, item, rate, channels):
        nch = "2" if channels == "stereo" else "1"
        commands = {
            "sox": ["sox", "-V1", item.path, "-t", "f32", "-r", str(rate), "-c", nch, "-"],
            "ffmpeg": ["ffmpeg", "-v", "error", "-nostdin", "-i", item.path, "-f", "f32le", "-ar", str(rate),
                       "-ac", nch, "pipe:1"],
        }
        attempts = [commands[peer] for peer in item.peers]
        errors = []
        for args in attempts:
            if shutil.which(args[0]) is None:
                errors.append("%s is not installed" % args[0])
                continue
            r = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            if r.returncode == 0 and len(r.stdout) >= 4:
                data = r.stdout[:len(r.stdout) // 4 * 4]
                return rms(struct.unpack("<%df" % (len(data) // 4), data)), args[0]
            errors.append("%s: %s" % (args[0], r.stderr.decode(errors="replace")[-300:]))
        self.fail("no peer decodes %s: %s" % (item.name, " | ".join(errors)))

    def test_output_level_agrees_with_a_peer(self):
        for item in self.each_item():
            if item.verdict != "ok":
                continue
            for target in TARGETS:
                bits, rate, channels, _ = target
                with self.subTest(file=item.name, target=target_name(target)):
                    code, _, stderr, content = cli_output(item, target)
                    self.assertEqual(code, 0, stderr)
                    peer, peer_name = self.peer_level(item, rate, channels)
                    self.assertGreater(peer, SILENCE, "%s hears silence: the corpus file is not a test" % peer_name)
                    ours, count = output_levels(content)
                    self.assertGreater(count, 0, "no samples written")
                    self.assertGreater(ours, SILENCE, "silent output where %s has RMS %.3f" % (peer_name, peer))
                    ratio = ours / peer
                    self.assertTrue(LEVEL_RANGE[0] <= ratio <= LEVEL_RANGE[1],
                                    "RMS %.4f against %.4f from %s (x%.2f)" % (ours, peer, peer_name, ratio))


class WindowTests(CorpusTest):
    """The main window (Open, Conv.) and the batch window (one run over the
    whole list), through real_files_runner."""

    _runs = {}

    def setUp(self):
        if RUNNER is None:
            self.skipTest("the windows are not built")

    def run_windows(self, target):
        name = target_name(target)
        if name not in self._runs:
            bits, rate, channels, width_index = target
            out_dir = os.path.join(CORPUS_DIR, "windows", name)
            items = [i for i in ITEMS if not i.missing]
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            r = subprocess.run([RUNNER, str(width_index), str(rate), channels, out_dir] + [i.path for i in items],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=600, env=env,
                               preexec_fn=bounded(RUNNER, memory=True))
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace")[-3000:])
            lines = [json.loads(line) for line in r.stdout.decode().splitlines()]
            self.assertEqual(len(lines), len(items) + 1, r.stdout[-2000:])
            per_input = {line["input"]: line for line in lines[:-1]}
            self._runs[name] = (out_dir, per_input, lines[-1]["run"])
        return self._runs[name]

    @staticmethod
    def warning(text):
        return {"kind": "messageBox", "icon": "warning", "text": text}

    def test_main_window_opens_and_converts_every_file(self):
        for target in TARGETS:
            out_dir, results, _ = self.run_windows(target)
            for item in self.each_item():
                with self.subTest(file=item.name, target=target_name(target)):
                    main = results[item.path]["main"]
                    self.assertNotIn("exit", main, "the window ended the tool")
                    self.assertNotIn("exception", main)
                    output = os.path.join(out_dir, "main", item.name)
                    if item.verdict != "ok":
                        self.assertEqual(main["openMessages"], [self.warning(self.refusal_text(item))])
                        self.assertFalse(main["opened"])
                        # Nothing changes: the file opened before stays, caption and information line too.
                        for before, after in (("captionBefore", "captionAfter"), ("infoBefore", "infoAfter"),
                                              ("pathBefore", "pathAfter")):
                            self.assertEqual(main[after], main[before], after)
                        self.assertFalse(os.path.exists(output))
                        continue
                    notice = {"kind": "messageBox", "icon": "information", "text": FLOAT_NOTICE}
                    encoding = model_of(item).encoding
                    if encoding == "float32":
                        self.assertEqual(main["openMessages"], [notice])
                    elif encoding == "float64":
                        self.assertIn(main["openMessages"], ([], [notice]))
                    else:
                        self.assertEqual(main["openMessages"], [])
                    self.assertTrue(main["opened"])
                    self.assertEqual(main["captionAfter"], item.name)
                    self.assertEqual(main["convMessages"], [])
                    content = read_bytes(output) if os.path.exists(output) else None
                    expected = expected_output(item, target)
                    if content != expected:
                        self.fail(difference(expected, content))

    def test_batch_window_lists_and_converts_every_file(self):
        for target in TARGETS:
            out_dir, results, run_result = self.run_windows(target)
            with self.subTest(target=target_name(target), part="run"):
                self.assertNotIn("exit", run_result, "the run ended the tool: %s" % run_result["messages"])
                self.assertNotIn("exception", run_result)
                # The run meets each refused file in list order and names it.
                refused = [results[i.path]["batch"].get("standIn") for i in ITEMS
                           if not i.missing and i.verdict != "ok"]
                self.assertEqual(run_result["messages"], [self.warning(cannot_convert(p)) for p in refused])
            for item in self.each_item():
                with self.subTest(file=item.name, target=target_name(target)):
                    batch = results[item.path]["batch"]
                    output = os.path.join(out_dir, "batch", item.name)
                    if item.verdict != "ok":
                        listed_text = self.refusal_text(item)
                        if item.verdict == FOUR_BIT:
                            listed_text += "\n[" + item.name + "]"
                        self.assertEqual(batch["addMessages"], [self.warning(listed_text)])
                        self.assertFalse(batch["listed"])
                        self.assertEqual(batch.get("standInMessages"), [])
                        self.assertEqual(batch.get("result"), NG_NOT_WAVE)
                        self.assertFalse(os.path.exists(output))
                        continue
                    self.assertEqual(batch["addMessages"], [])
                    self.assertTrue(batch["listed"])
                    self.assertEqual(batch.get("result"), "OK")
                    content = read_bytes(output) if os.path.exists(output) else None
                    expected = expected_output(item, target)
                    if content != expected:
                        self.fail(difference(expected, content))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    cli_harness.BINARY = os.path.abspath(sys.argv[1])
    RUNNER = None if sys.argv[2] == "none" else os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

"""What a real WAVE file must convert to: its chunks walked as the loader
walks them, its samples decoded to the integer block the engine works on,
then the width, rate and channel stages (with the mix of three or more
channels), all computed here from the rules alone."""

import math
import struct
from fractions import Fraction

from conversion_model import average, ext, load_float, scaled_size, width_value
from wave_images import canonical_header, clamp, decode, encode, single

# Why a file is refused when it is opened.
NOT_WAVE = "not wave"
FOUR_BIT = "four bit"
CANNOT_CONVERT = "cannot convert"

TAG_PCM, TAG_FLOAT, TAG_ALAW, TAG_MULAW, TAG_EXTENSIBLE = 1, 3, 6, 7, 0xFFFE
# Bytes 26..39 of an extensible "fmt " chunk: the fixed tail of every known sub-format.
SUBFORMAT_TAIL = bytes.fromhex("000000001000800000aa00389b71")
MAX_CHANNELS = 18

# Speaker bits of the channel mask.
FL, FR, FC, LFE, BL, BR, FLC, FRC, BC, SL, SR, TC, TFL, TFC, TFR, TBL, TBC, TBR = range(18)
LEFT_SIDE = {FL, BL, FLC, SL, TFL, TBL}
RIGHT_SIDE = {FR, BR, FRC, SR, TFR, TBR}
CENTRES = {FC, BC, TC, TFC, TBC}


class Loaded:
    """A file as the engine receives it."""

    def __init__(self, tag, encoding, stored_bits, bits, rate, channels, mask, block):
        self.tag = tag                  # the tag the samples are stored under (a sub-format's for extensible)
        self.encoding = encoding        # "pcm", "int64", "float32", "float64", "alaw" or "mulaw"
        self.stored_bits = stored_bits  # bits per sample in the file
        self.bits = bits                # bits per sample of the block: 8, 16, 24 or 32
        self.rate, self.channels = rate, channels
        self.mask = mask                # the extensible channel mask, None for other chunks
        self.block = block

    @property
    def is_float(self):
        return self.encoding in ("float32", "float64")


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def walk_chunks(image):
    """(fmt body, data bytes) of the first "fmt " chunk and the first "data"
    chunk after it, the data cut at the end of the file; None if there are none."""
    if len(image) < 12 or image[:4] != b"RIFF" or image[8:12] != b"WAVE":
        return None
    end = min(len(image), 8 + u32(image, 4))
    at, fmt = 12, None
    while at + 8 <= end:
        ckid, size = image[at:at + 4], u32(image, at + 4)
        body = at + 8
        if ckid == b"fmt " and fmt is None:
            fmt = image[body:body + size]
        elif ckid == b"data" and fmt is not None:
            return fmt, image[body:body + size]
        at = body + size + (size & 1)
    return None


def encoding_of(tag, bits):
    if tag == TAG_PCM:
        return {8: "pcm", 16: "pcm", 24: "pcm", 32: "pcm", 64: "int64"}.get(bits)
    if tag == TAG_FLOAT:
        return {32: "float32", 64: "float64"}.get(bits)
    if tag == TAG_ALAW and bits == 8:
        return "alaw"
    if tag == TAG_MULAW and bits == 8:
        return "mulaw"
    return None


def mulaw_to_linear(byte):
    """G.711 µ-law to 16-bit linear (±32124)."""
    u = ~byte & 0xFF
    exponent, mantissa = (u >> 4) & 7, u & 0x0F
    magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84
    return -magnitude if u & 0x80 else magnitude


def alaw_to_linear(byte):
    """G.711 A-law to 16-bit linear (±32256); the sign bit set means positive."""
    a = byte ^ 0x55
    exponent, mantissa = (a >> 4) & 7, a & 0x0F
    if exponent == 0:
        magnitude = (mantissa << 4) + 8
    else:
        magnitude = ((mantissa << 4) + 0x108) << (exponent - 1)
    return magnitude if a & 0x80 else -magnitude


MULAW_TABLE = [mulaw_to_linear(b) for b in range(256)]
ALAW_TABLE = [alaw_to_linear(b) for b in range(256)]


def decode_samples(encoding, data):
    """The block the engine sees and its width in bits. A trailing partial
    sample of a 64-bit file is dropped; one of a 32-bit float file (1 to 3
    bytes) stays as it is, as 32-bit float blocks always kept it."""
    if encoding == "int64":
        whole = len(data) // 8
        return b"".join(data[8 * i + 4:8 * i + 8] for i in range(whole)), 32
    if encoding in ("float32", "float64"):
        size, code = (4, "f") if encoding == "float32" else (8, "d")
        whole = len(data) // size
        values = struct.unpack("<%d%s" % (whole, code), data[:whole * size])
        tail = data[whole * size:] if encoding == "float32" else b""
        return encode([load_float(x) for x in values], 4) + bytes(tail), 32
    if encoding in ("alaw", "mulaw"):
        table = ALAW_TABLE if encoding == "alaw" else MULAW_TABLE
        return encode([table[b] for b in data], 2), 16
    return bytes(data), None


def load(image):
    """A Loaded file, or the reason (NOT_WAVE, FOUR_BIT, CANNOT_CONVERT) it is refused."""
    chunks = walk_chunks(image)
    if chunks is None:
        return NOT_WAVE
    fmt, data = chunks
    if len(fmt) < 16:
        return CANNOT_CONVERT
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if bits == 4:
        return FOUR_BIT
    mask = None
    if tag == TAG_EXTENSIBLE:
        if len(fmt) < 40 or fmt[26:40] != SUBFORMAT_TAIL:
            return CANNOT_CONVERT
        tag, mask = u16(fmt, 24), u32(fmt, 20)
    encoding = encoding_of(tag, bits)
    if encoding is None or not 1 <= channels <= MAX_CHANNELS or rate < 1:
        return CANNOT_CONVERT
    block, decoded_bits = decode_samples(encoding, data)
    return Loaded(tag, encoding, bits, decoded_bits or bits, rate, channels, mask, block)


# ------------------------------------------------------------------ stages

def narrow_to_8(bits, v):
    """24 or 32 bits to 8, by the single-precision procedure: the unsigned
    value over full scale, times 128, plus the zero level 127, truncated;
    a negative sample then stands for that value less 256."""
    u = v & ((1 << bits) - 1)
    x = single(u / float(1 << (bits - 1)))
    y = math.trunc(single(128 * x) + 127)
    if v < 0:
        y -= 256
    return clamp(y, 8)


def width_stage(block, s, t):
    if s == t:
        return block
    sw, tw = s // 8, t // 8
    out = bytearray(scaled_size(t, s, len(block)))
    values = decode(block[:len(block) // sw * sw], sw)
    if t == 8 and s in (24, 32):
        converted = [narrow_to_8(s, v) for v in values]
    else:
        kind = {8: "u8", 16: "s16", 24: "s24", 32: "s32"}[s]
        converted = [width_value(kind, v, t) for v in values]
    written = encode(converted, tw)
    assert len(written) <= len(out)
    out[:len(written)] = written
    return bytes(out)


def _round_to_64_bits(num, shift):
    """num / 2^shift (num > 0) rounded to a 64-bit significand, ties to even, as (num, shift)."""
    extra = num.bit_length() - 64
    if extra <= 0:
        return num, shift
    q, r = divmod(num, 1 << extra)
    half = 1 << (extra - 1)
    if r > half or (r == half and q & 1):
        q += 1
    return q, shift - extra


class RateStep:
    """trunc(ext(ext(a / b) × j)) in integers: ext(a / b) is a binary fraction."""

    def __init__(self, a, b):
        step = ext(Fraction(a, b))
        self.num, self.shift = step.numerator, step.denominator.bit_length() - 1
        assert Fraction(self.num, 1 << self.shift) == step

    def index(self, j):
        if j == 0:
            return 0
        num, shift = _round_to_64_bits(self.num * j, self.shift)
        return num >> shift if shift >= 0 else num << -shift


def rate_stage(block, source_rate, target_rate, w, channels):
    if source_rate == target_rate:
        return block
    frame = w * channels
    out = bytearray(scaled_size(target_rate, source_rate, len(block)))
    whole = len(block) // frame
    if whole == 0:
        return bytes(out)
    step = RateStep(source_rate, target_rate)
    for j in range(len(out) // frame):
        k = min(step.index(j), whole - 1)
        out[j * frame:(j + 1) * frame] = block[k * frame:(k + 1) * frame]
    return bytes(out)


def speaker_positions(channels, mask):
    """The speaker bit of each channel: the mask's set bits in order when it
    names exactly `channels` speakers among bits 0..17, else the default order."""
    if mask is not None and bin(mask).count("1") == channels and mask >> 18 == 0:
        return [b for b in range(18) if mask >> b & 1]
    return list(range(channels))


def mix_sets(channels, mask, target_channels):
    """For each output channel, the source channels averaged into it."""
    positions = speaker_positions(channels, mask)
    mono = [c for c, p in enumerate(positions) if p != LFE]
    if target_channels == 1:
        return [mono]
    left = [c for c, p in enumerate(positions) if p in LEFT_SIDE | CENTRES]
    right = [c for c, p in enumerate(positions) if p in RIGHT_SIDE | CENTRES]
    return [left or mono, right or mono]


def mean(values, w):
    total, k = sum(values), len(values)
    if w in (1, 3):
        return total // k  # toward minus infinity (8-bit: on the unsigned bytes)
    q = abs(total) // k
    return q if total >= 0 else -q  # toward zero


def channel_stage(block, w, source_channels, target_channels, mask):
    if source_channels == target_channels:
        return block
    n = len(block)
    out = bytearray(scaled_size(target_channels, source_channels, n))
    if source_channels == 1 and target_channels == 2:
        for i in range(n // w):
            out[2 * i * w:(2 * i + 2) * w] = block[i * w:(i + 1) * w] * 2
    elif source_channels == 2 and target_channels == 1:
        samples = decode(block[:n // (2 * w) * 2 * w], w)
        mono = [average(samples[2 * i], samples[2 * i + 1], w) for i in range(len(samples) // 2)]
        out[:len(mono) * w] = encode(mono, w)
    else:
        sets = mix_sets(source_channels, mask, target_channels)
        frame = source_channels * w
        out_frame = target_channels * w
        whole = n // frame
        samples = decode(block[:whole * frame], w)
        for i in range(whole):
            at = i * out_frame
            if at >= len(out):
                break
            f = samples[i * source_channels:(i + 1) * source_channels]
            piece = encode([mean([f[c] for c in s], w) for s in sets], w)
            piece = piece[:len(out) - at]
            out[at:at + len(piece)] = piece
    return bytes(out)


def target_of(bits_choice, channels_choice):
    """Bits and channel count of a target; the channels as "stereo", "mono" or a count."""
    t = 32 if bits_choice.startswith("32") else int(bits_choice)
    if isinstance(channels_choice, int):
        return t, channels_choice
    return t, 2 if channels_choice == "stereo" else 1


def kept_bits(loaded):
    """The --bits choice a file keeps when none is given."""
    if loaded.is_float:
        return "32float"
    return {"int64": "32", "alaw": "16", "mulaw": "16"}.get(loaded.encoding, str(loaded.bits))


def expected_data(loaded, bits_choice, rate, channels_choice):
    """The "data" chunk bytes of the converted file."""
    t, target_channels = target_of(bits_choice, channels_choice)
    w = t // 8
    data = width_stage(loaded.block, loaded.bits, t)
    data = rate_stage(data, loaded.rate, rate, w, loaded.channels)
    data = channel_stage(data, w, loaded.channels, target_channels, loaded.mask)
    if bits_choice == "32float":
        whole = len(data) // 4 * 4
        data = struct.pack("<%df" % (whole // 4), *[v / 2**31 for v in decode(data[:whole], 4)]) + data[whole:]
    return data


def expected_file(loaded, bits_choice, rate, channels_choice):
    """The whole converted file: the canonical 44-byte header, then the data."""
    data = expected_data(loaded, bits_choice, rate, channels_choice)
    t, target_channels = target_of(bits_choice, channels_choice)
    tag = 3 if bits_choice == "32float" else 1
    return canonical_header(tag, target_channels, rate, t, len(data)) + data


def output_levels(content):
    """RMS of a converted file's samples over full scale, with 8-bit samples
    about their zero level 127: (rms, sample count)."""
    chunks = walk_chunks(content)
    assert chunks is not None, "not a WAVE file"
    fmt, data = chunks
    tag, _, _, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    w = bits // 8
    data = data[:len(data) // w * w]
    if tag == TAG_FLOAT:
        values = struct.unpack("<%df" % (len(data) // 4), data)
    elif bits == 8:
        values = [(v - 127) / 128 for v in data]
    else:
        values = [v / float(1 << (bits - 1)) for v in decode(data, w)]
    return rms(values), len(values)


def rms(values):
    if not values:
        return 0.0
    return math.sqrt(math.fsum(v * v for v in values) / len(values))

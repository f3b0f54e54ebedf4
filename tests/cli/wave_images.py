"""WAVE images (and deliberately broken RIFF images) built byte by byte, and
the sample encodings of the tests. The one builder of the command-line,
system and large tests and of the fuzz seed corpus."""

import os
import struct

# The GUID every sub-format of an extensible "fmt " chunk shares after its code.
GUID_TAIL = bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def chunk(ckid, body, declared=None, pad=True):
    """A chunk: its size is the body's unless declared; an odd body gets its
    pad byte unless pad is False."""
    out = ckid + le32(len(body) if declared is None else declared) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def riff(chunks, form=b"WAVE", declared=None, ckid=b"RIFF"):
    """The RIFF chunk around a list of chunks; its size is what follows it unless declared."""
    body = form + b"".join(chunks)
    return ckid + le32(len(body) if declared is None else declared) + body


def fmt_body(tag, channels, rate, bits, size=16, align=None):
    """The first `size` bytes of an 18-byte record (zero bytes beyond 18). The
    byte rate as a 32-bit field holds it: modulo 2^32 for the highest rates."""
    if align is None:
        align = channels * bits // 8
    record = (le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits)
              + le16(max(0, size - 18)))
    return (record + b"\0" * max(0, size - 18))[:size]


def extensible_fmt(channels, rate, bits, sub_code, mask=0, size=40, valid_bits=None, foreign_guid=False, align=None):
    """An extensible "fmt " body of `size` bytes with the given sub-format code."""
    body = fmt_body(0xFFFE, channels, rate, bits, 18, align)[:16] + le16(22)
    body += le16(bits if valid_bits is None else valid_bits) + le32(mask)
    body += le16(sub_code) + (bytes(reversed(GUID_TAIL)) if foreign_guid else GUID_TAIL)
    return (body + b"\0" * max(0, size - len(body)))[:size]


def wave_image(tag, channels, rate, bits, data):
    return riff([chunk(b"fmt ", fmt_body(tag, channels, rate, bits)), chunk(b"data", data)])


def canonical_header(tag, channels, rate, bits, data_bytes):
    """The writer's 44-byte header before `data_bytes` sample bytes (sizes
    that do not fit 32 bits raise rather than wrap)."""
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVE" + chunk(b"fmt ", fmt_body(tag, channels, rate, bits))
            + b"data" + struct.pack("<I", data_bytes))


def write_bytes(path, content):
    with open(path, "wb") as f:
        f.write(content)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def encode(values, width):
    if width == 1:
        return bytes(values)
    if width == 2:
        return struct.pack("<%dh" % len(values), *values)
    if width == 3:
        return b"".join((v & 0xFFFFFF).to_bytes(3, "little") for v in values)
    return struct.pack("<%di" % len(values), *values)


def decode(data, width):
    if width == 1:
        return list(data)
    if width == 2:
        return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))
    if width == 3:
        return [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data) - 2, 3)]
    return list(struct.unpack("<%di" % (len(data) // 4), data[: len(data) // 4 * 4]))


def single(x):
    """x rounded to IEEE single precision, ties to even."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def clamp(v, bits):
    if bits == 8:
        return max(0, min(255, v))
    return max(-(1 << (bits - 1)), min((1 << (bits - 1)) - 1, v))


def sparse_wave(path, tag, channels, rate, bits, data_bytes, head=b""):
    """A file holding `data_bytes` sample bytes: `head`, then a hole (zero
    samples) that costs no disk space."""
    header = canonical_header(tag, channels, rate, bits, data_bytes)
    write_bytes(path, header + head)
    os.truncate(path, len(header) + data_bytes)
    return path

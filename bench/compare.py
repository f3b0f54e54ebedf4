#!/usr/bin/env python3
"""Times whole conversions of 1 GiB inputs: quorvant-convert (streaming), the
windows' whole-block path, the main window itself (offscreen, when built), cp
of the same input, dd writing as many bytes as the output holds through the
page cache and straight to the disk (oflag=direct, the way quorvant-convert
writes large outputs: its floor), sox doing the nearest job with its fastest
settings, and ffmpeg when it is installed. Then many small files: one
quorvant-convert --out-dir run against sox and ffmpeg run per file, two at a
time. Runs alternate between the tools; each tool runs RUNS times per job,
each from the same memory state (see settle). Prints the median wall time,
its ratio to cp and to the direct-write floor, and the peak resident memory.

    bench/compare.py BUILD_DIR [BENCH_DIR] [--runs N] [--jobs NAME,...] [--small N|0]
"""

import argparse
import os
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time

GIB = 1 << 30


def wave_header(tag, channels, rate, bits, data_bytes):
    align = bits // 8 * channels
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    return (b"RIFF" + struct.pack("<I", data_bytes + 36) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
            + b"data" + struct.pack("<I", data_bytes))


def make_noise_16(path, channels):
    """1 GiB of 16-bit noise, written once."""
    if os.path.exists(path) and os.path.getsize(path) == GIB + 44:
        return
    print(f"generating {path}", file=sys.stderr)
    with open(path + ".part", "wb") as f:
        f.write(wave_header(1, channels, 44100, 16, GIB))
        for _ in range(GIB // (16 << 20)):
            f.write(os.urandom(16 << 20))
    os.replace(path + ".part", path)


def derive(convert, source, path, args):
    """Other inputs are converted from the 16-bit noise, then trimmed or padded to 1 GiB of samples."""
    if os.path.exists(path):
        return
    print(f"generating {path}", file=sys.stderr)
    subprocess.run([convert] + args + [source, path + ".part"], check=True, stderr=subprocess.DEVNULL)
    with open(path + ".part", "r+b") as f:
        header = bytearray(f.read(44))
        f.truncate(44 + GIB)
        header[4:8] = struct.pack("<I", GIB + 36)
        header[40:44] = struct.pack("<I", GIB)
        f.seek(0)
        f.write(header)
    os.replace(path + ".part", path)


# Jobs where sox and ffmpeg filter (resample) while quorvant picks the
# nearest earlier frame: their times are for different work.
RATE_JOBS = {"44.1k->22.05k", "44.1k->48k", "24/96k/st->16/44.1k/mono", "16/44.1k/st->8/22.05k/mono"}


def jobs(d):
    s16, m16 = f"{d}/in-16-stereo.wav", f"{d}/in-16-mono.wav"
    s24, f32, s24_96 = f"{d}/in-24-stereo.wav", f"{d}/in-float-stereo.wav", f"{d}/in-24-stereo-96k.wav"
    # name, input, quorvant options, sox arguments (around input and output), ffmpeg output options
    return [
        ("16->8", s16, ["--bits", "8"], (["-b", "8"], []), ["-c:a", "pcm_u8"]),
        ("16->24", s16, ["--bits", "24"], (["-b", "24"], []), ["-c:a", "pcm_s24le"]),
        ("24->16", s24, ["--bits", "16"], (["-b", "16"], []), ["-c:a", "pcm_s16le"]),
        ("32float->16", f32, ["--bits", "16"], (["-b", "16", "-e", "signed-integer"], []), ["-c:a", "pcm_s16le"]),
        ("44.1k->22.05k", s16, ["--rate", "22050"], ([], ["downsample", "2"]), ["-ar", "22050"]),
        ("44.1k->48k", s16, ["--rate", "48000"], ([], ["rate", "-q", "48000"]), ["-ar", "48000"]),
        ("stereo->mono", s16, ["--channels", "mono"], ([], ["remix", "-"]), ["-ac", "1"]),
        ("mono->stereo", m16, ["--channels", "stereo"], ([], ["remix", "1", "1"]), ["-ac", "2"]),
        ("24/96k/st->16/44.1k/mono", s24_96, ["--bits", "16", "--rate", "44100", "--channels", "mono"],
         (["-b", "16"], ["rate", "-q", "44100", "remix", "-"]), ["-ar", "44100", "-ac", "1", "-c:a", "pcm_s16le"]),
        ("16/44.1k/st->8/22.05k/mono", s16, ["--bits", "8", "--rate", "22050", "--channels", "mono"],
         (["-b", "8"], ["remix", "-", "downsample", "2"]), ["-ar", "22050", "-ac", "1", "-c:a", "pcm_u8"]),
    ]


BITS_INDEX = {"32": "0", "32float": "1", "24": "2", "16": "3", "8": "4"}
RATE_CHOICES = ["192000", "176400", "96000", "88200", "48000", "44100", "22050", "11025", "8000", "16000", "24000",
                "32000"]


def whole_block_args(options):
    o = dict(zip(options[::2], options[1::2]))
    return [BITS_INDEX[o.get("--bits", "16")], o.get("--rate", "44100"), o.get("--channels", "stereo")]


def main_window_args(options):
    o = dict(zip(options[::2], options[1::2]))
    return [BITS_INDEX[o.get("--bits", "16")], str(RATE_CHOICES.index(o.get("--rate", "44100"))),
            "0" if o.get("--channels", "stereo") == "stereo" else "1"]


DROP_CACHES = "/proc/sys/vm/drop_caches"
# On virtual machines that hand free memory back to the host, how much of it
# was handed back so far.
REPORTED = "/sys/module/page_reporting/parameters/reported_kib"


def wait_for_reporting():
    """Waits (up to 30 s) until the kernel has stopped handing freed pages back
    to the host, so that no run finds some of its fresh memory still at hand
    and the next one not, nor has the hand-back going on beside it. The
    kernel hands pages back in rounds 2 s apart, so it is done once nothing
    has changed for 3 s."""
    if not os.path.exists(REPORTED):
        return
    last, since = None, time.monotonic()
    deadline = since + 30
    while time.monotonic() < deadline:
        with open(REPORTED) as f:
            now = f.read().strip()
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 3:
            return
        time.sleep(0.25)


def settle(inputs):
    """Gives every run the same memory state: the previous output gone and
    written back, (when we may) the page cache emptied and only the input
    read back into it, and freed memory settled. Otherwise a run pays for
    reclaiming the pages the one before it dirtied."""
    subprocess.run(["sync"], check=True)
    if os.access(DROP_CACHES, os.W_OK):
        with open(DROP_CACHES, "w") as f:
            f.write("3\n")
        subprocess.run(["cat"] + list(inputs), stdout=subprocess.DEVNULL, check=True)
    wait_for_reporting()


def timed(cmd, inp, out, cwd=None, stdin=None):
    """Runs `cmd` from a settled state; `out` (a file or a folder) is removed first."""
    if os.path.isdir(out):
        shutil.rmtree(out)
        os.makedirs(out)
    elif os.path.exists(out):
        os.remove(out)
    settle([inp] if isinstance(inp, str) else inp)
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       cwd=cwd, input=stdin)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise RuntimeError(f"{cmd} failed: {r.stderr.decode(errors='replace')}")
    lines = r.stderr.decode().strip().splitlines()
    rss_kib = int(lines[-1])
    # The main window's benchmark says how long its conversion took apart from loading.
    phase = next((float(l.split("convert ")[1].split()[0]) for l in lines if l.startswith("phases:")), None)
    return elapsed, rss_kib, phase


SMALL_SECONDS = 5


def make_small_files(folder, count):
    """`count` files of 5 s of 16-bit stereo 44.1 kHz noise, written once."""
    data_bytes = SMALL_SECONDS * 44100 * 4
    names = [f"s{i:04d}.wav" for i in range(count)]
    os.makedirs(folder, exist_ok=True)
    for n in names:
        path = os.path.join(folder, n)
        if os.path.exists(path) and os.path.getsize(path) == data_bytes + 44:
            continue
        with open(path + ".part", "wb") as f:
            f.write(wave_header(1, 2, 44100, 16, data_bytes) + os.urandom(data_bytes))
        os.replace(path + ".part", path)
    return names


def small_files(convert, d, count, runs, have_sox, have_ffmpeg):
    """One --out-dir run of quorvant-convert over `count` small files, against
    sox and ffmpeg started per file, two at a time (xargs -P2), 16 to 24 bits.
    quorvant-convert syncs every output before it reports it; the others do not."""
    folder, out = f"{d}/small-{count}", f"{d}/small-out"
    print(f"generating {count} small files in {folder}", file=sys.stderr)
    names = make_small_files(folder, count)
    os.makedirs(out, exist_ok=True)
    listed = "\0".join(names).encode()
    tools = [("quorvant-convert --out-dir", [convert, "--bits", "24", "--out-dir", out] + names, None)]
    if have_sox:
        sox = ["xargs", "-0", "-P2", "-I{}", "sox", "-D", "{}", "-b", "24", f"{out}/{{}}"]
        tools.append(("sox, per file, xargs -P2", sox, listed))
        # The same files on the disk, as quorvant-convert leaves them (one
        # sync at the end costs less than a sync per file, as it does).
        tools.append(("sox, per file, xargs -P2, then sync", ["bash", "-c", shlex.join(sox) + " && sync"], listed))
    if have_ffmpeg:
        tools.append(("ffmpeg, per file, xargs -P2",
                      ["xargs", "-0", "-P2", "-I{}", "ffmpeg", "-y", "-v", "error", "-i", "{}", "-c:a", "pcm_s24le",
                       f"{out}/{{}}"], listed))
    inputs = [os.path.join(folder, n) for n in names]
    results = {t: [] for t, _, _ in tools}
    for _ in range(runs):
        for tool, cmd, stdin in tools:
            results[tool].append(timed(cmd, inputs, out, cwd=folder, stdin=stdin)[:2])
    print()
    print(f"| {count} files of {SMALL_SECONDS} s, 16->24 | tool | median s | files/s | faster peer s ÷ this s | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|")
    peers = [statistics.median(t for t, _ in results[tool]) for tool, _, _ in tools[1:]]
    best_peer = min(peers) if peers else None
    for tool, _, _ in tools:
        med = statistics.median(t for t, _ in results[tool])
        rss = max(m for _, m in results[tool]) / 1024
        ratio = f"{best_peer / med:.2f}" if best_peer else "-"
        print(f"| small files | {tool} | {med:.2f} | {count / med:.0f} | {ratio} | {rss:.0f} |", flush=True)
    shutil.rmtree(out, ignore_errors=True)


FLOOR = "write output only, direct (dd oflag=direct)"
PAIR_FLOOR = "the same beside the conversion into /dev/null"


def print_goals(goals):
    """One row per job with the ratios the speed goals are stated in."""
    if not goals:
        return
    print()
    print("| job | direct floor s | floor beside the conversion s | quorvant-convert s | ÷ floor | ÷ floor beside "
          "| faster peer s | faster peer ÷ quorvant-convert | window convert phase ÷ quorvant-convert "
          "| window peak − loaded block MiB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, floor, beside, convert, peer, phase, window_extra, rate in goals:
        def opt(v, f="{:.2f}"):
            return f.format(v) if v is not None else "-"
        print(f"| {name} | {floor:.2f} | {beside:.2f} | {convert:.2f} | {convert / floor:.2f} | {convert / beside:.2f} "
              f"| {opt(peer)} | {opt(peer and peer / convert)}{' (filters)' if rate else ''} "
              f"| {opt(phase and phase / convert)} | {opt(window_extra, '{:.0f}')} |", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("bench_dir", nargs="?", default=os.environ.get("BENCH_DIR", "/tmp/quorvant-bench"))
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--jobs", default="")
    p.add_argument("--small", type=int, default=2000, help="files in the small-file row (0: leave it out)")
    a = p.parse_args()

    convert = os.path.abspath(f"{a.build}/cli/quorvant-convert")
    whole = os.path.abspath(f"{a.build}/bench/whole_block_convert")
    window = os.path.abspath(f"{a.build}/bench/main_window_convert")
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    d = a.bench_dir
    os.makedirs(d, exist_ok=True)
    s16 = f"{d}/in-16-stereo.wav"
    make_noise_16(s16, 2)
    derive(convert, s16, f"{d}/in-16-mono.wav", ["--channels", "mono"])
    derive(convert, s16, f"{d}/in-24-stereo.wav", ["--bits", "24"])
    derive(convert, s16, f"{d}/in-float-stereo.wav", ["--bits", "32float"])
    derive(convert, s16, f"{d}/in-24-stereo-96k.wav", ["--bits", "24", "--rate", "96000"])

    have_sox = shutil.which("sox") is not None
    have_ffmpeg = shutil.which("ffmpeg") is not None
    out = f"{d}/out.wav"
    wanted = set(filter(None, a.jobs.split(",")))

    goals = []
    print("| job | tool | median s | x cp | x direct write | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|")
    for name, inp, opts, (sox_out, sox_effects), ff in jobs(d):
        if wanted and name not in wanted:
            continue
        tools = [("cp", ["cp", inp, out]),
                 ("quorvant-convert", [convert] + opts + [inp, out]),
                 ("whole-block", [whole] + whole_block_args(opts) + [inp, out])]
        if os.path.exists(window):
            tools.append(("main window", [window] + main_window_args(opts) + [inp, out]))
        note = " (filters: other work)" if name in RATE_JOBS else ""
        if have_sox:
            tools.append(("sox" + note, ["sox", "-D", inp] + sox_out + [out] + sox_effects))
        if have_ffmpeg:
            tools.append(("ffmpeg" + note, ["ffmpeg", "-y", "-v", "error", "-i", inp] + ff + [out]))
        # The floors for any converter: writing the output's bytes alone,
        # through the page cache and straight to the disk.
        subprocess.run([convert] + opts + [inp, out], check=True)
        dd = ["dd", "if=/dev/zero", f"of={out}", "bs=4M", f"count={os.path.getsize(out)}", "iflag=count_bytes"]
        tools.insert(1, ("write output only (dd)", dd))
        tools.insert(2, ("write output only, direct (dd oflag=direct)", dd + ["oflag=direct"]))
        # The best any overlap of converting and writing can do: the direct
        # write and the same conversion into /dev/null, side by side. Where
        # this takes longer than the write alone, the machine slows one for
        # the other (shared cores, memory and a disk served by the host).
        beside = f"{shlex.join([convert] + opts + [inp, '/dev/null'])} & p=$!; {shlex.join(dd + ['oflag=direct'])} && wait $p"
        tools.insert(3, (PAIR_FLOOR, ["bash", "-c", beside]))
        results = {t: [] for t, _ in tools}
        for _ in range(a.runs):
            for tool, cmd in tools:
                results[tool].append(timed(cmd, inp, out))
        med = {tool: statistics.median(r[0] for r in results[tool]) for tool, _ in tools}
        cp_median = med["cp"]
        floor = med[FLOOR]
        for tool, _ in tools:
            rss = max(r[1] for r in results[tool]) / 1024
            print(f"| {name} | {tool} | {med[tool]:.2f} | {med[tool] / cp_median:.2f} | {med[tool] / floor:.2f} "
                  f"| {rss:.0f} |", flush=True)
        peers = [med[t] for t, _ in tools if t.startswith(("sox", "ffmpeg"))]
        phases = [r[2] for r in results.get("main window", []) if r[2] is not None]
        window_rss = max((r[1] for r in results.get("main window", [])), default=None)
        goals.append((name, floor, med[PAIR_FLOOR], med["quorvant-convert"], min(peers) if peers else None,
                      statistics.median(phases) if phases else None,
                      (window_rss / 1024 - GIB / (1 << 20)) if window_rss else None, name in RATE_JOBS))
    print_goals(goals)
    if a.small and (not wanted or "small" in wanted):
        small_files(convert, d, a.small, min(a.runs, 3), have_sox, have_ffmpeg)
    if os.path.exists(out):
        os.remove(out)


if __name__ == "__main__":
    main()

"""Run as another user: watches a folder and tries to open and read every
entry that appears in it, at once through inotify and by listing the folder
again and again. Every file it manages to open stays open, and is read
again at the end, so that content written after the open is seen too.

Usage: folder_spy.py FOLDER DECOY-NAME
Prints "ready" when it watches, then on SIGTERM (or after 10 minutes) one
line of JSON: the names it opened (the decoy aside), the bytes it read from
them (64 KiB of each at most), and how often it read the decoy, a file it is allowed to read, which
shows that it did look."""

import ctypes
import json
import os
import select
import signal
import struct
import sys
import time

IN_MOVED_TO = 0x80
IN_CREATE = 0x100


def main():
    folder, decoy = sys.argv[1], sys.argv[2]
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if watch < 0 or libc.inotify_add_watch(watch, os.fsencode(folder), IN_CREATE | IN_MOVED_TO) < 0:
        sys.exit("inotify: %s" % os.strerror(ctypes.get_errno()))

    held, opened, decoy_reads = [], {}, 0

    def try_open(name):
        nonlocal decoy_reads
        if name in opened:
            return
        try:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            return
        if name == decoy:
            decoy_reads += len(os.read(fd, 1)) > 0
            os.close(fd)
        else:
            held.append(fd)
            opened[name] = True

    print("ready", flush=True)
    deadline = time.monotonic() + 600
    while not stop and time.monotonic() < deadline:
        # Blocks until something is created: woken at once, the spy opens the
        # new name before its creator runs on.
        try:
            ready, _, _ = select.select([watch], [], [], 0.005)
        except InterruptedError:
            continue
        if ready:
            try:
                events = os.read(watch, 65536)
            except BlockingIOError:
                events = b""
            at = 0
            while at + 16 <= len(events):
                _, _, _, length = struct.unpack_from("iIII", events, at)
                name = events[at + 16:at + 16 + length].rstrip(b"\0")
                at += 16 + length
                if name:
                    try_open(os.fsdecode(name))
        for name in os.listdir(folder):
            try_open(name)

    # Up to 64 KiB of each: any byte at all is a leak.
    seen = 0
    for fd in held:
        seen += len(os.read(fd, 1 << 16))
        os.close(fd)
    print(json.dumps({"opened": list(opened), "bytes": seen, "decoy_reads": decoy_reads}), flush=True)


if __name__ == "__main__":
    main()

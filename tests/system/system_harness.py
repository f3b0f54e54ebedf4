"""What the system tests share: the programs under test, real file systems on
loop devices, a second real user, kernel settings, and snapshots of folders.

Every resource is handed to a cleanup function (a test's addCleanup or a
class's addClassCleanup) as soon as it exists, so that a failing test still
unmounts, detaches and removes what it made, in reverse order."""

import errno
import fcntl
import hashlib
import os
import pwd
import random
import secrets
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from wave_images import canonical_header, read_bytes, wave_image, write_bytes  # noqa: E402

# Set by test_system.py from its arguments; WHOLE_BLOCK is None when the
# benchmarks (and so whole_block_convert) were not built.
CONVERT = None
WHOLE_BLOCK = None

MiB = 1 << 20
WRITE_ERROR = "Error."
READ_ERROR = "The error occurred by the file reading."
NG_CREATE = "NG (Can not create file.)"
NG_NOT_WAVE = "NG (It is not an effective WAVE file.)"

# The three ways a file gets converted: the command line with one input and
# one output, the command line's batch form, and the windows' whole-file path.
SINGLE, OUT_DIR, WHOLE = "single", "out-dir", "whole-block"
FORMS = (SINGLE, OUT_DIR, WHOLE)
WIDTH_INDEX = {"32": "0", "32float": "1", "24": "2", "16": "3", "8": "4"}


# ---------------------------------------------------------------- skipping

def skip(reason):
    raise unittest.SkipTest(reason)


def need_root():
    if os.geteuid() != 0:
        skip("needs root: mounts loop devices, creates a user and changes kernel settings")


def need_tools(*names):
    for name in names:
        if shutil.which(name) is None:
            skip("%s is not installed (tools/install-deps.sh installs it)" % name)


def need_loop():
    need_root()
    if not os.path.exists("/dev/loop-control"):
        skip("no /dev/loop-control: this machine cannot attach loop devices")
    need_tools("losetup", "mount", "umount", "truncate")


def need_form(test, form):
    if form == WHOLE and WHOLE_BLOCK is None:
        test.skipTest("whole_block_convert is built only with QUORVANT_BUILD_BENCHMARKS=ON")


# ---------------------------------------------------------------- processes

def command(args, timeout=120, check=True, **kwargs):
    if "input" not in kwargs:
        kwargs["stdin"] = subprocess.DEVNULL
    result = subprocess.run(list(args), capture_output=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s exited %d: %s" % (" ".join(map(str, args)), result.returncode,
                                                   result.stderr.decode(errors="replace").strip()))
    return result


def convert_argv(form, source, output, bits="16"):
    """The command that converts `source` into `output` in the given form.
    For --out-dir the output is named after the input, so `output` must be
    the out folder joined with the input's name."""
    if form == SINGLE:
        return [CONVERT, "--bits", bits, source, output]
    if form == OUT_DIR:
        if os.path.basename(output) != os.path.basename(source):
            raise ValueError("--out-dir names the output after its input")
        return [CONVERT, "--bits", bits, "--out-dir", os.path.dirname(output), source]
    if form == WHOLE:
        return [WHOLE_BLOCK, WIDTH_INDEX[bits], "44100", "stereo", source, output]
    raise ValueError(form)


def convert(form, source, output, bits="16", timeout=300, **kwargs):
    return subprocess.run(convert_argv(form, source, output, bits), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, **kwargs)


def describe(result):
    return "exit %s\nstdout: %s\nstderr: %s" % (result.returncode, result.stdout.decode(errors="replace"),
                                                 result.stderr.decode(errors="replace"))


def io_counters(pid):
    """Bytes the process has passed to read and write calls so far, or None
    once it has ended."""
    try:
        with open("/proc/%d/io" % pid) as f:
            fields = dict(line.split(": ") for line in f.read().splitlines())
        return int(fields["rchar"]), int(fields["wchar"])
    except (OSError, KeyError, ValueError):
        return None


def holds_open(pid, path):
    """Whether the process has `path` open."""
    folder = "/proc/%d/fd" % pid
    try:
        for fd in os.listdir(folder):
            try:
                if os.readlink(os.path.join(folder, fd)) == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def stop_process(proc):
    """Ends a child of the test that is still running (cleanup of a failed test)."""
    if proc.poll() is None:
        proc.kill()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass


# ---------------------------------------------------------------- inputs

def stereo16_header(data_bytes):
    """The 44-byte header of a 16-bit stereo 44100 Hz file, the format that
    the default target copies sample for sample."""
    return canonical_header(1, 2, 44100, 16, data_bytes)


def random_bytes(count, seed):
    return random.Random(seed).randbytes(count)


def stereo16_file(path, data_bytes, seed):
    """A 16-bit stereo file of random samples; returns its bytes, which are
    also the bytes of its default conversion."""
    image = wave_image(1, 2, 44100, 16, random_bytes(data_bytes, seed))
    write_bytes(path, image)
    return image


def sparse_stereo16_file(path, data_bytes):
    """A large input made of a header and a hole: it takes no space and
    reads as silence."""
    with open(path, "wb") as f:
        f.write(stereo16_header(data_bytes))
        f.truncate(44 + data_bytes)


def write_synced(path, content):
    """Writes a file and makes it and its name durable."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        view = memoryview(content)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    sync_folder(os.path.dirname(path))


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# ---------------------------------------------------------------- folders

def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(MiB), b""):
            h.update(piece)
    return h.hexdigest()[:16]


def folder_state(folder):
    """Every entry of a folder, hidden ones too, as name -> what it is: links
    with their target and owner, files with mode, owner, size and content."""
    state = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        try:
            st = os.lstat(path)
        except FileNotFoundError:
            continue
        if stat.S_ISLNK(st.st_mode):
            state[name] = ("link", os.readlink(path), st.st_uid)
        elif stat.S_ISREG(st.st_mode):
            content = digest(path) if st.st_size <= 64 * MiB else "(large)"
            state[name] = ("file", oct(stat.S_IMODE(st.st_mode)), st.st_uid, st.st_gid, st.st_size, content)
        else:
            state[name] = ("other", oct(st.st_mode))
    return state


def clear_folder(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def free_bytes(mountpoint):
    st = os.statvfs(mountpoint)
    return st.f_bfree * st.f_frsize


def private_folder(on_cleanup, mode=0o755, parent=None):
    """A fresh folder removed at cleanup; 0755 so that the second user can pass through."""
    path = tempfile.mkdtemp(prefix="quorvant-sys-", dir=parent)
    os.chmod(path, mode)
    on_cleanup(shutil.rmtree, path, True)
    return path


# ---------------------------------------------------------------- mounts

def is_mounted(path):
    real = os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        return any(line.split()[4] == real for line in f)


def unmount(path):
    """Unmounts, retrying while something still holds the file system; a
    lazy unmount is the last resort so that no test leaves a mount behind."""
    for attempt in range(6):
        if not is_mounted(path):
            return
        if subprocess.run(["umount", path], capture_output=True, timeout=60).returncode == 0:
            continue
        time.sleep(0.2 * (attempt + 1))
    if is_mounted(path):
        subprocess.run(["umount", "-l", path], capture_output=True, timeout=60)


def tmpfs(on_cleanup, size):
    """A private tmpfs: room for loop images and sparse inputs that never touch the disk."""
    need_root()
    path = tempfile.mkdtemp(prefix="quorvant-sys-tmpfs-")
    on_cleanup(os.rmdir, path)
    command(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "quorvant-system-tests", path])
    on_cleanup(unmount, path)
    return path


def detach_loop(device):
    for attempt in range(6):
        result = subprocess.run(["losetup", "-d", device], capture_output=True, timeout=60)
        if result.returncode == 0 or b"No such device" in result.stderr:
            return
        time.sleep(0.2 * (attempt + 1))


MKFS = {
    "ext4": ["mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0"],
    "vfat": ["mkfs.vfat", "-F", "32"],
    "btrfs": ["mkfs.btrfs", "-q", "-f"],
}


class LoopFs:
    """A file system of `kind` on a loop device over a sparse image in `folder`."""

    def __init__(self, on_cleanup, folder, kind, size_mib, mount_options=None):
        need_loop()
        need_tools(MKFS[kind][0])
        self.kind = kind
        # The image and its mount point are named together, after a fresh folder.
        base = tempfile.mkdtemp(prefix=kind + "-", dir=folder)
        on_cleanup(os.rmdir, base)
        self.image = os.path.join(base, "image")
        with open(self.image, "wb") as f:
            f.truncate(size_mib * MiB)
        on_cleanup(os.unlink, self.image)
        self.device = command(["losetup", "--find", "--show", self.image]).stdout.decode().strip()
        on_cleanup(detach_loop, self.device)
        command(MKFS[kind] + [self.device], timeout=300)
        self.mountpoint = os.path.join(base, "mnt")
        os.mkdir(self.mountpoint)
        on_cleanup(os.rmdir, self.mountpoint)
        on_cleanup(unmount, self.mountpoint)
        self.mount(mount_options)

    def mount(self, options=None, device=None):
        args = ["mount"] + (["-o", options] if options else []) + [device or self.device, self.mountpoint]
        result = command(args, check=False, timeout=120)
        if result.returncode != 0:
            text = result.stderr.decode(errors="replace")
            if "unknown filesystem type" in text:
                skip("this kernel cannot mount %s (%s)" % (self.kind, text.strip().splitlines()[0]))
            raise AssertionError("mounting %s failed: %s" % (self.kind, text.strip()))

    def unmount(self):
        command(["umount", self.mountpoint], timeout=120)

    def path(self, *parts):
        return os.path.join(self.mountpoint, *parts)


MIRROR_FS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mirror_fs.py")


def system_python():
    """A Python that any user may run and that has Debian's modules: the one
    running the tests may live in root's home."""
    for candidate in ("/usr/bin/python3", sys.executable):
        if os.path.exists(candidate) and os.stat(candidate).st_mode & stat.S_IXOTH:
            return candidate
    return sys.executable


class MirrorFs:
    """mirror_fs.py (FUSE) over a fresh folder: a file system without unnamed
    files, open to every user and checking modes as the kernel does."""

    def __init__(self, on_cleanup, folder):
        need_root()
        if not os.path.exists("/dev/fuse"):
            skip("no /dev/fuse: this kernel cannot mount FUSE file systems")
        python = system_python()
        if subprocess.run([python, "-c", "import fusepy"], capture_output=True, timeout=60).returncode != 0:
            skip("python3-fusepy is not installed (tools/install-deps.sh installs it)")
        base = tempfile.mkdtemp(prefix="mirror-", dir=folder)
        os.chmod(base, 0o755)
        on_cleanup(shutil.rmtree, base, True)
        self.backing, self.mountpoint = os.path.join(base, "files"), os.path.join(base, "mnt")
        for path in (self.backing, self.mountpoint):
            os.mkdir(path)
            os.chmod(path, 0o755)
        log = os.path.join(base, "mirror.log")
        with open(log, "wb") as log_file:
            self.daemon = subprocess.Popen([python, MIRROR_FS, self.backing, self.mountpoint],
                                           stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file)
        on_cleanup(self.stop)
        deadline = time.monotonic() + 30
        while not is_mounted(self.mountpoint):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                stop_process(self.daemon)
                raise AssertionError("the mirror file system did not mount: " +
                                     read_bytes(log).decode(errors="replace"))
            time.sleep(0.02)

    def stop(self):
        unmount(self.mountpoint)
        try:
            self.daemon.wait(timeout=30)
        except subprocess.TimeoutExpired:
            stop_process(self.daemon)

    def path(self, *parts):
        return os.path.join(self.mountpoint, *parts)


# EXT4_IOC_SHUTDOWN is _IOR('X', 125, __u32); NOLOGFLUSH stops the file
# system without writing out its journal, as a power cut does.
EXT4_IOC_SHUTDOWN = 0x8004587D
EXT4_GOING_FLAGS_NOLOGFLUSH = 2


def power_cut(mountpoint):
    fd = os.open(mountpoint, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
    except OSError as e:
        if e.errno in (errno.ENOTTY, errno.EOPNOTSUPP, errno.EINVAL):
            skip("this kernel cannot shut down an ext4 file system: %s" % e.strerror)
        raise
    finally:
        os.close(fd)


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


# ---------------------------------------------------------------- kernel settings and users

def set_sysctl(on_cleanup, name, value):
    path = "/proc/sys/" + name.replace(".", "/")
    with open(path) as f:
        previous = f.read().strip()

    def restore():
        with open(path, "w") as f:
            f.write(previous + "\n")
    on_cleanup(restore)
    with open(path, "w") as f:
        f.write(str(value) + "\n")


class User:
    def __init__(self, name):
        entry = pwd.getpwnam(name)
        self.name, self.uid, self.gid, self.home = name, entry.pw_uid, entry.pw_gid, entry.pw_dir

    def run_as(self, umask=0o022):
        """subprocess arguments that run a child as this user, with no other groups."""
        return dict(user=self.uid, group=self.gid, extra_groups=[], umask=umask)


def remove_user(name):
    subprocess.run(["userdel", "-r", name], capture_output=True, timeout=60)
    try:
        pwd.getpwnam(name)
    except KeyError:
        return
    subprocess.run(["userdel", "-f", "-r", name], capture_output=True, timeout=60)


def create_user(on_cleanup):
    """A second, unprivileged user with a random name, deleted with his home at cleanup."""
    need_root()
    need_tools("useradd", "userdel")
    name = "qvt" + secrets.token_hex(4)
    on_cleanup(remove_user, name)
    command(["useradd", "--create-home", "--user-group", "--shell", "/bin/sh", name])
    return User(name)


def runnable_copy(on_cleanup, program):
    """A copy of a program that any user can run, whatever the rights on the build folder."""
    folder = private_folder(on_cleanup)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy2(program, copy)
    os.chmod(copy, 0o755)
    return copy


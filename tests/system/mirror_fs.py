"""A FUSE file system that mirrors a folder and, like vfat and most network
file systems, cannot create unnamed files: the converter must fall back to
a named temporary file there. Runs in the foreground until unmounted.

Usage: /usr/bin/python3 mirror_fs.py FOLDER MOUNTPOINT   (needs Debian's python3-fusepy)"""

import os
import sys
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
from fusepy import FUSE, Operations  # noqa: E402

STAT_FIELDS = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid", "st_blocks")
STATVFS_FIELDS = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
                  "f_frsize", "f_namemax")


class Mirror(Operations):
    """Every call goes to the same path below the mirrored folder. There is
    no tmpfile operation, so the kernel answers O_TMPFILE with EOPNOTSUPP."""

    use_ns = True

    def __init__(self, root):
        self.root = root

    def real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.fstat(fh) if fh is not None else os.lstat(self.real(path))
        return {k: getattr(st, k) for k in STAT_FIELDS}

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {k: getattr(st, k) for k in STATVFS_FIELDS}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def access(self, path, mode):
        return 0

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), ns=times)

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def open(self, path, flags):
        return os.open(self.real(path), flags & ~(os.O_DIRECT | os.O_CREAT | os.O_EXCL | os.O_TRUNC))

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is not None:
            os.ftruncate(fh, length)
        else:
            os.truncate(self.real(path), length)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        os.close(fh)
        return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    # Open to every user, with modes checked by the kernel as on any file system.
    FUSE(Mirror(os.path.abspath(sys.argv[1])), sys.argv[2], foreground=True, nothreads=True, big_writes=True,
         max_write=1 << 20, allow_other=True, default_permissions=True)

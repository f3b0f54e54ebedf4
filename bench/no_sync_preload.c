// Measurement only: makes fsync and fdatasync return at once, to show what
// the per-file syncs cost in a whole run.
int fsync(int fd) { (void)fd; return 0; }
int fdatasync(int fd) { (void)fd; return 0; }

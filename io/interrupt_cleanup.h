#pragma once
// Named temporary files that must not outlive an interrupted run. Output is
// created unnamed where the file system allows it, so that even a killed
// process leaves nothing; elsewhere the temporary file has a name for a
// while, and these hooks remove it when the process is told to stop.

namespace quorvant {

// Remembers `name` inside the open folder `folder` until the returned token
// is released; -1 when every slot is taken (the file is then only removed
// by its owner, as before). `name` must be shorter than 64 bytes.
int RememberTemporary(int folder, const char* name);
void ForgetTemporary(int token);

// SIGINT, SIGTERM and SIGHUP remove the remembered files and end the
// process with status 128 + the signal's number, as shells report it.
void RemoveTemporariesOnInterrupt();

}  // namespace quorvant

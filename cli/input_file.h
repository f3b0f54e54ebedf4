#pragma once
// Opening an INPUT: a file by name, standard input ("-", /dev/stdin) or any
// other stream (a pipe, a fifo, a device). A regular file is read in place;
// a stream, whose length is unknown until it ends, is first copied into an
// unnamed temporary file, and is then converted like any file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace quorvant::cli {

struct InputFile {
    std::unique_ptr<FileSource> source;
    bool spooled = false;
    // The stream's header gave the RIFF and "data" sizes as 0 (a writer that
    // could not go back to fill them in); they were taken to reach its end.
    bool sizesFilledIn = false;
};

// The descriptor a path names directly: "-" (`stdioFd`), /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N. Such a path is
// used through our own descriptor, never opened again: a socket cannot be,
// and a reopened file would lose its offset.
std::optional<int> NamedDescriptor(const std::string& path, int stdioFd);

// Empty, with errno set, when the input cannot be opened or read to its end.
std::optional<InputFile> OpenInput(const std::string& path);

// The top-level chunks of a RIFF file, as far as the file holds their headers.
struct ChunkHeader {
    std::string id;
    uint32_t size = 0;
    uint64_t offset = 0;  // of the header
};
std::vector<ChunkHeader> ListChunks(ByteSource& source);

}  // namespace quorvant::cli

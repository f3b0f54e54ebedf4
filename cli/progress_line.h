#pragma once
// The progress line on stderr, shown only when stderr is a terminal: in a
// log it would only be noise. A batch run shows "[3/10] name" for the file it
// is on; a file that takes a while adds how far it is, its speed and the
// time left. The line is redrawn at most ten times a second.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "io/byte_sink.h"

namespace quorvant::cli {

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    // Redraws the line for the file that is about to be converted, its name
    // escaped as on any terminal.
    void show(std::size_t number, std::size_t total, const std::string& name);
    // A file of `outputBytes` is about to be written from `inputBytes`.
    void beginFile(uint64_t outputBytes, uint64_t inputBytes);
    // `bytes` more of the output were written.
    void advance(uint64_t bytes);
    // Erases the line, so that other output on the same terminal starts clean.
    void erase();
    // Ends the line with a newline, so that it stays above what follows.
    void end();

private:
    void draw(const std::string& tail);

    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool open_ = false;
    std::string head_;  // "[3/10] name", or nothing for a single file
    uint64_t outputBytes_ = 0, inputBytes_ = 0, written_ = 0;
    Clock::time_point started_{}, drawn_{};
};

// Passes every write on to `inner` and tells `progress` about it.
class ProgressSink final : public ByteSink {
public:
    ProgressSink(ByteSink& inner, ProgressLine& progress) : inner_(inner), progress_(progress) {}
    bool write(const void* bytes, std::size_t count) override
    {
        if (!inner_.write(bytes, count))
            return false;
        progress_.advance(count);
        return true;
    }
    bool close() override { return inner_.close(); }
    bool reserve(uint64_t bytes) override { return inner_.reserve(bytes); }
    int error() const override { return inner_.error(); }

private:
    ByteSink& inner_;
    ProgressLine& progress_;
};

}  // namespace quorvant::cli

#include "cli/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/terminal_text.h"

namespace quorvant::cli {

namespace {
// Erases to the end of the line: a shorter text must not leave the tail of a longer one.
constexpr const char* kEraseToEnd = "\033[K";
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string Duration(double seconds)
{
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}
}  // namespace

void ProgressLine::draw(const std::string& tail)
{
    std::fputs("\r", stderr);
    // Drawn only on a terminal, so the name is always escaped.
    const std::string text = head_ + (head_.empty() || tail.empty() ? "" : " ") + tail;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs(kEraseToEnd, stderr);
    std::fflush(stderr);
    open_ = true;
}

void ProgressLine::show(std::size_t number, std::size_t total, const std::string& name)
{
    if (!enabled_)
        return;
    head_ = "[" + std::to_string(number) + "/" + std::to_string(total) + "] " + EscapeControlBytes(name);
    draw("");
}

void ProgressLine::beginFile(uint64_t outputBytes, uint64_t inputBytes)
{
    outputBytes_ = outputBytes;
    inputBytes_ = inputBytes;
    written_ = 0;
    started_ = drawn_ = Clock::now();
}

void ProgressLine::advance(uint64_t bytes)
{
    written_ += bytes;
    if (!enabled_ || outputBytes_ == 0)
        return;
    const auto now = Clock::now();
    if (now - drawn_ < kRedrawEvery)
        return;
    drawn_ = now;
    const double done = double(written_) / double(outputBytes_);
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // Speed in input read, which is what the user knows the size of.
    const double speed = elapsed > 0 ? done * double(inputBytes_) / elapsed / (1024.0 * 1024.0) : 0;
    char tail[96];
    // 99% at most: after the last byte the output is still synced and put in place.
    std::snprintf(tail, sizeof tail, "%3d%%  %.1f MiB/s  %s left", std::min(int(done * 100), 99), speed,
                  done > 0 ? Duration(elapsed * (1 - done) / done).c_str() : "?");
    draw(tail);
}

void ProgressLine::erase()
{
    if (!open_)
        return;
    std::fputs("\r", stderr);
    std::fputs(kEraseToEnd, stderr);
    std::fflush(stderr);
    open_ = false;
}

void ProgressLine::end()
{
    if (!open_)
        return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
    open_ = false;
}

}  // namespace quorvant::cli

#pragma once
// Messages on stderr, where a window would show a box: each on its own line,
// as "quorvant-convert: FILE: text", followed by the cause where the system
// gave one ("(No such file or directory)").

#include <string>
#include <utility>

#include "wave/messages.h"

namespace quorvant::cli {

class ProgressLine;

// Prints "quorvant-convert: " + file + ": " + text, then " (" + strerror(cause)
// + ")" when `cause` is not 0, and a newline, after ending an open progress
// line. On a terminal the file name is escaped.
void PrintFileMessage(const std::string& file, const std::string& text, int cause = 0,
                      ProgressLine* progress = nullptr);

class StderrMessages final : public MessageSink {
public:
    StderrMessages(ProgressLine* progress, bool quiet) : progress_(progress), quiet_(quiet) {}
    // The file the messages that follow are about. On a terminal, a message
    // that names it shows it escaped (see EscapeNameInMessage); elsewhere
    // texts stay exact.
    void setCurrentPath(std::string path) { currentPath_ = std::move(path); }
    const std::string& currentPath() const { return currentPath_; }
    // Notices are left out when quiet; warnings and errors never are.
    void showMessage(MessageIcon icon, const std::string& text) override;
    void showError(const std::string& text, int cause = 0);
    // A line of --verbose: what was made of the file.
    void showNote(const std::string& text);

private:
    ProgressLine* progress_;
    bool quiet_;
    std::string currentPath_;
};

}  // namespace quorvant::cli

/*
 * Formats every stderr message as program name, file and text, with an optional strerror cause. An
 * open progress line is ended first so it stays above the message. StderrMessages routes its
 * notices, errors and notes through the same printer, using the path last given to setCurrentPath.
 */
#include "cli/stderr_messages.h"

#include <cstdio>
#include <cstring>

#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"

namespace quorvant::cli {

namespace {

void PrintLine(const std::string& line, ProgressLine* progress)
{
    // The progress line names the file the message is about, so it stays.
    if (progress)
        progress->end();
    // Written as bytes: paths in messages are never re-encoded.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The name is escaped only when stderr is a terminal.
std::string Prefix(const std::string& file) { return std::string(kProgramName) + ": " + NameFor(stderr, file) + ": "; }

// A cause of 0 adds nothing.
std::string Cause(int cause) { return cause ? std::string(" (") + std::strerror(cause) + ")" : std::string(); }

}  // namespace

void PrintFileMessage(const std::string& file, const std::string& text, int cause, ProgressLine* progress)
{
    // On a terminal the text's own copy of the name is escaped as well, apart from the prefix.
    PrintLine(Prefix(file) + (IsTerminal(stderr) ? EscapeNameInMessage(text, file) : text) + Cause(cause), progress);
}

void StderrMessages::showMessage(MessageIcon icon, const std::string& text)
{
    // Only Information notices are dropped when quiet.
    if (quiet_ && icon == MessageIcon::Information)
        return;
    PrintFileMessage(currentPath_, text, 0, progress_);
}

void StderrMessages::showError(const std::string& text, int cause)
{
    PrintFileMessage(currentPath_, text, cause, progress_);
}

void StderrMessages::showNote(const std::string& text) { PrintFileMessage(currentPath_, text, 0, progress_); }

}  // namespace quorvant::cli

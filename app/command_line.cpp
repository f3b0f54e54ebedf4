/*
 * Reads the window's arguments into an action, the first unknown option's message and the file
 * names, and hands those names to the window as a queued drop with absolute paths. The help and
 * version actions end the scan at once; "--" ends option scanning.
 */
#include "app/command_line.h"

#include <QMetaObject>
#include <filesystem>
#include <string_view>

#include "ui/Quorvant_Unit1.h"

namespace quorvant {

WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv)
{
    WindowCommandLine line;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            // Returns at once, so files and an earlier unknown option are dropped: "-x --help"
            // gives Help.
            return {WindowCommandLine::Action::Help, {}, {}};
        } else if (options && arg == "--version") {
            return {WindowCommandLine::Action::Version, {}, {}};
        } else if (options && arg.size() > 1 && arg.front() == '-') {
            // Keep scanning: a later --help still wins over a wrong option.
            if (line.action != WindowCommandLine::Action::Usage) {
                line.action = WindowCommandLine::Action::Usage;
                // Only the first unknown option is reported.
                line.error = "unknown option '" + std::string(arg) + "'";
            }
        } else {
            // A lone "-" lands here as a file name, since options need more than one character.
            line.files.emplace_back(arg);
        }
    }
    return line;
}

std::string WindowUsageText()
{
    return "Usage: quorvant [OPTIONS] [FILE...]\n"
           "Converts WAVE files between sample formats in a window.\n"
           "FILE is opened as if it had been dropped on the window: only the first counts.\n"
           "\n"
           "Options:\n"
           "  -h, --help      show this text\n"
           "  --version       show the version\n"
           "  --              end of options (for file names that start with '-')\n"
           "\n"
           "The command-line converter is quorvant-convert.\n";
}

void OpenNamedFiles(TForm1& window, const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    // A drop always names absolute paths; the caption and later dialogs start from them.
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        std::error_code error;
        const auto absolute = name.empty() ? std::filesystem::path() : std::filesystem::absolute(name, error);
        // An empty name, or one whose absolute form fails, is passed on as given.
        paths.push_back(error || name.empty() ? name : absolute.string());
    }
    // The paths are captured by copy because the call runs after this returns; the window must
    // still exist then.
    QMetaObject::invokeMethod(
        &window, [&window, paths] { window.WMDropFiles(paths); }, Qt::QueuedConnection);
}

}  // namespace quorvant

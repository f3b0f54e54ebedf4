#pragma once
// The window's command line: --help, --version and the files to open, as a
// desktop's file manager passes them (Exec=quorvant %F).

#include <string>
#include <vector>

namespace quorvant {

class TForm1;

struct WindowCommandLine {
    enum class Action { Run, Help, Version, Usage };
    Action action = Action::Run;
    std::vector<std::string> files;  // path bytes as given
    std::string error;               // for Usage: what was wrong
};

// Reads argv[1..argc-1]. Options are recognised up to "--"; anything else is
// a file name. Qt's own options must already be gone (QApplication removes
// them), except when only looking for --help and --version.
WindowCommandLine ParseWindowCommandLine(int argc, const char* const* argv);

std::string WindowUsageText();

// Opens the files named on the command line as a drop of them would: only
// the first counts. Queued, so that it runs from the event loop once the
// window is up, and relative names are taken from the current folder.
void OpenNamedFiles(TForm1& window, const std::vector<std::string>& names);

}  // namespace quorvant

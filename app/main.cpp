// Starts the tool: the application object, the main window, the hidden
// batch window, the file named on the command line, and the event loop
// until the main window closes.

#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "platform/qt_application.h"
#include "platform/qt_platform.h"
#include "ui/Quorvant_Unit1.h"
#include "ui/Quorvant_Unit2.h"
#include "io/interrupt_cleanup.h"

namespace {

// Qt aborts when it finds no display; say plainly what is missing instead.
bool DisplayMissing()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    // Answered before Qt starts, so that they work without a display.
    switch (quorvant::ParseWindowCommandLine(argc, argv).action) {
    case quorvant::WindowCommandLine::Action::Help:
        std::fputs(quorvant::WindowUsageText().c_str(), stdout);
        return EXIT_SUCCESS;
    case quorvant::WindowCommandLine::Action::Version: std::printf("%s\n", quorvant::VersionText); return EXIT_SUCCESS;
    default: break;
    }
    if (DisplayMissing()) {
        std::fputs(
            "Quorvant is a desktop application and needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
            stderr);
        return EXIT_FAILURE;
    }
    // A logout ends the session with SIGHUP or SIGTERM: no half-written output stays behind.
    quorvant::RemoveTemporariesOnInterrupt();
    quorvant::QuorvantApplication app(argc, argv);
    // Qt has taken its own options out of argv by now.
    const quorvant::WindowCommandLine commandLine = quorvant::ParseWindowCommandLine(argc, argv);
    if (commandLine.action == quorvant::WindowCommandLine::Action::Usage) {
        std::fprintf(stderr, "quorvant: %s\nTry 'quorvant --help' for more information.\n", commandLine.error.c_str());
        return 2;
    }
    // The desktop entry's id: lets the desktop match the window to its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvant.Quorvant"));
    // The theme's icon when installed; the built-in one otherwise.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorvant"), QIcon(QStringLiteral(":/quorvant.png"))));

    quorvant::QtPlatform platform;
    app.setExceptionDisplay(
        [&platform](const std::string& text) { platform.showMessageBox(text, quorvant::MessageIcon::Error); });

    quorvant::TForm1 form1(platform);
    quorvant::TForm2 form2(platform, form1, &form1);
    form1.setBatchWindow(&form2);
    form1.show();
    quorvant::OpenNamedFiles(form1, commandLine.files);
    app.exec();
    return 0;
}

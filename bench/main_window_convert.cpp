// The main window's own conversion, for timing whole runs: the real TForm1
// on the offscreen platform, with a scripted desktop answering the open and
// save dialogs. Times "Open" and "Conv." as the user would run them.
//
//   QT_QPA_PLATFORM=offscreen main_window_convert BITS_INDEX RATE_INDEX CHANNEL_INDEX INPUT OUTPUT

#include <QApplication>
#include <QComboBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gui/scripted_platform.h"
#include "ui/Quorvant_Unit1.h"
#include "io/interrupt_cleanup.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: main_window_convert BITS_INDEX RATE_INDEX CHANNEL_INDEX INPUT OUTPUT\n");
        return 2;
    }
    quorvant::RemoveTemporariesOnInterrupt();
    QApplication app(argc, argv);
    quorvant::test::ScriptedPlatform platform;
    quorvant::TForm1 form(platform);
    form.findChild<QComboBox*>("ComboBox1")->setCurrentIndex(std::atoi(argv[1]));
    form.findChild<QComboBox*>("ComboBox2")->setCurrentIndex(std::atoi(argv[2]));
    form.findChild<QComboBox*>("ComboBox3")->setCurrentIndex(std::atoi(argv[3]));
    platform.openFileAnswers.push_back(std::string(argv[4]));
    platform.saveFileAnswers.push_back(std::string(argv[5]));
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    form.Button1Click();
    const auto loaded = Clock::now();
    form.Button2Click();
    const auto converted = Clock::now();
    for (const auto& call : platform.calls)
        if (call.kind == "messageBox" || call.kind == "plainMessage")
            std::fprintf(stderr, "%s\n", call.text.c_str());
    // The two phases apart, so that the conversion can be compared with the
    // command line's without the load.
    const std::chrono::duration<double> open = loaded - start, conv = converted - loaded;
    std::fprintf(stderr, "phases: open %.3f s, convert %.3f s\n", open.count(), conv.count());
    const bool loadedFile = !form.records().Input.InputData.isNull();
    return loadedFile && platform.callsOf("plainMessage").empty() ? 0 : 1;
}

// Both windows on real files, for tests/cli/test_real_files.py: the main
// window opens and converts each input in turn ("Open", then "Conv." into
// OUTDIR/main/), and the batch window lists every input and converts them all
// in one run into OUTDIR/batch/. Prints one JSON line per input with the
// message boxes shown and what the windows did, then one line for the run.
//
// A file the batch list refuses still gets a row: a small valid stand-in
// under the same name (in OUTDIR/swapped/) is listed, then replaced by the
// refused file's bytes before the run, so the run meets the file itself.
//
//   QT_QPA_PLATFORM=offscreen real_files_runner WIDTH_INDEX RATE_TEXT CHANNEL_TEXT OUTDIR INPUT...

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jobs/target_format.h"
#include "gui/scripted_platform.h"
#include "ui/Quorvant_Unit1.h"
#include "ui/Quorvant_Unit2.h"
#include "io/interrupt_cleanup.h"

using namespace quorvant;
using quorvant::test::ProcessExit;
using quorvant::test::ScriptedPlatform;
namespace fs = std::filesystem;

namespace {

struct Selectors : TargetSelectors {
    WAVEFORMATEX target;
    WAVEFORMATEX selectedTargetFormat() const override { return target; }
    bool opensFolderAfterConversion() const override { return false; }
};

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The message boxes and plain messages shown since call `from`.
QJsonArray MessagesSince(const ScriptedPlatform& platform, std::size_t from)
{
    QJsonArray out;
    for (std::size_t i = from; i < platform.calls.size(); ++i) {
        const auto& call = platform.calls[i];
        if (call.kind != "messageBox" && call.kind != "plainMessage")
            continue;
        QJsonObject m;
        m["kind"] = Text(call.kind);
        m["text"] = Text(call.text);
        if (call.kind == "messageBox")
            m["icon"] = call.icon == MessageIcon::Warning ? "warning"
                        : call.icon == MessageIcon::Error ? "error"
                                                          : "information";
        out.append(m);
    }
    return out;
}

// 16-bit stereo, 44100 Hz, four frames of a ramp: any window lists it.
void WriteStandIn(const std::string& path)
{
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 52, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                      ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1,
                                      2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  16,   0,   0,   0};
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(header), sizeof header);
    for (char i = 0; i < 16; ++i)
        f.put(char(i * 9));
}

class MainWindow {
public:
    MainWindow(ScriptedPlatform& platform, int widthIndex, const QString& rate, const QString& channels)
        : platform_(platform), widthIndex_(widthIndex), rate_(rate), channels_(channels)
    {
        make();
    }
    bool selectorsSet() const { return selectorsSet_; }

    QJsonObject openAndConvert(const std::string& input, const std::string& output)
    {
        QJsonObject r;
        r["captionBefore"] = form_->windowTitle();
        r["infoBefore"] = info();
        r["pathBefore"] = Text(form_->currentFilePath());
        std::size_t mark = platform_.calls.size();
        platform_.openFileAnswers.push_back(input);
        const bool openExited = run(r, [&] { form_->Button1Click(); });
        r["openMessages"] = MessagesSince(platform_, mark);
        const bool opened = !openExited && form_->currentFilePath() == input;
        r["opened"] = opened;
        r["captionAfter"] = form_->windowTitle();
        r["infoAfter"] = info();
        r["pathAfter"] = Text(form_->currentFilePath());
        if (opened) {
            mark = platform_.calls.size();
            platform_.saveFileAnswers.push_back(output);
            run(r, [&] { form_->Button2Click(); });
            r["convMessages"] = MessagesSince(platform_, mark);
            r["output"] = Text(output);
        }
        platform_.openFileAnswers.clear();
        platform_.saveFileAnswers.clear();
        return r;
    }

private:
    void make()
    {
        form_ = std::make_unique<TForm1>(platform_);
        auto* widths = form_->findChild<QComboBox*>("ComboBox1");
        auto* rates = form_->findChild<QComboBox*>("ComboBox2");
        auto* channels = form_->findChild<QComboBox*>("ComboBox3");
        selectorsSet_ = widths && rates && channels && widthIndex_ >= 0 && widthIndex_ < widths->count() &&
                        rates->findText(rate_) >= 0 && channels->findText(channels_) >= 0;
        if (!selectorsSet_)
            return;
        widths->setCurrentIndex(widthIndex_);
        rates->setCurrentIndex(rates->findText(rate_));
        channels->setCurrentIndex(channels->findText(channels_));
    }
    QString info() const
    {
        const auto* label = form_->findChild<QLabel*>("Label4");
        return label ? label->text() : QString();
    }
    // Runs a click; when the window ends the tool, a new window takes its
    // place for the next input, as a restarted tool would. An exception
    // leaving the click is reported as the application would show it.
    template <typename Click>
    bool run(QJsonObject& r, Click click)
    {
        try {
            click();
            return false;
        } catch (const ProcessExit& exit) {
            r["exit"] = exit.status;
            make();
            return true;
        } catch (const std::exception& e) {
            // What the application's exception display would show.
            r["exception"] = QString::fromLocal8Bit(e.what());
            return true;
        }
    }

    ScriptedPlatform& platform_;
    int widthIndex_;
    QString rate_, channels_;
    std::unique_ptr<TForm1> form_;
    bool selectorsSet_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: real_files_runner WIDTH_INDEX RATE_TEXT CHANNEL_TEXT OUTDIR INPUT...\n");
        return 2;
    }
    RemoveTemporariesOnInterrupt();
    QApplication app(argc, argv);
    const int widthIndex = std::atoi(argv[1]);
    const std::string rate = argv[2], channels = argv[3], outDir = argv[4];
    std::vector<std::string> inputs(argv + 5, argv + argc);
    for (const char* sub : {"main", "batch", "swapped"})
        fs::create_directories(fs::path(outDir) / sub);

    ScriptedPlatform platform;
    std::vector<QJsonObject> lines(inputs.size());

    MainWindow main(platform, widthIndex, Text(rate), Text(channels));
    if (!main.selectorsSet()) {
        std::fprintf(stderr, "the main window offers no such choice: %s %s %s\n", argv[1], argv[2], argv[3]);
        return 2;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = fs::path(inputs[i]).filename().string();
        lines[i]["input"] = Text(inputs[i]);
        lines[i]["main"] = main.openAndConvert(inputs[i], (fs::path(outDir) / "main" / name).string());
    }

    Selectors selectors;
    selectors.target = BuildTargetFormat(widthIndex, rate, channels);
    TForm2 batch(platform, selectors);
    std::vector<QJsonObject> rows(inputs.size());
    std::vector<std::pair<std::string, std::string>> swaps;  // stand-in, refused file
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::size_t mark = platform.calls.size();
        const uint32_t before = batch.listRowCount();
        batch.AddFileToList(inputs[i]);
        rows[i]["addMessages"] = MessagesSince(platform, mark);
        rows[i]["listed"] = batch.listRowCount() > before;
        if (batch.listRowCount() == before) {
            const std::string standIn = (fs::path(outDir) / "swapped" / fs::path(inputs[i]).filename()).string();
            WriteStandIn(standIn);
            const std::size_t standInMark = platform.calls.size();
            batch.AddFileToList(standIn);
            rows[i]["standIn"] = Text(standIn);
            rows[i]["standInMessages"] = MessagesSince(platform, standInMark);
            if (batch.listRowCount() == before)
                continue;
            swaps.emplace_back(standIn, inputs[i]);
        }
        rows[i]["row"] = int(batch.listRowCount()) - 1;
    }
    for (const auto& [standIn, refused] : swaps)
        fs::copy_file(refused, standIn, fs::copy_options::overwrite_existing);

    QJsonObject run;
    const std::size_t mark = platform.calls.size();
    platform.folderAnswers.push_back((fs::path(outDir) / "batch").string());
    try {
        batch.Button3Click();
    } catch (const ProcessExit& exit) {
        run["exit"] = exit.status;
    } catch (const std::exception& e) {
        run["exception"] = QString::fromLocal8Bit(e.what());
    }
    run["messages"] = MessagesSince(platform, mark);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (rows[i].contains("row"))
            rows[i]["result"] = Text(batch.cell(4, rows[i]["row"].toInt()));
        lines[i]["batch"] = rows[i];
        std::printf("%s\n", QJsonDocument(lines[i]).toJson(QJsonDocument::Compact).constData());
    }
    std::printf("%s\n", QJsonDocument(QJsonObject{{"run", run}}).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// Malformed and hostile files dropped on the two windows, headless: the
// message boxes each window shows (text and icon), what the main window
// keeps, whether the batch list takes the file, and the "Run" cell the batch
// run writes, with nothing left behind in the output folder. No file ends
// the tool: what the engine could not convert is refused when it is opened.

#include <QLabel>
#include <QtTest>
#include <bit>
#include <filesystem>
#include <set>
#include <sys/stat.h>

#include "scripted_platform.h"
#include "temp_dir.h"
#include "ui/Quorvant_Unit1.h"
#include "ui/Quorvant_Unit2.h"
#include "wave_builder.h"

using namespace quorvant;
using namespace quorvant::test;
namespace fs = std::filesystem;

namespace {

// Builds byte images of malformed WAVE files and other non-files, drops them headless onto a
// TForm1 or a TForm2 driven by a ScriptedPlatform, and checks what that platform recorded. Each
// test function reads one table row, places the file with Put, drops it, and compares the message
// boxes that Boxes rebuilds from the platform's call log against the row's texts after Expand
// fills in the path. The main-window test loads a known file first so a refused drop can be told
// apart from a kept one. The batch test also runs the list into an out folder and checks the
// per-row cells and the folder's contents.
const Bytes kGoodSamples(16, 0x21);
// The known-good stereo 16-bit 44100 Hz file: its 16 sample bytes are what the "loaded" rows
// expect as InputSize, and the batch test uses it for the files around the case.
const Bytes kGood = SimpleWave(kFormatPcm, 2, 44100, 16, kGoodSamples);

using quorvant::test::Floats;

// The image of each kind of file the table names; empty for the kinds that are not plain files.
Bytes Image(const QString& kind)
{
    // Shared by the two kinds that build their RIFF chunk list by hand: chunks placed out of
    // order, or a fmt chunk whose declared size does not match its body.
    const Bytes fmt = FmtBody(kFormatPcm, 2, 44100, 16);
    if (kind == "text")
        return Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'};
    if (kind == "data before fmt")
        return Riff({Chunk("data", kGoodSamples), Chunk("fmt ", fmt)});
    if (kind == "fmt size near 2^32")
        return Riff({Chunk("fmt ", fmt, 0xFFFFFFF8u), Chunk("data", kGoodSamples)});
    if (kind == "4-bit")
        return SimpleWave(kFormatPcm, 2, 44100, 4, Bytes(8, 0x5A));
    if (kind == "extensible float")
        return Riff({Chunk("fmt ", ExtensibleFmtBody(2, 44100, 32, 3)), Chunk("data", Floats({0.5f, -0.5f}))});
    if (kind == "zero rate")
        return SimpleWave(kFormatPcm, 2, 0, 16, kGoodSamples);
    if (kind == "zero channels")
        return SimpleWave(kFormatPcm, 0, 44100, 16, kGoodSamples);
    if (kind == "12-bit")
        return SimpleWave(kFormatPcm, 2, 44100, 12, kGoodSamples);
    if (kind == "2-byte fmt")
        return Riff({Chunk("fmt ", Bytes{1, 0}), Chunk("data", kGoodSamples)});
    if (kind == "GSM")
        return SimpleWave(0x31, 1, 8000, 0, Bytes(65, 0x5A));
    if (kind == "64-bit float")
        return SimpleWave(kFormatFloat, 2, 44100, 64, Doubles({0.5, -0.5}));
    if (kind == "u-law")
        return SimpleWave(kFormatMuLaw, 1, 8000, 8, Bytes{0x00, 0x80, 0xFF});
    if (kind == "data declares 0xFFFFFFFF")
        return WithDataSize(SimpleWave(kFormatPcm, 2, 44100, 16, kGoodSamples), 0xFFFFFFFFu);
    if (kind == "six channels")
        return SimpleWave(kFormatPcm, 6, 44100, 16, Bytes(24, 0x5A));
    if (kind == "data longer than the file")
        return WithDataSize(SimpleWave(kFormatPcm, 2, 44100, 16, kGoodSamples), 4096);
    // Both start as a good file; the tests remove or rewrite it only after it has been placed or
    // listed, so the failure shows up at the drop or at the run.
    if (kind == "vanishes" || kind == "becomes 12-bit")
        return kGood;
    // Also reached for "folder" and "fifo", but Put never calls Image for those two kinds.
    return {};
}

// Creates the case at path by kind (directory, FIFO with mode 0644, or written bytes) and returns
// path so the caller can keep it in one line.
std::string Put(const std::string& path, const QString& kind)
{
    if (kind == "folder")
        fs::create_directory(path);
    else if (kind == "fifo")
        ::mkfifo(path.c_str(), 0644);
    else
        WriteFile(path, Image(kind));
    return path;
}

// "warning: text", with {path} and {name} replaced.
QStringList Boxes(const ScriptedPlatform& platform, std::size_t from = 0)
{
    // Icons other than Warning and Error are reported as "information", so a new icon type would
    // show up here as "information".
    QStringList out;
    // Starting at from lets the batch test compare only the boxes shown during the run, apart from
    // those shown at the drop.
    for (std::size_t i = from; i < platform.calls.size(); ++i) {
        const auto& c = platform.calls[i];
        if (c.kind != "messageBox")
            continue;
        const char* icon = c.icon == MessageIcon::Warning ? "warning"
                           : c.icon == MessageIcon::Error ? "error"
                                                          : "information";
        out << QString(icon) + ": " + QString::fromStdString(c.text);
    }
    return out;
}

// Takes the list by value and returns the filled copy; {name} is only the file name, so
// "…/in/case.wav" gives "case.wav".
QStringList Expand(QStringList texts, const std::string& path)
{
    for (QString& t : texts)
        t.replace("{path}", QString::fromStdString(path))
            .replace("{name}", QString::fromStdString(fs::path(path).filename().string()));
    return texts;
}

using quorvant::test::Entries;

// Each text carries the "icon: " prefix that Boxes adds, so a table entry compares both the icon
// and the message.
const QString kNotWave = "warning: File {path} is not an effective WAVE file.";
const QString kCannot = "warning: File {path} is in a format that can not be converted.";
const QString kFloatNotice = "information: It is 32 bit floating type. It converts it into the integer type.";
const QString kReadError = "warning: The error occurred by the file reading.";
// The Run cell the tables expect for a row that was listed and then failed at run time.
const QString kNotWaveCell = "NG (It is not an effective WAVE file.)";

}  // namespace

// Data-driven Qt test: each *_data slot fills a table and its matching slot runs once per row.
class MalformedWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindowDrop_data();
    void mainWindowDrop();
    void batchWindowDropAndRun_data();
    void batchWindowDropAndRun();
};

void MalformedWindowsTest::mainWindowDrop_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("label4");  // empty: the previous file's line stays
    QTest::addColumn<int>("inputSize");   // of the loaded block

    // Rows read: kind for Image/Put, the expected boxes, the expected Label4 line, and the
    // expected InputSize.
    QTest::newRow("text") << "text" << QStringList{kNotWave} << "" << 0;
    QTest::newRow("data before fmt") << "data before fmt" << QStringList{kNotWave} << "" << 0;
    QTest::newRow("fmt size near 2^32") << "fmt size near 2^32" << QStringList{kNotWave} << "" << 0;
    // The 4-bit case has its own warning rather than kNotWave or kCannot.
    QTest::newRow("4-bit") << "4-bit" << QStringList{"warning: The 4bit format file doesn't open out."} << "" << 0;
    QTest::newRow("extensible float") << "extensible float" << QStringList{kFloatNotice}
                                      << "32bit(float) , 44100Hz , stereo" << 8;
    QTest::newRow("64-bit float") << "64-bit float" << QStringList{kFloatNotice} << "64bit(float) , 44100Hz , stereo"
                                  << 8;
    // Three u-law bytes are expected to give a loaded block of 6 and no message box.
    QTest::newRow("u-law") << "u-law" << QStringList{} << "8bit(u-law) , 8000Hz , mono" << 6;
    // Formats the engine has no rule for: refused, the previous file stays.
    QTest::newRow("zero rate") << "zero rate" << QStringList{kCannot} << "" << 0;
    QTest::newRow("zero channels") << "zero channels" << QStringList{kCannot} << "" << 0;
    QTest::newRow("12-bit") << "12-bit" << QStringList{kCannot} << "" << 0;
    QTest::newRow("2-byte fmt") << "2-byte fmt" << QStringList{kCannot} << "" << 0;
    QTest::newRow("GSM") << "GSM" << QStringList{kCannot} << "" << 0;
    // Six channels load without a message; the table expects the stereo label and all 24 bytes.
    QTest::newRow("six channels") << "six channels" << QStringList{} << "16bit , 44100Hz , stereo" << 24;
    // Only the samples the file holds are loaded.
    QTest::newRow("data longer than the file")
        << "data longer than the file" << QStringList{} << "16bit , 44100Hz , stereo" << 16;
    QTest::newRow("data declares 0xFFFFFFFF")
        << "data declares 0xFFFFFFFF" << QStringList{} << "16bit , 44100Hz , stereo" << 16;
    // Not regular files: a drop on the main window ignores them without a message.
    QTest::newRow("folder") << "folder" << QStringList{} << "" << 0;
    QTest::newRow("fifo") << "fifo" << QStringList{} << "" << 0;
    // The file is written with the good image and then removed just before the drop, so only the
    // path reaches the window.
    QTest::newRow("vanished before the drop") << "vanishes" << QStringList{} << "" << 0;
}

void MalformedWindowsTest::mainWindowDrop()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, boxes);
    QFETCH(QString, label4);
    QFETCH(int, inputSize);

    // The previous file is an 8-bit mono 8000 Hz file with 3 sample bytes; every refused row must
    // leave exactly these values.
    TempDir dir;
    ScriptedPlatform platform;
    TForm1 window(platform);
    const std::string previous = dir.file("previous.wav");
    WriteFile(previous, SimpleWave(kFormatPcm, 1, 8000, 8, Bytes{1, 2, 3}));
    window.WMDropFiles({previous});
    QCOMPARE(window.windowTitle(), QString("previous.wav"));

    const std::string path = Put(dir.file("case.wav"), kind);
    // Snapshot taken before any removal; non-regular cases get an empty snapshot and skip the
    // final check.
    const Bytes before = fs::is_regular_file(path) ? ReadFile(path) : Bytes{};
    if (kind == "vanishes")
        fs::remove(path);
    window.WMDropFiles({path});

    QCOMPARE(Boxes(platform), Expand(boxes, path));
    // A row with an empty label4 means the drop must be refused, so the title, label, path and
    // records must still be the previous file's.
    const bool loaded = !label4.isEmpty();
    QCOMPARE(window.windowTitle(), QString(loaded ? "case.wav" : "previous.wav"));
    QCOMPARE(window.findChild<QLabel*>("Label4")->text(), loaded ? label4 : QString("8bit , 8000Hz , mono"));
    QCOMPARE(window.currentFilePath(), loaded ? path : previous);
    if (!loaded) {
        QCOMPARE(window.records().Input.InputSize, 3u);
        QCOMPARE(window.records().SourceFormat.nSamplesPerSec, 8000u);
        QCOMPARE(window.records().SourceSampleBits, uint16_t(8));
    } else {
        QCOMPARE(window.records().Input.InputSize, uint32_t(inputSize));
    }
    // A drop must never change the dropped file; folders, FIFOs and removed paths are skipped.
    if (fs::is_regular_file(path))
        QCOMPARE(ReadFile(path), before);
}

void MalformedWindowsTest::batchWindowDropAndRun_data()
{
    // Rows read: kind, boxes at the drop, the list's info cell (empty if the file is not listed),
    // boxes during the run, and the case's Run cell.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("dropBoxes");
    QTest::addColumn<QString>("listInfo");  // empty: not listed
    QTest::addColumn<QStringList>("runBoxes");
    QTest::addColumn<QString>("runCell");

    QTest::newRow("text") << "text" << QStringList{kNotWave} << "" << QStringList{} << "";
    QTest::newRow("data before fmt") << "data before fmt" << QStringList{kNotWave} << "" << QStringList{} << "";
    QTest::newRow("fmt size near 2^32") << "fmt size near 2^32" << QStringList{kNotWave} << "" << QStringList{} << "";
    // The batch window appends the file name on a new line, unlike the main window's text for the
    // same file.
    QTest::newRow("4-bit") << "4-bit" << QStringList{"warning: The 4bit format file doesn't open out.\n[{name}]"} << ""
                           << QStringList{} << "";
    // The list info has no "(float)" tag, unlike the main window's label for this file.
    QTest::newRow("extensible float") << "extensible float" << QStringList{} << "32bit , 44100Hz , stereo"
                                      << QStringList{} << "OK";
    QTest::newRow("six channels") << "six channels" << QStringList{} << "16bit , 44100Hz , stereo" << QStringList{}
                                  << "OK";
    QTest::newRow("data longer than the file")
        << "data longer than the file" << QStringList{} << "16bit , 44100Hz , stereo" << QStringList{} << "OK";
    // A FIFO gets a read-error box here, while the main-window drop ignores it silently.
    QTest::newRow("fifo") << "fifo" << QStringList{kReadError} << "" << QStringList{} << "";
    QTest::newRow("folder") << "folder" << QStringList{} << "" << QStringList{} << "";
    // Listed while still a good file, then removed before Button3Click: the run shows the read
    // error and marks the row NG.
    QTest::newRow("vanishes before the run")
        << "vanishes" << QStringList{} << "16bit , 44100Hz , stereo" << QStringList{kReadError} << kNotWaveCell;
    QTest::newRow("zero rate") << "zero rate" << QStringList{kCannot} << "" << QStringList{} << "";
    QTest::newRow("zero channels") << "zero channels" << QStringList{kCannot} << "" << QStringList{} << "";
    QTest::newRow("12-bit") << "12-bit" << QStringList{kCannot} << "" << QStringList{} << "";
    QTest::newRow("GSM") << "GSM" << QStringList{kCannot} << "" << QStringList{} << "";
    QTest::newRow("64-bit float") << "64-bit float" << QStringList{} << "64bit , 44100Hz , stereo" << QStringList{}
                                  << "OK";
    QTest::newRow("u-law") << "u-law" << QStringList{} << "8bit , 8000Hz , mono" << QStringList{} << "OK";
    QTest::newRow("data declares 0xFFFFFFFF")
        << "data declares 0xFFFFFFFF" << QStringList{} << "16bit , 44100Hz , stereo" << QStringList{} << "OK";
    // Listed while it was a good file, replaced before the run by one the
    // engine has no rule for: the run refuses it, with the list's message.
    QTest::newRow("becomes 12-bit before the run")
        << "becomes 12-bit" << QStringList{} << "16bit , 44100Hz , stereo" << QStringList{kCannot} << kNotWaveCell;
}

void MalformedWindowsTest::batchWindowDropAndRun()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, dropBoxes);
    QFETCH(QString, listInfo);
    QFETCH(QStringList, runBoxes);
    QFETCH(QString, runCell);

    TempDir dir;
    fs::create_directory(dir.file("in"));
    fs::create_directory(dir.file("out"));
    ScriptedPlatform platform;
    TForm1 window(platform);
    // The batch form gets the main window both as its engine source and as its Qt parent.
    TForm2 form(platform, window, &window);
    const std::string first = dir.file("in/first.wav"), last = dir.file("in/last.wav");
    WriteFile(first, kGood);
    WriteFile(last, kGood);
    const std::string path = Put(dir.file("in/case.wav"), kind);
    const Bytes before = fs::is_regular_file(path) ? ReadFile(path) : Bytes{};

    // The case sits between two good files, so the checks cover both the list order and the fact
    // that its neighbours still convert.
    form.WMDropFiles({first, path, last});
    QCOMPARE(Boxes(platform), Expand(dropBoxes, path));
    const bool listed = !listInfo.isEmpty();
    // The row count includes a header row: 3 files give 4 rows, and 2 give 3 when the case is
    // refused.
    QCOMPARE(form.listRowCount(), listed ? 4u : 3u);
    if (listed) {
        // cell takes (column, row); row 1 is first.wav, so the case is row 2: folder in column 1,
        // name in column 2, info in column 3.
        QCOMPARE(form.cell(1, 2), dir.file("in/"));
        QCOMPARE(form.cell(2, 2), std::string("case.wav"));
        QCOMPARE(QString::fromStdString(form.cell(3, 2)), listInfo);
    }
    // Changes made after listing and before the run exercise the run's own re-read of the file.
    if (kind == "vanishes")
        fs::remove(path);
    if (kind == "becomes 12-bit")
        WriteFile(path, Image("12-bit"));

    const std::size_t callsBeforeRun = platform.calls.size();
    // Queues the answer for the output-folder prompt that the run asks the platform for.
    platform.folderAnswers.push_back(dir.file("out"));
    std::optional<int> exitStatus;
    // A ProcessExit escaping Button3Click would mean the tool tried to end; it is caught and
    // stored so the comparison below fails instead of the test aborting.
    try {
        form.Button3Click();
    } catch (const ProcessExit& e) {
        exitStatus = e.status;
    }
    QCOMPARE(Boxes(platform, callsBeforeRun), Expand(runBoxes, path));

    QStringList cells;
    // Column 4 is the Run cell, read for every data row below the header.
    for (int r = 1; uint32_t(r) < form.listRowCount(); ++r)
        cells << QString::fromStdString(form.cell(4, r));
    QCOMPARE(exitStatus, std::optional<int>());
    QCOMPARE(cells, (listed ? QStringList{"OK", runCell, "OK"} : QStringList{"OK", "OK"}));
    // Expected outputs by name: the case appears only when its cell is "OK".
    std::set<std::string> written{"first.wav", "last.wav"};
    if (runCell == "OK")
        written.insert("case.wav");
    // Only whole outputs: no temporary file, nothing for a refused row.
    QCOMPARE(Entries(dir.file("out")), written);
    // The rewritten 12-bit case is skipped because the test changed it on purpose; every other
    // regular file must be left as it was before the drop.
    if (fs::is_regular_file(path) && kind != "becomes 12-bit")
        QCOMPARE(ReadFile(path), before);
}

// Provides main(), which runs every slot of MalformedWindowsTest with each of its rows.
QTEST_MAIN(MalformedWindowsTest)
#include "test_malformed_windows.moc"

// Outputs that cannot be written whole, headless: the main window's "Conv."
// and the batch run against a full disk (a file-size limit in a forked child,
// SIGXFSZ ignored), an output folder that goes away during a run, and targets
// that cannot be created. Each failure is reported with its text, leaves no
// partial or temporary file, and an existing target keeps its bytes.

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "child_process.h"
#include "scripted_platform.h"
#include "temp_dir.h"
#include "ui/Quorvant_Unit1.h"
#include "ui/Quorvant_Unit2.h"
#include "wave_builder.h"

using namespace quorvant;
using namespace quorvant::test;
namespace fs = std::filesystem;

namespace {

// Contents of a target that exists before a run; every failed write must leave these bytes in
// place.
const Bytes kOld{'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
// Exact cell texts the batch list shows for the two kinds of failure.
const std::string kCannotCreate = "NG (Can not create file.)";
const std::string kCannotWrite = "NG (Can not write file.)";

Bytes Samples(std::size_t count) { return Ramp(count, 7, 13); }

// 16-bit stereo at 44100 Hz: 16384 sample bytes, 16428 bytes as a file.
const Bytes kBig = SimpleWave(kFormatPcm, 2, 44100, 16, Samples(16384));
// 64 sample bytes, 108 as a file.
const Bytes kSmall = SimpleWave(kFormatPcm, 2, 44100, 16, Samples(64));

using quorvant::test::Entries;

// Puts " | " between parts only; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts)
{
    std::string s;
    for (const auto& p : parts)
        s += (s.empty() ? "" : " | ") + p;
    return s;
}

// What the desktop was asked during a command, as one line per kind.
std::string Shown(const ScriptedPlatform& platform)
{
    std::vector<std::string> parts;
    // Keeps only message and folder calls, in call order, so dialog calls never show in a report.
    for (const auto& c : platform.calls)
        if (c.kind == "plainMessage" || c.kind == "messageBox" || c.kind == "openFolder")
            parts.push_back(c.kind + ": " + c.text);
    return Join(parts);
}

// Folders "in" (holding the inputs) and "out", readable by everyone so a
// child running as nobody can use them.
struct Folders {
    TempDir dir;
    // `dir` is declared first, so it exists before `in` and `out` are built from it. `in` ends in
    // a slash and is joined to names directly; `out` does not, so "/" is added where it is used.
    std::string in = dir.file("in/"), out = dir.file("out");
    Folders()
    {
        ::chmod(dir.path().c_str(), 0755);
        fs::create_directory(in);
        fs::create_directory(out);
    }
};

// Runs `action` at the top of the batch run's pass after the one that wrote
// a result into `row`, where the run handles pending events.
void AfterResult(TForm2& form, int row, std::function<void()> action)
{
    // Shared so every copy of the slot sees the same flag and the action is queued only once.
    auto fired = std::make_shared<bool>(false);
    auto* grid = form.findChild<QTableView*>("StringGrid1");
    QAbstractItemModel* model = grid->model();
    // dataChanged fires for any cell; the slot waits until column 4 of `row` holds a result.
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [&form, grid, row, action, fired] {
        if (*fired || form.cell(4, row).empty())
            return;
        *fired = true;
        // Queued on the grid rather than run inside the signal, so the action happens when the run
        // next handles pending events: after that row and before the next one.
        QMetaObject::invokeMethod(grid, action, Qt::QueuedConnection);
    });
}

std::string Cells(const TForm2& form)
{
    std::vector<std::string> cells;
    // Row 0 is the header, so results start at row 1; three files give a listRowCount of 4.
    for (int r = 1; uint32_t(r) < form.listRowCount(); ++r)
        cells.push_back(form.cell(4, r));
    return Join(cells);
}

}  // namespace

class WriteFailuresTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindowUnderFileSizeLimit_data();
    void mainWindowUnderFileSizeLimit();
    void batchRunUnderFileSizeLimit_data();
    void batchRunUnderFileSizeLimit();
    void outputFolderGoesAwayDuringTheRun_data();
    void outputFolderGoesAwayDuringTheRun();
    void targetsThatCannotBeCreated_data();
    void targetsThatCannotBeCreated();
};

void WriteFailuresTest::mainWindowUnderFileSizeLimit_data()
{
    // Combo index, as the row names say: 3 keeps the input's 16 bits, 1 gives 32-bit float and 0
    // gives 32-bit integer.
    QTest::addColumn<int>("bitIndex");
    QTest::addColumn<qlonglong>("limit");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("fits");

    // The 16-bit result is 16428 bytes, the 32-bit ones 32812.
    for (bool existing : {false, true}) {
        const char* which = existing ? "over an existing file" : "new file";
        // A limit of 0 lets no byte be written. 16428 is 44 header bytes plus 16384 sample bytes,
        // and 32812 is 44 plus twice 16384.
        QTest::addRow("16 bits, nothing may be written, %s", which) << 3 << 0LL << existing << false;
        QTest::addRow("16 bits, cut inside the header, %s", which) << 3 << 20LL << existing << false;
        QTest::addRow("16 bits, room for the header only, %s", which) << 3 << 44LL << existing << false;
        QTest::addRow("16 bits, one byte short, %s", which) << 3 << 16427LL << existing << false;
        QTest::addRow("16 bits, exactly enough, %s", which) << 3 << 16428LL << existing << true;
        QTest::addRow("32(float), cut among the floats, %s", which) << 1 << 8192LL << existing << false;
        QTest::addRow("32(float), one byte short, %s", which) << 1 << 32811LL << existing << false;
        QTest::addRow("32(int), one byte short, %s", which) << 0 << 32811LL << existing << false;
        QTest::addRow("32(int), exactly enough, %s", which) << 0 << 32812LL << existing << true;
    }
}

void WriteFailuresTest::mainWindowUnderFileSizeLimit()
{
    QFETCH(int, bitIndex);
    QFETCH(qlonglong, limit);
    QFETCH(bool, existing);
    QFETCH(bool, fits);

    Folders f;
    ScriptedPlatform platform;
    TForm1 window(platform);
    const std::string input = f.in + "big.wav";
    WriteFile(input, kBig);
    window.WMDropFiles({input});
    // The caption after the drop; the child reports it again to show that a failed save leaves it
    // alone.
    QCOMPARE(window.windowTitle(), QString("big.wav"));
    window.findChild<QComboBox*>("ComboBox1")->setCurrentIndex(bitIndex);
    const std::string target = f.out + "/target.wav";
    if (existing)
        WriteFile(target, kOld);

    ChildLimits limits;
    limits.fileSize = rlim_t(limit);
    // Runs in a forked child under the file-size limit. The answers are pushed there so the
    // parent's platform stays untouched, and the returned text becomes `child.report`.
    const ChildResult child = RunInChild(limits, [&] {
        platform.saveFileAnswers.push_back(target);
        window.Button2Click();
        return Shown(platform) + "\ncaption: " + window.windowTitle().toStdString();
    });
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so the child must end normally with status 0.
    QVERIFY2(child.exited && child.status == 0, qPrintable(QString("child status %1").arg(child.status)));

    const std::string folderOpened = "openFolder: " + f.out + "/";
    QCOMPARE(child.report, (fits ? folderOpened : std::string("plainMessage: Error.")) + "\ncaption: big.wav");
    // A failed write to a new name leaves no file at all; when the target already existed,
    // target.wav stays.
    QCOMPARE(Entries(f.out), (fits || existing ? std::set<std::string>{"target.wav"} : std::set<std::string>{}));
    if (fits) {
        const Bytes written = ReadFile(target);
        // The limits that fit equal the result size exactly, so the written size must match the
        // limit.
        QCOMPARE(written.size(), std::size_t(limit));
        if (bitIndex == 3)
            QVERIFY(written == kBig);  // same format: the samples unchanged behind the canonical header
    } else if (existing) {
        QVERIFY(ReadFile(target) == kOld);
    }
    QVERIFY(ReadFile(input) == kBig);
}

void WriteFailuresTest::batchRunUnderFileSizeLimit_data()
{
    QTest::addColumn<qlonglong>("limit");
    QTest::addColumn<QString>("expected");

    // small.wav needs 108 bytes, big.wav 16428.
    QTest::newRow("nothing may be written")
        << 0LL << "NG (Can not write file.) | NG (Can not write file.) | NG (Can not write file.)";
    // 4096 bytes hold the 108-byte small files but not the 16428-byte big one.
    QTest::newRow("header only") << 44LL
                                 << "NG (Can not write file.) | NG (Can not write file.) | NG (Can not write file.)";
    QTest::newRow("room for the small files") << 4096LL << "OK | NG (Can not write file.) | OK";
    QTest::newRow("one byte short of the big file") << 16427LL << "OK | NG (Can not write file.) | OK";
    QTest::newRow("room for all") << 16428LL << "OK | OK | OK";
}

void WriteFailuresTest::batchRunUnderFileSizeLimit()
{
    QFETCH(qlonglong, limit);
    QFETCH(QString, expected);

    Folders f;
    ScriptedPlatform platform;
    TForm1 window(platform);
    TForm2 form(platform, window, &window);
    WriteFile(f.in + "small.wav", kSmall);
    WriteFile(f.in + "big.wav", kBig);
    WriteFile(f.in + "small2.wav", kSmall);
    // big.wav was written by an earlier run.
    WriteFile(f.out + "/big.wav", kOld);
    form.WMDropFiles({f.in + "small.wav", f.in + "big.wav", f.in + "small2.wav"});
    // One header row plus three files.
    QCOMPARE(form.listRowCount(), 4u);

    ChildLimits limits;
    limits.fileSize = rlim_t(limit);
    const ChildResult child = RunInChild(limits, [&] {
        platform.folderAnswers.push_back(f.out);
        form.Button3Click();
        // The progress is read in the child, where the run happened.
        return Cells(form) + "\nprogress " + std::to_string(form.progress().position()) + "\n" + Shown(platform);
    });
    QVERIFY2(child.exited && child.status == 0, qPrintable(QString("child status %1").arg(child.status)));

    const QStringList cells = expected.split(" | ");
    // The bar moves for "OK" rows only; the last such row sets it.
    const int progress = cells[2] == "OK" ? 3 : cells[1] == "OK" ? 2 : cells[0] == "OK" ? 1 : 0;
    // The folder is opened even when every row failed. The batch run reports `out` without a
    // trailing slash, unlike the main window.
    QCOMPARE(QString::fromStdString(child.report),
             expected + "\nprogress " + QString::number(progress) + "\nopenFolder: " + QString::fromStdString(f.out));

    // big.wav is present either way, new or old. Both small rows have the same outcome in every
    // data row, so cells[0] decides both.
    std::set<std::string> entries{"big.wav"};
    if (cells[0] == "OK")
        entries.insert({"small.wav", "small2.wav"});
    QCOMPARE(Entries(f.out), entries);
    QVERIFY(ReadFile(f.out + "/big.wav") == (cells[1] == "OK" ? kBig : kOld));
    if (cells[0] == "OK")
        QVERIFY(ReadFile(f.out + "/small.wav") == kSmall);
}

void WriteFailuresTest::outputFolderGoesAwayDuringTheRun_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("removed") << "removed";
    QTest::newRow("replaced by a file") << "file";
    QTest::newRow("replaced by a link to nowhere") << "dangling link";
}

void WriteFailuresTest::outputFolderGoesAwayDuringTheRun()
{
    QFETCH(QString, change);

    Folders f;
    ScriptedPlatform platform;
    TForm1 window(platform);
    TForm2 form(platform, window, &window);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        WriteFile(f.in + name, kSmall);
    form.WMDropFiles({f.in + "a.wav", f.in + "b.wav", f.in + "c.wav"});

    // Once row 1 has its result, the output folder is removed, and possibly replaced, before row 2
    // is written.
    AfterResult(form, 1, [&] {
        fs::remove_all(f.out);
        if (change == "file")
            WriteFile(f.out, kOld);
        else if (change == "dangling link")
            fs::create_symlink(f.dir.file("nowhere"), f.out);
    });
    platform.folderAnswers.push_back(f.out);
    form.Button3Click();

    QCOMPARE(Cells(form), "OK | " + kCannotCreate + " | " + kCannotCreate);
    // Only row 1 succeeded, so the bar stays at 1.
    QCOMPARE(form.progress().position(), 1);
    // The folder is still opened: the run does not look at the result.
    QCOMPARE(Shown(platform), "openFolder: " + f.out);
    if (change == "file")
        QVERIFY(ReadFile(f.out) == kOld);
    QVERIFY(!fs::exists(f.dir.file("nowhere")));
    // Nothing landed anywhere else: the temporary files were never made.
    QCOMPARE(Entries(f.dir.path()),
             (change == "removed" ? std::set<std::string>{"in"} : std::set<std::string>{"in", "out"}));
    QCOMPARE(Entries(f.in), (std::set<std::string>{"a.wav", "b.wav", "c.wav"}));
}

void WriteFailuresTest::targetsThatCannotBeCreated_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("read-only file") << "read-only file";
    QTest::newRow("folder") << "folder";
    QTest::newRow("folder without write permission, new file") << "locked folder";
    QTest::newRow("folder without write permission, writable old file") << "locked folder, old file";
}

void WriteFailuresTest::targetsThatCannotBeCreated()
{
    QFETCH(QString, target);

    Folders f;
    ScriptedPlatform platform;
    TForm1 window(platform);
    TForm2 form(platform, window, &window);
    WriteFile(f.in + "a.wav", kSmall);
    WriteFile(f.in + "b.wav", kSmall);
    ::chmod((f.in + "a.wav").c_str(), 0644);
    ::chmod((f.in + "b.wav").c_str(), 0644);
    // The main window converts a.wav, and the batch list holds a.wav and b.wav; only a.wav meets
    // the blocked target.
    window.WMDropFiles({f.in + "a.wav"});
    form.WMDropFiles({f.in + "a.wav", f.in + "b.wav"});

    const std::string blocked = f.out + "/a.wav";
    // Both locked cases make `out` read-only and run the commands as nobody.
    const bool locked = target.startsWith("locked folder");
    if (target == "read-only file" || target == "locked folder, old file") {
        WriteFile(blocked, kOld);
        ::chmod(blocked.c_str(), target == "read-only file" ? 0444 : 0666);
    } else if (target == "folder") {
        fs::create_directory(blocked);
        WriteFile(blocked + "/inside", kOld);
    }
    if (locked)
        ::chmod(f.out.c_str(), 0555);
    // Snapshot of `out` taken after setup, to compare with what the commands leave behind.
    const std::set<std::string> before = Entries(f.out);

    // A folder without write permission stops everyone but root: the
    // commands run in a child as nobody.
    ChildLimits limits;
    // Only the locked cases drop root, since folder permissions do not stop root.
    limits.unprivileged = locked;
    const ChildResult child = RunInChild(limits, [&] {
        platform.saveFileAnswers.push_back(blocked);
        window.Button2Click();
        const std::string main = Shown(platform);
        // Cleared so the batch run's calls do not reach the main window's report, which was
        // captured just above.
        platform.calls.clear();
        platform.folderAnswers.push_back(f.out);
        form.Button3Click();
        return main + "\n" + Cells(form);
    });
    QVERIFY2(child.exited && child.status == 0, qPrintable(QString("child status %1").arg(child.status)));

    // In a locked folder no new name can appear either, so b.wav fails too.
    QCOMPARE(child.report, "plainMessage: Error.\n" + kCannotCreate + " | " + (locked ? kCannotCreate : "OK"));
    // Success adds only b.wav; a.wav's entry, if any, stays as it was.
    std::set<std::string> after = before;
    if (!locked)
        after.insert("b.wav");
    QCOMPARE(Entries(f.out), after);
    // A folder in the target's place keeps its content, and an old file keeps its bytes.
    if (target == "folder")
        QCOMPARE(Entries(blocked), std::set<std::string>{"inside"});
    else if (fs::exists(blocked))
        QVERIFY(ReadFile(blocked) == kOld);
}

QTEST_MAIN(WriteFailuresTest)
#include "test_write_failures.moc"

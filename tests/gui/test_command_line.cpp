// Headless tests of the window's command line: the options, and a file
// named there opened as a drop of it would be (after the window is up).
// The desktop is the scripted stand-in; --help, --version and a wrong
// option are also checked on the real binary.

#include <QLabel>
#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "app/command_line.h"
#include "scripted_platform.h"
#include "temp_dir.h"
#include "ui/Quorvant_Unit1.h"
#include "ui/Quorvant_Unit2.h"
#include "wave_builder.h"

using namespace quorvant;
using namespace quorvant::test;

namespace {

using Action = WindowCommandLine::Action;

WindowCommandLine Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "quorvant");
    return ParseWindowCommandLine(int(args.size()), args.data());
}

// Four frames of 16-bit stereo at 44100 Hz.
const Bytes kStereoSamples(16, 0x11);
const Bytes kStereoFile = SimpleWave(kFormatPcm, 2, 44100, 16, kStereoSamples);

struct Fixture {
    Fixture()
    {
        form2 = new TForm2(platform, window, &window);
        window.setBatchWindow(form2);
    }
    std::string put(const std::string& name, const Bytes& bytes)
    {
        WriteFile(dir.file(name), bytes);
        return dir.file(name);
    }
    QString label4() { return window.findChild<QLabel*>(QStringLiteral("Label4"))->text(); }

    TempDir dir;
    ScriptedPlatform platform;
    TForm1 window{platform};
    TForm2* form2 = nullptr;
};

// Runs the built window binary; the environment is changed as given.
struct Run {
    int status = -1;
    QByteArray out, err;
};
Run RunWindow(const QStringList& args, const std::function<void(QProcessEnvironment&)>& env)
{
    QProcess process;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    env(e);
    process.setProcessEnvironment(e);
    process.start(QStringLiteral(QUORVANT_WINDOW_BINARY), args);
    Run run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void NoDisplay(QProcessEnvironment& e)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        e.remove(QString::fromLatin1(name));
}

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parsesOptionsAndFiles();
    void wrongOptionIsAUsageError();
    void namedWaveFileOpensLikeADrop();
    void onlyTheFirstNameCounts();
    void relativeNameIsTakenFromCurrentFolder();
    void namedNonWaveFileShowsLoaderMessage();
    void namedFolderOrMissingFileIsIgnored();
    void realBinaryAnswersWithoutDisplay();
    void realBinaryRefusesWrongOption();
};

void TestCommandLine::parsesOptionsAndFiles()
{
    const auto none = Parse({});
    QVERIFY(none.action == Action::Run);
    QVERIFY(none.files.empty());

    QVERIFY(Parse({"--help"}).action == Action::Help);
    QVERIFY(Parse({"-h"}).action == Action::Help);
    QVERIFY(Parse({"a.wav", "--version"}).action == Action::Version);

    const auto files = Parse({"a.wav", "-", "/x/b c.wav"});
    QVERIFY(files.action == Action::Run);
    QCOMPARE(files.files, (std::vector<std::string>{"a.wav", "-", "/x/b c.wav"}));

    // After "--" everything is a name, even what looks like an option.
    const auto ended = Parse({"--", "--help", "-h", "--"});
    QVERIFY(ended.action == Action::Run);
    QCOMPARE(ended.files, (std::vector<std::string>{"--help", "-h", "--"}));

    // Names are bytes, not text: an invalid UTF-8 name comes through unchanged.
    const auto bytes = Parse({"caf\xe9.wav"});
    QCOMPARE(bytes.files, std::vector<std::string>{"caf\xe9.wav"});
}

void TestCommandLine::wrongOptionIsAUsageError()
{
    const auto wrong = Parse({"a.wav", "--bogus", "-x"});
    QVERIFY(wrong.action == Action::Usage);
    QCOMPARE(wrong.error, std::string("unknown option '--bogus'"));
    // Asking for help still gets help.
    QVERIFY(Parse({"--bogus", "--help"}).action == Action::Help);
}

void TestCommandLine::namedWaveFileOpensLikeADrop()
{
    Fixture f;
    const std::string path = f.put("named.wav", kStereoFile);
    f.window.show();
    OpenNamedFiles(f.window, {path});
    // Deferred to the event loop, as a drop is.
    QCOMPARE(f.window.windowTitle(), QString("Quorvant"));
    QTRY_COMPARE(f.window.windowTitle(), QString("named.wav"));
    QCOMPARE(f.label4(), QString("16bit , 44100Hz , stereo"));
    QCOMPARE(f.window.currentFilePath(), path);
    QCOMPARE(f.window.records().Input.InputSize, uint32_t(kStereoSamples.size()));
    QVERIFY(std::equal(kStereoSamples.begin(), kStereoSamples.end(), f.window.records().Input.InputData.data()));
    QVERIFY(f.platform.calls.empty());
}

void TestCommandLine::onlyTheFirstNameCounts()
{
    Fixture f;
    const std::string a = f.put("a.wav", SimpleWave(kFormatPcm, 1, 8000, 8, Bytes(4, 127)));
    const std::string b = f.put("b.wav", kStereoFile);
    const std::string text = f.put("c.txt", Bytes{'h', 'i', '\n'});
    OpenNamedFiles(f.window, {a, b, text});
    QTRY_COMPARE(f.window.windowTitle(), QString("a.wav"));
    QTest::qWait(50);
    QCOMPARE(f.window.currentFilePath(), a);
    QCOMPARE(f.label4(), QString("8bit , 8000Hz , mono"));
    QVERIFY(f.platform.calls.empty());
}

void TestCommandLine::relativeNameIsTakenFromCurrentFolder()
{
    Fixture f;
    f.put("here.wav", kStereoFile);
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(f.dir.path());
    OpenNamedFiles(f.window, {"here.wav"});
    // The name is made absolute at once: a later change of folder does not matter.
    std::filesystem::current_path(before);
    QTRY_COMPARE(f.window.windowTitle(), QString("here.wav"));
    QCOMPARE(f.window.currentFilePath(), f.dir.file("here.wav"));
}

void TestCommandLine::namedNonWaveFileShowsLoaderMessage()
{
    Fixture f;
    const std::string text = f.put("notes.wav", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    OpenNamedFiles(f.window, {text});
    QTRY_COMPARE(f.platform.callsOf("messageBox").size(), std::size_t(1));
    const auto box = f.platform.callsOf("messageBox").front();
    QCOMPARE(box.text, "File " + text + " is not an effective WAVE file.");
    QVERIFY(box.icon == MessageIcon::Warning);
    QCOMPARE(f.window.windowTitle(), QString("Quorvant"));
    QCOMPARE(f.label4(), QString("----"));
    QVERIFY(f.window.records().Input.InputData.isNull());
}

void TestCommandLine::namedFolderOrMissingFileIsIgnored()
{
    Fixture f;
    const std::string good = f.put("good.wav", kStereoFile);
    // A folder first: like a drop, nothing opens, not even the file after it.
    OpenNamedFiles(f.window, {f.dir.path(), good});
    OpenNamedFiles(f.window, {f.dir.file("missing.wav")});
    QTest::qWait(50);
    QCOMPARE(f.window.windowTitle(), QString("Quorvant"));
    QVERIFY(f.window.currentFilePath().empty());
    QVERIFY(f.platform.calls.empty());
}

void TestCommandLine::realBinaryAnswersWithoutDisplay()
{
    const Run version = RunWindow({"--version"}, NoDisplay);
    QCOMPARE(version.status, 0);
    QCOMPARE(version.out, QByteArray("Quorvant version 1.02\n"));
    QVERIFY(version.err.isEmpty());

    const Run help = RunWindow({"--help"}, NoDisplay);
    QCOMPARE(help.status, 0);
    QVERIFY(help.out.startsWith("Usage: quorvant [OPTIONS] [FILE...]\n"));

    // Anything else still needs a display, and says so.
    const Run file = RunWindow({"a.wav"}, NoDisplay);
    QCOMPARE(file.status, 1);
    QVERIFY(file.out.isEmpty());
    QVERIFY(file.err.contains("needs a display"));
}

void TestCommandLine::realBinaryRefusesWrongOption()
{
    const Run wrong = RunWindow({"--bogus", "a.wav"}, [](QProcessEnvironment& e) {
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    QCOMPARE(wrong.status, 2);
    // Qt may note a missing runtime folder first.
    QVERIFY(wrong.err.endsWith("quorvant: unknown option '--bogus'\nTry 'quorvant --help' for more information.\n"));
    // Qt's own options are taken out first: only the wrong one is named.
    const Run qtOption = RunWindow({"-platform", "offscreen", "--bogus"}, [](QProcessEnvironment& e) {
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    });
    QCOMPARE(qtOption.status, 2);
    QVERIFY(qtOption.err.contains("quorvant: unknown option '--bogus'\n"));
}

QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"

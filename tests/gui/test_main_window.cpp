// Headless tests of the main window: start-up state, opening files by
// dialog and by drop, the single-file conversion end to end on real files,
// the version message and closing. The desktop is the scripted stand-in.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QFontDatabase>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <bit>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/resource.h>

#include "scripted_platform.h"
#include "temp_dir.h"
#include "ui/Quorvant_Unit1.h"
#include "ui/Quorvant_Unit2.h"
#include "wave/wave_loader.h"
#include "wave_builder.h"

using namespace quorvant;
using namespace quorvant::test;

namespace {

// Also notes the window's caption at every message and folder request, to
// see what the window showed while it waited.
class WatchingPlatform : public ScriptedPlatform {
public:
    // Records the caption before passing the call on to ScriptedPlatform. The base class still
    // handles the message, so callsOf("messageBox") goes on seeing it, and captions shows what the
    // window showed while the box was up.
    void showMessageBox(const std::string& text, MessageIcon icon) override
    {
        note();
        ScriptedPlatform::showMessageBox(text, icon);
    }
    // Same pattern for plain messages. unwritableTarget reads the last caption to check that the
    // window named the file again before showing "Error.".
    void showPlainMessage(QWidget* owner, const std::string& text) override
    {
        note();
        ScriptedPlatform::showPlainMessage(owner, text);
    }
    // Noting the caption here lets convertWithDefaults check that the title was back to the file
    // name when the folder was opened.
    void openFolder(const std::string& folder) override
    {
        note();
        ScriptedPlatform::openFolder(folder);
    }
    // The real exit unwinds nothing: what exists now is what stays on disk.
    [[noreturn]] void exitProcess(int status) override
    {
        // Runs before the base exit, so engineFailureEndsProcess can take a directory listing at
        // the exact moment the process would end. Nothing after the base call runs.
        if (beforeExit)
            beforeExit();
        // The base exit does not return. engineFailureEndsProcess catches the ProcessExit that
        // comes out of Button2Click, so control leaves here by exception.
        ScriptedPlatform::exitProcess(status);
    }

    // Set by Fixture to the main window. While it is null, note() stores an empty string instead
    // of a title.
    QWidget* window = nullptr;
    // One entry per message box, plain message or folder request, in call order. Tests that loop
    // clear it between passes.
    std::vector<QString> captions;
    // Empty unless a test sets it. Only engineFailureEndsProcess does, to take a snapshot of the
    // folder.
    std::function<void()> beforeExit;

private:
    // Reads the live title at the time of the call, so a later caption change does not alter what
    // was recorded.
    void note() { captions.push_back(window ? window->windowTitle() : QString()); }
};

// Copies the bytes into a QByteArray so QCOMPARE can compare whole files and print both sides if
// they differ.
QByteArray Qb(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

// A 16-bit stereo file at 44100 Hz: four frames.
const Bytes kStereoSamples = Shorts({0, 16384, -32768, -16384, 100, 100, -200, -200});
// Converting this file with the default selection must give back exactly these bytes;
// convertWithDefaults checks that byte for byte.
const Bytes kStereoFile = SimpleWave(kFormatPcm, 2, 44100, 16, kStereoSamples);

// 1, 2, 44100, 176400, 4, 16.
WAVEFORMATEX DefaultTarget()
{
    // Each field is set by hand to the target the window starts with, so the value can be compared
    // with operator== against what the window reports.
    WAVEFORMATEX t;
    t.wFormatTag = 1;
    t.nChannels = 2;
    t.nSamplesPerSec = 44100;
    // Derived as rate times block size: 44100 × 4 = 176400 bytes per second.
    t.nAvgBytesPerSec = 176400;
    // Block size is channels times bytes per sample: 2 × (16 / 8) = 4.
    t.nBlockAlign = 4;
    t.wBitsPerSample = 16;
    return t;
}
// Checked against selectedTargetFormat() at start-up and against records().TargetFormat after a
// default conversion.
const WAVEFORMATEX kDefaultTarget = DefaultTarget();

// Each test builds its own Fixture. Members are declared in the order dir, platform, window,
// because the window takes the platform in its constructor. Destruction runs in reverse, so the
// window goes before the platform and the temporary folder.
struct Fixture {
    Fixture()
    {
        // Must be set before anything asks the platform for a message, or the captions list holds
        // empty titles.
        platform.window = &window;
        // The batch window takes the main window as its Qt parent, so it is deleted along with the
        // window and needs no delete of its own.
        form2 = new TForm2(platform, window, &window);
        window.setBatchWindow(form2);
    }

    // Writes the bytes and returns the full path, so a test can create an input and use it as the
    // answer to a dialog in one step.
    std::string put(const std::string& name, const Bytes& bytes)
    {
        WriteFile(dir.file(name), bytes);
        return dir.file(name);
    }
    // Opens a file through the "Open" button and the scripted dialog.
    void open(const std::string& path)
    {
        // The answer is queued before the click because the open dialog is requested inside the
        // click handler. Tests read the new title right after click() returns.
        platform.openFileAnswers.push_back(path);
        button("Button1")->click();
    }
    // Converts through the "Conv." button and the scripted save dialog.
    void convertTo(const std::optional<std::string>& target)
    {
        // std::nullopt plays the cancel button of the save dialog, as cancelledSave uses it.
        platform.saveFileAnswers.push_back(target);
        button("Button2")->click();
    }

    // Looks a widget up by object name. A missing name ends the run with qFatal and the name,
    // instead of crashing later on a null pointer.
    template <typename W>
    W* child(const char* name)
    {
        auto* w = window.findChild<W*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    // Shorthands for the widget kinds the tests touch most. Each goes through child(), so each
    // aborts on a wrong name.
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QComboBox* combo(const char* name) { return child<QComboBox>(name); }
    QAction* action(const char* name) { return child<QAction>(name); }
    QString label4() { return child<QLabel>("Label4")->text(); }

    // Declared first, so the temporary folder outlives the window and the platform that may still
    // refer to files in it.
    TempDir dir;
    WatchingPlatform platform;
    TForm1 window{platform};
    TForm2* form2 = nullptr;
};

}  // namespace

// Each slot is one test. A slot ending in _data supplies the rows for the slot of the same name
// without that suffix, and QtTest runs that slot once per row.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void startUpState();
    void controlsAndLayout();
    void selectorTextsFitTheirBoxes();
    void menu();
    void openByDialog();
    void openFailureKeepsPreviousFile_data();
    void openFailureKeepsPreviousFile();
    void floatFileShowsNoticeAndMarker();
    void decodedFormatsShowTheirLineAndConvert_data();
    void decodedFormatsShowTheirLineAndConvert();
    void dropOpensFirstNameOnly();
    void captionShowsNameAsItIs();
    void dropFromTheDesktop();
    void convertWithDefaults();
    void convertToChoices_data();
    void convertToChoices();
    void convertWithNothingLoaded();
    void cancelledSave();
    void saveOverLoadedFile();
    void unwritableTarget_data();
    void unwritableTarget();
    void writeFailureLeavesTargetAlone();
    void engineFailureEndsProcess();
    void checkBoxOpensFolder();
    void versionMessage();
    void batchWindowIsModal();
    void closing_data();
    void closing();
};

// Checks what a freshly built window shows and reports before any file or click, including that
// building it asked the platform for nothing.
void TestMainWindow::startUpState()
{
    Fixture f;
    QCOMPARE(f.window.windowTitle(), QString("Quorvant"));
    QCOMPARE(f.label4(), QString("----"));
    QVERIFY(f.child<QCheckBox>("CheckBox1")->isChecked());
    // These three defaults are the same choice as kDefaultTarget: 16 bits, 44100 Hz, two channels.
    QCOMPARE(f.combo("ComboBox1")->currentText(), QString("16"));
    QCOMPARE(f.combo("ComboBox2")->currentText(), QString("44100"));
    QCOMPARE(f.combo("ComboBox3")->currentText(), QString("stereo"));

    // Item order matters. convertToChoices selects bit widths by index, where 0 is "32(int)", 1 is
    // "32(float)" and 3 is "16".
    const QStringList bits{"32(int)", "32(float)", "24", "16", "8"};
    const QStringList rates{"192000", "176400", "96000", "88200", "48000", "44100",
                            "22050",  "11025",  "8000",  "16000", "24000", "32000"};
    const QStringList channels{"stereo", "mono"};
    const std::pair<const char*, QStringList> combos[] = {
        {"ComboBox1", bits}, {"ComboBox2", rates}, {"ComboBox3", channels}};
    // Compares every item text in order, so an added, missing or reordered entry fails with the
    // box's full list.
    for (const auto& [name, items] : combos) {
        QComboBox* box = f.combo(name);
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
        QCOMPARE(shown, items);
        // Non-editable boxes allow only the listed choices, so no free text can reach the format
        // selection.
        QVERIFY2(!box->isEditable(), name);
    }

    // The window's own reading of the selection must equal the six-field default, including the
    // derived byte rate and block size.
    QVERIFY(f.window.selectedTargetFormat() == kDefaultTarget);
    QVERIFY(f.window.opensFolderAfterConversion());
    QVERIFY(f.window.currentFilePath().empty());
    QVERIFY(f.window.records().Input.InputData.isNull());
    QVERIFY(f.window.acceptDrops());
    QVERIFY(f.platform.calls.empty());
}

// Asks the current style where it draws each box's text field and arrow, then checks that every
// item's text fits in that field.
void TestMainWindow::selectorTextsFitTheirBoxes()
{
    Fixture f;
    for (const char* name : {"ComboBox1", "ComboBox2", "ComboBox3"}) {
        QComboBox* box = f.combo(name);
        QStyleOptionComboBox option;
        option.initFrom(box);
        // Matches the non-editable boxes checked in startUpState, because the style lays out the
        // field differently for an editable box.
        option.editable = false;
        option.subControls = QStyle::SC_All;
        const QRect field =
            box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
        QVERIFY2(box->rect().contains(field) && box->rect().contains(arrow), name);
        // The text field must end left of the arrow, or the end of a label would be drawn under
        // it.
        QVERIFY2(field.right() < arrow.left(), name);
        // The label is drawn 1 px inside the field on either side.
        const int room = field.width() - 2;
        const QFontMetrics metrics(box->font());
        for (int i = 0; i < box->count(); ++i) {
            const QString text = box->itemText(i);
            // For example, with a 60 px field the room is 58 px, and an item 59 px wide fails,
            // with the box name and both widths in the message.
            QVERIFY2(metrics.horizontalAdvance(text) <= room,
                     qPrintable(QString("%1: \"%2\" needs %3 px, the box has %4")
                                    .arg(name, text)
                                    .arg(metrics.horizontalAdvance(text))
                                    .arg(room)));
        }
    }
}

// The window is shown and exposed first so geometry, frame and focus chain are final before they
// are measured.
void TestMainWindow::controlsAndLayout()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    struct Expected {
        const char* name;
        const char* kind;
        QRect geometry;
        QString caption;
    };
    // Rectangles are x, y, width and height in pixels within each widget's parent. Combo boxes
    // have no caption, so theirs stays empty.
    const Expected table[] = {
        {"ComboBox1", "QComboBox", {16, 24, 65, 20}, {}},
        {"ComboBox2", "QComboBox", {96, 24, 81, 20}, {}},
        {"ComboBox3", "QComboBox", {192, 24, 65, 20}, {}},
        {"Button1", "QPushButton", {16, 64, 75, 25}, "Open"},
        {"Button2", "QPushButton", {184, 64, 75, 25}, "Conv."},
        {"GroupBox1", "QGroupBox", {16, 104, 241, 41}, "The information of the open file."},
        {"CheckBox1", "QCheckBox", {16, 152, 249, 17}, "After it executes it, it opens up the folder. "},
        {"Button3", "QPushButton", {8, 176, 233, 25}, "Batch processing."},
    };
    for (const auto& e : table) {
        QWidget* w = f.child<QWidget>(e.name);
        // Compares by class name, so a widget of the wrong kind fails before its geometry is even
        // looked at.
        QVERIFY2(w->inherits(e.kind), e.name);
        QCOMPARE(w->geometry(), e.geometry);
        // Only buttons and the group box have a caption to check. A combo box matches neither cast
        // and is checked for geometry alone.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            QCOMPARE(b->text(), e.caption);
        if (auto* g = qobject_cast<QGroupBox*>(w))
            QCOMPARE(g->title(), e.caption);
    }

    // Labels sit where designed and take the size of their text.
    const std::pair<const char*, QPoint> labels[] = {
        {"Label1", {16, 8}}, {"Label2", {96, 8}}, {"Label3", {192, 8}}, {"Label4", {8, 16}}};
    // Parallel to the labels array: entry i is the text expected at position i.
    const QStringList labelTexts{"Bit", "Frequency[Hz]", "Channel", "----"};
    for (int i = 0; i < 4; ++i) {
        auto* label = f.child<QLabel>(labels[i].first);
        QCOMPARE(label->text(), labelTexts[i]);
        QCOMPARE(label->pos(), labels[i].second);
        // Each label must be sized to its own size hint, with no fixed width that could clip a
        // longer text.
        QCOMPARE(label->size(), label->sizeHint());
    }
    // Label4 is a child of GroupBox1, so its position (8, 16) above is relative to the group box,
    // not the window.
    QCOMPARE(f.child<QLabel>("Label4")->parentWidget(), f.child<QWidget>("GroupBox1"));

    // Tab order as designed.
    const QStringList order{"ComboBox1", "ComboBox2", "ComboBox3", "Button1", "GroupBox1", "CheckBox1", "Button3"};
    // Walks the circular focus chain from ComboBox1 back to itself. It keeps only the named
    // widgets of interest, each once, so unnamed inner widgets and repeat visits do not count.
    QStringList chain;
    QWidget* w = f.combo("ComboBox1");
    do {
        // Button2 is let through even though it is not in `order`. That is why the expected chain
        // has it between Button1 and GroupBox1.
        if (!w->objectName().isEmpty() && (order.contains(w->objectName()) || w->objectName() == "Button2"))
            if (!chain.contains(w->objectName()))
                chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != f.combo("ComboBox1"));
    QCOMPARE(chain, (QStringList{"ComboBox1", "ComboBox2", "ComboBox3", "Button1", "Button2", "GroupBox1", "CheckBox1",
                                 "Button3"}));

    // The client area is 322 x 224 below the menu bar, and the window cannot be resized or maximised.
    QWidget* client = f.window.centralWidget();
    // The menu bar sits above the client area, so the window's full height is the menu bar plus
    // 224, as checked next.
    QCOMPARE(client->size(), QSize(322, 224));
    QCOMPARE(client->y(), f.window.menuBar()->height());
    QCOMPARE(f.window.height(), f.window.menuBar()->height() + 224);
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(f.window.minimumSize(), f.window.maximumSize());
    QCOMPARE(f.window.size(), f.window.minimumSize());
    const Qt::WindowFlags flags = f.window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);

    // Centred on the screen.
    const QPoint screenCentre = f.window.screen()->availableGeometry().center();
    const QRect frame = f.window.frameGeometry();
    // A tolerance of 2 in Manhattan distance allows for rounding when an odd-sized frame is
    // centred.
    QVERIFY2((frame.center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QString("window at %1,%2").arg(frame.x()).arg(frame.y())));

    // The designed font at 12 pixels, or its stand-in.
    QCOMPARE(f.window.font().pixelSize(), 12);
    // The designed family is requested whether or not it is installed; the check below looks at
    // the family actually used.
    QCOMPARE(f.window.font().families().value(0), QString("ＭＳ Ｐゴシック"));
    const QString used = QFontInfo(f.child<QLabel>("Label1")->font()).family();
    // Runs only where the designed family is missing and the listed alternative is present.
    // Otherwise the family actually used is not checked.
    if (QFontDatabase::families().contains("IPAPGothic") && !QFontDatabase::families().contains("ＭＳ Ｐゴシック"))
        QCOMPARE(used, QString("IPAPGothic"));
}

// "&" marks the mnemonic letter in each caption. Object names are compared as well, since tests
// trigger actions by name.
void TestMainWindow::menu()
{
    Fixture f;
    auto* bar = f.child<QMenuBar>("MainMenu1");
    QCOMPARE(f.window.menuBar(), bar);
    QStringList top;
    for (QAction* a : bar->actions())
        top << a->text();
    QCOMPARE(top, (QStringList{"File(&F)", "Help(&H)"}));

    QStringList file;
    for (QAction* a : f.child<QMenu>("File1")->actions())
        file << (a->isSeparator() ? "-" : a->text()) + "=" + a->objectName();
    QCOMPARE(file, (QStringList{"Open(&O)=OpenO1", "Convert(&C)=ConvertC1", "-=N1", "Exit(&X)=ExitX1"}));
    QStringList help;
    for (QAction* a : f.child<QMenu>("HelpH1")->actions())
        help << a->text() + "=" + a->objectName();
    QCOMPARE(help, QStringList{"Version Info.(&A)=VersionInfo1"});

    // No action may carry a keyboard shortcut. The object name of any offender is printed.
    for (QAction* a : f.window.findChildren<QAction*>())
        QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->objectName()));
}

// The first open is answered with cancel, which must leave the window with no file and no samples.
// The second open loads the stereo file.
void TestMainWindow::openByDialog()
{
    Fixture f;
    const std::string path = f.put("first.wav", kStereoFile);

    f.platform.openFileAnswers.push_back(std::nullopt);
    f.button("Button1")->click();
    // A cancelled dialog leaves the start-up title and shows no message.
    QCOMPARE(f.window.windowTitle(), QString("Quorvant"));
    QVERIFY(f.window.records().Input.InputData.isNull());

    f.open(path);
    QCOMPARE(f.window.windowTitle(), QString("first.wav"));
    QCOMPARE(f.label4(), QString("16bit , 44100Hz , stereo"));
    QCOMPARE(f.window.currentFilePath(), path);
    QCOMPARE(f.window.records().Input.InputSize, uint32_t(kStereoSamples.size()));
    QVERIFY(std::equal(kStereoSamples.begin(), kStereoSamples.end(), f.window.records().Input.InputData.data()));
    auto* label4 = f.child<QLabel>("Label4");
    // Label4 must grow with its longer text. It stays at its size hint and is at least as wide as
    // the text.
    QVERIFY(label4->width() >= label4->fontMetrics().horizontalAdvance(label4->text()));
    QVERIFY(label4->width() > 24);
    QCOMPARE(label4->size(), label4->sizeHint());

    // The menu item opens the same dialog; a 24-bit mono file replaces the first.
    const std::string second = f.put("second.wav", SimpleWave(kFormatPcm, 1, 96000, 24, Bytes(9, 1)));
    // Queued answer taken by the File menu's Open item, which asks the same dialog as Button1.
    f.platform.openFileAnswers.push_back(second);
    f.action("OpenO1")->trigger();
    QCOMPARE(f.window.windowTitle(), QString("second.wav"));
    QCOMPARE(f.label4(), QString("24bit , 96000Hz , mono"));
    QCOMPARE(f.window.currentFilePath(), second);
    // Three dialog requests: the cancelled one, the button and the menu item. None of them showed
    // a message.
    QCOMPARE(f.platform.callsOf("openFile").size(), std::size_t(3));
    QVERIFY(f.platform.callsOf("messageBox").empty());
}

void TestMainWindow::openFailureKeepsPreviousFile_data()
{
    // Each row gives what sits at the bad path, how it is opened, and the expected warning text,
    // if any.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("byDrop");
    QTest::addColumn<QString>("message");  // "" for none; "{path}" stands for the full path

    // The same missing file gives a read-error warning through the dialog but passes silently as a
    // drop.
    QTest::newRow("missing file, dialog") << "missing" << false << QString(texts::kReadError);
    QTest::newRow("missing file, drop") << "missing" << true << "";
    QTest::newRow("text file, dialog") << "text" << false << "File {path} is not an effective WAVE file.";
    QTest::newRow("text file, drop") << "text" << true << "File {path} is not an effective WAVE file.";
    QTest::newRow("4-bit file, dialog") << "fourbit" << false << QString(texts::kFourBit);
    QTest::newRow("4-bit file, drop") << "fourbit" << true << QString(texts::kFourBit);
    const QString cannot = "File {path} is in a format that can not be converted.";
    QTest::newRow("12-bit file, dialog") << "twelvebit" << false << cannot;
    QTest::newRow("12-bit file, drop") << "twelvebit" << true << cannot;
    QTest::newRow("rate 0, dialog") << "zerorate" << false << cannot;
    // A folder can only arrive by drop. The dialog variant is not tested.
    QTest::newRow("folder, drop") << "folder" << true << "";
}

// Loads a good file first, then fails to load a bad one. Every visible and stored piece of state
// must still describe the good file.
void TestMainWindow::openFailureKeepsPreviousFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, byDrop);
    QFETCH(QString, message);

    Fixture f;
    const std::string good = f.put("good.wav", kStereoFile);
    f.open(good);
    // Saved so the loaded format can be compared whole after the failed attempt.
    const WAVEFORMATEX format = f.window.records().SourceFormat;

    std::string bad = f.dir.file("bad.wav");
    // Each kind builds a differently broken input at the same path: plain text, format tag 2 at 4
    // bits, PCM at 12 bits, PCM at rate 0, or a directory.
    if (kind == "text")
        WriteFile(bad, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    else if (kind == "fourbit")
        WriteFile(bad, SimpleWave(2, 1, 8000, 4, Bytes(16, 0x77)));
    else if (kind == "twelvebit")
        WriteFile(bad, SimpleWave(kFormatPcm, 2, 44100, 12, Bytes(12, 0x77)));
    else if (kind == "zerorate")
        WriteFile(bad, SimpleWave(kFormatPcm, 2, 0, 16, kStereoSamples));
    else if (kind == "folder")
        std::filesystem::create_directory(bad);
    // Cleared so only calls made by the failed open are counted, not the openFile call from
    // loading the good file.
    f.platform.calls.clear();

    if (byDrop) {
        // WMDropFiles is called directly and acts at once. Unlike a desktop drop, there is no
        // waiting on the event loop.
        f.window.WMDropFiles({bad});
    } else {
        f.platform.openFileAnswers.push_back(bad);
        f.action("OpenO1")->trigger();
    }

    const auto boxes = f.platform.callsOf("messageBox");
    if (message.isEmpty()) {
        QVERIFY(boxes.empty());
    } else {
        QCOMPARE(boxes.size(), std::size_t(1));
        // "{path}" in the row's text is replaced with the full bad path before comparing.
        QCOMPARE(QString::fromStdString(boxes[0].text),
                 QString(message).replace("{path}", QString::fromStdString(bad)));
        QVERIFY(boxes[0].icon == MessageIcon::Warning);
    }
    QCOMPARE(f.window.windowTitle(), QString("good.wav"));
    QCOMPARE(f.label4(), QString("16bit , 44100Hz , stereo"));
    QCOMPARE(f.window.currentFilePath(), good);
    QVERIFY(f.window.records().SourceFormat == format);
    QCOMPARE(f.window.records().SourceSampleBits, uint16_t(16));
    // The sample count is still that of the good file's four stereo frames (16 bytes).
    QCOMPARE(f.window.records().Input.InputSize, uint32_t(kStereoSamples.size()));
}

// A 32-bit float file loads with an information notice and is held as 32-bit integers, with
// "(float)" shown in the format line.
void TestMainWindow::floatFileShowsNoticeAndMarker()
{
    Fixture f;
    f.open(f.put("float.wav", SimpleWave(kFormatFloat, 1, 48000, 32, Floats({0.0f, 0.5f, -1.0f, -0.5f}))));

    const auto boxes = f.platform.callsOf("messageBox");
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].text, std::string("It is 32 bit floating type. It converts it into the integer type."));
    QVERIFY(boxes[0].icon == MessageIcon::Information);
    // The notice comes while the samples are being read.
    QCOMPARE(f.platform.captions.at(0), QString("The file is opened..."));

    QCOMPARE(f.window.windowTitle(), QString("float.wav"));
    QCOMPARE(f.label4(), QString("32bit(float) , 48000Hz , mono"));
    // Each float is scaled by 2^31: 0.5 becomes 1073741824, -1.0 becomes INT32_MIN and -0.5
    // becomes -1073741824.
    const Bytes expected = Ints({0, 1073741824, INT32_MIN, -1073741824});
    QVERIFY(std::equal(expected.begin(), expected.end(), f.window.records().Input.InputData.data()));
}

// Files whose samples are decoded on load: the line names the stored form,
// the conversion starts from the decoded samples (here to the default
// 16-bit stereo at 44100 Hz).
void TestMainWindow::decodedFormatsShowTheirLineAndConvert_data()
{
    // One row per stored sample form. Each gives the whole file image, the expected information
    // texts, the format line, and the 16-bit samples that default conversion must write.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("label4");
    QTest::addColumn<QByteArray>("converted");  // the samples written

    const QString notice = "It is 32 bit floating type. It converts it into the integer type.";
    // As the expected values show, 0.5 × 32768 = 16384 and -0.5 gives -16384. 1.5 would be 49152
    // and is clipped to 32767, while -1.0 gives -32768.
    QTest::newRow("64-bit float") << Qb(SimpleWave(kFormatFloat, 2, 44100, 64, Doubles({0.5, -0.5, 1.5, -1.0})))
                                  << QStringList{notice} << "64bit(float) , 44100Hz , stereo"
                                  << Qb(Shorts({16384, -16384, 32767, -32768}));
    // Two 64-bit samples, their upper halves 2^30 and -2^30.
    QTest::newRow("64-bit integer") << Qb(SimpleWave(kFormatPcm, 2, 44100, 64, Ints({0, 0x40000000, 0, -0x40000000})))
                                    << QStringList{} << "64bit , 44100Hz , stereo" << Qb(Shorts({16384, -16384}));
    // One byte per sample: four bytes are two stereo frames and come out as four 16-bit samples.
    QTest::newRow("u-law") << Qb(SimpleWave(kFormatMuLaw, 2, 44100, 8, Bytes{0x00, 0x80, 0xFF, 0x0F})) << QStringList{}
                           << "8bit(u-law) , 44100Hz , stereo" << Qb(Shorts({-32124, 32124, 0, -16764}));
    // Two bytes make a single stereo frame, converted to two 16-bit samples.
    QTest::newRow("A-law") << Qb(SimpleWave(kFormatALaw, 2, 44100, 8, Bytes{0x55, 0xD5})) << QStringList{}
                           << "8bit(A-law) , 44100Hz , stereo" << Qb(Shorts({-8, 8}));
}

// Opens each image through the dialog, checks that every notice is an information box, then
// converts with the untouched default selection.
void TestMainWindow::decodedFormatsShowTheirLineAndConvert()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, boxes);
    QFETCH(QString, label4);
    QFETCH(QByteArray, converted);

    Fixture f;
    // The row's QByteArray is copied back into Bytes for the file writer.
    f.open(f.put("in.wav", Bytes(image.begin(), image.end())));
    QStringList shown;
    for (const auto& box : f.platform.callsOf("messageBox")) {
        QVERIFY(box.icon == MessageIcon::Information);
        shown << QString::fromStdString(box.text);
    }
    QCOMPARE(shown, boxes);
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));
    QCOMPARE(f.label4(), label4);

    const std::string out = f.dir.file("out.wav");
    f.convertTo(out);
    const Bytes written = ReadFile(out);
    // The whole output is compared to a freshly built canonical file, so header fields and sample
    // bytes are both checked.
    QCOMPARE(Qb(written), Qb(SimpleWave(kFormatPcm, 2, 44100, 16, Bytes(converted.begin(), converted.end()))));
}

// Of several dropped names, only the first is used. A drop whose first name is a folder, or that
// holds no names at all, changes nothing.
void TestMainWindow::dropOpensFirstNameOnly()
{
    Fixture f;
    const std::string a = f.put("a.wav", kStereoFile);
    const std::string b = f.put("b.wav", SimpleWave(kFormatPcm, 1, 8000, 8, Bytes(4, 127)));
    const std::string c = f.put("c.wav", SimpleWave(kFormatPcm, 1, 8000, 8, Bytes(4, 127)));

    // Only a.wav opens; b and c after it are ignored.
    f.window.WMDropFiles({a, b, c});
    QCOMPARE(f.window.windowTitle(), QString("a.wav"));
    QCOMPARE(f.window.currentFilePath(), a);

    // A folder first: the drop is ignored, the file behind it too.
    f.window.WMDropFiles({f.dir.path(), b});
    // An empty drop must be accepted without effect.
    f.window.WMDropFiles({});
    QCOMPARE(f.window.currentFilePath(), a);
    QCOMPARE(f.label4(), QString("16bit , 44100Hz , stereo"));

    // Order decides: c is first this time, so the 8-bit mono file replaces a.
    f.window.WMDropFiles({c, a});
    QCOMPARE(f.window.currentFilePath(), c);
    QCOMPARE(f.label4(), QString("8bit , 8000Hz , mono"));
    // No drop, good or ignored, asks the platform for anything.
    QVERIFY(f.platform.calls.empty());
}

// Reads the title from the native window handle, which holds the text after Qt's own handling.
// That handle exists only once the window is shown.
void TestMainWindow::captionShowsNameAsItIs()
{
    // "[*]" would otherwise be taken for Qt's unsaved-changes marker and vanish.
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.window.WMDropFiles({f.put("take[*]two.wav", kStereoFile)});
    QCOMPARE(f.window.windowHandle()->title(), QString("take[*]two.wav"));
}

// Desktop drags arrive as URL lists. Only local-file URLs count, and a drag with none of them is
// refused at the enter stage.
void TestMainWindow::dropFromTheDesktop()
{
    Fixture f;
    const std::string b = f.put("b.wav", kStereoFile);
    const std::string c = f.put("c.wav", kStereoFile);

    QMimeData remoteOnly;
    remoteOnly.setUrls({QUrl("https://example.com/remote.wav")});
    // The remote-only drag must be refused, so no drop cursor is offered for it.
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &remoteOnly, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window, &refused);
    QVERIFY(!refused.isAccepted());

    // Names that are not local files are skipped: the first local one opens.
    QMimeData files;
    files.setUrls({QUrl("https://example.com/remote.wav"), QUrl::fromLocalFile(QString::fromStdString(b)),
                   QUrl::fromLocalFile(QString::fromStdString(c))});
    // One local file among the URLs is enough for the drag to be accepted.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window, &drop);
    // Waits with QTRY because a desktop drop opens its file later, from the event loop, not inside
    // the event call.
    QTRY_COMPARE(f.window.windowTitle(), QString("b.wav"));
    QCOMPARE(f.window.currentFilePath(), b);

    // A drop with no local file must open nothing. The short wait gives any deferred open a chance
    // to run before the path is checked.
    QDropEvent remoteDrop(QPointF(10, 10), Qt::CopyAction, &remoteOnly, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f.window, &remoteDrop);
    QTest::qWait(20);
    QCOMPARE(f.window.currentFilePath(), b);
}

// Converts the stereo file with the default selection, then checks the output bytes, the folder
// contents, the folder request and the kept samples.
void TestMainWindow::convertWithDefaults()
{
    Fixture f;
    f.open(f.put("in.wav", kStereoFile));
    const std::string out = f.dir.file("out.wav");
    f.convertTo(out);

    // Samples unchanged behind the canonical header 1, 2, 44100, 176400, 4, 16.
    const Bytes written = ReadFile(out);
    // With the source already at the target format, the output equals the input file byte for
    // byte.
    QCOMPARE(Qb(written), Qb(kStereoFile));
    // In the canonical 44-byte header, the byte rate is at offset 28 and the block size at offset
    // 32.
    QCOMPARE(ReadLE32(written.data() + 28), 176400u);
    QCOMPARE(ReadLE16(written.data() + 32), uint16_t(4));
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));
    // Only the input and the output remain. No temporary or work file is left behind.
    QCOMPARE(Entries(f.dir.path()), (std::set<std::string>{"in.wav", "out.wav"}));
    QCOMPARE(f.platform.callsOf("openFolder").size(), std::size_t(1));
    // The folder request names the output's folder with a trailing slash.
    QCOMPARE(f.platform.callsOf("openFolder")[0].text, f.dir.path() + "/");
    // The caption named the file again before the folder opened.
    QCOMPARE(f.platform.captions.back(), QString("in.wav"));
    // The format used for conversion is recorded and matches the six-field default.
    QVERIFY(f.window.records().TargetFormat == kDefaultTarget);
    // The loaded block stays for the next conversion.
    QCOMPARE(f.window.records().Input.InputSize, uint32_t(kStereoSamples.size()));
}

void TestMainWindow::convertToChoices_data()
{
    // The bit width is chosen by index; rate and channels by item text.
    QTest::addColumn<int>("bitIndex");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QByteArray>("expected");

    // Widening 16 to 32 bits shifts left by 16: 16384 becomes 2^30, i.e. 0.5 as a float.
    QTest::newRow("32(float)") << 1 << "44100"
                               << "stereo"
                               << Qb(SimpleWave(kFormatFloat, 2, 44100, 32,
                                                Floats({0.0f, 0.5f, -1.0f, -0.5f, 100 / 32768.0f, 100 / 32768.0f,
                                                        -200 / 32768.0f, -200 / 32768.0f})));
    // Each 16-bit sample is shifted left by 16 when widened: 16384 becomes 2^30, -32768 becomes
    // INT32_MIN and -200 becomes -200 × 65536.
    QTest::newRow("32(int)") << 0 << "44100"
                             << "stereo"
                             << Qb(SimpleWave(kFormatPcm, 2, 44100, 32,
                                              Ints({0, 1 << 30, INT32_MIN, -(1 << 30), 100 << 16, 100 << 16,
                                                    -200 * 65536, -200 * 65536})));
    // Equal left and right samples average to themselves.
    QTest::newRow("mono") << 3 << "44100"
                          << "mono" << Qb(SimpleWave(kFormatPcm, 1, 44100, 16, Shorts({8192, -24576, 100, -200})));
    // Half the rate keeps every second frame.
    QTest::newRow("22050") << 3 << "22050"
                           << "stereo" << Qb(SimpleWave(kFormatPcm, 2, 22050, 16, Shorts({0, 16384, 100, 100})));
}

// Sets the three boxes, then converts through the Convert menu item instead of Button2. Both paths
// must give the same file.
void TestMainWindow::convertToChoices()
{
    QFETCH(int, bitIndex);
    QFETCH(QString, rate);
    QFETCH(QString, channels);
    QFETCH(QByteArray, expected);

    Fixture f;
    f.open(f.put("in.wav", kStereoFile));
    f.combo("ComboBox1")->setCurrentIndex(bitIndex);
    f.combo("ComboBox2")->setCurrentText(rate);
    f.combo("ComboBox3")->setCurrentText(channels);
    const std::string out = f.dir.file("out.wav");
    // Through the menu item this time.
    f.platform.saveFileAnswers.push_back(out);
    // The queued save answer is taken by the menu item's dialog.
    f.action("ConvertC1")->trigger();

    QCOMPARE(Qb(ReadFile(out)), expected);
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));
}

// With nothing loaded, neither Conv. nor the Convert menu item asks for a save dialog or shows a
// message.
void TestMainWindow::convertWithNothingLoaded()
{
    Fixture f;
    f.button("Button2")->click();
    f.action("ConvertC1")->trigger();
    QVERIFY(f.platform.calls.empty());
    QCOMPARE(f.window.windowTitle(), QString("Quorvant"));
}

// Cancelling the save dialog ends the conversion at once: no file, no message and no work buffer.
void TestMainWindow::cancelledSave()
{
    Fixture f;
    f.open(f.put("in.wav", kStereoFile));
    f.platform.calls.clear();
    f.convertTo(std::nullopt);

    // After the clear, the save dialog request is the only platform call.
    QCOMPARE(f.platform.calls.size(), std::size_t(1));
    QCOMPARE(f.platform.calls[0].kind, std::string("saveFile"));
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));
    QCOMPARE(Entries(f.dir.path()), std::set<std::string>{"in.wav"});
    QVERIFY(f.window.records().Work.WorkData.isNull());
}

// The loaded file itself may be chosen as the output, because conversion reads from the samples
// held in memory, not from the file on disk.
void TestMainWindow::saveOverLoadedFile()
{
    Fixture f;
    const std::string in = f.put("in.wav", kStereoFile);
    f.open(in);
    f.combo("ComboBox3")->setCurrentText("mono");
    f.convertTo(in);
    // Mono averages each frame: (0 + 16384) / 2 = 8192 and (-32768 + -16384) / 2 = -24576. Equal
    // pairs such as 100, 100 stay 100.
    QCOMPARE(Qb(ReadFile(in)), Qb(SimpleWave(kFormatPcm, 1, 44100, 16, Shorts({8192, -24576, 100, -200}))));
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));

    // The loaded samples are still the original ones.
    f.combo("ComboBox3")->setCurrentText("stereo");
    const std::string again = f.dir.file("again.wav");
    f.convertTo(again);
    // Converting back to stereo reproduces the original file. This shows that overwriting the
    // source did not change the held samples.
    QCOMPARE(Qb(ReadFile(again)), Qb(kStereoFile));
    QVERIFY(f.platform.callsOf("plainMessage").empty());
}

void TestMainWindow::unwritableTarget_data()
{
    // Three targets that cannot be written: a path inside a folder that does not exist, a file
    // with owner read permission only, and a directory.
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "missing folder";
    QTest::newRow("read-only file") << "read-only file";
    QTest::newRow("folder") << "folder";
}

void TestMainWindow::unwritableTarget()
{
    QFETCH(QString, kind);
    Fixture f;
    f.open(f.put("in.wav", kStereoFile));
    std::string target = f.dir.file("target.wav");
    const Bytes old{'o', 'l', 'd'};
    if (kind == "missing folder") {
        target = f.dir.file("no-such-folder/target.wav");
    } else if (kind == "read-only file") {
        WriteFile(target, old);
        // Leaves only owner read permission, so opening the file for writing is refused.
        std::filesystem::permissions(target, std::filesystem::perms::owner_read);
    } else {
        std::filesystem::create_directory(target);
    }
    // Taken before the attempt, so a failed write can be shown to leave no new or removed entries.
    const auto before = Entries(f.dir.path());
    f.platform.calls.clear();
    f.convertTo(target);

    const auto messages = f.platform.callsOf("plainMessage");
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].text, std::string("Error."));
    // The caption was already back to the file name when the error message appeared.
    QCOMPARE(f.platform.captions.back(), QString("in.wav"));
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));
    QVERIFY(f.platform.callsOf("openFolder").empty());
    // The work buffer is released on failure, just as after a successful or cancelled conversion.
    QVERIFY(f.window.records().Work.WorkData.isNull());
    QCOMPARE(Entries(f.dir.path()), before);
    if (kind == "read-only file")
        QCOMPARE(Qb(ReadFile(target)), Qb(old));
}

// Makes the write itself fail partway by capping the process's file size, then checks that an
// existing target keeps its old bytes.
void TestMainWindow::writeFailureLeavesTargetAlone()
{
    Fixture f;
    // Enough samples that the output cannot fit under the file-size limit below.
    f.open(f.put("in.wav", SimpleWave(kFormatPcm, 2, 44100, 16, Bytes(64 * 1024, 0x11))));
    const std::string target = f.put("target.wav", Bytes{'o', 'l', 'd'});

    rlimit saved{};
    // The current limit is saved so it can be restored right after the single conversion.
    getrlimit(RLIMIT_FSIZE, &saved);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. Ignoring it makes
    // the oversized write fail with an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 4096 bytes is well below the roughly 64 KiB output of this input, so the write cannot
    // finish.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    f.convertTo(target);
    // Limit and handler are restored before any other file is written, including the checks' own
    // reading of files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    const auto messages = f.platform.callsOf("plainMessage");
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(messages[0].text, std::string("Error."));
    QCOMPARE(f.window.windowTitle(), QString("in.wav"));
    QVERIFY(f.platform.callsOf("openFolder").empty());
    // The old three bytes survive, and the listing below shows no temporary file beside the
    // target.
    QCOMPARE(Qb(ReadFile(target)), QByteArray("old"));
    QCOMPARE(Entries(f.dir.path()), (std::set<std::string>{"in.wav", "target.wav"}));
}

void TestMainWindow::engineFailureEndsProcess()
{
    Fixture f;
    // Every file that loads has a width, rate and channel count the engine
    // takes; what it still refuses is a result too large for a WAVE file:
    // 24 MiB of 8-bit mono at 8000 Hz become more than 4 GiB of 32-bit stereo
    // at 192000 Hz. The samples are a hole in the file, cheap to write and read.
    constexpr uint32_t kData = 24u << 20;
    // The header declares 24 MiB of data (25165824 bytes), and the RIFF size adds the 36 header
    // bytes that follow it. Converting to 192000 Hz multiplies the data by 24, stereo by 2 and 32
    // bits by 4, giving 192 × 24 MiB = 4.5 GiB, which is above 4 GiB.
    const Bytes header = WithRiffSize(WithDataSize(SimpleWave(kFormatPcm, 1, 8000, 8, {}), kData), 36 + kData);
    const std::string big = f.put("big.wav", header);
    // Extending the file with resize_file adds zero bytes without writing them, so the declared
    // data exists and reads as silence.
    std::filesystem::resize_file(big, header.size() + kData);
    f.open(big);
    QCOMPARE(f.label4(), QString("8bit , 8000Hz , mono"));
    // Index 0 of the bit box is 32-bit integer, the widest output.
    f.combo("ComboBox1")->setCurrentIndex(0);  // 32(int)
    f.combo("ComboBox2")->setCurrentText("192000");
    f.combo("ComboBox3")->setCurrentText("stereo");
    const std::string existing = f.put("existing.wav", Bytes{'o', 'l', 'd'});
    const std::string fresh = f.dir.file("fresh.wav");

    std::set<std::string> leftAtExit;
    // Captures the folder listing at the moment of exit, since the real exit would leave exactly
    // that on disk.
    f.platform.beforeExit = [&] { leftAtExit = Entries(f.dir.path()); };
    // Run once for a new name and once for an existing file, so both cases are shown to leave
    // nothing behind.
    for (const std::string& target : {fresh, existing}) {
        leftAtExit.clear();
        f.platform.calls.clear();
        f.platform.captions.clear();
        f.platform.saveFileAnswers.push_back(target);
        std::optional<int> status;
        try {
            // Called directly rather than through click(), so the ProcessExit thrown at exit
            // reaches this try block instead of passing through Qt's signal dispatch.
            f.window.Button2Click();
        } catch (const ProcessExit& e) {
            status = e.status;
        }
        // Exit status 1 is requested, and only after the error box.
        QCOMPARE(status, std::optional<int>(1));
        const auto boxes = f.platform.callsOf("messageBox");
        QCOMPARE(boxes.size(), std::size_t(1));
        QCOMPARE(boxes[0].text, std::string("An exception error."));
        QVERIFY(boxes[0].icon == MessageIcon::Error);
        // The first message appeared while the caption still showed the conversion in progress.
        QCOMPARE(f.platform.captions.at(0), QString("changing..."));
        // Exit is the last request the window makes to the platform.
        QCOMPARE(f.platform.calls.back().kind, std::string("exit"));
        // No empty output, no temporary file; an existing file keeps its bytes.
        QCOMPARE(leftAtExit, (std::set<std::string>{"big.wav", "existing.wav"}));
        // Nothing changes between the exit snapshot and now, so the snapshot is what stays.
        QCOMPARE(Entries(f.dir.path()), leftAtExit);
        QCOMPARE(Qb(ReadFile(existing)), QByteArray("old"));
    }
}

// The checkbox decides whether a successful conversion asks for the output's folder to be opened.
// Toggling it is read back through opensFolderAfterConversion.
void TestMainWindow::checkBoxOpensFolder()
{
    Fixture f;
    f.open(f.put("in.wav", kStereoFile));
    std::filesystem::create_directory(f.dir.file("sub"));
    auto* box = f.child<QCheckBox>("CheckBox1");

    box->setChecked(false);
    QVERIFY(!f.window.opensFolderAfterConversion());
    f.convertTo(f.dir.file("sub/off.wav"));
    QVERIFY(std::filesystem::exists(f.dir.file("sub/off.wav")));
    // With the box cleared, the file is still written but no folder is opened.
    QVERIFY(f.platform.callsOf("openFolder").empty());

    box->setChecked(true);
    QVERIFY(f.window.opensFolderAfterConversion());
    f.convertTo(f.dir.file("sub/on.wav"));
    // Output to the top folder, so the second request names that folder with its trailing slash.
    f.convertTo(f.dir.file("in2.wav"));
    const auto opened = f.platform.callsOf("openFolder");
    QCOMPARE(opened.size(), std::size_t(2));
    // The subfolder's own path, taken from the output path, with a trailing slash.
    QCOMPARE(opened[0].text, f.dir.file("sub/"));
    QCOMPARE(opened[1].text, f.dir.path() + "/");
}

// Version info is a plain message of exactly two lines. The first is the version line, and the
// second must not be blank.
void TestMainWindow::versionMessage()
{
    Fixture f;
    f.action("VersionInfo1")->trigger();
    const auto messages = f.platform.callsOf("plainMessage");
    QCOMPARE(messages.size(), std::size_t(1));
    const QStringList lines = QString::fromStdString(messages[0].text).split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QString("Quorvant version 1.02"));
    QVERIFY(!lines[1].trimmed().isEmpty());
    QVERIFY(f.platform.callsOf("messageBox").empty());
}

// Button3 shows the batch window modally, and the click does not return until it closes. The
// single-shot timer runs inside that nested loop to inspect the modal state, try a drag on the
// main window, and close the batch window.
void TestMainWindow::batchWindowIsModal()
{
    Fixture f;
    f.window.show();
    QVERIFY(!f.form2->isVisible());
    bool wasModal = false;
    bool dropRefused = false;
    QTimer::singleShot(0, f.form2, [&] {
        // The batch window must be both visible and the application's active modal widget.
        wasModal = f.form2->isVisible() && QApplication::activeModalWidget() == f.form2;
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QString::fromStdString(f.put("x.wav", kStereoFile)))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&f.window, &enter);
        dropRefused = !enter.isAccepted();
        // reject() ends the modal loop, which lets the click on Button3 return.
        f.form2->reject();
    });
    // Returns only after the timer has closed the batch window.
    f.button("Button3")->click();
    QVERIFY(wasModal);
    QVERIFY(dropRefused);
    QVERIFY(!f.form2->isVisible());
    QVERIFY(f.window.isVisible());
}

void TestMainWindow::closing_data()
{
    // The window is closed once through the File menu's Exit item and once as the window manager's
    // close box would close it.
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Exit(&X)") << true;
    QTest::newRow("close box") << false;
}

// After a full open and convert, closing must end the event loop cleanly and release all held
// sample memory.
void TestMainWindow::closing()
{
    QFETCH(bool, byMenu);
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.open(f.put("in.wav", kStereoFile));
    f.convertTo(f.dir.file("out.wav"));
    // The result went to the file piece by piece; only the loaded block is held.
    QVERIFY(QFileInfo::exists(QString::fromStdString(f.dir.file("out.wav"))));
    // The converted data was not kept after writing; only the loaded input block is still held.
    QVERIFY(f.window.records().Work.WorkData.isNull());
    QVERIFY(!f.window.records().Input.InputData.isNull());

    // Closing the only shown window ends the application's event loop with
    // status 0; the guard ends it with 99 should the window stay.
    QTimer guard;
    guard.setSingleShot(true);
    // Ends the loop with 99 if the window has not closed the application after 5 seconds, so the
    // comparison below fails instead of hanging.
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    // Deferred until exec() is running, so the close acts on a live event loop.
    QTimer::singleShot(0, &f.window, [&] {
        if (byMenu)
            f.action("ExitX1")->trigger();
        else
            f.window.close();
    });
    // Status 0 shows the loop ended because the last shown window closed, not because of the
    // guard.
    QCOMPARE(QApplication::exec(), 0);

    QVERIFY(!f.window.isVisible());
    // Closing releases the loaded block and any work buffer.
    QVERIFY(f.window.records().Input.InputData.isNull());
    QVERIFY(f.window.records().Work.WorkData.isNull());
    // Both windows stop taking drops once closed.
    QVERIFY(!f.window.acceptDrops());
    QVERIFY(!f.form2->acceptDrops());
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

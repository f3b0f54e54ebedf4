// The batch window, headless: its list, its commands and its run, with real
// WAVE files in a temporary folder and the scripted desktop.

#include <QAction>
#include <QDropEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/resource.h>

#include "jobs/target_format.h"
#include "scripted_platform.h"
#include "temp_dir.h"
#include "ui/Quorvant_Unit2.h"
#include "ui/batch_cell_painter.h"
#include "ui/window_font.h"
#include "wave_builder.h"

using namespace quorvant;
using namespace quorvant::test;
namespace fs = std::filesystem;

namespace {

// These are the Run-column texts and the two questions the window passes to askYesNo. Each is
// compared verbatim.
const std::string kNotWaveResult = "NG (It is not an effective WAVE file.)";
const std::string kSameFileResult = "NG (The input destination and output destinations are the same.)";
const std::string kCannotCreateResult = "NG (Can not create file.)";
const std::string kCannotWriteResult = "NG (Can not write file.)";
const std::string kNameUsedResult = "NG (The output file name is already used in this run.)";
const std::string kReplacesListedResult = "NG (The output file would replace a file of this list.)";
const std::string kCancelQuestion = "It is processing it. Do you cancel it?";
const std::string kClearQuestion = "The file is added. Do you clear?";

// Stands in for the main window's selectors. `reads` counts how often a run asks for the target,
// and it is mutable because selectedTargetFormat is const.
struct FakeSelectors : TargetSelectors {
    // Default bit index 3 is "16", so the target is 16-bit PCM, 44100 Hz, two channels: 4-byte
    // blocks and 176400 bytes per second.
    WAVEFORMATEX target = BuildTargetFormat(kDefaultBitIndex, "44100", "stereo");
    bool opensFolder = true;
    mutable int reads = 0;

    WAVEFORMATEX selectedTargetFormat() const override
    {
        ++reads;
        return target;
    }
    bool opensFolderAfterConversion() const override { return opensFolder; }
};

// Gives `count` bytes of sample data from Ramp. Comparing an output's data with the same call
// checks that the data passed through unchanged.
Bytes Samples(std::size_t count) { return Ramp(count, 3, 7); }

// The format fields of a canonical output header.
struct HeaderFields {
    uint16_t tag, channels, bits;
    uint32_t rate, dataSize;
};
// Reads little-endian values at the fixed offsets of a 44-byte header: tag 20, channels 22, rate
// 24, bits 34, data size 40. A file shorter than 44 bytes yields all zeros, so a missing or cut
// output fails every field comparison.
HeaderFields ReadHeader(const Bytes& file)
{
    if (file.size() < 44)
        return {};
    return {ReadLE16(&file[20]), ReadLE16(&file[22]), ReadLE16(&file[34]), ReadLE32(&file[24]), ReadLE32(&file[40])};
}

// One window with its desktop, its selectors and two folders "in" and "out".
struct Bench {
    TempDir dir;
    ScriptedPlatform platform;
    FakeSelectors selectors;
    // Declared after the platform and selectors it is given, so both are built before it and
    // destroyed after it. `in` and `out` likewise need `dir` first.
    TForm2 form{platform, selectors};
    std::string in = dir.file("in");
    std::string out = dir.file("out");

    Bench()
    {
        fs::create_directory(in);
        fs::create_directory(out);
    }

    // Writes a PCM file into `in`, or into `folder`, with `frames` frames of channels * (bits / 8)
    // bytes each. The defaults give 64 * 2 * 2 = 256 data bytes, hence 44 + 64 * 4 outputs. For 4
    // or 12 bits the division truncates; 4 bits give no data bytes at all.
    std::string wave(const std::string& name, uint16_t channels = 2, uint32_t rate = 44100, uint16_t bits = 16,
                     std::size_t frames = 64, const std::string& folder = "")
    {
        const std::string path = (folder.empty() ? in : folder) + "/" + name;
        WriteFile(path, SimpleWave(kFormatPcm, channels, rate, bits, Samples(frames * channels * (bits / 8))));
        return path;
    }
    // A file that passed the list's check and was broken afterwards.
    void breakFile(const std::string& path)
    {
        // Ten text bytes with no RIFF header. The list has already accepted the path, so only the
        // run meets the broken contents.
        WriteFile(path, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'});
    }

    // Widgets are found by object name. A renamed widget makes these return null and the tests
    // crash on it.
    QTableView* grid() const { return form.findChild<QTableView*>("StringGrid1"); }
    QLabel* label() const { return form.findChild<QLabel*>("Label1"); }
    QPushButton* button(const char* name) const { return form.findChild<QPushButton*>(name); }
    QProgressBar* bar() const { return form.findChild<QProgressBar*>("ProgressBar1"); }

    // Uses the form's own row numbering, where row 0 is the titles. The view's model starts at the
    // first file, hence row - 1 in setCurrent and cellCentre.
    std::vector<std::string> row(int r) const
    {
        std::vector<std::string> texts;
        for (int c = 0; c < 5; ++c)
            texts.push_back(form.cell(c, r));
        return texts;
    }
    // Reads the Run column of rows 1 to listRowCount() - 1. listRowCount includes the title row,
    // so an empty list gives an empty vector.
    std::vector<std::string> results() const
    {
        std::vector<std::string> texts;
        for (int r = 1; uint32_t(r) < form.listRowCount(); ++r)
            texts.push_back(form.cell(4, r));
        return texts;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> texts;
        for (int r = 1; uint32_t(r) < form.listRowCount(); ++r)
            texts.push_back(form.cell(2, r));
        return texts;
    }
    // Scripts the folder answer, then clicks "OUT Folder"; std::nullopt stands for a cancelled
    // dialog. The tests read the results as soon as this returns.
    void run(const std::optional<std::string>& folder)
    {
        platform.folderAnswers.push_back(folder);
        form.Button3Click();
    }
    void setCurrent(int column, int row) const { grid()->setCurrentIndex(grid()->model()->index(row - 1, column)); }
    QPoint cellCentre(int column, int row) const
    {
        return grid()->visualRect(grid()->model()->index(row - 1, column)).center();
    }
    // Waits until the window is exposed, so that grabs and mouse clicks meet painted widgets. A
    // failing QVERIFY here returns only from this helper, not from the calling test.
    void showAndWait()
    {
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
    // Gives the text of each recorded call of one kind, in call order.
    std::vector<std::string> texts(const std::string& kind) const
    {
        std::vector<std::string> out;
        for (const auto& c : platform.callsOf(kind))
            out.push_back(c.text);
        return out;
    }
};

// A double click as the desktop delivers it: press, release, double click, release.
void DoubleClick(QWidget* widget, QPoint at)
{
    // The leading click supplies the press and release that come before a double click, so the
    // cell is already current when the double click arrives.
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// Runs `action` between two files: at the top of the pass after the one
// that wrote a result into `row` (the run handles pending events there).
void AfterResult(Bench& bench, int row, std::function<void()> action)
{
    // Held in a shared_ptr so the lambda's copies share one flag. The action then fires once even
    // though dataChanged keeps arriving.
    auto fired = std::make_shared<bool>(false);
    QAbstractItemModel* model = bench.grid()->model();
    // dataChanged fires on every cell write. The first write after which `row`'s Run cell is
    // non-empty triggers the action.
    QObject::connect(model, &QAbstractItemModel::dataChanged, model, [&bench, row, action, fired] {
        if (*fired || bench.form.cell(4, row).empty())
            return;
        *fired = true;
        // Queued rather than run inside the model's signal, so the action runs when the run next
        // handles events, between two files.
        QMetaObject::invokeMethod(bench.grid(), action, Qt::QueuedConnection);
    });
}

// Lets no file in this process grow beyond `bytes` while it lives.
class FileSizeLimit {
public:
    // Lowers only the soft limit. SIGXFSZ is ignored so that a write past the limit fails with an
    // error instead of ending the test process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        // If setrlimit fails, ok() reports it and the test stops before running unprotected.
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Puts back the saved limit and signal handler, so later tests write without the limit.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

using Texts = std::vector<std::string>;

}  // namespace

// QTest runs each private slot as a test, in declaration order. A slot ending in _data supplies
// the rows for the slot of the same name.
class BatchWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithTitlesAndNineBlankRows();
    void layoutOfTheWindow();
    void paintsEachColumnInItsColour();
    void alignsAndInsetsCellTexts();
    void alignmentTable_data();
    void alignmentTable();
    void listsAFileWithItsFormat_data();
    void listsAFileWithItsFormat();
    void dropAddsFilesInOrderAndSkipsFolders();
    void dropThroughTheWindow();
    void dropTakesAtMost65536Names();
    void inFileAddsEveryChosenPathInOrder();
    void labelShowsTheClickedCell();
    void opensTheFolderOfAFilePathCellOnly();
    void deleteInTheMiddleMovesRowsUp();
    void deleteOfTheLastRowAndOfTheOnlyFile();
    void clearAnsweredYesAndNo();
    void runOfThreeFilesWithABrokenOne();
    void runTakesTheTargetFromTheSelectors();
    void emptyListOrCancelledFolderRunsNothing_data();
    void emptyListOrCancelledFolderRunsNothing();
    void sameFileUnderAnySpellingIsRefused_data();
    void sameFileUnderAnySpellingIsRefused();
    void outputThatCannotBeCreated();
    void outputThatCannotBeWritten();
    void existingOutputIsReplaced();
    void sameNameTwiceInOneRun();
    void laterInputIsNeverReplaced();
    void cancelAnsweredNoAndYes_data();
    void cancelAnsweredNoAndYes();
    void cancelWithoutARunAsksNothing();
    void filesAddedDuringTheRunAreConverted();
    void rowsDeletedDuringTheRunShortenIt();
    void clearDuringTheRunEndsIt();
    void secondRunInsideTheFirst();
    void folderOpenedOnceOrNever_data();
    void folderOpenedOnceOrNever();
    void progressBarValuesAre16Bit();
    void resultsSurviveClosingAndShowingAgain();
    void engineFailureNamesTheFileAndEnds();
    void usesTheMainWindowsFont();
    void numberColumnStaysWhenScrolledRight();
    void tabLeavesTheGridForTheButtons();
    void cutTextsAreKnownForTheirToolTip();
};

void BatchWindowTest::startsWithTitlesAndNineBlankRows()
{
    Bench b;
    // rowCount counts ten rows including titles, while listRowCount is 1 because only the title
    // row is in use.
    QCOMPARE(b.form.rowCount(), 10);
    QCOMPARE(b.form.listRowCount(), 1u);
    QCOMPARE(b.row(0), (Texts{"No.", "File Path", "File Name", "File Info.", "Run"}));
    for (int r = 1; r < 10; ++r)
        QCOMPARE(b.row(r), Texts(5));
    // The titles are in the horizontal header, so the view's model has one row fewer than
    // rowCount.
    QCOMPARE(b.grid()->model()->rowCount(), 9);
    QCOMPARE(b.grid()->model()->columnCount(), 5);
    for (int c = 0; c < 5; ++c)
        QCOMPARE(b.grid()->model()->headerData(c, Qt::Horizontal).toString(),
                 QString::fromStdString(b.form.cell(c, 0)));
    // "----" is shown until a cell is clicked; a cleared list brings it back.
    QCOMPARE(b.label()->text(), QString("----"));
    QVERIFY(b.button("Button4")->isHidden());
    QVERIFY(b.bar()->isHidden());
    QCOMPARE(b.bar()->minimum(), 0);
    QCOMPARE(b.bar()->maximum(), 100);
    // Before any run the bar's maximum is 100. After a Clear it is 0, as clearAnsweredYesAndNo
    // shows.
    QCOMPARE(b.form.progress().max(), 100);
    QVERIFY(b.form.records().Input.InputData.isNull());
    QVERIFY(b.form.records().Work.WorkData.isNull());
    QVERIFY(b.platform.calls.empty());
}

void BatchWindowTest::layoutOfTheWindow()
{
    Bench b;
    QCOMPARE(b.form.windowTitle(), QString("Quorvant"));
    QCOMPARE(b.form.size(), QSize(650, 420));               // 658 x 447 with the designed frame
    QVERIFY(b.form.minimumSize() != b.form.maximumSize());  // resizable
    QCOMPARE(b.button("Button1")->text(), QString("IN File"));
    QCOMPARE(b.button("Button2")->text(), QString("Clear"));
    QCOMPARE(b.button("Button3")->text(), QString("OUT Folder"));
    QCOMPARE(b.button("Button4")->text(), QString("Cancel"));
    QCOMPARE(b.button("Button4")->geometry(), QRect(8, 320, 625, 25));
    QCOMPARE(b.bar()->geometry(), QRect(8, 360, 625, 17));
    auto* panel = b.form.findChild<QFrame*>("Panel1");
    QVERIFY(panel);
    QCOMPARE(b.grid()->parentWidget(), panel);
    auto* menu = b.form.findChild<QMenu*>("PopupMenu1");
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().front()->objectName(), QString("Delete1"));
    QCOMPARE(menu->actions().front()->text(), QString("Delete"));
    QCOMPARE(b.grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(b.grid()->horizontalHeader()->sectionResizeMode(2), QHeaderView::Interactive);
    // QPointer becomes null if closing deletes the window; closing must only hide it.
    QPointer<TForm2> alive(&b.form);
    b.showAndWait();

    // Once framed, the window with its frame has the designed size, centred on the
    // screen; the panel keeps to the top edge, spans the client area, and the grid fills it.
    QTRY_COMPARE(b.form.frameGeometry().size(), QSize(658, 447));
    QVERIFY(b.form.frameGeometry() != b.form.geometry());
    const QPoint screenCentre = b.form.screen()->availableGeometry().center();
    // Centres may differ by one pixel when the sizes are odd.
    QVERIFY((b.form.frameGeometry().center() - screenCentre).manhattanLength() <= 1);
    // 249 is the grid's 247 plus one border pixel above and below, matching the grid's own
    // rectangle (1, 1, width - 2, 247).
    QCOMPARE(panel->geometry(), QRect(0, 0, b.form.width(), 249));
    QCOMPARE(b.grid()->geometry(), QRect(1, 1, b.form.width() - 2, 247));
    // After a resize the panel follows the new width, while its height and the grid's height stay
    // as they were.
    b.form.resize(800, 500);
    QCOMPARE(panel->geometry(), QRect(0, 0, 800, 249));
    QCOMPARE(b.grid()->geometry(), QRect(1, 1, 798, 247));

    // The label sizes itself to its text.
    b.form.AddFileToList(b.wave("a_long_enough_name.wav"));
    b.setCurrent(2, 1);
    QVERIFY(b.label()->width() >= b.label()->sizeHint().width());
    QVERIFY(b.label()->width() > 24);
    b.form.close();
    QVERIFY(alive);
    QVERIFY(b.form.isHidden());
}

void BatchWindowTest::paintsEachColumnInItsColour()
{
    Bench b;
    b.showAndWait();
    b.grid()->selectAll();  // selected cells look like the others
    const QPalette palette = b.grid()->palette();
    // Column 0 uses the button colour, column 1 the base colour, and columns 2 to 4 fixed tints.
    const QColor expected[5] = {palette.color(QPalette::Button), palette.color(QPalette::Base), QColor(255, 230, 230),
                                QColor(230, 255, 230), QColor(200, 250, 200)};
    const QImage body = b.grid()->viewport()->grab().toImage();
    const QImage titles = b.grid()->horizontalHeader()->grab().toImage();
    for (int c = 0; c < 5; ++c) {
        // Rows 2 and 5 are blank rows, so the colour comes from the column alone, with no text
        // over it.
        for (int r : {2, 5}) {
            const QRect cell = b.grid()->visualRect(b.grid()->model()->index(r - 1, c));
            QCOMPARE(body.pixelColor(cell.center()).rgb(), expected[c].rgb());
            // A pixel near the corner is checked as well, so a colour found only at the centre
            // does not pass.
            QCOMPARE(body.pixelColor(cell.left() + 2, cell.top() + 2).rgb(), expected[c].rgb());
        }
        const int x = b.grid()->horizontalHeader()->sectionViewportPosition(c) + 2;
        QCOMPARE(titles.pixelColor(x, 3).rgb(), expected[c].rgb());  // the titles too, by column
    }
    // A column past the five falls back to the button colour.
    QCOMPARE(CellBackground(7, palette).rgb(), palette.color(QPalette::Button).rgb());
}

namespace {
// Leftmost and rightmost columns of dark (text) pixels inside `cell`; -1 when none.
std::pair<int, int> InkSpan(const QImage& image, const QRect& cell)
{
    // Scans columns from left to right and stops each column at its first dark pixel. A gray level
    // below 110 counts as ink, so none of the tinted backgrounds register.
    int first = -1, last = -1;
    for (int x = cell.left(); x <= cell.right(); ++x)
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            if (qGray(image.pixel(x, y)) < 110) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    return {first, last};
}
}  // namespace

void BatchWindowTest::alignsAndInsetsCellTexts()
{
    Bench b;
    b.form.AddFileToList(b.wave("a_rather_long_file_name_for_one_cell.wav"));
    // The run fills the Run cell with "OK", so that cell has text to measure.
    b.run(b.out);
    QCOMPARE(b.results(), Texts{"OK"});
    b.setCurrent(3, 1);  // keep the focus frame away from the measured cells
    b.showAndWait();
    const QImage body = b.grid()->viewport()->grab().toImage();
    auto cellRect = [&](int c) { return b.grid()->visualRect(b.grid()->model()->index(0, c)); };

    const QRect number = cellRect(0);
    auto [numberFirst, numberLast] = InkSpan(body, number);
    QVERIFY(numberFirst > number.center().x());  // right-aligned
    // The last ink lies 4 to 7 pixels inside the right edge: the 4-pixel inset plus slack for the
    // glyph's own margin.
    QVERIFY(numberLast <= number.right() - 4 && numberLast >= number.right() - 7);

    const QRect folder = cellRect(1);
    auto [folderFirst, folderLast] = InkSpan(body, folder);
    QVERIFY(folderFirst >= folder.left() + 4 && folderFirst <= folder.left() + 6);  // left, 4 px in
    QVERIFY(folderLast <= folder.right() - 4);                                      // cut at the inset

    const QRect name = cellRect(2);
    auto [nameFirst, nameLast] = InkSpan(body, name);
    QVERIFY(nameFirst >= name.left() + 4 && nameFirst <= name.left() + 6);
    QVERIFY(nameLast <= name.right() - 4);

    const QRect result = cellRect(4);  // "OK", centred
    auto [okFirst, okLast] = InkSpan(body, result);
    QVERIFY(okFirst > result.left() + 20);
    // Centred means the left and right gaps differ by at most 2 pixels.
    QVERIFY(std::abs((okFirst - result.left()) - (result.right() - okLast)) <= 2);

    const QImage titles = b.grid()->horizontalHeader()->grab().toImage();
    const int x0 = b.grid()->horizontalHeader()->sectionViewportPosition(1);
    // QRect's right and bottom are inclusive, so width - 1 and height - 1 keep the scan inside
    // this section.
    const QRect title(x0, 0, b.grid()->horizontalHeader()->sectionSize(1) - 1, titles.height() - 1);
    auto [titleFirst, titleLast] = InkSpan(titles, title);
    QVERIFY(titleFirst > title.left() + 10);  // "File Path", centred
    QVERIFY(std::abs((titleFirst - title.left()) - (title.right() - titleLast)) <= 2);
}

void BatchWindowTest::alignmentTable_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("alignment");
    const int centre = int(Qt::AlignCenter), right = int(Qt::AlignRight | Qt::AlignVCenter),
              left = int(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < 5; ++c)
        QTest::addRow("title %d", c) << 0 << c << centre;
    QTest::newRow("number") << 3 << 0 << right;
    QTest::newRow("folder") << 3 << 1 << left;
    QTest::newRow("name") << 1 << 2 << left;
    QTest::newRow("info") << 2 << 3 << centre;
    QTest::newRow("run") << 9 << 4 << centre;
    // A column past the five gets Qt's left-top, not one of the grid's alignments.
    QTest::newRow("past the last column") << 0 << 5 << int(Qt::AlignLeft | Qt::AlignTop);
}

void BatchWindowTest::alignmentTable()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, alignment);
    QCOMPARE(int(CellAlignment(row, column)), alignment);
    // Insets 4 pixels left and right and 1 pixel top and bottom: x 10 + 4 = 14, y 20 + 1 = 21,
    // width 100 - 8 = 92, height 14 - 2 = 12.
    QCOMPARE(CellTextRect(QRect(10, 20, 100, 14)), QRect(14, 21, 92, 12));
}

void BatchWindowTest::listsAFileWithItsFormat_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("info");
    // The info text says "mono" only for one channel. Six channels still read "stereo", and float
    // and u-law carry no marker for their tag.
    QTest::newRow("mono") << 1 << 22050 << 8 << int(kFormatPcm) << "8bit , 22050Hz , mono";
    QTest::newRow("stereo") << 2 << 44100 << 16 << int(kFormatPcm) << "16bit , 44100Hz , stereo";
    QTest::newRow("six channels") << 6 << 96000 << 24 << int(kFormatPcm) << "24bit , 96000Hz , stereo";
    QTest::newRow("float, no marker") << 2 << 48000 << 32 << int(kFormatFloat) << "32bit , 48000Hz , stereo";
    QTest::newRow("64-bit float, no marker") << 2 << 44100 << 64 << int(kFormatFloat) << "64bit , 44100Hz , stereo";
    QTest::newRow("u-law, no marker") << 1 << 8000 << 8 << int(kFormatMuLaw) << "8bit , 8000Hz , mono";
}

void BatchWindowTest::listsAFileWithItsFormat()
{
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bits);
    QFETCH(int, tag);
    QFETCH(QString, info);
    Bench b;
    const std::string path = b.in + "/take one.wav";
    WriteFile(path, SimpleWave(uint16_t(tag), uint16_t(channels), uint32_t(rate), uint16_t(bits), Samples(96)));
    b.form.AddFileToList(path);
    QCOMPARE(b.form.listRowCount(), 2u);
    QCOMPARE(b.form.rowCount(), 2);  // the blank rows go with the first file
    // The path cell holds the folder with a trailing separator; the name goes into its own cell.
    QCOMPARE(b.row(1), (Texts{"1", b.in + "/", "take one.wav", info.toStdString(), ""}));
    QVERIFY(b.platform.calls.empty());
    QCOMPARE(b.grid()->model()->data(b.grid()->model()->index(0, 2)).toString(), QString("take one.wav"));
}

void BatchWindowTest::dropAddsFilesInOrderAndSkipsFolders()
{
    Bench b;
    const std::string a = b.wave("a.wav");
    const std::string fourBit = b.wave("four.wav", 1, 8000, 4, 32);
    const std::string c = b.wave("c.wav", 1);
    const std::string text = b.in + "/notes.wav";
    WriteFile(text, Bytes{'h', 'e', 'l', 'l', 'o'});
    const std::string twelveBit = b.wave("twelve.wav", 2, 44100, 12, 8);
    fs::create_directory(b.in + "/sub");

    // Both folders are skipped silently, and a.wav dropped twice is listed twice. The 4-bit, text
    // and 12-bit files are refused in drop order.
    b.form.WMDropFiles({b.in, a, fourBit, c, b.in + "/sub", text, twelveBit, a});
    QCOMPARE(b.names(), (Texts{"a.wav", "c.wav", "a.wav"}));  // duplicates are allowed
    QCOMPARE(b.row(2), (Texts{"2", b.in + "/", "c.wav", "16bit , 44100Hz , mono", ""}));
    QCOMPARE(b.row(3)[0], std::string("3"));
    QCOMPARE(b.form.rowCount(), 4);
    // Only the refused files speak; the folders are skipped without a word.
    QCOMPARE(b.texts("messageBox"), (Texts{"The 4bit format file doesn't open out.\n[four.wav]",
                                           "File " + text + " is not an effective WAVE file.",
                                           "File " + twelveBit + " is in a format that can not be converted."}));
    // Every refusal here uses a warning icon. Note that the 4-bit box names only the file name,
    // while the other two give the full path.
    for (const auto& call : b.platform.callsOf("messageBox"))
        QVERIFY(call.icon == MessageIcon::Warning);
}

void BatchWindowTest::dropThroughTheWindow()
{
    Bench b;
    const std::string a = b.wave("a.wav");
    const std::string c = b.wave("c.wav");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(c)), QUrl::fromLocalFile(QString::fromStdString(b.out)),
                  QUrl::fromLocalFile(QString::fromStdString(a))});
    // The window must accept the drag before the desktop offers it the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b.form, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b.form, &drop);
    // The names are checked after the drop event has returned.
    QCOMPARE(b.names(), Texts{});
    // Handling the pending events lets the deferred check list the files in drop order, leaving
    // out the folder between them.
    QCoreApplication::processEvents();
    QCOMPARE(b.names(), (Texts{"c.wav", "a.wav"}));
}

void BatchWindowTest::dropTakesAtMost65536Names()
{
    Bench b;
    const std::string a = b.wave("a.wav");
    // 65536 folders fill the limit; a.wav comes after them.
    std::vector<std::string> names(TForm2::kMaxDroppedNames, b.out);  // folders, skipped
    names.push_back(a);                                               // name 65537: ignored
    b.form.WMDropFiles(names);
    QCOMPARE(b.form.listRowCount(), 1u);
    names.pop_back();
    names.back() = a;  // name 65536: taken
    b.form.WMDropFiles(names);
    QCOMPARE(b.names(), Texts{"a.wav"});
    // Skipped folders leave no record on the platform.
    QVERIFY(b.platform.calls.empty());
}

void BatchWindowTest::inFileAddsEveryChosenPathInOrder()
{
    Bench b;
    const std::string a = b.wave("a.wav");
    const std::string c = b.wave("c.wav");
    // A name without ".wav" is listed; the check goes by the file's contents.
    const std::string noExtension = b.wave("plain", 1);
    b.platform.openFilesAnswers.push_back({c, a, noExtension, c});
    b.button("Button1")->click();
    QCOMPARE(b.names(), (Texts{"c.wav", "a.wav", "plain", "c.wav"}));
    QCOMPARE(b.row(4)[0], std::string("4"));

    // An empty vector is the cancelled dialog: nothing is added and nothing is shown.
    b.platform.openFilesAnswers.push_back({});  // cancelled
    b.form.Button1Click();
    QCOMPARE(b.form.listRowCount(), 5u);
    // Each click opened exactly one dialog, the cancelled one included.
    QCOMPARE(b.platform.callsOf("openFiles").size(), std::size_t(2));
    QVERIFY(b.platform.callsOf("messageBox").empty());
}

void BatchWindowTest::labelShowsTheClickedCell()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav")});
    b.showAndWait();
    QWidget* viewport = b.grid()->viewport();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, b.cellCentre(2, 2));
    // The label shows "No.<row> : <cell text>" for the clicked cell.
    QCOMPARE(b.label()->text(), QString("No.2 : b.wav"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, b.cellCentre(1, 1));
    QCOMPARE(b.label()->text(), QString::fromStdString("No.1 : " + b.in + "/"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, b.cellCentre(3, 2));
    QCOMPARE(b.label()->text(), QString("No.2 : 16bit , 44100Hz , stereo"));

    // The number column, the titles and an empty cell leave it as it is.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, b.cellCentre(0, 1));
    QCOMPARE(b.label()->text(), QString("No.2 : 16bit , 44100Hz , stereo"));
    QHeaderView* titles = b.grid()->horizontalHeader();
    QTest::mouseClick(titles->viewport(), Qt::LeftButton, {},
                      QPoint(titles->sectionViewportPosition(2) + 20, titles->height() / 2));
    QCOMPARE(b.label()->text(), QString("No.2 : 16bit , 44100Hz , stereo"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, b.cellCentre(4, 1));
    QCOMPARE(b.label()->text(), QString("No.2 : 16bit , 44100Hz , stereo"));

    // Moving with the keys is a click too.
    QTest::keyClick(b.grid(), Qt::Key_Left);
    // The empty Run cell clicked last did become current, so Left lands on row 1's info cell.
    QCOMPARE(b.label()->text(), QString("No.1 : 16bit , 44100Hz , stereo"));
    QVERIFY(b.platform.calls.empty());
}

void BatchWindowTest::opensTheFolderOfAFilePathCellOnly()
{
    Bench b;
    const std::string other = b.dir.file("other");
    fs::create_directory(other);
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav", 2, 44100, 16, 64, other)});
    b.showAndWait();
    QWidget* viewport = b.grid()->viewport();

    DoubleClick(viewport, b.cellCentre(1, 2));
    // Double-clicking a path cell opens that row's folder, trailing separator included.
    QCOMPARE(b.texts("openFolder"), Texts{other + "/"});
    // Double clicks and Return on the name, info and Run cells open nothing.
    for (int column : {2, 3, 4}) {
        DoubleClick(viewport, b.cellCentre(column, 1));
        QTest::keyClick(b.grid(), Qt::Key_Return);
    }
    QCOMPARE(b.texts("openFolder").size(), std::size_t(1));

    b.setCurrent(1, 1);
    QTest::keyClick(b.grid(), Qt::Key_Return);
    QTest::keyClick(b.grid(), Qt::Key_Enter);
    QTest::keyClick(b.grid(), Qt::Key_A);  // other keys open nothing
    // With a path cell current, Return and Enter each open its folder once.
    QCOMPARE(b.texts("openFolder"), (Texts{other + "/", b.in + "/", b.in + "/"}));
    QVERIFY(b.form.isVisible());  // Enter presses no button of the window
}

void BatchWindowTest::deleteInTheMiddleMovesRowsUp()
{
    Bench b;
    std::vector<std::string> files;
    for (const char* n : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav"})
        files.push_back(b.wave(n));
    b.form.WMDropFiles(files);
    // Broken after listing, so the run itself meets the unreadable file.
    b.breakFile(files[2]);
    b.run(b.out);
    QCOMPARE(b.results(), (Texts{"OK", "OK", kNotWaveResult, "OK", "OK"}));

    // The current cell's row is the one Delete removes, here b.wav.
    b.setCurrent(2, 2);
    b.form.findChild<QAction*>("Delete1")->trigger();
    // 5 means titles plus four files; no blank rows come back.
    QCOMPARE(b.form.listRowCount(), 5u);
    QCOMPARE(b.form.rowCount(), 5);
    QCOMPARE(b.names(), (Texts{"a.wav", "c.wav", "d.wav", "e.wav"}));
    QCOMPARE(b.results(), (Texts{"OK", kNotWaveResult, "OK", "OK"}));
    // The numbers are rewritten, so they stay consecutive after the delete.
    for (int r = 1; r <= 4; ++r)
        QCOMPARE(b.form.cell(0, r), std::to_string(r));
    QCOMPARE(b.row(4), (Texts{"4", b.in + "/", "e.wav", "16bit , 44100Hz , stereo", "OK"}));
    QCOMPARE(b.label()->text(), QString("No.2 : c.wav"));  // the cell that is now current
}

void BatchWindowTest::deleteOfTheLastRowAndOfTheOnlyFile()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav")});
    b.setCurrent(2, 2);
    // Delete1Click acts on the current cell's row; after the delete the current cell moves to the
    // row above.
    b.form.Delete1Click();
    QCOMPARE(b.names(), Texts{"a.wav"});
    QCOMPARE(b.form.rowCount(), 2);
    QCOMPARE(b.label()->text(), QString("No.1 : a.wav"));  // the current cell moved up

    b.form.Delete1Click();
    QCOMPARE(b.form.listRowCount(), 1u);
    QCOMPARE(b.form.rowCount(), 1);  // the title row alone
    QCOMPARE(b.label()->text(), QString(""));
    QCOMPARE(b.row(0)[1], std::string("File Path"));

    b.form.Delete1Click();  // an empty list: nothing
    QCOMPARE(b.form.rowCount(), 1);
    b.form.AddFileToList(b.wave("c.wav"));
    QCOMPARE(b.form.rowCount(), 2);
    QCOMPARE(b.row(1), (Texts{"1", b.in + "/", "c.wav", "16bit , 44100Hz , stereo", ""}));
    QVERIFY(b.platform.calls.empty());
}

void BatchWindowTest::clearAnsweredYesAndNo()
{
    Bench b;
    b.button("Button2")->click();  // an empty list asks nothing
    QVERIFY(b.platform.calls.empty());

    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav")});
    b.run(b.out);
    b.setCurrent(2, 1);
    // No leaves the names, the results and the label as they were.
    b.platform.yesNoAnswers = {false};
    b.button("Button2")->click();
    QCOMPARE(b.names(), (Texts{"a.wav", "b.wav"}));
    QCOMPARE(b.results(), (Texts{"OK", "OK"}));
    QCOMPARE(b.label()->text(), QString("No.1 : a.wav"));

    b.platform.yesNoAnswers = {true};
    b.button("Button2")->click();
    QCOMPARE(b.texts("askYesNo"), (Texts{kClearQuestion, kClearQuestion}));
    QCOMPARE(b.form.listRowCount(), 1u);
    // Yes brings back ten rows with nine blank ones and the "----" label. Unlike a new window, the
    // bar's range ends up 0 to 0.
    QCOMPARE(b.form.rowCount(), 10);
    for (int r = 1; r < 10; ++r)
        QCOMPARE(b.row(r), Texts(5));
    QCOMPARE(b.label()->text(), QString("----"));
    QCOMPARE(b.form.progress().max(), 0);
    QCOMPARE(b.form.progress().position(), 0);
    QVERIFY(b.bar()->isHidden());

    b.form.AddFileToList(b.wave("c.wav"));
    QCOMPARE(b.form.rowCount(), 2);
    // The new file's Run cell starts empty; no result is left from before the Clear.
    QCOMPARE(b.row(1)[4], std::string());
}

void BatchWindowTest::runOfThreeFilesWithABrokenOne()
{
    Bench b;
    const std::string a = b.wave("a.wav"), broken = b.wave("b.wav"), c = b.wave("c.wav", 1, 22050, 8);
    b.form.WMDropFiles({a, broken, c});
    b.breakFile(broken);
    bool runningOnSecondFile = false;
    // Checked between files, while the run is still going.
    AfterResult(b, 1, [&] { runningOnSecondFile = !b.button("Button4")->isHidden() && !b.bar()->isHidden(); });
    b.run(b.out);

    QVERIFY(runningOnSecondFile);  // "Cancel" and the bar are shown while it runs
    QCOMPARE(b.results(), (Texts{"OK", kNotWaveResult, "OK"}));
    QCOMPARE(b.texts("messageBox"), Texts{"File " + broken + " is not an effective WAVE file."});
    QVERIFY(b.platform.callsOf("messageBox")[0].icon == MessageIcon::Warning);
    // The maximum is the number of files at the start of the run.
    QCOMPARE(b.form.progress().max(), 3);
    QCOMPARE(b.form.progress().position(), 3);
    QCOMPARE(b.bar()->value(), 3);
    QVERIFY(b.bar()->isHidden());
    QVERIFY(b.button("Button4")->isHidden());
    QVERIFY(!b.form.cancelRequested());
    QCOMPARE(b.selectors.reads, 3);  // the target is read anew for every row

    QVERIFY(!fs::exists(b.out + "/b.wav"));
    const Bytes first = ReadFile(b.out + "/a.wav");
    // 300 bytes: the 44-byte header plus 64 frames of 16-bit stereo, 4 bytes each.
    QCOMPARE(first.size(), std::size_t(44 + 64 * 4));
    QCOMPARE(Bytes(first.begin() + 44, first.end()), Samples(64 * 4));  // same format: the samples as they were
    // The 8-bit mono 22050 Hz file is converted to the default target.
    const HeaderFields third = ReadHeader(ReadFile(b.out + "/c.wav"));
    QCOMPARE(third.channels, uint16_t(2));
    QCOMPARE(third.bits, uint16_t(16));
    QCOMPARE(third.rate, 44100u);

    QCOMPARE(b.texts("folder").size(), std::size_t(1));
    QCOMPARE(b.texts("openFolder"), Texts{b.out});
    QCOMPARE(b.platform.calls.back().kind, std::string("openFolder"));  // after the last file
    // Both buffers are released when the run ends.
    QVERIFY(b.form.records().Input.InputData.isNull());
    QVERIFY(b.form.records().Work.WorkData.isNull());
}

void BatchWindowTest::runTakesTheTargetFromTheSelectors()
{
    Bench b;
    // Index 1 is "32(float)"; the rate is 22050 and there is one channel.
    b.selectors.target = BuildTargetFormat(1, "22050", "mono");  // "32(float)"
    b.form.AddFileToList(b.wave("a.wav", 2, 44100, 16, 100));
    b.run(b.out);
    QCOMPARE(b.results(), Texts{"OK"});
    const HeaderFields h = ReadHeader(ReadFile(b.out + "/a.wav"));
    QCOMPARE(h.tag, kFormatFloat);
    QCOMPARE(h.channels, uint16_t(1));
    QCOMPARE(h.rate, 22050u);
    QCOMPARE(h.bits, uint16_t(32));
    // 100 frames at 44100 Hz become 50 at 22050 Hz; mono 32-bit is 4 bytes each, 200 bytes.
    QCOMPARE(h.dataSize, 50u * 4);
}

void BatchWindowTest::emptyListOrCancelledFolderRunsNothing_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("cancelled dialog") << true;
    QTest::newRow("no file-system path") << false;
}

void BatchWindowTest::emptyListOrCancelledFolderRunsNothing()
{
    QFETCH(bool, cancelled);
    Bench b;
    b.button("Button3")->click();  // empty list: no dialog at all
    QVERIFY(b.platform.calls.empty());

    const std::string a = b.wave("a.wav");
    b.form.AddFileToList(a);
    b.run(b.out);
    // The output is removed and the input broken, so a run that went ahead would either write a
    // file or show a message. The test sees neither.
    fs::remove(b.out + "/a.wav");
    b.breakFile(a);
    // An empty path stands for a folder with no file-system path. It must not be taken as the root
    // folder, hence the /a.wav check.
    b.run(cancelled ? std::nullopt : std::optional<std::string>(""));
    QCOMPARE(b.results(), Texts{"OK"});  // the last run's results stay
    QCOMPARE(b.texts("folder").size(), std::size_t(2));
    QCOMPARE(b.texts("openFolder"), Texts{b.out});
    QVERIFY(b.platform.callsOf("messageBox").empty());
    QVERIFY(!fs::exists(b.out + "/a.wav"));
    QVERIFY(!fs::exists("/a.wav"));
    // Cancel stays hidden because no run started.
    QVERIFY(b.button("Button4")->isHidden());
}

void BatchWindowTest::sameFileUnderAnySpellingIsRefused_data()
{
    QTest::addColumn<QString>("spelling");
    QTest::newRow("same text") << "in";
    QTest::newRow("trailing separator") << "in/";
    QTest::newRow("dot-dot and doubled separator") << "out/..//in";
    QTest::newRow("dot") << "in/.";
    QTest::newRow("link") << "link";
}

void BatchWindowTest::sameFileUnderAnySpellingIsRefused()
{
    QFETCH(QString, spelling);
    Bench b;
    // "link" names `in` through a symbolic link, so that spelling also resolves to the input's
    // folder.
    fs::create_directory_symlink(b.in, b.dir.file("link"));
    const std::string other = b.dir.file("other");
    fs::create_directory(other);
    const std::string elsewhere = b.wave("b.wav", 2, 44100, 16, 64, other);
    // 8-bit mono 8000 Hz differs from the target, so any conversion would change these bytes;
    // equal bytes afterwards show the file was left alone.
    const std::string self = b.wave("a.wav", 1, 8000, 8);
    const Bytes before = ReadFile(self);
    b.form.WMDropFiles({elsewhere, self});
    // dir.file joins the spelling onto the temporary folder; each spelling names `in`.
    b.run(b.dir.file(spelling.toStdString()));

    QCOMPARE(b.results(), (Texts{"OK", kSameFileResult}));
    QCOMPARE(ReadFile(self), before);
    QCOMPARE(b.form.progress().position(), 1);  // the refused row does not move the bar
    // The row from `other` was written into `in`, so the chosen folder really was used.
    QVERIFY(fs::exists(b.in + "/b.wav"));
    QVERIFY(b.platform.callsOf("messageBox").empty());
}

void BatchWindowTest::outputThatCannotBeCreated()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav")});
    const std::string locked = b.out + "/b.wav";
    WriteFile(locked, Bytes{'k', 'e', 'e', 'p'});
    // A read-only existing output, so creating the new file fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    b.run(b.out);
    QCOMPARE(b.results(), (Texts{"OK", kCannotCreateResult}));
    QCOMPARE(ReadFile(locked), (Bytes{'k', 'e', 'e', 'p'}));
    QCOMPARE(b.form.progress().position(), 1);
}

void BatchWindowTest::outputThatCannotBeWritten()
{
    Bench b;
    // small.wav is 16 data bytes; big.wav has 8192 * 4 = 32768, far over the 4096-byte limit.
    b.form.WMDropFiles({b.wave("small.wav", 1, 8000, 8, 16), b.wave("big.wav", 2, 44100, 16, 8192)});
    const std::string previous = b.out + "/big.wav";
    // An older output under big.wav's name must survive the failed write unchanged.
    WriteFile(previous, Bytes{'o', 'l', 'd'});
    {
        // Scoped so the limit ends before the assertions read files.
        FileSizeLimit limit(4096);
        QVERIFY(limit.ok());
        b.run(b.out);
    }
    QCOMPARE(b.results(), (Texts{"OK", kCannotWriteResult}));
    QCOMPARE(ReadFile(previous), (Bytes{'o', 'l', 'd'}));
    QCOMPARE(b.form.progress().position(), 1);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(b.out))
        ++files;
    // The two files are small.wav and the untouched old big.wav.
    QCOMPARE(files, std::size_t(2));  // no half-written file left behind
}

void BatchWindowTest::existingOutputIsReplaced()
{
    Bench b;
    b.form.AddFileToList(b.wave("a.wav", 1, 44100, 16, 10));
    // 500 bytes of 0xEE are replaced without a question.
    WriteFile(b.out + "/a.wav", Bytes(500, 0xEE));
    b.run(b.out);
    QCOMPARE(b.results(), Texts{"OK"});
    const Bytes written = ReadFile(b.out + "/a.wav");
    QCOMPARE(written.size(), std::size_t(44 + 10 * 4));  // mono 16-bit made stereo
    QCOMPARE(ReadHeader(written).channels, uint16_t(2));
    QVERIFY(b.platform.callsOf("askYesNo").empty());
}

void BatchWindowTest::sameNameTwiceInOneRun()
{
    Bench b;
    const std::string other = b.dir.file("other");
    fs::create_directory(other);
    // Both rows are named a.wav; the second lies in another folder.
    b.form.WMDropFiles({b.wave("a.wav", 2), b.wave("a.wav", 1, 8000, 8, 64, other)});
    b.run(b.out);
    QCOMPARE(b.results(), (Texts{"OK", kNameUsedResult}));
    // 44 + 64 * 4 is the stereo 16-bit first row; the second row's 8-bit mono would have made the
    // same size after conversion, so the check relies on the result too.
    QCOMPARE(ReadFile(b.out + "/a.wav").size(), std::size_t(44 + 64 * 4));  // the first one stays
    QCOMPARE(b.form.progress().position(), 1);

    b.run(b.out);  // a new run may replace what an earlier one wrote
    QCOMPARE(b.results(), (Texts{"OK", kNameUsedResult}));
}

void BatchWindowTest::laterInputIsNeverReplaced()
{
    // The second row's file lies in the output folder under the first row's name.
    Bench b;
    // The first row would write out/a.wav, which is this listed file.
    const std::string listedInOut = b.wave("a.wav", 1, 8000, 8, 30, b.out);
    const Bytes kept = ReadFile(listedInOut);
    b.form.WMDropFiles({b.wave("a.wav", 2), listedInOut, b.wave("c.wav", 2)});
    b.run(b.out);
    // Row 1 would replace row 2's input. Row 2's output is itself. Row 3 is converted.
    QCOMPARE(b.results(), (Texts{kReplacesListedResult, kSameFileResult, "OK"}));
    QVERIFY(ReadFile(listedInOut) == kept);
    QCOMPARE(b.form.progress().position(), 3);

    // A row added while the run goes on counts as a later row too.
    Bench c;
    const std::string addedLater = c.wave("b.wav", 1, 8000, 8, 30, c.out);
    const Bytes keptB = ReadFile(addedLater);
    c.form.AddFileToList(c.wave("b.wav", 2));
    // Handled by the run itself, at the top of its first pass.
    QMetaObject::invokeMethod(
        c.grid(), [&c, addedLater] { c.form.AddFileToList(addedLater); }, Qt::QueuedConnection);
    c.run(c.out);
    QCOMPARE(c.results(), (Texts{kReplacesListedResult, kSameFileResult}));
    QVERIFY(ReadFile(addedLater) == keptB);
}

void BatchWindowTest::cancelAnsweredNoAndYes_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No: the run goes on") << false;
    QTest::newRow("Yes: it stops before the next file") << true;
}

void BatchWindowTest::cancelAnsweredNoAndYes()
{
    QFETCH(bool, yes);
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav"), b.wave("c.wav")});
    b.platform.yesNoAnswers = {yes};
    // Cancel is clicked after row 1's result.
    AfterResult(b, 1, [&] { b.button("Button4")->click(); });
    b.run(b.out);

    QCOMPARE(b.texts("askYesNo"), Texts{kCancelQuestion});
    // After Yes, rows 2 and 3 get no result and no file; after No, all three are converted.
    QCOMPARE(b.results(), yes ? (Texts{"OK", "", ""}) : (Texts{"OK", "OK", "OK"}));
    QCOMPARE(fs::exists(b.out + "/b.wav"), !yes);
    QCOMPARE(fs::exists(b.out + "/c.wav"), !yes);
    QCOMPARE(b.form.cancelRequested(), yes);
    QCOMPARE(b.form.progress().position(), yes ? 1 : 3);
    QVERIFY(b.button("Button4")->isHidden());
    QVERIFY(b.bar()->isHidden());
    QCOMPARE(b.texts("openFolder"), Texts{b.out});  // opened even after a cancel
    QVERIFY(b.form.records().Input.InputData.isNull());

    b.run(b.out);  // the next run starts afresh
    QCOMPARE(b.results(), (Texts{"OK", "OK", "OK"}));
    QVERIFY(!b.form.cancelRequested());
}

void BatchWindowTest::cancelWithoutARunAsksNothing()
{
    Bench b;
    b.form.AddFileToList(b.wave("a.wav"));
    // With no run going on, Cancel asks nothing and sets no request.
    b.form.Button4Click();
    QVERIFY(b.platform.calls.empty());
    QVERIFY(!b.form.cancelRequested());
}

void BatchWindowTest::filesAddedDuringTheRunAreConverted()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav")});
    const std::string c = b.wave("c.wav"), d = b.wave("d.wav");
    // A drop between rows 1 and 2, then "IN File" between rows 2 and 3.
    AfterResult(b, 1, [&] { b.form.WMDropFiles({c}); });
    AfterResult(b, 2, [&] {
        b.platform.openFilesAnswers.push_back({d});
        b.button("Button1")->click();
    });
    b.run(b.out);
    QCOMPARE(b.names(), (Texts{"a.wav", "b.wav", "c.wav", "d.wav"}));
    QCOMPARE(b.results(), (Texts{"OK", "OK", "OK", "OK"}));
    QVERIFY(fs::exists(b.out + "/c.wav"));
    QVERIFY(fs::exists(b.out + "/d.wav"));
    QCOMPARE(b.form.progress().max(), 2);  // not updated for the added files
    QCOMPARE(b.form.progress().position(), 2);
}

void BatchWindowTest::rowsDeletedDuringTheRunShortenIt()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav"), b.wave("c.wav"), b.wave("d.wav")});
    // Deletes row 1 after it is done, so b.wav moves up into a row the run has passed.
    AfterResult(b, 1, [&] {
        b.setCurrent(2, 1);
        b.form.findChild<QAction*>("Delete1")->trigger();
    });
    b.run(b.out);
    // "b.wav" moved into the visited row 1 and is skipped.
    QCOMPARE(b.names(), (Texts{"b.wav", "c.wav", "d.wav"}));
    QCOMPARE(b.results(), (Texts{"", "OK", "OK"}));
    QVERIFY(fs::exists(b.out + "/a.wav"));
    QVERIFY(!fs::exists(b.out + "/b.wav"));
    QVERIFY(fs::exists(b.out + "/d.wav"));
    // a, c and d were converted.
    QCOMPARE(b.form.progress().position(), 3);
}

void BatchWindowTest::clearDuringTheRunEndsIt()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav"), b.wave("c.wav")});
    b.platform.yesNoAnswers = {true};
    // Clear is answered Yes after row 1's result.
    AfterResult(b, 1, [&] { b.button("Button2")->click(); });
    b.run(b.out);
    QCOMPARE(b.texts("askYesNo"), Texts{kClearQuestion});
    // The pass that was starting still runs, with the emptied row 2.
    QCOMPARE(b.texts("messageBox"), Texts{"The error occurred by the file reading."});
    QCOMPARE(b.form.listRowCount(), 1u);
    QCOMPARE(b.form.rowCount(), 10);
    // The cleared list shows ten rows, and the pass that was starting still writes its result into
    // row 2.
    QCOMPARE(b.form.cell(4, 2), kNotWaveResult);
    QVERIFY(!fs::exists(b.out + "/b.wav"));
    QVERIFY(!fs::exists(b.out + "/c.wav"));
    QVERIFY(b.bar()->isHidden());
}

void BatchWindowTest::secondRunInsideTheFirst()
{
    Bench b;
    const std::string second = b.dir.file("second");
    fs::create_directory(second);
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav"), b.wave("c.wav")});
    // The outer run takes `out` and the inner one takes `second`.
    b.platform.folderAnswers.push_back(b.out);
    b.platform.folderAnswers.push_back(second);
    b.platform.yesNoAnswers = {true};
    // Clicking "OUT Folder" during the run starts a second run of all three rows into `second`.
    AfterResult(b, 1, [&] { b.button("Button3")->click(); });
    // After the inner run has ended, "Cancel" is hidden: clicking it asks nothing.
    bool cancelHidden = false;
    AfterResult(b, 3, [&] {
        cancelHidden = b.button("Button4")->isHidden();
        b.button("Button4")->click();
    });
    b.form.Button3Click();

    QVERIFY(cancelHidden);
    QVERIFY(b.platform.callsOf("askYesNo").empty());
    // Every row ends "OK", and both folders hold all three files.
    QCOMPARE(b.results(), (Texts{"OK", "OK", "OK"}));
    for (const char* n : {"a.wav", "b.wav", "c.wav"}) {
        QVERIFY(fs::exists(second + "/" + n));
        QVERIFY(fs::exists(b.out + "/" + n));
    }
    // The inner run opens its folder when it ends; the outer run opens its folder afterwards.
    QCOMPARE(b.texts("openFolder"), (Texts{second, b.out}));
    QVERIFY(b.bar()->isHidden());
    QVERIFY(b.form.records().Input.InputData.isNull());
    QVERIFY(b.form.records().Work.WorkData.isNull());
}

void BatchWindowTest::folderOpenedOnceOrNever_data()
{
    QTest::addColumn<bool>("ticked");
    QTest::newRow("CheckBox1 ticked") << true;
    QTest::newRow("CheckBox1 unticked") << false;
}

void BatchWindowTest::folderOpenedOnceOrNever()
{
    QFETCH(bool, ticked);
    Bench b;
    b.selectors.opensFolder = ticked;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav"), b.wave("c.wav")});
    bool openedEarly = false;
    // Checked after row 2, so an early open would be seen before the run ends.
    AfterResult(b, 2, [&] { openedEarly = !b.platform.callsOf("openFolder").empty(); });
    b.run(b.out);
    QVERIFY(!openedEarly);
    QCOMPARE(b.texts("openFolder"), ticked ? Texts{b.out} : Texts{});
}

void BatchWindowTest::progressBarValuesAre16Bit()
{
    Bench b;
    const std::string a = b.wave("a.wav", 1, 8000, 8, 4);
    // 65536 names, plus one more drop, give 65537 files; listRowCount adds the title row.
    b.form.WMDropFiles(std::vector<std::string>(TForm2::kMaxDroppedNames, a));
    b.form.WMDropFiles({a});
    QCOMPARE(b.form.listRowCount(), 65538u);
    QCOMPARE(b.form.cell(0, 65537), std::string("65537"));
    b.platform.yesNoAnswers = {true};
    // Cancelled after row 1, so the run stops after one file.
    AfterResult(b, 1, [&] { b.form.Button4Click(); });
    b.run(b.out);
    // 65537 modulo 65536 is 1.
    QCOMPARE(b.form.progress().max(), 1);  // 65537 files: the low 16 bits
    QCOMPARE(b.form.progress().position(), 1);
    QCOMPARE(b.form.cell(4, 1), std::string("OK"));
    QCOMPARE(b.form.cell(4, 2), std::string());
}

void BatchWindowTest::resultsSurviveClosingAndShowingAgain()
{
    Bench b;
    b.form.WMDropFiles({b.wave("a.wav"), b.wave("b.wav")});
    b.showAndWait();
    b.run(b.out);
    // Closing must hide the window, not delete it.
    QPointer<TForm2> alive(&b.form);
    b.form.close();
    QCoreApplication::processEvents();
    QVERIFY(alive);
    QVERIFY(b.form.isHidden());
    b.showAndWait();
    QCOMPARE(b.names(), (Texts{"a.wav", "b.wav"}));
    QCOMPARE(b.results(), (Texts{"OK", "OK"}));
    // Three rows are the titles plus two files; the blank rows do not return.
    QCOMPARE(b.form.rowCount(), 3);
}

void BatchWindowTest::engineFailureNamesTheFileAndEnds()
{
    Bench b;
    const std::string good = b.wave("good.wav");
    // Every listed file has a width, rate and channel count the engine takes;
    // it still fails on a result too large for a WAVE file: 24 MiB of 8-bit
    // mono at 8000 Hz become more than 4 GiB of 32-bit stereo at 192000 Hz.
    // The samples are a hole in the file, cheap to write and read.
    const std::string bad = b.in + "/too large.wav";
    // 24 MiB of data. 24 MiB * (192000 / 8000 = 24) * 2 channels * 4 bytes is 4608 MiB, over 4
    // GiB.
    constexpr uint32_t kData = 24u << 20;
    // Sets the data size to kData and the RIFF size to 36 + kData: "WAVE" (4), the fmt chunk (24)
    // and the data chunk header (8).
    const Bytes header = WithRiffSize(WithDataSize(SimpleWave(kFormatPcm, 1, 8000, 8, {}), kData), 36 + kData);
    WriteFile(bad, header);
    // Growing the file adds bytes that read as zeros, without writing them.
    fs::resize_file(bad, header.size() + kData);
    // Index 0 is "32(int)".
    b.selectors.target = BuildTargetFormat(0, "192000", "stereo");
    const std::string never = b.wave("never.wav");
    b.form.WMDropFiles({good, bad, never});
    // All three pass the list's check; the failure comes only during the run.
    QCOMPARE(b.form.listRowCount(), 4u);

    int status = -1;
    try {
        b.run(b.out);
    } catch (const ProcessExit& exit) {
        status = exit.status;
    }
    QCOMPARE(status, 1);
    // The error box names the full path of the file that failed.
    QCOMPARE(b.texts("messageBox"), Texts{"An exception error.\n[" + bad + "]"});
    QVERIFY(b.platform.callsOf("messageBox")[0].icon == MessageIcon::Error);
    QCOMPARE(b.texts("exit"), Texts{"1"});
    QVERIFY(fs::exists(b.out + "/good.wav"));  // finished before: it stays
    // The run ends at the failing file, so never.wav is not written.
    QVERIFY(!fs::exists(b.out + "/never.wav"));
}

void BatchWindowTest::usesTheMainWindowsFont()
{
    Bench b;
    QCOMPARE(b.form.font().families(), WindowFont().families());
    QCOMPARE(b.form.font().families().size(), 2);
    // The window uses the shared window font, with two families and 12 pixels.
    QCOMPARE(b.form.font().pixelSize(), 12);
}

void BatchWindowTest::numberColumnStaysWhenScrolledRight()
{
    Bench b;
    b.form.AddFileToList(b.wave("a.wav"));
    b.showAndWait();
    b.setCurrent(4, 1);
    // A separate view inside the grid shows only the number column.
    auto* numbers = b.grid()->findChild<QTableView*>("StringGrid1Numbers");
    QVERIFY(numbers);
    QVERIFY(numbers->isVisible());
    b.grid()->setColumnWidth(1, 600);
    QCoreApplication::processEvents();  // the scroll range follows the new width
    QScrollBar* across = b.grid()->horizontalScrollBar();
    across->setValue(across->maximum());
    QVERIFY(across->value() > b.grid()->columnWidth(0));  // column 0 of the grid itself is out of sight
    // It sits just inside the grid's frame, and its width is exactly column 0.
    QCOMPARE(numbers->geometry().topLeft(), QPoint(b.grid()->frameWidth(), b.grid()->frameWidth()));
    QCOMPARE(numbers->columnWidth(0), b.grid()->columnWidth(0));
    QCOMPARE(numbers->width(), b.grid()->columnWidth(0));
    QCOMPARE(numbers->model()->index(0, 0).data().toString(), QString("1"));
    for (int c = 1; c < 5; ++c)
        QVERIFY(numbers->isColumnHidden(c));
    // A cell made current while scrolled is moved out from under the numbers.
    b.setCurrent(1, 1);
    QVERIFY(b.grid()->visualRect(b.grid()->currentIndex()).left() >= b.grid()->columnWidth(0));
}

void BatchWindowTest::tabLeavesTheGridForTheButtons()
{
    Bench b;
    // With tab navigation off, Tab moves focus out of the grid instead of across its cells.
    QVERIFY(!b.grid()->tabKeyNavigation());
    // The next widget Tab can stop at, past the grid's own parts.
    const auto nextStop = [&b](QWidget* from) {
        QWidget* next = from->nextInFocusChain();
        const auto skipped = [&b](const QWidget* w) {
            // Skips widgets that take no Tab focus and the grid's own children, such as the number
            // view, headers and scroll bars.
            return !(w->focusPolicy() & Qt::TabFocus) || (w != b.grid() && b.grid()->isAncestorOf(w));
        };
        while (next != from && skipped(next))
            next = next->nextInFocusChain();
        return next;
    };
    QCOMPARE(nextStop(b.grid()), static_cast<QWidget*>(b.button("Button1")));
    QCOMPARE(nextStop(b.button("Button1")), static_cast<QWidget*>(b.button("Button2")));
    QCOMPARE(nextStop(b.button("Button2")), static_cast<QWidget*>(b.button("Button3")));
    QCOMPARE(nextStop(b.button("Button3")), static_cast<QWidget*>(b.button("Button4")));
    // The chain wraps from Cancel back to the grid.
    QCOMPARE(nextStop(b.button("Button4")), static_cast<QWidget*>(b.grid()));
}

void BatchWindowTest::cutTextsAreKnownForTheirToolTip()
{
    Bench b;
    const QFontMetrics metrics = b.grid()->fontMetrics();
    const QRect cell(0, 0, 100, 14);
    // In a 100-pixel cell the info text is cut; short texts are not.
    QVERIFY(CellTextCut(metrics, cell, "16bit , 22050Hz , stereo"));
    QVERIFY(!CellTextCut(metrics, cell, "a.wav"));
    QVERIFY(!CellTextCut(metrics, cell, "No."));
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because a class
// in this .cpp uses Q_OBJECT.
QTEST_MAIN(BatchWindowTest)
#include "test_batch_window.moc"

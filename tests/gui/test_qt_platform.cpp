// The Qt desktop: what each message box and dialog looks like and how it
// behaves, driven headless by finding the shown box and answering it.

#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "platform/qt_platform.h"
#include "temp_dir.h"
#include "wave_builder.h"

using namespace quorvant;
using namespace quorvant::test;

namespace {

// Waits in the background for a shown window of type W and hands it to `act`,
// which answers it. Nothing is left open, so a failure cannot hang the test.
template <typename W>
class WhenShown {
public:
    // The 10 ms timer fires only while an event loop runs. The test reads `seen` right after the
    // platform call returns, so the object must be built before that call, and it answers the
    // window from the event loop that the call itself runs.
    explicit WhenShown(std::function<void(W*)> act) : act_(std::move(act))
    {
        poll_.setInterval(10);
        // Each tick scans every top-level widget and takes the first visible one of type W.
        // Stopping the timer before `act` keeps a nested event loop inside `act` from answering
        // the same window a second time.
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<W*>(w);
                if (window && window->isVisible()) {
                    poll_.stop();
                    // Set before `act` runs, so a check that fails inside `act` still leaves the
                    // window counted as shown.
                    seen = true;
                    act_(window);
                    // A failed check inside `act` returns early: close what it left open.
                    if (auto* d = qobject_cast<QDialog*>(window); d && d->isVisible())
                        d->reject();
                    return;
                }
            }
            // After 500 ticks with no match, any visible dialog is rejected so the blocked call
            // can return. `seen` stays false, so the caller's check of it fails.
            if (++ticks_ > 500) {  // five seconds
                poll_.stop();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                        d->reject();
            }
        });
        poll_.start();
    }
    bool seen = false;

private:
    std::function<void(W*)> act_;
    QTimer poll_;
    // Ticks so far without a matching window; only the timeout branch reads it.
    int ticks_ = 0;
};

// What a user does: go to a folder and type a name into the name field.
void Type(QFileDialog* dialog, const QString& folder, const QString& typed)
{
    // The folder is set first so the typed name is resolved against it on accept. The name field
    // is found by the object name that Qt's widget-based file dialog gives it.
    dialog->setDirectory(folder);
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(typed);
}

// A slot named `open` lets QDesktopServices::setUrlHandler route file URLs here by name; the URLs
// are kept in the order they arrive.
struct Receiver : QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

}  // namespace

class TestQtPlatform : public QObject {
    Q_OBJECT
private slots:
    void messageBoxLeavesWindowsUsable_data();
    void messageBoxLeavesWindowsUsable();
    void plainMessage();
    void yesNoQuestion_data();
    void yesNoQuestion();
    void openOneFile();
    void openSeveralFiles();
    void saveFile();
    void chooseFolder();
    void dialogsStartInTheFolderLastUsed();
    void openFolderHandsUrlToDesktop();
};

// Maps each platform icon to the QMessageBox icon expected on screen; the error icon shows as
// Critical.
void TestQtPlatform::messageBoxLeavesWindowsUsable_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("expected");
    QTest::newRow("warning") << int(MessageIcon::Warning) << int(QMessageBox::Warning);
    QTest::newRow("information") << int(MessageIcon::Information) << int(QMessageBox::Information);
    QTest::newRow("error") << int(MessageIcon::Error) << int(QMessageBox::Critical);
}

// The box must have no owner and must not be modal: while it is up, a click on a button in another
// window has to register exactly once.
void TestQtPlatform::messageBoxLeavesWindowsUsable()
{
    QFETCH(int, icon);
    QFETCH(int, expected);

    QWidget window;
    auto* button = new QPushButton("press", &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    int presses = 0;
    connect(button, &QPushButton::clicked, [&] { ++presses; });

    QString title, text;
    int shownIcon = -1;
    // `modal` starts true so the later check fails if the answer never ran.
    bool ownerless = false, modal = true;
    WhenShown<QMessageBox> answer([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        shownIcon = box->icon();
        ownerless = box->parentWidget() == nullptr;
        // Also counts as modal when any other widget is the active modal one, since that would
        // block the window behind just as well.
        modal = box->isModal() || QApplication::activeModalWidget() != nullptr;
        // The window behind the box still takes clicks.
        QTest::mouseClick(button, Qt::LeftButton);
        box->button(QMessageBox::Ok)->click();
    });
    QtPlatform().showMessageBox("File /tmp/x.wav is not an effective WAVE file.", MessageIcon(icon));

    QVERIFY(answer.seen);
    QCOMPARE(title, QString("Quorvant"));
    QCOMPARE(text, QString("File /tmp/x.wav is not an effective WAVE file."));
    QCOMPARE(shownIcon, expected);
    QVERIFY(ownerless);
    QVERIFY(!modal);
    QCOMPARE(presses, 1);
}

// Unlike showMessageBox, the plain message belongs to `owner`, has no icon, offers only Ok, and
// must be the active modal widget while shown.
void TestQtPlatform::plainMessage()
{
    QWidget owner;
    owner.show();
    QString title, text;
    int icon = -1;
    QMessageBox::StandardButtons buttons;
    // Starts false so only a box seen as the active modal widget sets it.
    bool modal = false;
    WhenShown<QMessageBox> answer([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = QApplication::activeModalWidget() == box;
        box->button(QMessageBox::Ok)->click();
    });
    QtPlatform().showPlainMessage(&owner, "Quorvant version 1.02\nsecond line");
    QVERIFY(answer.seen);
    QCOMPARE(title, QString("Quorvant"));
    QCOMPARE(text, QString("Quorvant version 1.02\nsecond line"));
    QCOMPARE(icon, int(QMessageBox::NoIcon));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

void TestQtPlatform::yesNoQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("result");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

// The clicked button decides the result: Yes gives true, No gives false. The box is a Warning with
// both buttons and blocks the whole application.
void TestQtPlatform::yesNoQuestion()
{
    QFETCH(int, answer);
    QFETCH(bool, result);
    QWidget owner;
    owner.show();
    int icon = -1;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    QString title;
    WhenShown<QMessageBox> reply([&](QMessageBox* box) {
        icon = box->icon();
        buttons = box->standardButtons();
        modality = box->windowModality();
        title = box->windowTitle();
        // The row's int is cast back to the standard button to click.
        box->button(QMessageBox::StandardButton(answer))->click();
    });
    QCOMPARE(QtPlatform().askYesNo(&owner, "Clear?"), result);
    QVERIFY(reply.seen);
    QCOMPARE(icon, int(QMessageBox::Warning));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    QCOMPARE(modality, Qt::ApplicationModal);
    QCOMPARE(title, QString("Quorvant"));
}

// Open mode with AnyFile lets a typed name of a file that does not exist pass the dialog, so
// `missing.wav` comes back as a path for the loader to reject.
void TestQtPlatform::openOneFile()
{
    TempDir dir;
    WriteFile(dir.file("a.wav"), Bytes{1});
    const QString folder = QString::fromStdString(dir.path());

    // A typed name of a missing file is handed on: the loader reports it.
    for (const char* name : {"a.wav", "missing.wav"}) {
        WhenShown<QFileDialog> choose([&](QFileDialog* d) {
            QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(d->fileMode(), QFileDialog::AnyFile);
            QCOMPARE(d->nameFilters(), QStringList{"Wave files (*.wav)"});
            QCOMPARE(d->defaultSuffix(), QString("wav"));
            Type(d, folder, name);
            // QFileDialog declares its accept override protected; calling it through QDialog still
            // runs that override by virtual dispatch, which resolves the typed name.
            static_cast<QDialog*>(d)->accept();
        });
        // The result is the folder set by Type joined with the typed name.
        QCOMPARE(QtPlatform().chooseOpenFile(nullptr), std::optional<std::string>(dir.file(name)));
        QVERIFY(choose.seen);
    }

    // Rejecting the dialog yields an empty optional, not an empty path.
    WhenShown<QFileDialog> cancel([](QFileDialog* d) { d->reject(); });
    QCOMPARE(QtPlatform().chooseOpenFile(nullptr), std::optional<std::string>());
    QVERIFY(cancel.seen);
}

// The remembered folder outlives a single QtPlatform: a fresh object created after the first
// choice starts there too, so the steps must run in this order.
void TestQtPlatform::dialogsStartInTheFolderLastUsed()
{
    TempDir first;
    TempDir second;
    WriteFile(first.file("a.wav"), Bytes{1});
    const QString firstFolder = QString::fromStdString(first.path());
    const QString secondFolder = QString::fromStdString(second.path());
    QtPlatform platform;

    WhenShown<QFileDialog> choose([&](QFileDialog* d) {
        Type(d, firstFolder, "a.wav");
        static_cast<QDialog*>(d)->accept();
    });
    QCOMPARE(platform.chooseOpenFile(nullptr), std::optional<std::string>(first.file("a.wav")));
    QVERIFY(choose.seen);

    // Every WAVE dialog, in this or another platform object, starts there now.
    QString shownSave, shownMany;
    WhenShown<QFileDialog> save([&](QFileDialog* d) {
        shownSave = d->directory().absolutePath();
        d->reject();
    });
    // A new temporary object is used here, so the start folder cannot be held per object.
    QtPlatform().chooseSaveFile(nullptr);
    QVERIFY(save.seen);
    QCOMPARE(shownSave, firstFolder);
    WhenShown<QFileDialog> many([&](QFileDialog* d) {
        shownMany = d->directory().absolutePath();
        d->reject();
    });
    platform.chooseOpenFiles(nullptr);
    QVERIFY(many.seen);
    QCOMPARE(shownMany, firstFolder);

    // A file loaded otherwise (dropped) moves the start to its folder.
    platform.noteLoadedFile(second.file("dropped.wav"));
    QString shownOpen;
    WhenShown<QFileDialog> open([&](QFileDialog* d) {
        shownOpen = d->directory().absolutePath();
        d->reject();
    });
    platform.chooseOpenFile(nullptr);
    QVERIFY(open.seen);
    QCOMPARE(shownOpen, secondFolder);
}

// Several names typed as quoted, blank-separated strings pick both files in ExistingFiles mode.
void TestQtPlatform::openSeveralFiles()
{
    TempDir dir;
    WriteFile(dir.file("a.wav"), Bytes{1});
    WriteFile(dir.file("b.wav"), Bytes{1});
    WhenShown<QFileDialog> choose([&](QFileDialog* d) {
        QCOMPARE(d->fileMode(), QFileDialog::ExistingFiles);
        QCOMPARE(d->nameFilters(), QStringList{"Wave files (*.wav)"});
        Type(d, QString::fromStdString(dir.path()), "\"a.wav\" \"b.wav\"");
        static_cast<QDialog*>(d)->accept();
    });
    auto chosen = QtPlatform().chooseOpenFiles(nullptr);
    // Sorted because the test does not fix the order in which the dialog returns names.
    std::sort(chosen.begin(), chosen.end());
    QVERIFY(choose.seen);
    QCOMPARE(chosen, (std::vector<std::string>{dir.file("a.wav"), dir.file("b.wav")}));

    WhenShown<QFileDialog> cancel([](QFileDialog* d) { d->reject(); });
    QVERIFY(QtPlatform().chooseOpenFiles(nullptr).empty());
}

void TestQtPlatform::saveFile()
{
    TempDir dir;
    WhenShown<QFileDialog> choose([&](QFileDialog* d) {
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(d->nameFilters(), QStringList{"WAVE files (*.wav)"});
        QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
        Type(d, QString::fromStdString(dir.path()), "out");  // no extension
        static_cast<QDialog*>(d)->accept();
    });
    QCOMPARE(QtPlatform().chooseSaveFile(nullptr), std::optional<std::string>(dir.file("out.wav")));
    QVERIFY(choose.seen);

    WhenShown<QFileDialog> cancel([](QFileDialog* d) { d->reject(); });
    QCOMPARE(QtPlatform().chooseSaveFile(nullptr), std::optional<std::string>());
}

// A folder dialog in Directory mode that shows folders only; the typed name picks the subfolder
// `out` of the folder that was set.
void TestQtPlatform::chooseFolder()
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    WhenShown<QFileDialog> choose([&](QFileDialog* d) {
        QCOMPARE(d->windowTitle(), QString("フォルダ選択"));
        QCOMPARE(d->fileMode(), QFileDialog::Directory);
        QVERIFY(d->testOption(QFileDialog::ShowDirsOnly));
        Type(d, QString::fromStdString(dir.path()), "out");
        static_cast<QDialog*>(d)->accept();
    });
    QCOMPARE(QtPlatform().chooseFolder(nullptr), std::optional<std::string>(dir.file("out")));
    QVERIFY(choose.seen);

    WhenShown<QFileDialog> cancel([](QFileDialog* d) { d->reject(); });
    QCOMPARE(QtPlatform().chooseFolder(nullptr), std::optional<std::string>());
}

// With a handler for the file scheme, QDesktopServices hands URLs to `receiver` instead of a file
// manager. Each folder must arrive exactly as QUrl::fromLocalFile builds it, blanks and Japanese
// included.
void TestQtPlatform::openFolderHandsUrlToDesktop()
{
    Receiver receiver;
    QDesktopServices::setUrlHandler("file", &receiver, "open");
    QtPlatform().openFolder("/tmp/some folder/");
    QtPlatform().openFolder("/tmp/フォルダ/");
    // Removed before comparing so the handler does not outlive this test.
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(receiver.opened,
             (QList<QUrl>{QUrl::fromLocalFile("/tmp/some folder/"), QUrl::fromLocalFile("/tmp/フォルダ/")}));
}

QTEST_MAIN(TestQtPlatform)
#include "test_qt_platform.moc"
